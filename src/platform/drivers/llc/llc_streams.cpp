// The /dev/llc streams: DLPI over LLC type 1 above the interface streams linked under them.
#include <algorithm>
#include <list>
#include <map>
#include <vector>

#include "base/octet_reader.h"
#include "messages/stream_ioctls.h"
#include "platform/drivers/llc/driver_units.h"
#include "platform/drivers/llc/llc_driver.h"
#include "platform/drivers/llc/llc_frame.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"
#include "platform/streams/trace_readers.h"

namespace kesta::llc {
namespace {

using namespace dlpi;
using streams::Message;
using streams::MessageBlock;
using streams::Queue;

/// A DLSAP address: the MAC address, then the SAP.
constexpr std::size_t dlsap_size = 7;
constexpr std::size_t sap_position = 6;

class LlcUnit;
struct Link;

/// Puts the headers in front of the information field and the padding behind it, and sends the frame down. The
/// headers go into `spare` (a request done with) when it can hold them.
void send_frame(Link& link, const FrameHeader& header, Message information, Message spare = {});

/// An interface stream linked under an LLC stream: one subnetwork, once the subnetwork ioctl numbered it.
struct Link {
    std::int32_t mux_id = 0;
    Queue* lower_write = nullptr;  ///< The multiplexer's write queue at the top of the interface stream.
    LlcUnit* controller = nullptr;
    std::optional<std::uint32_t> subnetwork;
    std::optional<MacAddress> address;  ///< From the interface's DL_INFO_ACK.
    /// The multicast requests passed down, oldest first: the minor of the stream that asked, and its primitive.
    struct Asked {
        std::uint32_t minor;
        std::int32_t primitive;
        MacAddress group;
    };
    std::list<Asked> asked;
};

std::list<Link> links;
std::map<std::uint32_t, LlcUnit*> llc_units;

Link* link_numbered(std::uint32_t subnetwork) {
    auto found = std::ranges::find(links, std::optional{subnetwork}, &Link::subnetwork);
    return found == links.end() ? nullptr : &*found;
}

Link& link_of(Queue* queue) {
    return *static_cast<Link*>(queue->q_ptr);
}

MacAddress mac_at(OctetSpan octets) {
    MacAddress address{};
    std::copy_n(octets.begin(), std::min(octets.size(), address.size()), address.begin());
    return address;
}

Message primitive_message(streams::MessageType type, OctetSpan record, OctetSpan extra) {
    Message message = streams::allocb(record.size() + extra.size(), streams::BPRI_HI);
    if (!message) return message;
    message->set_type(type);
    message->append(record);
    message->append(extra);
    return message;
}

/// Has the interface leave a group for a stream that has let it go already: the answer goes to no one.
void leave_group(Link& link, const MacAddress& group) {
    DlMulticastReq request{DL_DISABMULTI_REQ, be32{static_cast<std::uint32_t>(group.size())},
                           be32{sizeof(DlMulticastReq)}};
    if (Message message = primitive_message(streams::M_PROTO, octets_of(request), group)) {
        link.asked.push_back({0, DL_DISABMULTI_REQ, group});
        streams::putnext(link.lower_write, std::move(message));
    }
}

class LlcUnit final : public Unit {
public:
    LlcUnit(Queue* read_queue, std::uint32_t minor) : Unit(read_queue, minor) { llc_units[minor] = this; }
    ~LlcUnit() override {
        if (lost_ != 0)
            streams::cmn_err(streams::CE_NOTE, "llc%u: %u frames or trace records were lost while the stream was full",
                             minor_, lost_);
        // The interface leaves the groups this stream enabled, as at a detach, and those it is still asked to join;
        // no answer goes to a stream opened since under the same minor.
        leave_groups();
        forget_requests();
        llc_units.erase(minor_);
        // Frames held for this stream now go to the others, or are dropped.
        read_service();
        for (auto link = links.begin(); link != links.end();)
            link = link->controller == this ? release(link) : std::next(link);
    }

