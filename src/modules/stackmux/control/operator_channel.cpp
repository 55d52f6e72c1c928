#include "modules/stackmux/control/operator_channel.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "engine/admin/binary_commands.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/report_writer.h"
#include "messages/opi.h"
#include "messages/opi_header.h"
#include "modules/stackmux/driver_trace.h"
#include "modules/stackmux/opi/state_table.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {

OperatorChannel OPRCB;

namespace {

using kesta::opi::MessageHeader;
using streams::Message;
namespace type_bit = kesta::opi::message_type;

constexpr int handled = 3;

constexpr std::uint32_t report_fallback_size = 2048;
/// The capabilities an operator may ask for; the channel offers 0x10 and grants none.
constexpr std::uint16_t capability_mask = 0x30;
constexpr std::uint16_t answer_copies = 0x0100;
constexpr std::uint16_t no_reports = 0x00FF;

/// The class octet of a report message, and its two top bits when it is a spontaneous report.
constexpr std::size_t class_octet = 5;
constexpr std::uint8_t spontaneous = 0xC0;
constexpr std::uint8_t severity_mask = 0x3F;

/// How a message is handed out: as a report, and the message itself rather than a copy.
enum SendFlag : unsigned { as_report = 0x1, send_itself = 0x2 };

bool packet_form(const AdmCb& context) {
    return context.state == opi::state::packet_operator;
}

/// Lends a new report buffer to the writer: a STREAMS message when one can be had, else the fallback.
void OsiOpSetBuf() {
    OperatorBuffer& buffer = OPRCB.report_buffer;
    buffer.current = streams::allocb(buffer.size, streams::BPRI_MED);
    buffer.room = buffer.size;
    buffer.write_pointer = buffer.current ? buffer.current->b_wptr : buffer.fallback.get();
    kernel::lend_report_buffer({buffer.write_pointer, buffer.room});
}

/// The operator exit of the report writer; the channel needs none.
void OsiOpMsingle() {}

/// Whether an operator takes reports of a severity: 0 to 5 and 7 unless its mode refuses them.
bool OsiOpSevCd(std::uint16_t mode, int severity) {
    constexpr int never_admitted = 6;
    constexpr int highest_admitted = 7;
    if (severity == never_admitted || severity > highest_admitted) return false;
    return (mode & (1u << severity)) == 0;
}

bool is_operator(const AdmCb& context) {
    for (const AdmCb* at = OPRCB.first_operator; at != nullptr; at = at->operator_next)
        if (at == &context) return true;
    return false;
}

/// The identifiers of a packet-form message to an operator: its own user's and the driver's.
struct AnswerIds {
    std::uint32_t destination;
    std::uint32_t source;
};

std::optional<AnswerIds> packet_ids_of(const AdmCb& context) {
    if (!packet_form(context)) return std::nullopt;
    return AnswerIds{context.packet_user_id, context.packet_driver_id};
}

/// The header of a message to an operator, with its packet identifiers (in the packet form) and parameter words.
Message header_for(std::optional<AnswerIds> ids, std::uint16_t event, std::uint16_t type, std::uint16_t length,
                   std::uint16_t result, std::uint16_t word0, std::uint16_t word1) {
    const bool packet = ids.has_value();
    const std::size_t size = (packet ? kesta::opi::packet_header_size : kesta::opi::basic_header_size) + 4;
    Message header = streams::allocb(size, streams::BPRI_HI);
    if (!header) return header;
    OctetWriter out{{header->b_wptr, size}};
    const std::uint16_t form = packet ? type_bit::MSG_PKT : 0;
    out.record(
        MessageHeader{be16{static_cast<std::uint16_t>(type | form)}, be16{event}, be16{length}, {}, be16{result}, {}});
    if (packet) out.u32(ids->destination).u32(ids->source);
    out.u16(word0).u16(word1);
    header->b_wptr += out.size();
    header->set_type(streams::M_PROTO);
    return header;
}

/// Hands a message (or a copy) to one operator; 1 sent, -1 lost (the loss is counted).
int OsiOpSndMsg(AdmCb& context, Message& message, unsigned flags) {
    auto lose = [&] {
        ++((flags & as_report) ? context.lost_reports : context.lost_answers);
        return -1;
    };
    if (!message) return lose();
    Message sent;
    if (flags & send_itself) {
        sent = std::move(message);
    } else {
        sent = streams::dupmsg(*message);
        if (!sent) sent = std::move(message);
    }
    streams::Queue* head = context.read_queue != nullptr ? context.read_queue->q_next : nullptr;
    if (head == nullptr || streams::qsize(head) >= OPRCB.send_limit) return lose();
    Message header =
        header_for(packet_ids_of(context), OPRCB.event_in_delivery, type_bit::MSG_OSIPI | type_bit::MSG_EVENT,
                   OPRCB.length_in_delivery, 0, static_cast<std::uint16_t>(context.lost_reports),
                   static_cast<std::uint16_t>(context.lost_answers));
    if (!header) return lose();
    streams::linkb(header, std::move(sent));
    context.lost_reports = 0;
    context.lost_answers = 0;
    streams::putnext(context.read_queue, std::move(header));
    return 1;
}

/// Gives an answer to its operator (and copies to those that take them), or a report to those that take it.
void OsiOpUpMsg(Message message, int severity, unsigned flags) {
    AdmCb& current = *OPRCB.current_operator;
    if (!(flags & as_report)) {
        const bool copies_own = (current.flags & stream_flag::mode_set) && (current.mode & answer_copies);
        if (OPRCB.answer_copy_count - (copies_own ? 1 : 0) == 0) flags |= send_itself;
        if (current.state != stream_state::closed) OsiOpSndMsg(current, message, flags);
        if (flags & send_itself) return;
    } else if (OPRCB.report_count == 0) {
        return;
    }
    auto qualifies = [&](const AdmCb& op) {
        if (flags & as_report) return (op.flags & stream_flag::mode_set) && OsiOpSevCd(op.mode, severity);
        return (op.flags & stream_flag::mode_set) && (op.mode & answer_copies) && &op != &current;
    };
    AdmCb* last = nullptr;
    for (AdmCb* op = OPRCB.first_operator; op != nullptr; op = op->operator_next)
        if (qualifies(*op)) last = op;
    for (AdmCb* op = OPRCB.first_operator; op != nullptr; op = op->operator_next) {
        if (!qualifies(*op)) continue;
        OsiOpSndMsg(*op, message, op == last ? flags | send_itself : flags & ~send_itself);
        if (op == last) break;
    }
}

/// The answer to a registration, mode change or status request, sent up the context's stream; when the request
/// asked for an acknowledgement, its type says whether it failed. A packet-form request is answered in that form
/// also when no operator registration could be made for it: its user then knows the refusal by its own identifier.
void answer_request(AdmCb& context, const Message& request, std::uint16_t event, std::uint16_t error) {
    const auto header = read_padded_record<MessageHeader>(request->data());
    std::optional<AnswerIds> ids = packet_ids_of(context);
    if (!ids && kesta::opi::is_packet_form(header.Type)) {
        const auto request_ids = kesta::opi::read_packet_ids(request->data());
        ids = AnswerIds{request_ids ? request_ids->source.value() : 0, 0};
    }
    std::uint16_t type = type_bit::MSG_OSIPI | type_bit::MSG_EVENT;
    if (header.Type & type_bit::MSG_ACK) type |= error == 0 ? type_bit::MSG_ACK : type_bit::MSG_NAK;
    Message answer = header_for(ids, event, type, 0, error, OPRCB.capability_bits & capability_mask, context.mode);
    if (answer && context.read_queue != nullptr) streams::putnext(context.read_queue, std::move(answer));
    trace("[OsiOpRq]: end\n");
}

void run_text(const streams::MessageBlock& data) {
    const Octets command = streams::gathered_octets(&data);
    std::string_view text = as_text(command);
    // The sender includes the terminating zero; the text ends at the first one, and never beyond its length.
    text = text.substr(0, text.find('\0'));
    std::string help;
    if (admin::osicommand(text, help)) return;
    if (help.size() > OPRCB.text_room) help.resize(OPRCB.text_room);
    admin::answer_help(help);
}

}  // namespace

