/*
 * Checks the tables and rules that decide whether a user's message is accepted, without an engine
 * or a stream. The tests follow a message's way through validation: the registration's version,
 * the event's slot, the service's own events, the data bits and lengths, and last the state of the
 * stream. The checks return an error code, 0 for accepted, except check_state, which returns a
 * table entry or null. Only the data checks depend on order, because an InteractionRecord carries
 * its remaining allowances from one message to the next.
 */
#include <gtest/gtest.h>

#include "modules/stackmux/opi/event_tables.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/opi/validation.h"

namespace kesta::test {
namespace {

using namespace kesta::stackmux::opi;
using namespace kesta::opi;

const VersionEntry& version_two() {
    // The table is indexed by version number, so entry 2 is version two.
    return versions()[2];
}

TEST(OpiRegistrationVersion, OnlyVersionTwoOptionOneOrZeroIsKnownAndThenFixedForTheStream) {
    InteractionRecord fresh;
    struct Case {
        std::uint16_t pi1, pi2;
        ErrorCode error;
    };
    // The version is the part of the first value above its lowest hex digit: 0x20 and 0x21 are
    // both version 2. Versions 0 and 1 fail with 13, as does option 2 of version 2, while versions
    // from 3 up, such as 0x30 and 0xFFF0, fail with 12.
    for (auto [pi1, pi2, error] : {Case{0x20, 1, 0}, Case{0x21, 1, 0}, Case{0x20, 0, 0}, Case{0x30, 1, 12},
                                   Case{0x00, 1, 13}, Case{0x10, 0, 13}, Case{0x20, 2, 13}, Case{0xFFF0, 1, 12}}) {
        SCOPED_TRACE(testing::Message() << std::hex << pi1 << " " << pi2);
        EXPECT_EQ(check_registration_version(fresh, pi1, pi2).error, error);
    }
    auto accepted = check_registration_version(fresh, 0x21, 1);
    InteractionRecord stream{accepted.version, accepted.option};
    // Once fixed, the version and option must be given exactly as 0x20 and 1. The looser forms
    // that a fresh stream may use, 0x21 or option 0, are now refused, even though this stream was
    // itself accepted with 0x21.
    EXPECT_EQ(check_registration_version(stream, 0x21, 1).error, OPI_E_MULTIPLE_VERSIONS);
    EXPECT_EQ(check_registration_version(stream, 0x20, 0).error, OPI_E_MULTIPLE_VERSIONS);
    EXPECT_EQ(check_registration_version(stream, 0x20, 1).error, 0);
    EXPECT_EQ(stream.option->header_minimum(true), 20);
}

TEST(OpiEventLookup, SlotsFiltersAndFormsGiveTheirCodes) {
    struct Case {
        EventCode event;
        std::uint16_t type;
        MessageSite site;
        ErrorCode error;
        Handler handler;
    };
    // The handler tells two refusals apart: an event that has a slot but fails a filter still
    // names its handler, while one without a slot gives Handler::none. So 0x4141 on a static
    // stream is an error with the registration handler, and 0x4199 an error with none.
    const Case cases[] = {
        {0x4141, 0x8800, {}, 0, Handler::registration},
        {0x4141, 0x8800, {.static_stream = true}, OPI_E_EVENT, Handler::registration},
        {0x4161, 0x8800, {.static_stream = true}, 0, Handler::operator_request},
        {0x4263, 0x8800, {}, 0, Handler::operator_request},
        {0x4264, 0x8800, {}, 0, Handler::cancel},
        {0x4246, 0x8800, {}, OPI_E_BASIC_FORM, Handler::give},
        {0x4246, 0xC800, {.packet = true}, 0, Handler::give},
        {0x4222, 0xC800, {.packet = true}, OPI_E_PACKET_FORM, Handler::started_query},
        {0x4268, 0x8800, {}, OPI_E_EVENT, Handler::none},  // one past the table
        {0x4110, 0x8800, {}, OPI_E_EVENT, Handler::none},  // below the first slot: wraps
        {0x4199, 0x8800, {}, OPI_E_EVENT, Handler::none},
        {0x4141, 0x8801, {}, OPI_E_INTERACTION, Handler::registration},
        {0x2282, 0x8800, {.static_stream = true}, 0, Handler::engine_event},  // engine events are not filtered
        {0x62E0, 0x8800, {}, OPI_E_EVENT, Handler::none},                     // an engine bit beside a management bit
        {0xA100, 0x8800, {}, OPI_E_EVENT, Handler::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.event);
        auto found = check_opi_event(version_two(), c.event, c.type, c.site);
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.handler, c.handler);
    }
}

// The row is the low six bits of the event code, and the two bits above them are the mark. So
// 0x2202, 0x2242, 0x2282 and 0x22C2 all fall on row 2, and the code stored there decides which of
// them a service accepts.
TEST(OpiServiceEvents, TheRowIsThePrimitiveNumberAndOnlyTheUpperLayersTakeMarkedCodes) {
    struct Case {
        int service;
        EventCode event;
        ErrorCode error;
    };
    // Finding a row is not enough, as the rest of the code must match too: for the session service
    // 0x2403 and 0x2803 both lead to row 3, yet only the first is accepted.
    const Case cases[] = {
        {service::session, 0x2282, 0},       {service::session, 0x2202, 0},
        {service::session, 0x2242, 23},      {service::session, 0x22C2, 23},
        {service::presentation, 0x22C2, 0},  {service::acse, 0x2140, 0},
        {service::acse, 0x2100, 0},          {service::acse, 0x2218, 0},
        {service::rose, 0x22A1, 0},          {service::presentation, 0x22A1, 23},
        {service::acse, 0x22A1, 23},          // an RO-INVOKE on an ACSE SAP
        {service::presentation, 0x2225, 23},  // an empty row
        {service::transport, 0x2202, 0},     {service::transport, 0x2242, 23},
        {service::transport, 0x2282, 23},    {service::transport, 0x2207, 23},  // past the last row
        {service::cons, 0x2208, 0},          {service::clns, 0x2000, 0},
        {service::clns, 0x2080, 23},         {service::session, 0x2403, 0},
        {service::session, 0x2803, 23},      {5, 0x2100, 23},  // a service without OPI users
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << " " << std::hex << c.event);
        EXPECT_EQ(check_service_event(c.service, c.event).error, c.error);
    }
    // Row 32 is 0x20, the low six bits of 0x2420, and 0x2245 gives row 5 in the same way. Row 5
    // carries different filters for ACSE and presentation, so a row has meaning only together with
    // its service.
    EXPECT_EQ(service_down_events(service::presentation)[32].code, 0x2420);
    EXPECT_EQ(service_down_events(service::acse)[5].filter, 0x0A00);
    EXPECT_EQ(service_down_events(service::acse)[5].code, 0x2245);
    EXPECT_EQ(service_down_events(service::presentation)[5].filter, 0x0600);
}