    void write_put(Message message) override {
        switch (message->type()) {
        case streams::M_PROTO:
        case streams::M_PCPROTO: return primitive(std::move(message));
        case streams::M_IOCTL: return ioctl(std::move(message));
        case streams::M_FLUSH: return flush(std::move(message));
        default: return;  // DLPI's connectionless service has no raw data
        }
    }

    /// Unit data held while the subnetwork's interface was full.
    void write_service() override {
        while (Message request = streams::getq(write_)) {
            Link* link = attached_link();
            if (link && !streams::canputnext(link->lower_write)) {
                streams::putbq(write_, std::move(request));
                return;
            }
            send_unitdata(std::move(request));
        }
    }

    bool receives(const Link& link, const LlcFrame& frame) const {
        if (state_ != DL_IDLE || link.subnetwork != subnetwork_) return false;
        if (frame.dsap != sap_ && frame.dsap != global_sap) return false;
        if (!is_group(frame.destination)) return true;
        return frame.destination == broadcast_address || std::ranges::find(groups_, frame.destination) != groups_.end();
    }

    bool bound_to(const Link& link, std::uint8_t sap) const {
        return state_ == DL_IDLE && link.subnetwork == subnetwork_ && sap_ == sap;
    }

    /// Whether the stream above takes an indication now; when it does not, it says so once it has room again.
    bool can_take() const { return streams::canputnext(read_); }

    /// The stream above has room again, or the stream takes no more frames (it unbinds or closes): the
    /// links of this stream's subnetwork go on with the frames they held.
    void read_service() override {
        for (Link& link : links) {
            Queue* held = streams::RD(link.lower_write);
            if (attached_to(link) && held->q_first) streams::qenable(held);
        }
    }

    /// Hands the information field of a frame up as DL_UNITDATA_IND; a stream that cannot take it loses it.
    void indicate(const LlcFrame& frame, Message information) {
        if (!streams::canputnext(read_)) {
            ++lost_;
            return;
        }
        DlUnitdataInd indication{};
        indication.dl_dest_addr_length = dlsap_size;
        indication.dl_dest_addr_offset = sizeof indication;
        indication.dl_src_addr_length = dlsap_size;
        indication.dl_src_addr_offset = sizeof indication + dlsap_size;
        indication.dl_group_address = is_group(frame.destination) ? 1 : 0;
        std::array<std::uint8_t, 2 * dlsap_size> addresses{};
        std::copy(frame.destination.begin(), frame.destination.end(), addresses.begin());
        addresses[sap_position] = frame.dsap;
        std::copy(frame.source.begin(), frame.source.end(), addresses.begin() + dlsap_size);
        addresses[dlsap_size + sap_position] = static_cast<std::uint8_t>(frame.ssap & ~response_bit);
        Message message = primitive_message(streams::M_PROTO, octets_of(indication), addresses);
        if (!message) return;
        streams::linkb(message, std::move(information));
        streams::putnext(read_, std::move(message));
    }

    bool tracing() const { return tracing_; }
    /// Sends a trace record up, unless the reader has not taken the last ones.
    void trace(const LlcTraceRecord& record, OctetSpan frame) {
        if (!streams::canputnext(read_)) {
            ++lost_;
            return;
        }
        Message message = streams::message_of(streams::M_PROTO, octets_of(record));
        Message data = message ? streams::message_of(streams::M_DATA, frame) : Message{};
        if (!data) return;
        streams::linkb(message, std::move(data));
        streams::putnext(read_, std::move(message));
    }

    void multicast_answered(const Link::Asked& asked, bool done, std::uint32_t error) {
        if (!done) return error_ack(asked.primitive, static_cast<DlError>(error));
        if (asked.primitive == DL_ENABMULTI_REQ)
            groups_.push_back(asked.group);
        else
            std::erase(groups_, asked.group);
        ok_ack(asked.primitive);
    }

    void qenable_if_waiting() {
        if (write_->q_first) streams::qenable(write_);
    }

    bool attached_to(const Link& link) const { return state_ != DL_UNATTACHED && link.subnetwork == subnetwork_; }

private:
    Link* attached_link() const { return state_ == DL_UNATTACHED ? nullptr : link_numbered(subnetwork_); }

