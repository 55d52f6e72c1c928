#include "modules/stackmux/opi/validation.h"

#include <algorithm>

#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace kesta::opi;

constexpr std::uint16_t multiplexer_log = 1;
constexpr int trace_level = 9;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(multiplexer_log, 1, trace_level, streams::SL_TRACE, format, arguments...);
}

/// The engine events that a user of the service may mark with bits of the low octet that the tables ignore. Only
/// the upper layers have such codes (ACSE's 0x40, the flow-control mark 0x80 on session and presentation data);
/// the layers below index their primitive tables by the whole low octet, so they must never see them.
constexpr EventCode marks_allowed(int number) {
    switch (number) {
    case service::cons:
    case service::clns:
    case service::transport: return 0;
    case service::session: return event_bit::flow_mark;
    default: return event_bit::ignored_by_tables;
    }
}

constexpr EventCode matched_bits = 0x3F3F;

}  // namespace

void InteractionRecord::begin(EventCode code, Handler routine, std::uint8_t option_index,
                              const EventDescriptor& descriptor) {
    event = code;
    handler = routine;
    variant = option_index;
    buffer1_left = descriptor.buffer1;
    buffer2_left = descriptor.buffer2;
    data_flags = descriptor.filter & ~data_flag::buffers_open;
}

void InteractionRecord::end() {
    event = 0;
    handler = Handler::none;
    variant = 0;
    buffer1_left = buffer2_left = 0;
    data_flags = 0;
}

void InteractionRecord::charge(std::size_t octets) {
    auto& left = (data_flags & data_flag::buffer1_open) ? buffer1_left : buffer2_left;
    left = static_cast<std::uint16_t>(left - std::min<std::size_t>(left, octets));
}

VersionCheck check_registration_version(const InteractionRecord& stream, std::uint16_t pi1, std::uint16_t pi2) {
    if (stream.registered()) {
        if (stream.version->code != pi1 || stream.option->code != pi2) {
            trace("[OsiPiDown]: Multiple Version (vs_code:%x vtype:%x)\n", stream.version->code, pi1);
            trace("[OsiPiDown]: (vo_code:%x stype:%x)\n", stream.option->code, pi2);
            return {OPI_E_MULTIPLE_VERSIONS};
        }
        return {0, stream.version, stream.option};
    }
    auto table = versions();
    std::size_t number = pi1 >> 4;
    // The empty rows below version 2 are known numbers without options: they are refused for their option.
    bool empty_row = number < table.size() && table[number].options.empty();
    if (number >= table.size() || (!empty_row && table[number].code >> 4 != number)) {
        trace("[OsiPiDown]: Version not supported (versp:%x vs_code:%d)\n", number,
              number < table.size() ? table[number].code : 0);
        return {OPI_E_VERSION};
    }
    const auto& version = table[number];
    if (pi2 >= version.options.size() || version.options[pi2].code != pi2) {
        trace("[OsiPiDown]: Option Not supported (voptp:%x vo_code:%d)\n", pi2, version.options.size());
        trace("[OsiPiDown]: Option not supported\n");
        return {OPI_E_OPTION};
    }
    return {0, &version, &version.options[pi2]};
}

EventLookup check_opi_event(const VersionEntry& version, EventCode event, std::uint16_t type, MessageSite site) {
    bool engine_event = (event & event_bit::engine_request) != 0;
    // An engine request is looked up under one slot, but only a code of the 0x2xxx family is one: with a management
    // or answer bit beside it the event would pass as an engine event of no service at all.
    if (engine_event && (event & (event_bit::management | event_bit::answer))) {
        trace("[OsiChkOpiEvt]: Event Code Invalid (event:%x evtp:%x ve_code:%d)\n", event, any_engine_event, 0);
        return {OPI_E_EVENT};
    }
    EventCode looked_up = engine_event ? any_engine_event : event;
    auto slot_index = static_cast<std::uint16_t>((looked_up & 0xFF) - first_slot_event);
    if (slot_index >= version.events.size() || version.events[slot_index].code != looked_up) {
        trace("[OsiChkOpiEvt]: Event Code Invalid (event:%x evtp:%x ve_code:%d)\n", event, looked_up,
              slot_index < version.events.size() ? version.events[slot_index].code : 0);
        return {OPI_E_EVENT};
    }
    const auto& slot = version.events[slot_index];
    auto variant = static_cast<std::uint8_t>(type & message_type::option_mask);
    if (variant >= slot.variants.size() || slot.variants[variant].code == 0) return {OPI_E_INTERACTION, slot.handler};
    EventLookup found{0, slot.handler, variant, &slot.variants[variant]};
    if (engine_event) return found;
    auto allowed = found.descriptor->filter;
    if (site.static_stream && !(allowed & filter::static_stream)) {
        trace("[OsiChkOpiEvt]: Event Unauthorized on Ope(event:%x filter:%x)\n", event, allowed);
        found.error = OPI_E_EVENT;
    } else if (site.packet && !(allowed & filter::packet_form)) {
        trace("[OsiChkOpiEvt]: Inter:%x unauthorized PKT mode (filter:%x)\n", event, allowed);
        found.error = OPI_E_PACKET_FORM;
    } else if (!site.packet && !(allowed & filter::basic_form)) {
        trace("[OsiChkOpiEvt]: Inter:%x unauthorized OSIPI mode (fltr:%x)\n", event, allowed);
        found.error = OPI_E_BASIC_FORM;
    }
    return found;
}