bool OsiOpInit() {
    OsiOpRelease();
    OPRCB.block = AdmCb{};
    OPRCB.block.state = stream_state::closed;
    OPRCB.block.minor = -1;
    OPRCB.first_operator = OPRCB.last_operator = nullptr;
    OPRCB.operator_count = 0;
    OPRCB.current_operator = &OPRCB.block;
    OPRCB.answer_copy_count = OPRCB.report_count = 0;
    OPRCB.report_buffer.size = report_fallback_size;
    OPRCB.report_buffer.fallback.reset(new (std::nothrow) std::uint8_t[report_fallback_size]);
    if (!OPRCB.report_buffer.fallback) return false;
    OPRCB.capability_bits = 16;
    kernel::bmr.binexit = binexit;
    kernel::bmr.reports_taken = false;
    OsiOpSetBuf();
    kernel::operexit(OsiOpMsingle);
    OPRCB.maximum_operators = 12;
    OPRCB.send_limit = 512;
    OPRCB.maximum_incoming = 127;
    return true;
}

void OsiOpRelease() {
    // The writer must not keep a buffer that goes now: it falls back to its own, and drops what it finishes.
    if (kernel::bmr.binexit == binexit) kernel::bmr = kernel::ReportWriter{};
    OPRCB.report_buffer.current.reset();
    OPRCB.report_buffer.fallback.reset();
    OPRCB.in_delivery.reset();
}

