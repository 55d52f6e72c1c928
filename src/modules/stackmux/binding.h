// Binding user streams to the SAPs of the upper boundary entity `LE_80`: an OPI registration or a TPI bind finds or
// mounts its SAP, checks that a channel can be opened there and that it does not clash with the streams already
// bound, fills in a transport stream's local address (assigning a transport selector when none was asked for), and
// joins the SAP's list of bound streams, which the up paths walk for incoming connections and connectionless data.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "modules/stackmux/stream_blocks.h"

namespace kesta::stackmux {

/// How a bind finds its SAP: bits 0xF0 of the mode; the low bits qualify it.
namespace bind_form {
inline constexpr std::uint8_t by_index = 0x10;
inline constexpr std::uint8_t by_address = 0x20;    ///< The network SAP of the NSAP, then its children by selector.
inline constexpr std::uint8_t mount_on_sap = 0x40;  ///< Mount a list whose last item is a network SAP's index.
inline constexpr std::uint8_t mount = 0x80;         ///< Mount the selectors of the address.
inline constexpr std::uint8_t form_mask = 0xF0;
inline constexpr std::uint8_t shared = 0x08;
inline constexpr std::uint8_t tpi_listener = 0x01;
inline constexpr std::uint8_t tpi_non_listener = 0x02;
}  // namespace bind_form

/// Refusals of a bind (negative results).
namespace bind_error {
inline constexpr int bad_form = -30;
inline constexpr int no_address_layout = -31;
inline constexpr int bad_sap = -35;
inline constexpr int sap_not_usable = -36;
inline constexpr int not_boundary_sap = -37;
inline constexpr int no_channel = -38;
inline constexpr int sap_taken = -39;
inline constexpr int other_service = -40;
inline constexpr int no_tpi_service = -41;
inline constexpr int no_down_events = -43;
inline constexpr int not_users_sap = -44;
inline constexpr int not_shared = -45;
inline constexpr int no_transport_sap = -46;
inline constexpr int not_found = -50;
inline constexpr int unknown_service = -51;
inline constexpr int bad_network_index = -52;
inline constexpr int bad_template = -53;
// The mount refusals of the SAP table, as a bind answers them.
inline constexpr int mount_not_upper_boundary = -54;
inline constexpr int mount_no_record = -55;
inline constexpr int mount_mode_conflict = -56;
inline constexpr int mount_not_ours = -57;  ///< Another user's or access method's SAP, a static one, or no mount.
inline constexpr int no_mount = -58;
inline constexpr int shortage = -59;
inline constexpr int nsap_too_long = -61;
inline constexpr int tsel_too_long = -62;
inline constexpr int ssel_too_long = -63;
inline constexpr int psel_too_long = -64;
inline constexpr int mount_no_request = -65;
inline constexpr int mount_unusable = -66;
inline constexpr int list_too_long = -67;
}  // namespace bind_error

/// What a stream asks to be bound to.
struct BindRequest {
    /// Length-prefixed selectors, highest layer first, up to the level of the service; for the mount forms the
    /// whole list that is mounted.
    OctetSpan address;
    int service = 0;
    int sap_index = -1;  ///< Form 0x10, or the SAP to mount on (-1: any).
    std::uint8_t mode = 0;
    bool packet_form = false;  ///< A packet-form OPI registration.
};

/// Binds the stream: the SAP index, or a `bind_error`. A TPI stream's local address is filled in. The caller stores
/// the index in the stream's block and, for the mount forms, sets `stream_flag::mounted`.
int OsiDwBind(AdmCb& stream, const BindRequest& request);
/// Takes the stream off its SAP's list and, when its bind mounted the SAP, unmounts it.
void OsiDwUnBind(AdmCb& stream);

/// The transport SAP below a network SAP, or -1.
int OsiBuildTpiSap(int network_sap);
/// Writes an unused two-octet TSEL, length-prefixed, at the front of `local_address`.
void OsiAsgnTSel(std::span<std::uint8_t> local_address, int sap_index);

/// The streams bound to one SAP, the most recent first.
struct BoundStreams {
    AdmCb* first = nullptr;
    AdmCb* last = nullptr;
};
BoundStreams& bound_streams(int sap_index);

}  // namespace kesta::stackmux
