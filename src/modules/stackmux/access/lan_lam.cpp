#include "modules/stackmux/access/lan_lam.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "base/octet_reader.h"
#include "base/semi_octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/console.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/service/network_unitdata.h"
#include "messages/dlpi.h"
#include "messages/prelink_block.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"

namespace kesta::stackmux {
namespace {

using streams::Message;
namespace clns = service::clns_primitive;

/// LAN subnetwork SAPs that can be switched on, and local attachments of one.
constexpr int MAX_LLI_SNSAP = 1;
constexpr std::size_t MAX_LLI_LA = 128;

/// Network layer protocol identifiers (ISO/TR 9577): the inactive subset, and ES-IS.
constexpr std::uint8_t inactive_subset = 0x00;
constexpr std::uint8_t esis_protocol = 0x82;

/// The option octet of an indication: the frame went to the ISO 9542 group of all end systems, or of all
/// intermediate systems.
constexpr std::uint8_t to_all_end_systems = 0x80;
constexpr std::uint8_t to_all_intermediate_systems = 0x40;

using MacAddress = std::array<std::uint8_t, 6>;
constexpr MacAddress Eth_AllES{0x09, 0x00, 0x2B, 0x00, 0x00, 0x04};
constexpr MacAddress Eth_AllIS{0x09, 0x00, 0x2B, 0x00, 0x00, 0x05};

/// A DLSAP address of the LLC provider: the MAC address, then the LLC SAP.
constexpr std::size_t dlsap_size = 7;
constexpr std::size_t mac_size = 6;

/// What the method keeps of one LAN stream.
struct LanRecord : InterfaceRecord {
    std::uint8_t lsap = 0;  ///< The stream's LLC SAP, the last octet of every destination.
    std::uint8_t fla = messages::no_attachment_slot;
    std::uint8_t nla = messages::no_attachment_slot;
    /// Frames that waited for the stream to accept, oldest first.
    std::deque<Message> held;
};

/// The local attachments of the LAN subnetwork SAP: slot i holds the stream of attachment i.
struct AttachmentTable {
    int sap_index = -1;
    std::vector<Lctx*> slots;
};

struct LanMethod {
    int nSnSap = -1;  ///< The last subnetwork SAP switched on.
    AttachmentTable LctxAdr;
    std::uint32_t MYCOUNTERSDLLI = 0;  ///< Frames passed down.
    std::uint32_t dropped = 0;         ///< Frames beyond a stream's held-frame limit.
};
LanMethod lan;

LanRecord* record_of(Lctx* stream) {
    return stream != nullptr ? record_as<LanRecord>(stream->method.get()) : nullptr;
}

void warn(const std::string& text) {
    kernel::console_warning(text);
}

/// Marks the lower boundary entity as running an access method: during a shortage its buffer requests fail at
/// once. The mark is taken off while the engine runs, and put back after.
class AccessMethodMark {
public:
    AccessMethodMark() {
        act_for_lower_streams();
        set(true);
    }
    ~AccessMethodMark() { set(false); }
    AccessMethodMark(const AccessMethodMark&) = delete;
    AccessMethodMark& operator=(const AccessMethodMark&) = delete;

