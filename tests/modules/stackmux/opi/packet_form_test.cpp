// The packet form of OPI streams, through the multiplexer in a STREAMS layer: a stream holds several registrations
// and operators, each with its connections, and every message names its context by a pair of identifiers.
#include <gtest/gtest.h>

#include "../multiplexer_fixture.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/interaction.h"
#include "engine/kernel/message_conversion.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/management.h"
#include "modules/stackmux/run_loop.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

constexpr std::uint16_t packet_event = 0xC800;  // MSG_OSIPI | MSG_PKT | MSG_EVENT
constexpr std::uint16_t acknowledged = 0x2000;

/// A packet-form message: header, identifiers, parameter block.
Octets packet(std::uint16_t type, std::uint16_t event, std::uint32_t destination, std::uint32_t source,
              const Octets& parameters = {}) {
    Octets message;
    OctetWriter{message}.u16(type).u16(event).zeros(4).u16(0x20).u16(1).u32(destination).u32(source).octets(parameters);
    return message;
}

/// The registration block: by index on the transport SAP, shared with other packet-form registrations.
Octets registration_block(std::uint32_t maximum_incoming, std::uint16_t flags = 0x18) {
    Octets block;
    OctetWriter{block}.u16(flags).u16(0).u32(transport_sap).u32(7).u32(maximum_incoming);
    return block;
}

/// One message as it arrives.
struct Arrived {
    Octets control;
    std::optional<Octets> data;
    bool high_priority;

    std::uint16_t word(std::size_t at) const {
        return static_cast<std::uint16_t>(control.at(at) << 8 | control.at(at + 1));
    }
    std::uint32_t u32(std::size_t at) const { return std::uint32_t{word(at)} << 16 | word(at + 2); }
    std::uint16_t type() const { return word(0); }
    std::uint16_t event() const { return word(2); }
    std::uint16_t pi1() const { return word(8); }
    std::uint32_t destination() const { return u32(12); }
    std::uint32_t source() const { return u32(16); }
};

class PacketFormTest : public OpiStreamTest {
protected:
    PacketFormTest() { stackmux::use_sap_tree(install_transport_sap); }

    static std::vector<Arrived> arrived(UserStream& stream) {
        std::vector<Arrived> messages;
        for (auto message = stream.get(); message.error == 0; message = stream.get())
            messages.push_back({message.control.value_or(Octets{}), message.data, message.high_priority});
        return messages;
    }

    /// The one message a request is answered with.
    static Arrived answer(UserStream& stream, const Octets& request, std::optional<Octets> data = std::nullopt,
                          bool high_priority = false) {
        EXPECT_EQ(stream.put(request, data, high_priority), 0);
        auto messages = arrived(stream);
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? Arrived{} : messages.front();
    }

    /// Registers on the transport SAP as `user_id`; the driver's identifier.
    std::uint32_t register_user(UserStream& stream, std::uint32_t user_id, std::uint32_t maximum_incoming = 2,
                                std::uint16_t flags = 0x18) {
        auto confirmed =
            answer(stream, packet(packet_event, 0x4141, 0, user_id, registration_block(maximum_incoming, flags)));
        EXPECT_EQ(confirmed.event(), 0x8243);
        EXPECT_EQ(confirmed.control.size(), 56u);
        EXPECT_EQ(confirmed.destination(), user_id);
        return confirmed.source();
    }

    static std::int16_t free_user_contexts() { return kernel::GCB.upper_boundary->free_contexts; }
};