/// An interaction opened with a descriptor, as the down path records it on its first message.
InteractionRecord opened(const EventDescriptor& descriptor) {
    // Calling begin loads the record with the descriptor's allowances for buffers 1 and 2, from
    // which charge later subtracts.
    InteractionRecord record;
    record.begin(descriptor.code, Handler::engine_event, 0, descriptor);
    return record;
}

// The type bits of an interaction's first message; following messages are given without them.
constexpr std::uint16_t first = 0x8800;

TEST(OpiDataCheck, TheDataBitsOfEachMessageMustFitTheInteraction) {
    // The last two numbers of a descriptor are the octets allowed in buffer 1 and in buffer 2.
    const EventDescriptor text{OPI_OPERATOR_TEXT, 4, 0x7000, 256, 0};
    const EventDescriptor session_data{0x2282, 1, 0x0600, 0, 32768};
    const EventDescriptor transport_data{0x2202, 1, 0x0A00, 32768, 0};
    const EventDescriptor transport_connect{0x2100, 96, 0x0200, 128, 0};
    struct Case {
        const char* what;
        const EventDescriptor* descriptor;
        std::size_t length;
        std::uint16_t type;
        ErrorCode error;
    };
    // An allowance of 0 and one that is exceeded give different errors: parameters on the session
    // request fail with OPI_E_BUFFER1, while 129 octets against 128 fail with
    // OPI_E_BUFFER1_LENGTH. A length equal to the allowance, 256 of 256, passes.
    const Case cases[] = {
        {"text command of 300 octets", &text, 300, first, OPI_E_BUFFER1_LENGTH},
        {"text command of 256 octets", &text, 256, first, 0},
        {"text command in two messages", &text, 100, first | message_type::MSG_MORE, OPI_E_BUFFER1_ONE_SEGMENT},
        {"fragment on a first message", &transport_data, 10, first | message_type::MSG_FRAG, OPI_E_DATA_TYPE},
        {"buffer 2 on a first message without allowance", &transport_data, 10, first | message_type::MSG_BUF2,
         OPI_E_BUFFER2},
        {"user data on a session data request", &session_data, 1000, first | message_type::MSG_BUF2, 0},
        {"parameters on a session data request", &session_data, 10, first, OPI_E_BUFFER1},
        {"more with no data", &transport_data, 0, first | message_type::MSG_MORE, OPI_E_DATA_TYPE},
        {"empty buffer 2", &session_data, 0, first | message_type::MSG_BUF2, OPI_E_DATA_TYPE},
        {"connect with 129 octets of parameters", &transport_connect, 129, first, OPI_E_BUFFER1_LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case keeps the allowances full and makes every message the first
        // of its interaction.
        auto record = opened(*c.descriptor);
        EXPECT_EQ(check_data(record, c.length, c.type), c.error);
    }
}

TEST(OpiDataCheck, FollowingMessagesContinueSwitchOrOverrunTheirBuffer) {
    const EventDescriptor transport_data{0x2202, 1, 0x0A00, 100, 0};
    auto record = opened(transport_data);
    ASSERT_EQ(check_data(record, 60, first | message_type::MSG_MORE), 0);
    // check_data only compares with the allowance; charge is what uses it up. From 100 octets, 60
    // and then 30 leave 10, so 11 more are refused.
    record.charge(60);
    EXPECT_EQ(check_data(record, 30, message_type::MSG_FRAG | message_type::MSG_MORE), 0);  // grows the segment
    record.charge(30);
    EXPECT_EQ(record.buffer1_left, 10);
    EXPECT_EQ(check_data(record, 11, 0), OPI_E_BUFFER1_LENGTH);  // the whole message counts, not its first block
    EXPECT_EQ(check_data(record, 10, message_type::MSG_BUF2), OPI_E_BUFFER2_LENGTH)
        << "a transport request has no buffer 2";

    const EventDescriptor text{OPI_OPERATOR_TEXT, 4, 0x7000, 256, 0};
    auto command = opened(text);
    ASSERT_EQ(check_data(command, 100, first), 0);
    // Nothing was charged, so 10 octets would still fit: the refusal comes from the ban on a
    // second segment, not from the length. Growing the first segment is refused as well, with an
    // error of its own.
    EXPECT_EQ(check_data(command, 10, 0), OPI_E_BUFFER1_CHAIN);
    EXPECT_EQ(check_data(command, 10, message_type::MSG_FRAG), OPI_E_FRAGMENT);
    EXPECT_EQ(check_data(command, 0, 0), 0) << "an empty last message ends the interaction";

    const EventDescriptor session_data{0x2282, 1, 0x0600, 0, 300};
    auto data = opened(session_data);
    ASSERT_EQ(check_data(data, 200, first | message_type::MSG_BUF2 | message_type::MSG_MORE), 0);
    data.charge(200);
    // The 50 octets would fit in the 100 left, so it is the repeated buffer 2 bit that is refused.
    // Without the bit a message simply continues buffer 2, where 101 octets are one too many.
    EXPECT_EQ(check_data(data, 50, message_type::MSG_BUF2), OPI_E_DATA_TYPE) << "buffer 2 starts once";
    EXPECT_EQ(check_data(data, 101, 0), OPI_E_BUFFER2_LENGTH);
    data.charge(1000);
    EXPECT_EQ(data.buffer2_left, 0) << "an allowance never wraps";
}

TEST(OpiStateTable, EachEventKindIsAdmittedOnlyInItsStates) {
    struct Case {
        StateCode current;
        EventCode event;
        std::uint16_t type;
        bool admitted;
    };
    // The same event can depend on the form: 0x4141 is refused to a registered basic stream but
    // admitted to a packet stream that already holds contexts.
    const Case cases[] = {
        {state::open, 0x4141, first, true},
        {state::registered, 0x4141, first, false},  // a basic stream registers once
        {state::holds_contexts, 0x4141, first | message_type::MSG_PKT, true},
        {state::open, 0x4242, first, false},
        {state::registered, 0x4242, first, true},
        {state::registered, 0x2100, first, true},
        {state::connected, 0x2100, first, false},
        {state::connected, 0x2282, first, true},
        {state::registered, 0x2282, first, false},
        {state::registered, 0x2000, first, true},
        {state::open, 0x4222, first, true},
        {state::operator_registered, 0x4421, first, true},
        {state::holds_contexts, 0x4222, first | message_type::MSG_PKT, false},
        {state::operator_registered, 0x4267, first, true},
        {state::open, 0x4161, first, true},
        {state::holds_contexts, 0x2403, message_type::MSG_PKT | first, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.current << " " << c.event);
        EXPECT_EQ(check_state(c.current, c.event, c.type) != nullptr, c.admitted);
    }
    // An admitted event also brings the actions to carry out. For a connect on a packet stream
    // there are two, and the size is asserted first because the second is read by index.
    auto* connect = check_state(state::holds_contexts, 0x2100, first | message_type::MSG_PKT);
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(connect->actions.size(), 2u);
    EXPECT_EQ(connect->actions[1].context_kind, state::packet_connection);
}

}  // namespace
}  // namespace kesta::test