    void primitive(Message message) {
        OctetSpan control = message->data();
        auto type = OctetReader{control}.number<std::int32_t>(4);
        if (!type) return;
        switch (*type) {
        case DL_INFO_REQ: return info();
        case DL_ATTACH_REQ: return attach(control);
        case DL_DETACH_REQ: return detach();
        case DL_BIND_REQ: return bind(control);
        case DL_UNBIND_REQ: return unbind();
        case DL_ENABMULTI_REQ:
        case DL_DISABMULTI_REQ: return multicast(*type, std::move(message));
        case DL_UNITDATA_REQ: return unitdata(std::move(message));
        default: return error_ack(*type, DL_BADPRIM);
        }
    }

    void info() {
        DlInfoAck ack{};
        ack.dl_max_sdu = maximum_information;
        ack.dl_min_sdu = 1;
        ack.dl_addr_length = dlsap_size;
        ack.dl_mac_type = DL_CSMACD;
        ack.dl_current_state = state_;
        ack.dl_sap_length = 1;
        ack.dl_service_mode = DL_CLDLS;
        ack.dl_provider_style = DL_STYLE2;
        ack.dl_version = DL_VERSION_2;
        ack.dl_brdcst_addr_length = broadcast_address.size();
        Octets behind;
        if (state_ == DL_IDLE) {
            ack.dl_addr_offset = sizeof ack;
            append(behind, own_address());
        }
        ack.dl_brdcst_addr_offset = static_cast<std::uint32_t>(sizeof ack + behind.size());
        append(behind, broadcast_address);
        send_up(streams::M_PCPROTO, ack, behind);
    }

    void attach(OctetSpan control) {
        auto request = read_record<DlAttachReq>(control);
        if (!request) return error_ack(DL_ATTACH_REQ, DL_BADPRIM);
        if (state_ != DL_UNATTACHED || tracing_) return error_ack(DL_ATTACH_REQ, DL_OUTSTATE);
        if (!link_numbered(request->dl_ppa)) return error_ack(DL_ATTACH_REQ, DL_BADPPA);
        subnetwork_ = request->dl_ppa;
        state_ = DL_UNBOUND;
        ok_ack(DL_ATTACH_REQ);
    }

    void detach() {
        if (state_ != DL_UNBOUND) return error_ack(DL_DETACH_REQ, DL_OUTSTATE);
        leave_groups();
        forget_requests();
        state_ = DL_UNATTACHED;
        ok_ack(DL_DETACH_REQ);
    }

    void bind(OctetSpan control) {
        auto request = read_record<DlBindReq>(control);
        if (!request) return error_ack(DL_BIND_REQ, DL_BADPRIM);
        if (state_ != DL_UNBOUND) return error_ack(DL_BIND_REQ, DL_OUTSTATE);
        if ((request->dl_service_mode.value() & DL_CLDLS) == 0) return error_ack(DL_BIND_REQ, DL_UNSUPPORTED);
        const std::uint32_t sap = request->dl_sap;
        if (sap > 0xFF || (sap & group_sap_bit) != 0 || sap == null_sap) return error_ack(DL_BIND_REQ, DL_BADADDR);
        Link* link = attached_link();
        if (!link || !link->address) return error_ack(DL_BIND_REQ, DL_NOTINIT);
        for (const auto& [minor, other] : llc_units)
            if (other != this && other->bound_to(*link, static_cast<std::uint8_t>(sap)))
                return error_ack(DL_BIND_REQ, DL_NOADDR);
        sap_ = static_cast<std::uint8_t>(sap);
        state_ = DL_IDLE;
        DlBindAck ack{};
        ack.dl_sap = sap;
        ack.dl_addr_length = dlsap_size;
        ack.dl_addr_offset = sizeof ack;
        send_up(streams::M_PCPROTO, ack, own_address());
    }

    void unbind() {
        if (state_ != DL_IDLE) return error_ack(DL_UNBIND_REQ, DL_OUTSTATE);
        streams::flushq(write_, streams::FLUSHDATA);
        read_service();
        state_ = DL_UNBOUND;
        ok_ack(DL_UNBIND_REQ);
    }

