// What the transport provider keeps on a TPI stream's block (`AdmCb`) besides the driver's own fields: the stream's
// connection, its outstanding connect indications, its options and the flow-control flags of its data phase.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "engine/kernel/channel.h"
#include "messages/tpi.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::tpi {

/// The provider's option record, the option part of option management and of the connect primitives.
struct TpiOptions {
    be16 reported_size;   ///< The TIDU size the peer proposed (T_CONN_IND) or the one confirmed (T_CONN_CON).
    be16 requested_size;  ///< At most 32768 and even; 0 asks for the transport entity's configured size.
    std::uint8_t class_options = 0;
    std::uint8_t quality = 0;
};
static_assert(WireRecord<TpiOptions> && sizeof(TpiOptions) == 6);

/// The options a bind gives and T_DEFAULT reports: size 512, the entity's own size, class/options 0xA1.
inline constexpr TpiOptions default_options{be16{0x0200}, be16{0}, 0xA1, 0};
/// The largest TIDU size a user may ask for.
inline constexpr std::uint16_t largest_tidu = 32768;

/// The longest transport address a TPI stream binds or is given: TSEL length, TSEL, NSAP length, NSAP.
inline constexpr std::size_t transport_address_size = 54;

/// A TPI stream's state beyond the driver's common ones (`stream_state::in_error`, `stream_state::closed`).
using kesta::tpi::State;

/// Connect indications a listener may hold at once.
inline constexpr std::size_t indication_slots = 127;

/// One outstanding connect indication.
struct IndicationSlot {
    std::int32_t sequence = -1;  ///< -1: the slot is free.
    /// Null once the peer has withdrawn the indication and its disconnect indication is held for buffers: the
    /// engine released the channel as it sent that indication.
    kernel::chcb* channel = nullptr;
    TpiOptions options{};

    bool free() const { return sequence == -1; }
};

/// A disconnect indication held for buffers.
struct HeldDisconnection {
    kernel::intcb* interaction = nullptr;
    /// The sequence number of the withdrawn indication, by which its delivery finds its slot again; -1 for the end
    /// of the stream's own connection.
    std::int32_t sequence = -1;
};

/// Flow-control flags of a connection's data phase.
namespace queue_flag {
inline constexpr std::uint16_t ready = 0x01;            ///< QW_RDY: a normal TSDU may go down.
inline constexpr std::uint16_t expedited_ready = 0x08;  ///< QW_EXRDY: an expedited TSDU may go down.
inline constexpr std::uint16_t was_ready = 0x10;        ///< QW_WAS_RDY: a readiness is owed to held data.
inline constexpr std::uint16_t was_expedited_ready = 0x20;
}  // namespace queue_flag

/// Bits of the block's flag word that the provider uses.
namespace tpi_flag {
/// A connectionless bind was refused because its address was bound already.
inline constexpr std::uint16_t address_in_use = 0x0200;
}  // namespace tpi_flag

/// The provider's own record on a stream.
struct TpiRecord : InterfaceRecord {
    kernel::chcb* channel = nullptr;  ///< The stream's own transport connection, or null.
    std::uint8_t indications_outstanding = 0;
    TpiOptions options = default_options;
    std::array<IndicationSlot, indication_slots> slots{};
    streams::Message expedited_fragment;  ///< An expedited TSDU being collected until its last fragment.
    std::uint16_t queue_flags = queue_flag::ready | queue_flag::expedited_ready;
    std::int32_t expedited_queued = 0;  ///< T_EXDATA_REQ messages waiting on the write queue.
    std::uint32_t acceptor_id = 0;      ///< ACCEPTOR_id, reported by T_CAPABILITY_ACK and matched by T_CONN_RES.
    /// The disconnect indications held for buffers, oldest first, delivered in that order once buffers return (retry
    /// flag BC_HPRI): a listener's indications may be withdrawn one after another during one shortage.
    std::vector<HeldDisconnection> held_disconnections;
};

/// The record of a TPI stream, made when it opens.
TpiRecord& tpi_record(AdmCb& stream);

/// Whether a device type is the connectionless one.
inline bool is_connectionless(const AdmCb& stream) {
    return stream.device_type == device_type::tpi_connectionless;
}

}  // namespace kesta::stackmux::tpi