EventLookup check_service_event(int number, EventCode event) {
    auto rows = service_down_events(number);
    std::size_t row = event & event_bit::primitive;
    if (row >= rows.size()) {
        trace("[OsiChkVqmEvt]: evt(%d) >= %d\n", row, rows.size());
        return {OPI_E_EVENT, Handler::engine_event};
    }
    EventLookup found{0, Handler::engine_event, 0, &rows[row]};
    bool marked = (event & event_bit::ignored_by_tables & ~marks_allowed(number)) != 0;
    if (rows[row].code == 0 || (event & matched_bits) != (rows[row].code & matched_bits) || marked)
        found.error = OPI_E_EVENT;
    return found;
}

ErrorCode check_data(InteractionRecord& record, std::size_t length, std::uint16_t type) {
    auto& flags = record.data_flags;
    bool first = (type & message_type::MSG_EVENT) != 0;
    bool more = (type & message_type::MSG_MORE) != 0;
    if (type & message_type::MSG_FRAG) {
        if (length == 0 || (type & (message_type::MSG_BUF2 | message_type::MSG_EVENT)) ||
            !(flags & data_flag::buffers_open))
            return OPI_E_DATA_TYPE;
        if (!(flags & filter::fragments)) return OPI_E_FRAGMENT;
    } else if (type & message_type::MSG_BUF2) {
        if (length == 0 || (flags & data_flag::buffer2_open)) return OPI_E_DATA_TYPE;
        if (more && !(flags & (filter::fragments | filter::buffer2_segments))) return OPI_E_BUFFER2_ONE_SEGMENT;
        if (first && record.buffer2_left == 0) return OPI_E_BUFFER2;
        if (!first && !(flags & data_flag::buffer1_open)) return OPI_E_DATA_TYPE;
        flags = static_cast<std::uint16_t>((flags & ~data_flag::buffer1_open) | data_flag::buffer2_open);
        trace("[OsiCheckDta]: Buffer2 begin\n");
    } else if (more && length == 0) {
        return OPI_E_DATA_TYPE;
    } else if (first) {
        if (length != 0) {
            if (record.buffer1_left == 0) return OPI_E_BUFFER1;
            if (more && !(flags & (filter::fragments | filter::buffer1_segments)) && record.buffer2_left == 0)
                return OPI_E_BUFFER1_ONE_SEGMENT;
            trace("[OsiCheckDta]: Buffer1 begin\n");
        }
        flags |= data_flag::buffer1_open;
    } else if (length != 0) {
        if ((flags & data_flag::buffer1_open) && !(flags & filter::buffer1_segments)) return OPI_E_BUFFER1_CHAIN;
        if ((flags & data_flag::buffer2_open) && !(flags & filter::buffer2_segments)) return OPI_E_BUFFER2_CHAIN;
    }
    bool in_buffer1 = (flags & data_flag::buffer1_open) != 0;
    std::size_t left = in_buffer1 ? record.buffer1_left : record.buffer2_left;
    if (left < length) {
        trace("[OsiCheckDta]: ERROR lremain:%d < lmdta:%d\n", left, length);
        return in_buffer1 ? OPI_E_BUFFER1_LENGTH : OPI_E_BUFFER2_LENGTH;
    }
    return 0;
}

}  // namespace kesta::stackmux::opi