    std::array<std::uint8_t, dlsap_size> own_address() const {
        std::array<std::uint8_t, dlsap_size> address{};
        if (Link* link = attached_link(); link && link->address)
            std::copy(link->address->begin(), link->address->end(), address.begin());
        address[sap_position] = sap_;
        return address;
    }

    /// Group addresses are the interface's to join: the request goes down, and its answer comes back up to here.
    void multicast(std::int32_t type, Message message) {
        OctetSpan control = message->data();
        auto request = read_record<DlMulticastReq>(control);
        if (!request) return error_ack(type, DL_BADPRIM);
        Link* link = attached_link();
        if (!link) return error_ack(type, DL_OUTSTATE);
        auto octets = slice(control, request->dl_addr_offset, request->dl_addr_length);
        if (!octets || octets->size() != MacAddress{}.size() || !is_group(mac_at(*octets)))
            return error_ack(type, DL_BADADDR);
        const MacAddress group = mac_at(*octets);
        const bool enabled = std::ranges::find(groups_, group) != groups_.end();
        if (type == DL_ENABMULTI_REQ && enabled) return ok_ack(type);
        if (type == DL_DISABMULTI_REQ && !enabled) return error_ack(type, DL_NOTENAB);
        link->asked.push_back({minor_, type, group});
        streams::putnext(link->lower_write, std::move(message));
    }

    /// The stream's requests that an interface has yet to answer are now no one's: a join answered later is left
    /// again at once, and no answer reaches a stream that has let its subnetwork go.
    void forget_requests() {
        for (Link& link : links)
            for (Link::Asked& asked : link.asked)
                if (asked.minor == minor_) asked.minor = 0;
    }

    void leave_groups() {
        Link* link = attached_link();
        for (const MacAddress& group : std::exchange(groups_, {}))
            if (link) leave_group(*link, group);
    }

    void unitdata(Message request) {
        Link* link = attached_link();
        if (write_->q_first || (link && !streams::canputnext(link->lower_write))) {
            streams::putq(write_, std::move(request));
            return;
        }
        send_unitdata(std::move(request));
    }

    void uderror(OctetSpan destination, DlError error) {
        DlUderrorInd indication{};
        indication.dl_dest_addr_length = static_cast<std::uint32_t>(destination.size());
        indication.dl_dest_addr_offset = sizeof indication;
        indication.dl_errno = error;
        send_up(streams::M_PROTO, indication, destination);
    }

    void send_unitdata(Message request) {
        OctetSpan control = request->data();
        auto fixed = read_record<DlUnitdataReq>(control);
        if (!fixed) return;
        auto destination = slice(control, fixed->dl_dest_addr_offset, fixed->dl_dest_addr_length);
        if (!destination || (destination->size() != dlsap_size && destination->size() != dlsap_size - 1))
            return uderror(destination.value_or(OctetSpan{}), DL_BADADDR);
        if (state_ != DL_IDLE) return uderror(*destination, DL_OUTSTATE);
        Message information = streams::unlinkb(request);
        const std::size_t length = information ? streams::msgdsize(information.get()) : 0;
        if (length == 0 || length > maximum_information) return uderror(*destination, DL_BADDATA);
        Link* link = attached_link();
        if (!link || !link->address) return uderror(*destination, DL_UNDELIVERABLE);
        FrameHeader header;
        header.destination = mac_at(*destination);
        header.source = *link->address;
        header.dsap = destination->size() == dlsap_size ? (*destination)[sap_position] : sap_;
        header.ssap = sap_;
        header.information_length = length;
        send_frame(*link, header, std::move(information), std::move(request));
    }

    void ioctl(Message message) {
        auto block = read_record<streams::IoctlBlock>(message->data());
        if (!block) return;
        Octets data = message->b_cont ? streams::gathered_octets(message->b_cont) : Octets{};
        int error = 0;
        switch (block->ioc_cmd) {
        case streams::I_LINK: error = link_below(data); break;
        case streams::I_UNLINK: error = unlink_below(data); break;
        case LLC_SETSNID: error = set_subnetwork(data); break;
        case LLC_TRACE: error = block->ioc_privileged ? set_tracing(data) : EPERM; break;
        default: error = EINVAL;
        }
        answer_ioctl(std::move(message), error);
    }