TEST_F(PacketFormTest, AStreamHoldsSeveralRegistrationsEachAnsweredByItsIdentifiers) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const auto contexts_before = free_user_contexts();
    const std::uint32_t first = register_user(user, 7);
    const std::uint32_t second = register_user(user, 8);
    EXPECT_NE(first, second);
    EXPECT_EQ(free_user_contexts(), contexts_before - 2);

    // Status and modify of each, named by the driver's identifier: the answers swap the identifiers.
    auto status = answer(user, packet(packet_event, 0x4245, second, 8, Octets(8)));
    EXPECT_EQ(status.event(), 0x8248);
    ASSERT_EQ(status.control.size(), 56u);
    EXPECT_EQ(status.destination(), 8u);
    EXPECT_EQ(status.source(), second);
    EXPECT_EQ(shown(OctetSpan{status.control}.subspan(24, 6)), "00 00 00 02 00 7F") << "current, maximum, limit";
    struct Case {
        const char* what;
        std::uint16_t value;
        std::uint16_t event;
        std::uint16_t error;
        std::string counts;
    };
    const Case modifies[] = {
        {"above the limit", 128, 0x8245, 60, "00 00 00 02 00 7F"},
        {"within it", 5, 0x8244, 0, "00 00 00 05 00 7F"},
    };
    for (const Case& c : modifies) {
        SCOPED_TRACE(c.what);
        Octets block;
        OctetWriter{block}.u32(0).u16(c.value).u16(0);
        auto modified = answer(user, packet(packet_event, 0x4244, first, 7, block));
        EXPECT_EQ(modified.event(), c.event);
        EXPECT_EQ(modified.pi1(), c.error);
        EXPECT_EQ(shown(OctetSpan{modified.control}.subspan(24, 6)), c.counts);
    }

    // A request may name its registration by the user's identifier alone.
    EXPECT_EQ(answer(user, packet(packet_event, 0x4245, 0, 8, Octets(8))).event(), 0x8248);

    // Refusals are the 12-octet interface error, without identifiers. The started query and the deregistration
    // are of the basic form only.
    Octets another_version = packet(packet_event, 0x4141, 0, 3, registration_block(1));
    another_version[9] = 0x21;  // a registration must repeat the stream's version exactly
    struct Refusal {
        const char* what;
        Octets message;
        std::uint16_t code;
        std::uint16_t event;
    };
    const Refusal refusals[] = {
        {"an unknown driver identifier", packet(packet_event, 0x4245, first + 0x10000, 7, Octets(8)), 100, 0x4245},
        {"another user identifier", packet(packet_event, 0x4245, first, 9, Octets(8)), 100, 0x4245},
        {"a user identifier no registration has", packet(packet_event, 0x4245, 0, 9, Octets(8)), 100, 0x4245},
        {"the started query", packet(packet_event, 0x4222, 0, 7, Octets(4)), 23, 0x4222},
        {"a deregistration", packet(packet_event, 0x4421, first, 7), 23, 0x4421},
        {"a header without its identifiers", hex("C8 00 42 45 00 00 00 00 00 00 00 00 00 00 00 00"), 22, 0x4245},
        {"another version", another_version, 15, 0x4141},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        auto refused = answer(user, c.message);
        EXPECT_EQ(shown(refused.control), error_answer(c.code, c.event));
        EXPECT_TRUE(refused.high_priority);
    }

    // Cancel: the answer in the packet form, and the registration gone.
    auto cancelled = answer(user, packet(packet_event, 0x4242, first, 7, Octets(4)));
    EXPECT_EQ(cancelled.event(), 0x8246);
    EXPECT_EQ(cancelled.control.size(), 56u);
    EXPECT_EQ(shown(answer(user, packet(packet_event, 0x4245, first, 7, Octets(8))).control),
              error_answer(100, 0x4245));
    EXPECT_EQ(free_user_contexts(), contexts_before - 1);

    // Acknowledged cancel of the last one: the stream is open again, and a new registration may choose anew.
    auto acknowledgement = answer(user, packet(packet_event | acknowledged, 0x4243, second, 8, Octets(4)));
    EXPECT_EQ(acknowledgement.event(), 0x8223);
    EXPECT_EQ(acknowledgement.control.size(), 20u);
    EXPECT_EQ(free_user_contexts(), contexts_before);
    EXPECT_EQ(answer(user, hex("88 00 41 41 00 00 00 00 00 20 00 01 00 11 00 00 00 00 00 5B 00 00 00 07 00 00 00 00"))
                  .event(),
              0x8243)
        << "the stream took the basic form";
}

