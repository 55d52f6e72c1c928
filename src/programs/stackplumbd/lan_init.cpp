/*
 * Brings up a LAN subnetwork through DLPI request and answer messages on STREAMS. A MAC stream is
 * attached to its PPA and linked under the LLC stream; the multiplexer number from that link then
 * ties the MAC stream to a subnetwork number, to which the LLC stream is attached before it is
 * bound. The bind fills in the entry's MAC address. The helpers log the cause and return false,
 * while the two public functions end the daemon through the plumbing.
 */
#include "programs/stackplumbd/lan_init.h"

#include <fmt/format.h>

#include <cerrno>

#include "messages/dlpi.h"

namespace kesta::plumb {
namespace {

using namespace kesta::dlpi;

constexpr int answer_room = 128;
constexpr int set_subnetwork_timeout = 1;
constexpr std::size_t mac_address_size = 6;
/// A DLSAP address of a MAC address and the SAP octet.
constexpr std::size_t mac_and_sap_size = 7;

/// The SETSNID ioctl's data.
struct SetSubnetwork {
    std::uint8_t kind = 2;
    std::uint8_t zero[3]{};
    be32 subnetwork;
    sbe32 mux_id;
};
// The record's octets go to the provider as they stand, so its layout must hold no padding: 1 + 3
// + 4 + 4 = 12.
static_assert(sizeof(SetSubnetwork) == 12);

/// The primitive of an answer, or -1 for one too short to have one.
std::int32_t primitive_of(const ReceivedMessage& answer) {
    auto primitive = answer.control ? read_record<sbe32>(*answer.control) : std::nullopt;
    // The callers' switches and comparisons have no case for -1, so an answer without a usable
    // control part is treated like an unknown primitive.
    return primitive ? primitive->value() : -1;
}

ReceivedMessage read_answer(Plumbing& plumbing, int stream) {
    return plumbing.streams.get(stream, answer_room, -1);
}

/// `llc_attach`.
bool attach(Plumbing& plumbing, int stream, std::uint32_t ppa) {
    plumbing.verbose("stackplumbd: llc_attach: calling putmsg...");
    DlAttachReq request;
    request.dl_ppa = ppa;
    if (plumbing.streams.put(stream, octets_of(request), std::nullopt) < 0) {
        plumbing.log.error(fmt::format("stackplumbd: llc_attach: Error on putmsg(), error = {}", errno));
        return false;
    }
    plumbing.verbose("llc_attach: calling getmsg...\n");
    auto answer = read_answer(plumbing, stream);
    if (answer.result < 0) {
        plumbing.log.error(fmt::format("stackplumbd: llc_attach: Error on getmsg(), error = {}", errno));
        return false;
    }
    plumbing.verbose("llc_attach: Received msg from llc\n");
    // Only DL_OK_ACK counts as success. One answer is read for the request, so a different message
    // in its place fails the attachment instead of being skipped.
    switch (primitive_of(answer)) {
    case DL_ERROR_ACK: plumbing.log.error("stackplumbd: llc_attach: Recieved DL_ERROR_ACK"); return false;
    case DL_OK_ACK: plumbing.verbose("llc_attach: Recieved DL_OK_ACK\n"); return true;
    default: plumbing.log.error("stackplumbd: Unknown message! returning error"); return false;
    }
}

/// The DLSAP address of a bind acknowledgement, when it lies inside the answer.
std::optional<OctetSpan> bound_address(const Octets& control) {
    // Offset and length come from the provider and count from the start of the control part, so
    // they are checked against the answer before the address is read.
    auto ack = read_record<DlBindAck>(control);
    if (!ack) return std::nullopt;
    return slice(control, ack->dl_addr_offset.value(), ack->dl_addr_length.value());
}

/// `llc_bind`: stores the MAC address the provider bound.
bool bind(Plumbing& plumbing, DeviceEntry& entry, std::uint32_t lsap) {
    DlBindReq request;
    request.dl_sap = lsap;
    request.dl_service_mode = DL_CLDLS;
    if (plumbing.streams.put(entry.stream, octets_of(request), std::nullopt) < 0) {
        plumbing.log.error(fmt::format("stackplumbd: llc_bind: Error returned by putmsg(), error = {}", errno));
        return false;
    }
    // Other primitives are counted and passed over until an acknowledgement, an error or a failed
    // read ends the loop. The count is logged only with DL_ERROR_ACK: one stray message before it
    // leaves `unexpected` at 1 and adds a second line.
    for (int unexpected = 0;; ++unexpected) {
        auto answer = read_answer(plumbing, entry.stream);
        if (answer.result < 0) {
            plumbing.log.error(fmt::format("stackplumbd: llc_bind: Error returned by getmsg(), error = {}", errno));
            return false;
        }
        auto primitive = primitive_of(answer);
        if (primitive == DL_BIND_ACK) {
            // The control part can be dereferenced here, since without one the primitive would
            // have been -1.
            auto address = bound_address(*answer.control);
            if (!address || address->size() < mac_address_size) {
                plumbing.log.error("stackplumbd: llc_bind: DL_BIND_ACK without a MAC address");
                return false;
            }
            plumbing.verbose("llc_bind: received DL_BIND_ACK");
            std::string shown = "llc_bind: DLSAP address : ";
            for (auto octet : *address) shown += fmt::format("{:x} ", octet);
            plumbing.verbose(shown + "\n");
            // Only a seven-octet address is known to end in the SAP, so other lengths skip this
            // test. For a requested LSAP of 0xFE, the octet at index 6 must be 0xFE. The test
            // comes before the copy, so a mismatch leaves the entry's MAC address untouched.
            if (address->size() == mac_and_sap_size && (*address)[mac_address_size] != (lsap & 0xFF)) {
                plumbing.log.error("stackplumbd: llc_bind: Ack Lsap not equal to Req Lsap");
                return false;
            }
            std::copy_n(address->begin(), mac_address_size, entry.mac_address.begin());
            return true;
        }
        if (primitive == DL_ERROR_ACK) {
            auto error = read_padded_record<DlErrorAck>(*answer.control);
            plumbing.log.error(
                fmt::format("stackplumbd: llc_bind : DL_ERROR_ACK rcved (error = 0x{:x})", error.dl_errno.value()));
            if (unexpected > 0)
                plumbing.log.error(
                    fmt::format("stackplumbd: {} llc_bind: Unexpected response(s)! Returning..", unexpected));
            return false;
        }
    }
}

/// The subnetwork a LAN stream's attachment serves: the full protocol's slot, else the inactive subset's.
struct Subnetwork {
    int number;
    bool full;  ///< Named by fla.
};

// With fla 3 the result is {3, true}; with fla -1 or `no_attachment` and nla 2 it is {2, false}.
Subnetwork subnetwork_of(const config::DeviceOptions& options) {
    bool full = options.fla != -1 && options.fla != config::no_attachment;
    return {full ? options.fla : options.nla, full};
}

}  // namespace

void initialise_lan(Plumbing& plumbing, DeviceEntry& entry) {
    const auto& options = entry.options;
    // An empty `macdev` gives /dev/eth, and "tr0" would give /dev/tr0.
    auto mac_path = "/dev/" + (options.macdev.empty() ? std::string{"eth"} : options.macdev);
    int mac = plumbing.streams.open(mac_path);
    if (mac < 0) plumbing.fail("stackplumbd: Error on opening Ethernet driver");

    auto ppa = static_cast<std::uint32_t>(options.ppa == -1 ? 0 : options.ppa);
    plumbing.verbose(fmt::format("dlpinit : ppa = {}\n", ppa));
    if (!attach(plumbing, mac, ppa))
        plumbing.fail(fmt::format("stackplumbd: Error attempting to llc_attach on {}", entry.name));
    // The MAC stream must be attached while its descriptor is still open here. Once linked, it
    // stays under the multiplexer after that descriptor is closed, and `mux_id` is the handle that
    // later names it.
    int mux_id = plumbing.streams.link(entry.stream, mac);
    if (mux_id < 0) plumbing.fail("stackplumbd: Error attempting to link eth under llc");
    plumbing.streams.close(mac);

    const auto [subnetwork, full] = subnetwork_of(options);
    plumbing.debug(fmt::format("stackplumbd: Bind with {} = {}\n", full ? "fla" : "nla", subnetwork));
    SetSubnetwork request;
    request.subnetwork = static_cast<std::uint32_t>(subnetwork);
    request.mux_id = mux_id;
    Octets data = to_octets(octets_of(request));
    // This must follow the link, which yields `mux_id`, and precede the attachment below, which
    // uses the same subnetwork number as its PPA.
    if (plumbing.streams.control(entry.stream, llc_set_subnetwork, set_subnetwork_timeout, data) < 0)
        plumbing.fail(fmt::format("stackplumbd: IOCTL / SETSNID {} on mux {} error {}", ppa, mux_id, errno));
    // The same helper now works on the upper stream, where the PPA is the subnetwork number and
    // not the adapter's.
    if (!attach(plumbing, entry.stream, static_cast<std::uint32_t>(subnetwork)))
        plumbing.fail(fmt::format("stackplumbd: Error attempting to llc_attach on {}", entry.name));
    if (!bind(plumbing, entry, config::lsap_number(options.lsap)))
        plumbing.fail(fmt::format("stackplumbd: Error attempting to llc_bind on {}", entry.name));
}

void enable_multicast(Plumbing& plumbing, DeviceEntry& entry, OctetSpan address) {
    DlMulticastReq request;
    request.dl_primitive = DL_ENABMULTI_REQ;
    request.dl_addr_length = static_cast<std::uint32_t>(address.size());
    // The group address is appended directly behind the fixed record, so its offset equals the
    // record's size. Both go out as one control part.
    request.dl_addr_offset = sizeof request;
    Octets control = to_octets(octets_of(request));
    append(control, address);
    if (plumbing.streams.put(entry.stream, control, std::nullopt) < 0)
        plumbing.fail(fmt::format("stackplumbd: dlpisetmulti: Error returned by putmsg(), error = {}", errno));
    auto answer = read_answer(plumbing, entry.stream);
    if (answer.result < 0)
        plumbing.fail(fmt::format("stackplumbd: dlpisetmulti: Error returned by getmsg(), error = {}", errno));
    switch (primitive_of(answer)) {
    // No break is needed, because `fail` ends the daemon and control cannot run on into the next
    // case.
    case DL_ERROR_ACK: {
        auto error = read_padded_record<DlErrorAck>(*answer.control);
        plumbing.fail(
            fmt::format("stackplumbd: dlpisetmulti : DL_ERROR_ACK received (error = {:x})", error.dl_errno.value()));
    }
    case DL_OK_ACK: return plumbing.verbose("dlpisetmulti: DL_OCK_ACK received:\n");
    default: plumbing.fail("stackplumbd: dlipisetmulti: Unexpected response! Returning..");
    }
}

}  // namespace kesta::plumb
