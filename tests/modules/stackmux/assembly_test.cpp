/*
 * Starts a whole engine through the multiplexer fixture, then reads the kernel's global tables and
 * the entities' configuration objects to check what the start built. Some tests go straight to a
 * running engine, while the title test registers an operator first and sends commands on both
 * sides of "Start". Because those tables are globals of the process, the restart tests close the
 * streams, unload the module and start again to see what carries over. The last test needs no
 * engine and only samples the clock function.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"
#include "engine/network/clnp/header_decoder.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/network/cons/context.h"
#include "engine/network/cons/entity.h"
#include "engine/presentation/entity.h"
#include "engine/service/buffer_octets.h"
#include "engine/session/context.h"
#include "engine/session/entity.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/cons/configuration.h"
#include "engine/transport/cons/entity.h"
#include "modules/stackmux/engine_assembly.h"
#include "multiplexer_fixture.h"
#include "support/engine/engine_fixture.h"

namespace kesta::test {
namespace {

namespace entity_number = kernel::entity_number;

class Assembly : public MultiplexerTest {};

// Follows the kernel's own links, so the numbers come out in list order with both boundary
// entities included. Comparing the whole vector catches an extra, a missing or a misplaced entity
// alike.
std::vector<int> entity_list() {
    std::vector<int> numbers;
    for (const kernel::lecb* entity = kernel::GCB.first_entity; entity != nullptr; entity = entity->next)
        numbers.push_back(entity->entity_number);
    return numbers;
}

TEST_F(Assembly, TheStartedEngineHasTheNetworkTransportSessionAndPresentationEntitiesBetweenTheBoundaries) {
    // The stream has a name so that it lives to the end of the scope; an unnamed result would be
    // destroyed at once.
    [[maybe_unused]] UserStream operator_stream = start_engine();
    EXPECT_EQ(entity_list(), (std::vector<int>{entity_number::lower_boundary, entity_number::connection_network,
                                               entity_number::transport, entity_number::clnp, entity_number::session,
                                               entity_number::presentation, entity_number::upper_boundary}));
    const kernel::lecb* cons_entity = kernel::find_entity(entity_number::connection_network);
    ASSERT_NE(cons_entity, nullptr);
    EXPECT_EQ(cons_entity->event, cons::netproc);
    // Addresses are compared, not contents: the entity must point at the global object itself, so
    // that reading CD_30 directly shows the state the entity works with.
    EXPECT_EQ(cons_entity->configuration, &cons::CD_30);
    EXPECT_TRUE(cons::CD_30.started) << "the entity's start ran with the engine's";
    const kernel::lecb* transport_entity = kernel::find_entity(entity_number::transport);
    ASSERT_NE(transport_entity, nullptr);
    EXPECT_EQ(transport_entity->event, transport::cons::proctr);
    EXPECT_EQ(transport_entity->configuration, &transport::cons::CD_40);
    // The entity under the clnp number runs the class 4 transport handler, so the list has no
    // separate class 4 entry.
    const kernel::lecb* class4_entity = kernel::find_entity(entity_number::clnp);
    ASSERT_NE(class4_entity, nullptr);
    EXPECT_EQ(class4_entity->event, transport::class4::proct4);
    EXPECT_EQ(class4_entity->configuration, &transport::class4::CD_41);
    const kernel::lecb* presentation_entity = kernel::find_entity(entity_number::presentation);
    ASSERT_NE(presentation_entity, nullptr);
    EXPECT_EQ(presentation_entity->event, presentation::psproc);
    EXPECT_EQ(presentation_entity->configuration, &presentation::CD_60);
    EXPECT_TRUE(presentation::CD_60.started) << "the entity's start ran with the engine's";
    const kernel::lecb* session_entity = kernel::find_entity(entity_number::session);
    ASSERT_NE(session_entity, nullptr);
    EXPECT_EQ(session_entity->event, session::procse);
    EXPECT_EQ(session_entity->configuration, &session::CD_50);
    EXPECT_EQ(kernel::GCB.upper_boundary->entity_number, entity_number::upper_boundary);
}

/// The titles in the records of an answer (code 27, item 0x8606).
std::vector<Octets> titles_in(const std::vector<Octets>& answer) {
    // Records of another kind or code are skipped, and a record with several titles adds them all
    // in order. Comparing with a one-element vector therefore also proves that the answer held
    // exactly one title.
    std::vector<Octets> titles;
    for (const auto& record : kernel::test::records_of(answer))
        if (record.kind == 99 && record.code == 27)
            for (const Octets& title : record.values(0x8606)) titles.push_back(title);
    return titles;
}

TEST_F(Assembly, TheClassFourEntityKeepsTheTitleTheOperatorDefinesBeforeTheStart) {
    // Only the operator is registered here, because the title has to be defined before "Start" is
    // sent.
    UserStream operator_stream = register_operator();
    EXPECT_EQ(titles_in(command(operator_stream, "show ent 41 all")), std::vector<Octets>{to_octets(as_octets("My!"))});
    const Octets net = hex("49 00 01 02 00 00 00 00 01 01");
    EXPECT_EQ(titles_in(command(operator_stream, "def lecb_title 41 H49000102000000000101")), std::vector<Octets>{net});
    // No room for more than 20 octets, and none at all in another entity.
    const auto too_long =
        kernel::test::records_of(command(operator_stream, "def lecb_title 41 H" + std::string(42, '4')));
    // The 42 hex digits make 21 octets, one over the limit. Each refusal is a single record with
    // code 39.
    ASSERT_EQ(too_long.size(), 1u);
    EXPECT_EQ(too_long[0].code, 39);
    const auto elsewhere = kernel::test::records_of(command(operator_stream, "def lecb_title 50 Cabc"));
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].code, 39);

    command(operator_stream, "Start");
    // Still the ten-octet title: neither the refused definitions nor the start replaced it.
    EXPECT_EQ(titles_in(command(operator_stream, "show ent 41 all")), std::vector<Octets>{net});
    // CLNP takes it as the node's network entity title.
    kernel::GLP = kernel::find_entity(entity_number::clnp);
    // The title comes back with its length in front, hence the octet 10 before the ten octets of
    // net.
    EXPECT_EQ(to_octets(network::clnp::entity_title()), Octets{10} + net);
}

/// The values a host's clock gave at two engine starts.
constexpr std::uint32_t first_start = 0x00000000;
// The low five bits are 0x17, unlike the 0 of the first start, so the references made after the
// two starts must differ.
constexpr std::uint32_t second_start = 0x12345677;
std::uint32_t start_readings = 0;

// Stands in for the clock: the first call returns 0 and later calls return second_start, so the
// order of the engine starts decides which value each one gets.
std::uint32_t next_reading() {
    return start_readings++ == 0 ? first_start : second_start;
}

/// The reference that the class 4 entity gives its first connection, in context number 1.
std::uint16_t first_class4_reference() {
    // Only the context number is filled in; tr4cnum writes locref. EXPECT_TRUE is used because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    transport::class4::t4xcb connection;
    connection.number = 1;
    EXPECT_TRUE(transport::class4::tr4cnum(&connection));
    return connection.locref;
}

class References : public MultiplexerTest {
protected:
    // Installed before the test body runs, so that the first engine start already reads it. The
    // destructor takes it off, or later tests would start from these fixed values.
    References() { stackmux::use_reference_start(next_reading); }
    ~References() override { stackmux::use_reference_start(nullptr); }
};

TEST_F(References, ARestartedEngineDoesNotGiveItsFirstConnectionThePreviousEnginesReference) {
    std::uint16_t before_restart = 0;
    {
        // The inner scope destroys this stream before the streams are closed and the module is
        // unloaded; before_restart is declared outside to outlive it.
        [[maybe_unused]] UserStream operator_stream = start_engine();
        EXPECT_EQ(transport::cons::CD_40.reference_counter, first_start);
        before_restart = first_class4_reference();
        EXPECT_EQ(before_restart, 0x0801) << "a start at 0 gives the first reference as it always was";
    }
    harness.registry.close_all();
    ASSERT_EQ(harness.registry.unload("stackmux", StreamsHarness::privileged), 0);

    [[maybe_unused]] UserStream operator_stream = start_engine();
    EXPECT_EQ(transport::cons::CD_40.reference_counter, second_start);
    const std::uint16_t after_restart = first_class4_reference();
    EXPECT_NE(after_restart, before_restart);
    // The reference keeps its form: the counter's five bits over the context number.
    EXPECT_EQ(after_restart, 0xC001);
}

TEST_F(Assembly, AnNsduLeftHalfReassembledGoesWithTheEngineThatHeldIt) {
    {
        [[maybe_unused]] UserStream operator_stream = start_engine();
        // The first of two segments of an NSDU: the engine keeps it, in its own buffers, for the second.
        network::clnp::ReceivedPdu segment;
        segment.header.segmented = true;
        segment.header.last = false;
        // The lengths include the 40-octet header: the whole NSDU has 16 octets of data and this
        // segment brings 8, so reassembly cannot complete.
        segment.header.header_length = 40;
        segment.header.total_length = 40 + 16;
        segment.header.segment_length = 40 + 8;
        segment.header.data_unit_identifier = 7;
        (void)segment.header.source.assign(as_octets("\x49\x00\x01"));
        const std::array<std::uint8_t, 8> data{1, 2, 3, 4, 5, 6, 7, 8};
        segment.data = service::buffer_of(data);
        ASSERT_TRUE(segment.data);
        const network::clnp::Reassembled kept = network::clnp::reassemble(segment, 101);
        ASSERT_TRUE(kept.verdict);
        // Handled, with no complete NSDU to pass on: the segment stays with the engine when the
        // block ends.
        EXPECT_EQ(kept.verdict->action, network::clnp::Action::handled);
    }
    harness.registry.close_all();
    ASSERT_EQ(harness.registry.unload("stackmux", StreamsHarness::privileged), 0);
    // The next engine starts without it: nothing of the old engine's memory is touched again.
    [[maybe_unused]] UserStream operator_stream = start_engine();
    EXPECT_NE(kernel::GCB.first_entity, nullptr);
}

TEST(ClockReferenceStart, ReadingsOfTheClockSpreadOverTheCountersFiveBits) {
    constexpr int readings = 256;
    // Five bits give 32 possible values. With 256 evenly spread readings each is expected about
    // eight times, so the threshold of 24 leaves ample room for chance.
    constexpr std::uint32_t reference_bits = 0x1F;
    std::set<std::uint32_t> seen;
    for (int reading = 0; reading < readings; ++reading)
        seen.insert(stackmux::clock_reference_start() & reference_bits);
    // Stirred readings fall on all 32 values nearly at once; a plain microsecond clock would give few of them.
    EXPECT_GE(seen.size(), 24u);
}

}  // namespace
}  // namespace kesta::test