TEST_F(PacketFormTest, TheDriversCancelNamesTheRegistrationByBothIdentifiers) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7);
    stackmux::AdmCb* context = stackmux::bound_streams(transport_sap).first;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(stackmux::opi::OsiRgCap(streams::Message{}, *context, 38), 3);
    auto cancelled = arrived(user);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].type(), packet_event);
    EXPECT_EQ(cancelled[0].event(), 0x8441);
    EXPECT_EQ(cancelled[0].pi1(), 38);
    EXPECT_EQ(cancelled[0].control.size(), 56u);
    EXPECT_EQ(cancelled[0].destination(), 7u);
    EXPECT_EQ(cancelled[0].source(), registration);
}

TEST_F(PacketFormTest, ARefusedRegistrationGoesWithItsAnswer) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const auto contexts_before = free_user_contexts();
    Octets block = registration_block(1);
    block[7] = 0xD9;  // SAP 217, which is not there
    auto refused = answer(user, packet(packet_event, 0x4141, 0, 5, block));
    EXPECT_EQ(refused.event(), 0x8842);
    EXPECT_EQ(refused.control.size(), 56u);
    EXPECT_EQ(refused.destination(), 5u);
    EXPECT_EQ(refused.source(), 0u);
    EXPECT_EQ(free_user_contexts(), contexts_before);

    // An unshared packet-form registration keeps its SAP to itself.
    register_user(user, 6);
    auto other = harness.open("stackmux");
    EXPECT_EQ(answer(other, packet(packet_event, 0x4141, 0, 1, registration_block(1, 0x10))).event(), 0x8842);
}

TEST_F(PacketFormTest, OperatorsAndRegistrationsShareAStreamAndCloseWithIt) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto console = harness.open("stackmux", StreamsHarness::privileged);
    auto user = harness.open("stackmux");
    const auto contexts_before = free_user_contexts();
    auto registered = answer(console, packet(packet_event, 0x4161, 0, 0x31, hex("00 00 01 00")));
    EXPECT_EQ(registered.event(), 0x8263);
    EXPECT_EQ(registered.type() & 0x4000, 0x4000);
    EXPECT_EQ(registered.destination(), 0x31u);
    const std::uint32_t operator_id = registered.source();
    // A stream with operators only has no registration to search: requests for one are refused, and connection
    // events find none.
    EXPECT_EQ(shown(answer(console, packet(packet_event, 0x4245, 0, 0x31, Octets(8))).control),
              error_answer(100, 0x4245));
    ASSERT_EQ(console.put(packet(packet_event, 0x2202, 0, 0x31, Octets(1)), Octets(1)), 0);
    EXPECT_TRUE(arrived(console).empty());
    auto users_only = harness.open("stackmux");
    register_user(users_only, 4);
    EXPECT_EQ(shown(answer(users_only, packet(packet_event, 0x4265, 0, 4, Octets(4))).control),
              error_answer(100, 0x4265));
    users_only.close();
    register_user(console, 7, 1, 0x10);

    // An operator is named by its identifiers as the registrations are; a user registration's request does not
    // reach it.
    EXPECT_EQ(answer(console, packet(packet_event, 0x4265, operator_id, 0x31, Octets(4))).event(), 0x8268);
    EXPECT_EQ(shown(answer(console, packet(packet_event, 0x4245, operator_id, 0x31, Octets(8))).control),
              error_answer(100, 0x4245));
    Octets text = to_octets(as_octets("DSap 91"));
    text.push_back(0);
    ASSERT_EQ(console.put(packet(packet_event, 0x4266, operator_id, 0x31, Octets(4)), text), 0);
    auto reports = arrived(console);
    ASSERT_FALSE(reports.empty()) << "its text commands are answered";
    EXPECT_EQ(reports[0].destination(), 0x31u);
    EXPECT_TRUE(reports[0].data.has_value());

    // Without privilege, an operator registration is refused and leaves nothing behind.
    auto refused = answer(user, packet(packet_event, 0x4161, 0, 0x32, hex("00 00 01 00")));
    EXPECT_EQ(refused.event(), 0x8862);
    EXPECT_EQ(refused.pi1(), 111);
    EXPECT_EQ(free_user_contexts(), contexts_before - 2);

    console.close();
    EXPECT_EQ(free_user_contexts(), contexts_before + 1);
    register_user(user, 7, 1, 0x10);  // the SAP, which the console's registration kept to itself, is free again
}