int OsiOpModSet(AdmCb& context, std::uint32_t capability, std::uint32_t mode) {
    if ((capability & ~capability_mask) != 0) return operator_error::bad_capability;
    if (capability != 0) return context.is_static() ? operator_error::bad_capability : operator_error::not_allowed_here;
    if (context.flags & stream_flag::mode_set) OsiOpModUnset(context);
    context.mode = static_cast<std::uint16_t>(mode);
    if (context.mode & answer_copies) ++OPRCB.answer_copy_count;
    if ((context.mode & no_reports) != no_reports) ++OPRCB.report_count;
    kernel::bmr.reports_taken = OPRCB.report_count != 0;
    context.flags |= stream_flag::mode_set;
    return 0;
}

void OsiOpModUnset(AdmCb& context) {
    if (!(context.flags & stream_flag::mode_set)) return;
    if (context.mode & answer_copies) --OPRCB.answer_copy_count;
    if ((context.mode & no_reports) != no_reports) --OPRCB.report_count;
    kernel::bmr.reports_taken = OPRCB.report_count != 0;
    context.flags &= static_cast<std::uint16_t>(~stream_flag::mode_set);
}

void OsiLinkOper(AdmCb& context) {
    if (is_operator(context)) return;
    context.operator_next = nullptr;
    context.operator_previous = OPRCB.last_operator;
    (OPRCB.last_operator != nullptr ? OPRCB.last_operator->operator_next : OPRCB.first_operator) = &context;
    OPRCB.last_operator = &context;
    ++OPRCB.operator_count;
}

void OsiUnlinkOper(AdmCb& context) {
    if (!is_operator(context)) return;
    (context.operator_previous != nullptr ? context.operator_previous->operator_next : OPRCB.first_operator) =
        context.operator_next;
    (context.operator_next != nullptr ? context.operator_next->operator_previous : OPRCB.last_operator) =
        context.operator_previous;
    context.operator_next = context.operator_previous = nullptr;
    --OPRCB.operator_count;
    OsiOpModUnset(context);
    if (OPRCB.current_operator == &context) OPRCB.current_operator = &OPRCB.block;
}

int OsiOpRq(Message message, AdmCb& context, int error) {
    const auto header = read_padded_record<MessageHeader>(message->data());
    OctetReader words{message->data()};
    words.skip(kesta::opi::header_size(header.Type));
    const std::uint16_t capability = words.u16().value_or(0);
    const std::uint16_t mode = words.u16().value_or(0);
    const auto clear_release = [&] { context.flags &= static_cast<std::uint16_t>(~stream_flag::release); };
    std::uint16_t answer = 0;
    switch (header.Event) {
    case operator_event::registration:
        if (error != 0) {
            clear_release();
            answer = operator_event::registration_refused;
            break;
        }
        // Operating the stack takes privilege; a refused registration is released like one with a bad mode.
        error = context.privileged ? OsiOpModSet(context, capability, mode) : operator_error::not_allowed_here;
        answer = error == 0 ? operator_event::registered : operator_event::registration_refused;
        if (error == 0) {
            clear_release();
            OsiLinkOper(context);
        }
        break;
    case operator_event::mode_change:
        if (error == 0) error = OsiOpModSet(context, capability, mode);
        answer = error == 0 ? operator_event::mode_changed : operator_event::mode_refused;
        break;
    case operator_event::status:
        answer = error == 0 ? operator_event::status_answer : operator_event::status_refused;
        break;
    default:
        streams::cmn_err(streams::CE_WARN, "Kmx Internal Error [OpRq.event:%x]", header.Event.value());
        return handled;
    }
    answer_request(context, message, answer, static_cast<std::uint16_t>(error));
    return handled;
}

int OsiOpMsgRq(Message message, AdmCb& context) {
    const auto header = read_padded_record<MessageHeader>(message->data());
    OPRCB.current_operator = &context;
    const streams::MessageBlock* data = message->b_cont;
    if (header.Event == operator_event::text_command) {
        if (data != nullptr) run_text(*data);
    } else if (header.Event == operator_event::binary_command) {
        if (data != nullptr) admin::osibcom(streams::gathered_octets(data));
    } else {
        streams::cmn_err(streams::CE_WARN, "Kmx Internal Error [OpMsgRq.event:%x]", header.Event.value());
    }
    OPRCB.current_operator = &OPRCB.block;
    return handled;
}

void binexit(OctetSpan report) {
    OPRCB.length_in_delivery = static_cast<std::uint16_t>(report.size());
    if (report.empty()) return;
    const std::uint8_t record_class = report.size() > class_octet ? report[class_octet] : 0;
    const unsigned flags = (record_class & spontaneous) == spontaneous ? unsigned{as_report} : 0u;
    OperatorBuffer& buffer = OPRCB.report_buffer;
    Message delivered;
    if (buffer.current && report.data() == buffer.current->b_wptr && report.size() <= buffer.room) {
        delivered = std::move(buffer.current);
        delivered->b_wptr += report.size();
    } else {
        delivered = streams::message_of(streams::M_DATA, report);
    }
    OPRCB.event_in_delivery = operator_event::report;
    if (delivered) OsiOpUpMsg(std::move(delivered), record_class & severity_mask, flags);
    OsiOpSetBuf();
    OPRCB.length_in_delivery = 0;
}

}  // namespace kesta::stackmux