    void answer_ioctl(Message message, int error) {
        auto block = *read_record<streams::IoctlBlock>(message->data());
        block.ioc_count = 0;
        block.ioc_error = error;
        std::copy_n(octets_of(block).begin(), sizeof block, message->b_rptr);
        message->set_type(error == 0 ? streams::M_IOCACK : streams::M_IOCNAK);
        streams::freemsg(streams::unlinkb(message));
        streams::qreply(write_, std::move(message));
    }

    int link_below(OctetSpan data) {
        auto block = streams::read_link_block(data);
        if (!block || !block->l_qbot) return EINVAL;
        Link& link = links.emplace_back();
        link.mux_id = block->l_index;
        link.lower_write = block->l_qbot;
        link.controller = this;
        streams::RD(link.lower_write)->q_ptr = &link;
        link.lower_write->q_ptr = &link;
        // The interface tells its address.
        if (Message ask = streams::message_of(streams::M_PCPROTO, octets_of(DlPrimitiveOnly{DL_INFO_REQ})))
            streams::putnext(link.lower_write, std::move(ask));
        return 0;
    }

    int unlink_below(OctetSpan data) {
        auto block = streams::read_link_block(data);
        if (!block) return EINVAL;
        auto found = std::ranges::find_if(
            links, [&](const Link& link) { return link.controller == this && link.mux_id == block->l_index; });
        if (found == links.end()) return EINVAL;
        release(found);
        return 0;
    }

    int set_subnetwork(OctetSpan data) {
        auto setting = read_record<SubnetworkSetting>(data);
        if (!setting || setting->kind != subnetwork_kind) return EINVAL;
        auto found = std::ranges::find_if(
            links, [&](const Link& link) { return link.controller == this && link.mux_id == setting->mux_id; });
        if (found == links.end()) return EINVAL;
        if (Link* other = link_numbered(setting->subnetwork); other && other != &*found) return EEXIST;
        found->subnetwork = setting->subnetwork.value();
        return 0;
    }

    int set_tracing(OctetSpan data) {
        if (data.empty() || state_ != DL_UNATTACHED) return EINVAL;
        tracing_ = data[0] != 0;
        if (tracing_) streams::make_trace_reader_head(read_);
        return 0;
    }

    std::list<Link>::iterator release(std::list<Link>::iterator link) {
        for (auto& asked : link->asked) {
            auto unit = llc_units.find(asked.minor);
            if (asked.minor != 0 && unit != llc_units.end()) unit->second->multicast_answered(asked, false, DL_NOTINIT);
        }
        for (const auto& [minor, unit] : llc_units)
            if (unit->attached_to(*link)) unit->qenable_if_waiting();
        streams::RD(link->lower_write)->q_ptr = nullptr;
        link->lower_write->q_ptr = nullptr;
        return links.erase(link);
    }