TEST_F(PacketFormTest, TheThirteenthOperatorIsRefusedInTheFormOfItsRequest) {
    auto operator_stream = started_operator();  // the first of the twelve
    auto console = harness.open("stackmux", StreamsHarness::privileged);
    for (std::uint32_t user_id = 1; user_id <= 11; ++user_id)
        ASSERT_EQ(answer(console, packet(packet_event, 0x4161, 0, user_id, hex("00 00 01 00"))).event(), 0x8263);
    const auto contexts_before = free_user_contexts();

    // The user of the packet form learns by its own identifier which registration was refused.
    auto refused = answer(console, packet(packet_event, 0x4161, 0, 0x77, hex("00 00 01 00")));
    EXPECT_EQ(refused.event(), 0x8862);
    EXPECT_EQ(refused.pi1(), 110);
    EXPECT_EQ(refused.type() & 0x4000, 0x4000);
    ASSERT_EQ(refused.control.size(), 24u);
    EXPECT_EQ(refused.destination(), 0x77u);
    EXPECT_EQ(refused.source(), 0u);
    EXPECT_EQ(free_user_contexts(), contexts_before) << "nothing is left of the refused registration";

    auto basic = harness.open("stackmux", StreamsHarness::privileged);
    auto basic_refused = answer(basic, hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"));
    EXPECT_EQ(basic_refused.event(), 0x8862);
    EXPECT_EQ(basic_refused.pi1(), 110);
    EXPECT_EQ(basic_refused.control.size(), 16u);

    // One gone, one more is taken.
    operator_stream.close();
    EXPECT_EQ(answer(console, packet(packet_event, 0x4161, 0, 0x78, hex("00 00 01 00"))).event(), 0x8263);
}

TEST_F(PacketFormTest, AConnectionIsCreatedByItsConnectAndNamedByItsOwnIdentifiers) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7);

    // The connect names the registration; the acknowledgement names the new connection.
    const Octets connect = packet(packet_event | acknowledged, 0x2100, registration, 0x55, Octets(96));
    auto acknowledgement = answer(user, connect, Octets(10, 0x11));
    EXPECT_EQ(acknowledgement.event(), 0x8223);
    EXPECT_EQ(acknowledgement.destination(), 0x55u);
    const std::uint32_t connection = acknowledgement.source();
    EXPECT_NE(connection, registration);

    // Data by the connection's identifier, or by the user's alone.
    for (std::uint32_t destination : {connection, 0u}) {
        SCOPED_TRACE(destination);
        auto data =
            answer(user, packet(packet_event | acknowledged, 0x2202, destination, 0x55, Octets(1)), Octets(4, 0x66));
        EXPECT_EQ(data.event(), 0x8223);
        EXPECT_EQ(data.source(), connection);
    }
    // A connection that is not there is taken as one that has just ended: nothing answers.
    ASSERT_EQ(user.put(packet(packet_event | acknowledged, 0x2202, connection + 1, 0x55, Octets(1)), Octets(1)), 0);
    EXPECT_TRUE(arrived(user).empty());
    // A connection event on a registration is not one.
    ASSERT_EQ(user.put(packet(packet_event, 0x2202, registration, 7, Octets(1)), Octets(1)), 0);
    EXPECT_TRUE(arrived(user).empty());

    // A second connect on the same registration is a second connection.
    auto another = answer(user, packet(packet_event | acknowledged, 0x2100, registration, 0x56, Octets(96)));
    EXPECT_NE(another.source(), connection);

    // The status of the registration counts no incoming connection: both were asked for.
    EXPECT_EQ(
        shown(OctetSpan{answer(user, packet(packet_event, 0x4245, registration, 7, Octets(8))).control}.subspan(24, 6)),
        "00 00 00 02 00 7F");

    // The abort of the first connection, sent down: the context goes with the interaction.
    const auto contexts = free_user_contexts();
    EXPECT_EQ(answer(user, packet(packet_event | acknowledged, 0x2403, connection, 0x55)).event(), 0x8223);
    EXPECT_EQ(free_user_contexts(), contexts + 1);
    ASSERT_EQ(user.put(packet(packet_event, 0x2202, connection, 0x55, Octets(1)), Octets(1)), 0);
    EXPECT_TRUE(arrived(user).empty()) << "the connection is gone";
}

