/*
 * Turns connection events into binary operator records, each opened by a header, filled with
 * tagged items and closed by a flush. Callers pass a snapshot of the connection, so nothing here
 * reads or changes the connection itself. The records about a connection share one identification
 * block, to which a refusal adds its cause, a release its counters and an abort both. Reports of
 * misplaced primitives use a shorter layout of their own. Apart from the operator's show record, a
 * report is dropped before its header when nobody would receive it.
 */
#include "engine/presentation/event_reports.h"

#include "base/octet_reader.h"
#include "engine/admin/administration.h"
#include "engine/kernel/report_writer.h"
#include "engine/presentation/connection.h"

namespace kesta::presentation {
namespace {

namespace record {
constexpr int show = 192;  ///< The operator asked to see a connection.
constexpr int shown = 1;
constexpr int event = 193;  ///< An event in the life of a connection.
constexpr int fault = 194;  ///< A refusal, an abort, or a primitive out of place.
constexpr int unexpected_from_below = 3;
constexpr int unexpected_from_above = 4;
constexpr int established = 7;
constexpr int refused = 8;
constexpr int released = 9;
constexpr int aborted = 10;
}  // namespace record

namespace item {
constexpr int entity = 0x8105;
constexpr int connection = 0x8103;
constexpr int connection_number = 0x0104;
constexpr int channel = 0x8104;
constexpr int sap = 0x8108;
constexpr int presentation_selector = 0x8605;
constexpr int address_part = 0x8604;
constexpr int header_word = 0x810E;
constexpr int code_word = 0x8106;
constexpr int contexts = 0x0100;
constexpr int acse_context = 0x0101;
constexpr int flags = 0x0102;
constexpr int cause = 0x0103;
}  // namespace item

// A lone zero length octet is the length-prefixed form of an empty string, so an absent selector
// still yields an item.
constexpr std::uint8_t empty_string[] = {0};
constexpr std::int64_t cause_side = 0x10000;

void put_string(int tag, OctetSpan text) {
    kernel::osibbstr(tag, text.empty() ? OctetSpan{empty_string} : text);
}

// Several tags occur more than once (channel, SAP, selectors, address parts, flags), so only the
// order of the items tells upper from lower and remote from local. Keep the sequence when adding
// an item.
void identification(const ConnectionIdentity& identity) {
    kernel::osibint(item::entity, identity.entity);
    kernel::osibint(item::connection, identity.connection);
    kernel::osibint(item::channel, identity.upper_channel);
    kernel::osibint(item::sap, identity.sap_index);
    put_string(item::presentation_selector, identity.sap_selector);
    put_string(item::presentation_selector, identity.remote_presentation_selector);
    kernel::osibint(item::sap, identity.lower_sap);
    // One reader walks the local address, so the three calls below must stay in the order session,
    // transport, network. If the address is empty or ends early, the remaining parts come out as
    // empty strings.
    OctetReader local{identity.local_address};
    (void)local.u8();  // the total length
    put_string(item::address_part, identity.remote_session_selector);
    put_string(item::address_part, next_address_string(local));
    put_string(item::address_part, identity.remote_transport_selector);
    put_string(item::address_part, next_address_string(local));
    put_string(item::address_part, identity.remote_nsap);
    put_string(item::address_part, next_address_string(local));
    kernel::osibint(item::channel, identity.lower_channel);
    kernel::osibint(item::contexts, identity.contexts);
    kernel::osibint(item::acse_context, identity.acse_context);
    kernel::osiblong(item::flags, identity.flags);
    kernel::osiblong(item::flags, identity.session_requirements);
}

// Packs the cause into one number: the two octets fill the low 16 bits and any nonzero side sets
// the bit above them. Side 1 with octets 2 and 255 gives 65536 + 512 + 255 = 66303.
void put_cause(const ReportCause& cause) {
    kernel::osiblong(item::cause, (cause.side != 0 ? cause_side : 0) + cause.first * 256 + cause.second);
}

void unexpected(int code, int kind, int entity, int connection, std::uint32_t header_word, int code_word) {
    if (!kernel::report_reaches_anyone()) return;
    kernel::osibhdr(kind, entity, record::fault, code);
    kernel::osibint(item::entity, entity);
    // The code word's place depends on the direction: straight after the entity for a primitive
    // from above, last for one from below.
    if (code == record::unexpected_from_above) kernel::osibint(item::code_word, code_word);
    kernel::osibint(item::connection_number, connection);
    kernel::osibint(item::header_word, static_cast<std::int32_t>(header_word));
    if (code == record::unexpected_from_below) kernel::osibint(item::code_word, code_word);
    kernel::osibflush(0);
}

/// The bits of a connection's flags word; the session service octet and the state word lie above them.
namespace flag_bit {
constexpr int session_service_shift = 28;
constexpr std::uint32_t acse_abort_flag_clear = 0x02000000;
constexpr std::uint32_t acse_abort_flag_set = 0x01000000;
constexpr int state_shift = 8;
constexpr std::uint32_t context_management = 0x80;
constexpr std::uint32_t typed_data = 0x40;
constexpr std::uint32_t simple_encoding = 0x08;
constexpr std::uint32_t x410_mode = 0x04;
// Includes the ACSE bit, so a reader must compare both low bits: 3 is ROSE, 1 is ACSE, 0 is
// neither.
constexpr std::uint32_t rose = 0x03;
constexpr std::uint32_t acse = 0x01;
}  // namespace flag_bit

}  // namespace

OctetSpan next_address_string(OctetReader& address) {
    // Taken before the read moves the reader on, so that the result can include the length octet.
    // From 03 41 42 43 05 the four octets 03 41 42 43 are returned and the reader stands at 05.
    const OctetSpan rest = address.rest();
    const auto text = address.length_prefixed();
    if (!text) return {};
    return rest.first(text->size() + 1);
}

std::uint32_t connection_flags(const ConnectionFlagsParts& parts) {
    // Only the low four bits of the session service fit above bit 28; higher ones are shifted out.
    std::uint32_t flags = static_cast<std::uint32_t>(parts.session_service) << flag_bit::session_service_shift;
    // One of two bits is set for ACSE and ROSE, which keeps a clear abort flag distinct from a
    // connection that has none.
    if (parts.acse_or_rose)
        flags |= parts.acse_abort_flag ? flag_bit::acse_abort_flag_set : flag_bit::acse_abort_flag_clear;
    flags |= static_cast<std::uint32_t>(parts.state) << flag_bit::state_shift;
    if (parts.context_management) flags |= flag_bit::context_management;
    if (parts.typed_data) flags |= flag_bit::typed_data;
    if (parts.simple_encoding) flags |= flag_bit::simple_encoding;
    if (parts.x410_mode) flags |= flag_bit::x410_mode;
    if (parts.service == personality::rose) flags |= flag_bit::rose;
    if (parts.service == personality::acse) flags |= flag_bit::acse;
    return flags;
}

void report_unexpected_from_below(int kind, int entity, int connection, std::uint32_t header_word, int code) {
    unexpected(record::unexpected_from_below, kind, entity, connection, header_word, code);
}

void report_unexpected_from_above(int kind, int entity, int connection, std::uint32_t header_word, int code) {
    unexpected(record::unexpected_from_above, kind, entity, connection, header_word, code);
}

void report_connection(int kind, const ConnectionIdentity& identity) {
    kernel::osibhdr(kind, identity.entity, record::show, record::shown);
    identification(identity);
    kernel::osibflush(0);
}

void report_established(int kind, const ConnectionIdentity& identity) {
    if (!kernel::report_reaches_anyone()) return;
    kernel::osibhdr(kind, identity.entity, record::event, record::established);
    identification(identity);
    kernel::osibflush(0);
}

void report_refused(int kind, const ConnectionIdentity& identity, const ReportCause& cause) {
    if (!kernel::report_reaches_anyone()) return;
    kernel::osibhdr(kind, identity.entity, record::fault, record::refused);
    identification(identity);
    put_cause(cause);
    kernel::osibflush(0);
}

// Call this before the connection is purged, since the identity's spans point into data that lives
// only as long as the connection.
void report_released(int kind, const ConnectionIdentity& identity) {
    if (!kernel::report_reaches_anyone()) return;
    kernel::osibhdr(kind, identity.entity, record::event, record::released);
    identification(identity);
    admin::admcntr(identity.counters, false);
    kernel::osibflush(0);
}

void report_aborted(int kind, const ConnectionIdentity& identity, const ReportCause& cause) {
    if (!kernel::report_reaches_anyone()) return;
    kernel::osibhdr(kind, identity.entity, record::fault, record::aborted);
    identification(identity);
    admin::admcntr(identity.counters, false);
    put_cause(cause);
    kernel::osibflush(0);
}

}  // namespace kesta::presentation