    DlState state_ = DL_UNATTACHED;
    std::uint32_t subnetwork_ = 0;
    std::uint8_t sap_ = 0;
    std::vector<MacAddress> groups_;
    bool tracing_ = false;
    std::uint64_t lost_ = 0;  ///< Indications and records that found the stream full.
};

LlcTraceRecord trace_record(const Link& link, const FrameHeader& header, bool received) {
    LlcTraceRecord record;
    record.subnetwork = link.subnetwork.value_or(0);
    record.received = received ? 1 : 0;
    record.clock = static_cast<std::uint32_t>(streams::lbolt());
    std::copy(header.source.begin(), header.source.end(), record.source);
    std::copy(header.destination.begin(), header.destination.end(), record.destination);
    return record;
}

/// Copies a frame to every trace reader: the LLC header, then the information field.
void trace_frame(const Link& link, const FrameHeader& header, const MessageBlock* information, bool received) {
    if (std::ranges::none_of(llc_units, [](const auto& entry) { return entry.second->tracing(); })) return;
    Octets frame{header.dsap, header.ssap, header.control};
    if (information) append(frame, streams::gathered_octets(information));
    const LlcTraceRecord record = trace_record(link, header, received);
    for (const auto& [minor, unit] : llc_units)
        if (unit->tracing()) unit->trace(record, frame);
}

/// A block holding a frame's headers: `spare`, when its storage is its own and large enough, else a new one.
Message header_block(Message spare, OctetSpan octets) {
    if (!spare || spare->shared() || spare->b_datap->size() < octets.size())
        return streams::message_of(streams::M_DATA, octets);
    streams::freemsg(streams::unlinkb(spare));
    spare->set_type(streams::M_DATA);
    spare->b_rptr = spare->b_wptr = spare->b_datap->db_base;
    spare->append(octets);
    return spare;
}

void send_frame(Link& link, const FrameHeader& header, Message information, Message spare) {
    trace_frame(link, header, information.get(), false);
    Message frame = header_block(std::move(spare), write_header(header));
    if (!frame) return;
    streams::linkb(frame, std::move(information));
    if (const std::size_t padding = padding_for(header.information_length)) {
        Message zeros = streams::allocb(padding);
        if (!zeros) return;
        std::fill_n(zeros->b_wptr, padding, 0);
        zeros->b_wptr += padding;
        streams::linkb(frame, std::move(zeros));
    }
    streams::putnext(link.lower_write, std::move(frame));
}

/// The information field of a frame, without its headers and padding; it shares the frame's data.
Message information_of(const MessageBlock& frame, const LlcFrame& read) {
    Message information = streams::dupb(frame);
    if (!information) return information;
    information->b_rptr += read.information_offset;
    information->b_wptr = information->b_rptr + read.information_length;
    return information;
}

void answer_command(Link& link, const LlcFrame& frame, const MessageBlock& received) {
    if (!link.address || frame.dsap == global_sap) return;
    const bool ours = frame.dsap == null_sap || std::ranges::any_of(llc_units, [&](const auto& entry) {
                          return entry.second->bound_to(link, frame.dsap);
                      });
    if (!ours) return;
    auto response = respond_to_command(frame, *link.address, frame.dsap);
    if (!response) return;
    Message information = response->xid_information ? streams::message_of(streams::M_DATA, *response->xid_information)
                                                    : information_of(received, frame);
    if (information) send_frame(link, response->header, std::move(information));
}

/// Takes a frame from the interface; `read` is its headers when they have been read from its block already.
void receive_frame(Link& link, Message message, std::optional<LlcFrame> read) {
    // The interface sends each frame in one block; a frame in several is joined first.
    if (message->b_cont) {
        message = streams::message_of(streams::M_DATA, streams::gathered_octets(message.get()));
        if (!message) return;
        read.reset();
    }
    auto frame = read ? read : read_frame(message->data());
    if (!frame) return;
    if (!is_group(frame->destination) && link.address && frame->destination != *link.address) return;
    FrameHeader header{frame->destination, frame->source,  frame->dsap,
                       frame->ssap,        frame->control, frame->information_length};
    if (frame->kind() != Control::ui) {
        trace_frame(link, header, information_of(*message, *frame).get(), true);
        return answer_command(link, *frame, *message);
    }
    // The frame's own block, cut to its information field, goes up.
    Message information = std::move(message);
    information->b_rptr += frame->information_offset;
    information->b_wptr = information->b_rptr + frame->information_length;
    trace_frame(link, header, information.get(), true);
    // The receivers are all found before any is told. The list's room is kept from frame to frame; a frame received
    // while another is being handed up makes its own.
    static std::vector<LlcUnit*> kept_room;
    std::vector<LlcUnit*> receivers = std::move(kept_room);
    receivers.clear();
    for (const auto& [minor, unit] : llc_units)
        if (unit->receives(link, *frame)) receivers.push_back(unit);
    if (!receivers.empty()) {
        // Every receiver but the last gets a duplicate; the last takes the information itself.
        for (std::size_t i = 0; i + 1 < receivers.size(); ++i) {
            if (Message copy = streams::dupb(*information)) receivers[i]->indicate(*frame, std::move(copy));
        }
        receivers.back()->indicate(*frame, std::move(information));
    }
    kept_room = std::move(receivers);
}

/// An answer of the interface: its address, or the outcome of a multicast request.
void interface_answer(Link& link, const Message& message) {
    OctetSpan control = message->data();
    auto type = OctetReader{control}.number<std::int32_t>(4);
    if (!type) return;
    if (*type == DL_INFO_ACK) {
        auto ack = read_record<DlInfoAck>(control);
        auto address = ack ? slice(control, ack->dl_addr_offset, ack->dl_addr_length) : std::nullopt;
        if (address && address->size() == MacAddress{}.size()) link.address = mac_at(*address);
        return;
    }
    if ((*type != DL_OK_ACK && *type != DL_ERROR_ACK) || link.asked.empty()) return;
    const Link::Asked asked = link.asked.front();
    link.asked.pop_front();
    // A group joined for a stream that closed meanwhile is left again at once.
    if (asked.minor == 0 && asked.primitive == DL_ENABMULTI_REQ && *type == DL_OK_ACK)
        return leave_group(link, asked.group);
    auto unit = llc_units.find(asked.minor);
    if (asked.minor == 0 || unit == llc_units.end()) return;
    const auto error = read_padded_record<DlErrorAck>(control);
    unit->second->multicast_answered(asked, *type == DL_OK_ACK, error.dl_errno);
}

/// Whether every stream that a frame from the interface is for can take it now. A frame that one of them cannot
/// take waits on the link, and the frames behind it too, so that the interface stops reading and the rest of a
/// burst waits in its socket rather than being lost.
/// The headers it read are kept in `read` for the frame's reception.
bool deliverable(Queue* queue, const MessageBlock& message, std::optional<LlcFrame>& read) {
    if (!queue->q_ptr || message.b_cont) return true;
    read = read_frame(message.data());
    const auto& frame = read;
    if (!frame || frame->kind() != Control::ui) return true;
    const Link& link = link_of(queue);
    return std::ranges::all_of(llc_units, [&](const auto& entry) {
        return !entry.second->receives(link, *frame) || entry.second->can_take();
    });
}

void take_from_interface(Queue* queue, Message message, std::optional<LlcFrame> read = std::nullopt) {
    if (!queue->q_ptr) return;
    Link& link = link_of(queue);
    switch (message->type()) {
    case streams::M_DATA: return receive_frame(link, std::move(message), read);
    case streams::M_PROTO:
    case streams::M_PCPROTO: return interface_answer(link, message);
    case streams::M_FLUSH:
        if (!message->empty() && (message->b_rptr[0] & streams::FLUSHW)) {
            message->b_rptr[0] = static_cast<std::uint8_t>(message->b_rptr[0] & ~streams::FLUSHR);
            streams::qreply(queue, std::move(message));
        }
        return;
    default: return;
    }
}

}  // namespace

std::unique_ptr<Unit> make_llc_unit(Queue* read_queue, std::uint32_t minor) {
    return std::make_unique<LlcUnit>(read_queue, minor);
}

void lower_read_put(Queue* queue, Message message) {
    std::optional<LlcFrame> read;
    if (message->type() == streams::M_DATA && (queue->q_first || !deliverable(queue, *message, read))) {
        streams::putq(queue, std::move(message));
        return;
    }
    take_from_interface(queue, std::move(message), read);
}

/// What reached the interface stream's head before it was linked, and the frames held while a stream above was
/// full. Once the queue is low again, the interface reads on.
void lower_read_service(Queue* queue) {
    while (Message message = streams::getq(queue)) {
        std::optional<LlcFrame> read;
        if (message->type() == streams::M_DATA && !deliverable(queue, *message, read)) {
            streams::putbq(queue, std::move(message));
            return;
        }
        take_from_interface(queue, std::move(message), read);
    }
}

/// The interface takes frames again: the streams of its subnetwork send what they held.
void lower_write_service(Queue* queue) {
    if (!queue->q_ptr) return;
    const Link& link = link_of(queue);
    for (const auto& [minor, unit] : llc_units)
        if (unit->attached_to(link)) unit->qenable_if_waiting();
}

void forget_links() {
    links.clear();
    llc_units.clear();
}

}  // namespace kesta::llc