TEST_F(PacketFormTest, ADiscardDropsTheInteractionUnderWayOnItsConnectionOnly) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7, 2);
    auto connect = [&](std::uint32_t id) {
        return answer(user, packet(packet_event | acknowledged, 0x2100, registration, id, Octets(96))).source();
    };
    const std::uint32_t first = connect(0x51);
    const std::uint32_t second = connect(0x52);
    auto buffers_in_use = [] {
        std::size_t count = 0;
        for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++count;
        return count;
    };
    const auto before = buffers_in_use();
    // A data request of several messages begins on each connection.
    for (auto [connection, id] : {std::pair{first, 0x51u}, std::pair{second, 0x52u}})
        ASSERT_EQ(user.put(packet(packet_event | 0x20, 0x2202, connection, id, Octets(1)), Octets(5)), 0);
    EXPECT_TRUE(arrived(user).empty());
    EXPECT_EQ(buffers_in_use(), before + 2);
    // The first connection's abort discards what was under way there, and the connection goes with it.
    auto aborted = answer(user, packet(packet_event | acknowledged | 0x0400, 0x2403, first, 0x51));
    EXPECT_EQ(aborted.event(), 0x8223);
    EXPECT_EQ(buffers_in_use(), before + 1);
    // The second one's data goes on.
    ASSERT_EQ(user.put(packet(0xC000 | acknowledged, 0x2202, second, 0x52), Octets(5)), 0);
    auto data = arrived(user);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].event(), 0x8223);
    EXPECT_EQ(data[0].source(), second);
}

TEST_F(PacketFormTest, IncomingConnectionsGoToTheRegistrationWithTheFewest) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t first = register_user(user, 7, 2);
    const std::uint32_t second = register_user(user, 8, 1);
    std::vector<kernel::chcb*> channels;
    std::vector<std::uint32_t> owners;
    for (int k = 0; k < 3; ++k) {
        channels.push_back(provider_indicates(transport_sap));
        auto messages = arrived(user);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].event(), 0x1100);
        EXPECT_EQ(messages[0].type(), packet_event);
        owners.push_back(messages[0].destination());
    }
    EXPECT_EQ(owners, (std::vector<std::uint32_t>{8, 7, 7})) << "the fewest current incoming, the first met on a tie";
    // Every registration is at its maximum: a fourth is refused.
    channels.push_back(provider_indicates(transport_sap));
    EXPECT_TRUE(arrived(user).empty());
    auto counts = [&](std::uint32_t registration, std::uint32_t id) {
        auto status = answer(user, packet(packet_event, 0x4245, registration, id, Octets(8)));
        return shown(OctetSpan{status.control}.subspan(24, 4));
    };
    EXPECT_EQ(counts(first, 7), "00 02 00 02");
    EXPECT_EQ(counts(second, 8), "00 01 00 01");

    // The user answers the indicated connection by the driver's identifier and one of its own, which the
    // connection keeps; the engine's end of it goes up by those identifiers and releases it.
    provider_sends(channels[0], 0x1202, 1);
    auto data = arrived(user);
    ASSERT_EQ(data.size(), 1u);
    const std::uint32_t connection = data[0].source();
    EXPECT_EQ(data[0].destination(), 0u) << "the user has not named it yet";
    EXPECT_EQ(answer(user, packet(packet_event | acknowledged, 0x2204, connection, 0x99)).destination(), 0x99u);
    const auto contexts = free_user_contexts();
    provider_sends(channels[0], 0x1403, 1);
    auto end = arrived(user);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].event(), 0x1403);
    EXPECT_EQ(end[0].destination(), 0x99u);
    EXPECT_EQ(end[0].source(), connection);
    EXPECT_EQ(free_user_contexts(), contexts + 1);
    EXPECT_EQ(counts(second, 8), "00 00 00 01");

    // The next one goes to the registration that has room again.
    channels.push_back(provider_indicates(transport_sap));
    auto next = arrived(user);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].destination(), 8u);

    // Closing the stream cuts every connection off and releases every context.
    const auto before_close = free_user_contexts();
    user.close();
    EXPECT_EQ(free_user_contexts(), before_close + 2 + 3 + 1);
    EXPECT_TRUE(kernel::engine_started());
}