    /// Runs the engine on what was just handed to it.
    void run_engine() {
        set(false);
        ActivateKesta();
        act_for_lower_streams();
        set(true);
    }

private:
    static void set(bool on) {
        if (kernel::lecb* lower = kernel::GCB.first_entity) lower->reserve_access = on ? 1 : 0;
    }
};

// Switching the subnetwork SAP on.

/// The number of local attachments the parent's dummy suffix gives `subnetworks` subnetworks: each has a nibble,
/// the first in the high half of the first octet, whose low two bits are its attachments less one.
std::size_t attachment_count(OctetSpan suffix, int subnetworks) {
    constexpr std::uint8_t attachments_less_one = 0x03;
    std::size_t count = 0;
    for (int subnetwork = 0; subnetwork < subnetworks; ++subnetwork) {
        count += (semi_octet(suffix, static_cast<std::size_t>(subnetwork)) & attachments_less_one) + 1u;
    }
    return count;
}

/// `Ethon`: makes the attachment table of the subnetwork SAP `GSAP`.
void Ethon() {
    if (++lan.nSnSap >= MAX_LLI_SNSAP) {
        warn("[Ethon] : number of SN-sap greater than MAX_LLI_SNSAP");
        kernel::osiexit(kernel::stop::inconsistent_configuration);
    }
    // A SAP without a parent, or a parent without a dummy suffix, describes no subnetwork: it has no attachments.
    const kernel::SapEntry* parent = kernel::sap_at(kernel::kestaap(kernel::GSAP));
    const kernel::Selector* suffix = parent != nullptr ? parent->selector : nullptr;
    const int subnetworks = parent != nullptr ? parent->subnetwork[0] : 0;
    const std::uint8_t suffix_length = suffix != nullptr ? suffix->length() : 0;
    if (suffix_length < (subnetworks + 1) / 2) {
        warn("[Ethon] : nb of subnets incompatible with dummy suffix length");
        warn(fmt::sprintf("dsapp->sapsuf[0] = 0x%x nSn = 0x%x", suffix_length, subnetworks));
        kernel::osiexit(kernel::stop::inconsistent_configuration);
    }
    const std::size_t count = suffix != nullptr ? attachment_count(suffix->octets(), subnetworks) : 0;
    if (count > MAX_LLI_LA) {
        warn("[Ethon] : number of LA greater than MAX_LLI_LA");
        kernel::osiexit(kernel::stop::inconsistent_configuration);
    }
    lan.LctxAdr.sap_index = kernel::GSAP;
    lan.LctxAdr.slots.assign(count, nullptr);
}

// Placing LAN streams.

/// `Ethalloc`: puts the new stream into the slots of its attachments.
int Ethalloc(streams::Queue*, streams::Message&, Lctx& stream, OctetSpan prelink) {
    const auto block = read_record<messages::LanPrelink>(prelink);
    if (!block) return method_result::refused;
    auto record = std::make_unique<LanRecord>();
    record->lsap = static_cast<std::uint8_t>(block->lsap.value());
    const int own_sap = first_lower_sap(kernel::access_method::lan);
    const kernel::SapEntry* own = kernel::sap_at(own_sap);
    AttachmentTable& table = lan.LctxAdr;
    if (own == nullptr || table.sap_index < 0 || own->first_child != table.sap_index) return method_result::refused;
    const std::size_t count = table.slots.size();
    const std::uint8_t fla = block->fla;
    const std::uint8_t nla = block->nla;
    constexpr std::uint8_t none = messages::no_attachment_slot;
    if (fla == none && nla == none) return method_result::refused;
    if (fla != none && fla >= count) return method_result::refused;
    if (nla != none && nla >= count) {
        warn("[Ethalloc] :  NullIP LA is invalid");
        return method_result::refused;
    }
    if (fla != none) table.slots[fla] = &stream;
    if (nla != none) table.slots[nla] = &stream;
    record->fla = fla;
    record->nla = nla;
    stream.lower_sap_number = static_cast<std::uint16_t>(own_sap);
    stream.set_sap(static_cast<std::int16_t>(table.sap_index));
    stream.connection.access_method = kernel::access_method::lan;
    stream.method = std::move(record);
    return method_result::done;
}

int EthLink(streams::Queue*, streams::Message&, Lctx&) {
    return method_result::done;
}

/// `EthUnlink`: the stream's attachments are left without a stream; the driver releases its context.
int EthUnlink(streams::Queue*, streams::Message&, Lctx& stream) {
    trace("[EthUnlink]: BGN(entry:ctx#%d)", stream.number);
    if (LanRecord* record = record_of(&stream)) {
        for (std::uint8_t* slot : {&record->fla, &record->nla}) {
            if (*slot < lan.LctxAdr.slots.size() && lan.LctxAdr.slots[*slot] == &stream)
                lan.LctxAdr.slots[*slot] = nullptr;
            *slot = messages::no_attachment_slot;
        }
        record->held.clear();
    }
    trace("[EthUnlink]: END");
    return method_result::done;
}

// Receiving.

/// The MAC address of a DLSAP address inside the primitive, with its length octet; empty when the address does not
/// lie wholly inside or is not a MAC address and SAP.
std::optional<std::array<std::uint8_t, 1 + mac_size>> mac_address_at(OctetSpan primitive, std::uint32_t offset,
                                                                     std::uint32_t length) {
    auto address = slice(primitive, offset, length);
    if (!address || address->size() != dlsap_size) return std::nullopt;
    std::array<std::uint8_t, 1 + mac_size> prefixed{mac_size};
    std::copy_n(address->begin(), mac_size, prefixed.begin() + 1);
    return prefixed;
}

/// `opt`: which of the ISO 9542 groups the frame went to.
std::uint8_t group_option(const std::array<std::uint8_t, 1 + mac_size>& destination) {
    if ((destination[1] & 0x01) == 0) return 0;
    const OctetSpan mac = OctetSpan{destination}.subspan(1);
    if (std::ranges::equal(mac, Eth_AllES)) return to_all_end_systems;
    if (std::ranges::equal(mac, Eth_AllIS)) return to_all_intermediate_systems;
    return 0;
}

void indicate(const Lctx& stream, std::uint8_t attachment, const std::uint8_t* origin, kernel::BufferChain pdu,
              std::uint8_t option) {
    const std::uint32_t local_sap =
        static_cast<std::uint32_t>(attachment) << 8 | static_cast<std::uint16_t>(stream.sap());
    service::xnudta(local_sap, origin, std::move(pdu), option, clns::unitdata_indication, nullptr);
}

/// `ReceiveFromLLI`: one DL_UNITDATA_IND.
void ReceiveFromLLI(Lctx& stream, Message message, AccessMethodMark& mark) {
    LanRecord* record = record_of(&stream);
    Message data = streams::unlinkb(message);
    if (!data) {
        kernel::debug_text("PB :  %s %d\n", "lan_lam.cpp", __LINE__);
        return;
    }
    // While a shortage is being retried, nothing new comes in.
    if (record == nullptr || !kernel::retry.pending.empty() || !kernel::engine_started()) return;
    const OctetSpan primitive = message->data();
    const auto indication = read_record<dlpi::DlUnitdataInd>(primitive);
    if (!indication) return;
    const auto destination =
        mac_address_at(primitive, indication->dl_dest_addr_offset, indication->dl_dest_addr_length);
    const auto origin = mac_address_at(primitive, indication->dl_src_addr_offset, indication->dl_src_addr_length);
    if (!destination || !origin) {
        kernel::debug_text("PB :  %s %d\n", "lan_lam.cpp", __LINE__);
        return;
    }
    const std::uint8_t option = group_option(*destination);
    if (!kernel::BuildBuf(data) || kernel::GBP == nullptr) return;
    kernel::BufferChain pdu{std::exchange(kernel::GBP, nullptr)};
    const std::uint8_t nlpid = *pdu->cursor;

    std::uint8_t attachment = nlpid == inactive_subset ? record->nla : record->fla;
    constexpr std::uint8_t none = messages::no_attachment_slot;
    if (nlpid == esis_protocol && record->fla != none && record->nla != none) {
        // Both attachments hear ES-IS: the inactive subset's first, on a copy that shares the data.
        kernel::BufferChain copy;
        if (kernel::osicpyb(copy, *pdu) == kernel::BufferStatus::done) {
            indicate(stream, record->nla, origin->data(), std::move(copy), option);
            mark.run_engine();
        }
        attachment = record->fla;
    } else if (nlpid == esis_protocol) {
        attachment = record->fla != none ? record->fla : record->nla;
    }
    if (attachment == none) return;
    indicate(stream, attachment, origin->data(), std::move(pdu), option);
    mark.run_engine();
}

}  // namespace

void OsiLLIProto(Lctx& stream, Message message) {
    AccessMethodMark mark;
    auto type = OctetReader{message->data()}.number<std::int32_t>(4);
    switch (type.value_or(-1)) {
    case dlpi::DL_UNITDATA_IND: return ReceiveFromLLI(stream, std::move(message), mark);
    case dlpi::DL_UDERROR_IND:
        warn("DL_UDERROR_IND");
        kernel::debug_text("freeing DL_UDERROR_IND in OsiLLIProto\n");
        return;
    default: kernel::debug_text("freeing  Unknown M_PROTO in OsiLLIProto\n");
    }
}

void OsiLLIPCProto(Message message) {
    auto type = OctetReader{message->data()}.number<std::int32_t>(4);
    if (type == dlpi::DL_UDERROR_IND) {
        warn("DL_UDERROR_IND");
        kernel::debug_text("PB :  %s %d\n", "lan_lam.cpp", __LINE__);
    }
}

namespace {

/// `SrvEnet`: drains a LAN stream's read queue, running the engine after each frame.
void SrvEnet(streams::Queue* queue) {
    Lctx* stream = lower_block_of(queue);
    while (Message message = streams::getq(queue)) {
        switch (message->type()) {
        case streams::M_PROTO:
            if (stream != nullptr) OsiLLIProto(*stream, std::move(message));
            break;
        case streams::M_PCPROTO: OsiLLIPCProto(std::move(message)); break;
        case streams::M_DATA: kernel::debug_text("freeing M_DATA in SrvEnet\n"); break;
        default: kernel::debug_text("freeing unknown type msg in SrvEnet\n"); break;
        }
    }
}

// Sending.

/// Sends what the stream held, oldest first, while it accepts.
void send_held(Lctx& stream, LanRecord& record) {
    while (!record.held.empty() && streams::canputnext(stream.lower_write_queue)) {
        ++lan.MYCOUNTERSDLLI;
        streams::putnext(stream.lower_write_queue, std::move(record.held.front()));
        record.held.pop_front();
    }
}

/// `SendToLLI`: one PDU as one frame on the stream of the attachment named in the local SAP word.
void SendToLLI(kernel::BufferChain pdu, std::uint32_t local_sap, OctetSpan destination) {
    const std::size_t attachment = (local_sap >> 8) & 0xFF;
    const auto& slots = lan.LctxAdr.slots;
    Lctx* stream = kernel::GSAP == lan.LctxAdr.sap_index && attachment < slots.size() ? slots[attachment] : nullptr;
    LanRecord* record = record_of(stream);
    if (record == nullptr || stream->lower_write_queue == nullptr) return;
    dlpi::DlUnitdataReq request{};
    request.dl_dest_addr_length = dlsap_size;
    request.dl_dest_addr_offset = sizeof request;
    Message frame = streams::allocb(sizeof request + dlsap_size, streams::BPRI_MED);
    if (!frame) return;
    frame->set_type(streams::M_PROTO);
    frame->append(octets_of(request));
    frame->append(destination);
    frame->append({&record->lsap, 1});
    streams::linkb(frame, kernel::MakeStreamBuf(*pdu));
    kernel::osirelb(pdu);
    if (record->held.size() >= held_frame_limit) {
        ++lan.dropped;
        trace("[SendToLLI]: ctx#%d holds %u frames; %u dropped so far", stream->number, held_frame_limit, lan.dropped);
        return;
    }
    record->held.push_back(std::move(frame));
    send_held(*stream, *record);
}

/// `Ethdown`: each buffer of an N-UNITDATA request is one frame to the MAC address of its remote address.
void Ethdown() {
    AccessMethodMark mark;
    kernel::intcb& interaction = *kernel::GIP;
    if (interaction.code_word() != clns::unitdata_request) {
        kernel::osirelb(interaction.chain1);
        kernel::osirelb(interaction.chain2);
        return;
    }
    const auto parameters = service::parameters_of<service::NetworkUnitdata>(interaction);
    kernel::BufferChain chain = std::move(interaction.chain1);
    kernel::osirelb(interaction.chain2);
    // A LAN's SNPA is a MAC address, which private octets of a route may follow; a shorter one is no destination.
    if (parameters.remote.length < mac_size) return;
    const OctetSpan destination = parameters.remote.view().first(mac_size);
    while (chain) {
        kernel::BufferChain pdu{chain.release()};
        chain.reset(std::exchange(pdu->next, nullptr));
        SendToLLI(std::move(pdu), parameters.local_sap, destination);
    }
}

/// The stream accepts again.
void EthDownService(streams::Queue* queue) {
    Lctx* stream = lower_block_of(queue);
    if (LanRecord* record = record_of(stream)) send_held(*stream, *record);
}

}  // namespace

const AccessMethodDesc dscLLC{
    .name = "LAM_LLC",
    .engine = {.on = Ethon},
    .down_interaction = Ethdown,
    .lower_write_service = EthDownService,
    .lower_read_service = SrvEnet,
    .link = EthLink,
    .unlink = EthUnlink,
    .allocate = Ethalloc,
};

void install_lan_if_configured() {
    const bool configured = method_has_sap(kernel::access_method::lan);
    lan = LanMethod{};
    service::register_unitdata_trace();
    install_access_method(kernel::access_method::lan, configured ? &dscLLC : nullptr);
}

}  // namespace kesta::stackmux