/// The give and get block: the connection by the driver's identifier, its new and current user identifiers, and
/// the stream allowed to take it (give) or that gave it (get).
Octets handover(std::uint32_t connection, std::uint32_t new_id, std::uint32_t current_id, std::uint64_t stream) {
    Octets block;
    OctetWriter{block}.u32(0).u32(connection).u32(new_id).u32(current_id).u32(0).number(stream, 8).zeros(4);
    return block;
}

TEST_F(PacketFormTest, AConnectionIsGivenToAnotherStreamAndTakenThere) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto giver = harness.open("stackmux");  // minor 2
    auto taker = harness.open("stackmux");  // minor 3
    const std::uint32_t giving = register_user(giver, 7, 1);
    provider_indicates(transport_sap);
    const std::uint32_t connection = arrived(giver).at(0).source();
    const std::uint32_t taking = register_user(taker, 9, 1);

    struct Case {
        const char* what;
        UserStream* stream;
        std::uint16_t event;
        std::uint32_t registration;
        Octets block;
        std::uint16_t answer;
        std::uint16_t error;
    };
    const Case cases[] = {
        {"a get before the give", &taker, 0x4247, taking, handover(connection, 0x77, 0, 2), 0x824D, 102},
        {"a give of a connection that is not there", &giver, 0x4246, giving, handover(connection + 0x10000, 0, 0, 3),
         0x824B, 101},
        {"the give", &giver, 0x4246, giving, handover(connection, 0x70, 0, 3), 0x824A, 0},
        {"a get from a stream that is not there", &taker, 0x4247, taking, handover(connection, 0x77, 0x70, 40), 0x824D,
         104},
        {"a get by another current identifier", &taker, 0x4247, taking, handover(connection, 0x77, 0x71, 2), 0x824D,
         101},
        {"the get", &taker, 0x4247, taking, handover(connection, 0x77, 0x70, 2), 0x824C, 0},
        {"a second get", &taker, 0x4247, taking, handover(connection, 0x78, 0x77, 2), 0x824D, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t source = c.stream == &taker ? 9 : 7;
        auto answered = answer(*c.stream, packet(packet_event, c.event, c.registration, source, c.block));
        EXPECT_EQ(answered.event(), c.answer);
        EXPECT_EQ(answered.pi1(), c.error);
        EXPECT_EQ(answered.control.size(), 56u);
        EXPECT_EQ(answered.destination(), source);
    }

    // The connection is the taker's now, with its count: its data and its end go there.
    auto counts = [&](UserStream& stream, std::uint32_t registration, std::uint32_t id) {
        auto status = answer(stream, packet(packet_event, 0x4245, registration, id, Octets(8)));
        return shown(OctetSpan{status.control}.subspan(24, 4));
    };
    EXPECT_EQ(counts(giver, giving, 7), "00 00 00 01");
    EXPECT_EQ(counts(taker, taking, 9), "00 01 00 01");
    auto data = answer(taker, packet(packet_event | acknowledged, 0x2202, connection, 0x77, Octets(1)), Octets(2));
    EXPECT_EQ(data.event(), 0x8223);
    EXPECT_EQ(data.source(), connection);
    ASSERT_EQ(giver.put(packet(packet_event | acknowledged, 0x2202, connection, 0x70, Octets(1)), Octets(2)), 0);
    EXPECT_TRUE(arrived(giver).empty()) << "the giver no longer has it";
}

kernel::Selector other_selector;
kernel::SapEntry other_transport;

/// The transport SAP, and a second one beside it.
void install_two_transport_saps() {
    install_transport_sap();
    other_selector = kernel::make_selector(16, as_octets("OTHER"));
    other_transport = *kernel::sap_at(transport_sap);
    other_transport.selector = &other_selector;
    other_transport.index = transport_sap + 3;
    kernel::install_sap(other_transport);
}

TEST_F(PacketFormTest, AGetRefusesAConnectionOfAnotherSapOrOneWithAnInteractionUnderWay) {
    stackmux::use_sap_tree(install_two_transport_saps);
    [[maybe_unused]] auto operator_stream = started_operator();
    auto giver = harness.open("stackmux");  // minor 2
    auto taker = harness.open("stackmux");  // minor 3
    const std::uint32_t giving = register_user(giver, 7, 1);
    provider_indicates(transport_sap);
    const std::uint32_t connection = arrived(giver).at(0).source();
    Octets elsewhere = registration_block(1);
    elsewhere[7] = static_cast<std::uint8_t>(transport_sap + 3);
    auto other = answer(taker, packet(packet_event, 0x4141, 0, 8, elsewhere));
    ASSERT_EQ(other.event(), 0x8243);
    const std::uint32_t taking_elsewhere = other.source();
    const std::uint32_t taking = register_user(taker, 9, 1);

    EXPECT_EQ(answer(giver, packet(packet_event, 0x4246, giving, 7, handover(connection, 0x70, 0, 3))).event(), 0x824A);
    EXPECT_EQ(
        answer(taker, packet(packet_event, 0x4247, taking_elsewhere, 8, handover(connection, 0x77, 0x70, 2))).pi1(),
        105);
    // The giver starts a data request of several messages: the connection cannot move while it is under way.
    ASSERT_EQ(giver.put(packet(packet_event | 0x20, 0x2202, connection, 0x70, Octets(1)), Octets(3)), 0);
    EXPECT_TRUE(arrived(giver).empty());
    EXPECT_EQ(answer(taker, packet(packet_event, 0x4247, taking, 9, handover(connection, 0x77, 0x70, 2))).pi1(), 25);
    ASSERT_EQ(giver.put(packet(0xC000, 0x2202, connection, 0x70), Octets(3)), 0);
    EXPECT_EQ(answer(taker, packet(packet_event, 0x4247, taking, 9, handover(connection, 0x77, 0x70, 2))).pi1(), 0);
}

TEST_F(PacketFormTest, AGetOfAConnectionGivenToAnyStreamNeedsItsIdentifierAndRoomForIt) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto giver = harness.open("stackmux");
    auto taker = harness.open("stackmux");
    const std::uint32_t giving = register_user(giver, 7, 1);
    provider_indicates(transport_sap);
    const std::uint32_t connection = arrived(giver).at(0).source();
    const std::uint32_t taking = register_user(taker, 9, 0);
    EXPECT_EQ(answer(giver, packet(packet_event, 0x4246, giving, 7, handover(connection, 0x70, 0, 0xFF00))).event(),
              0x824A);
    EXPECT_EQ(answer(taker, packet(packet_event, 0x4247, taking, 9, handover(0, 0x71, 0, 0xFF00))).pi1(), 104);
    EXPECT_EQ(answer(taker, packet(packet_event, 0x4247, taking, 9, handover(connection, 0x71, 0, 0xFF00))).pi1(), 103)
        << "the taker takes no incoming connection";
}

TEST_F(PacketFormTest, AGetOfAConnectionNotGivenToTheTakerLeavesItsIdentifiersAlone) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto owner = harness.open("stackmux");  // minor 2
    auto other = harness.open("stackmux");  // minor 3
    register_user(owner, 7, 1);
    provider_indicates(transport_sap);
    const std::uint32_t connection = arrived(owner).at(0).source();  // not yet named by its user
    const std::uint32_t taking = register_user(other, 9, 1);
    for (std::uint64_t from : {std::uint64_t{2}, std::uint64_t{0xFF00}}) {
        SCOPED_TRACE(from);
        const auto refused =
            answer(other, packet(packet_event, 0x4247, taking, 9, handover(connection, 0x77, 0x66, from)));
        EXPECT_EQ(refused.event(), 0x824D);
        EXPECT_EQ(refused.pi1(), 102);
    }
    // The owner names its connection with an identifier of its own, as though nobody else had asked for it.
    auto data = answer(owner, packet(packet_event | acknowledged, 0x2202, connection, 0x70, Octets(1)), Octets(2));
    EXPECT_EQ(data.event(), 0x8223);
    EXPECT_EQ(data.destination(), 0x70u);
}

TEST_F(PacketFormTest, ConnectionlessDataGoesUpToTheRegistrationByItsIdentifiers) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7);
    kernel::intcb* interaction = kernel::KmxAllocIntcb(4);
    interaction->code_word() = 0x1000;
    interaction->parameter_length() = 4;
    kernel::GLP = kernel::GCB.first_entity;
    ASSERT_EQ(kernel::osiyfer(interaction, transport_sap), 1);
    stackmux::ActivateKesta();
    auto messages = arrived(user);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type(), packet_event);
    EXPECT_EQ(messages[0].event(), 0x1000);
    EXPECT_EQ(messages[0].destination(), 7u);
    EXPECT_EQ(messages[0].source(), registration);
    EXPECT_EQ(messages[0].control.size(), 24u) << "the packet header and the four parameter octets";
}

TEST_F(PacketFormTest, AConnectTheSapRefusesIsAnsweredAsADisconnectNamingTheUsersIdentifier) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7);
    const auto contexts = free_user_contexts();
    kernel::sap_at(transport_sap)->state = kernel::sap_state::stopped;
    auto refused = answer(user, packet(packet_event | acknowledged, 0x2100, registration, 0x55, Octets(96)));
    kernel::sap_at(transport_sap)->state = kernel::sap_state::open;
    EXPECT_EQ(shown(refused.control), "D8 00 14 03 00 00 00 00 00 24 21 00 00 00 00 55 00 00 00 00 FC")
        << "the negative answer, the transport disconnect, reason 36 and the transport's reason octet";
    EXPECT_EQ(free_user_contexts(), contexts) << "the connection made for it went with it";
}

TEST_F(PacketFormTest, DataThatFindsNoEngineBlockWaitsForTheRetryAndLaterRequestsAreRefused) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    const std::uint32_t registration = register_user(user, 7);
    const std::uint32_t connection =
        answer(user, packet(packet_event | acknowledged, 0x2100, registration, 0x55, Octets(96))).source();
    harness.fail_allocb(streams::without_end, 2);  // the stream head's two blocks, then none
    ASSERT_EQ(user.put(packet(packet_event | acknowledged, 0x2202, connection, 0x55, Octets(1)), Octets(8, 0x44)), 0);
    EXPECT_TRUE(arrived(user).empty()) << "held on the write queue";
    harness.stop_failing();
    // A later ordinary message may not overtake it; the retry then runs from the host's loop.
    ASSERT_EQ(user.put(packet(packet_event | acknowledged, 0x2202, connection, 0x55, Octets(1)), Octets(1)), 0);
    auto messages = arrived(user);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(shown(messages[0].control), error_answer(131, 0x2202));
    EXPECT_EQ(messages[1].event(), 0x8223);
    EXPECT_EQ(messages[1].source(), connection);
    EXPECT_EQ(answer(user, packet(packet_event | acknowledged, 0x2202, connection, 0x55, Octets(1)), Octets(1)).event(),
              0x8223);
}

}  // namespace
}  // namespace kesta::test
