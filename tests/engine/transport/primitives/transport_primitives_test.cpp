/*
 * Checks the helpers that lay out, read and trace T-service primitives, byte for byte, without a
 * real transport entity. Scripted entities stand at both ends of one SAP: a test builds a
 * primitive or a buffer chain, sends it through the kernel and compares what the receiver was
 * given. Long selectors get the most attention, since part of them travels in front of the user
 * data and has to be taken off or put on without disturbing it. Each test shares one open channel,
 * which the teardown disconnects before it checks that no kernel resource is still held.
 */
#include "engine/service/transport_primitives.h"

#include <gtest/gtest.h>

#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "engine/transport/primitives/long_selectors.h"
#include "engine/transport/primitives/transport_trace.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::transport {
namespace {

using kesta::test::hex;
using kesta::test::pattern;
using namespace service;

// Entity 50 is the user and entity 40 the provider of SAP 40. Tests that send by themselves after
// a run first act as entity 50 again.
class TransportPrimitivesTest : public kernel::test::EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 40});
        add_entity({.number = 50});
        add_entity({.number = 80, .boundary = true});
        add_sap({.index = 40, .user = 50, .provider = 40});
        start();
        channel = open_channel(40, 50);
        ASSERT_NE(channel, nullptr);
    }

    /// The octets of a chain as its receiver gets them.
    Octets delivered(BufferChain chain) {
        // Sends the chain down the channel as a T-DATA request and takes the last delivery's data.
        // The chain is used up and earlier deliveries are lost, so a test looks at those first. An
        // empty result also stands for no delivery at all.
        deliveries.clear();
        act_as(50);
        kernel::xferb(channel, std::move(chain), {}, 0, transport_primitive::data_request);
        run();
        return deliveries.empty() ? Octets{} : deliveries.back().chain1;
    }

    // The channel has to be closed before the check, as it would itself count as held. A chain or
    // interaction that a test forgets shows up here.
    void TearDown() override {
        act_as(50);
        kernel::xfer(channel, 0, transport_primitive::disconnect_request);
        run();
        EXPECT_TRUE(nothing_held());
    }

    chcb* channel = nullptr;
};

TEST_F(TransportPrimitivesTest, TheBuildersLayTheirParameterAreasOutAsTheServiceDefinesThem) {
    const auto remote = transport_address(as_octets("b"), hex("7F 00 00 01"));
    const auto local = local_transport_address(as_octets("a"));
    ASSERT_TRUE(remote && local);
    xtcon(channel, 40, 0, transport_option::class0_acceptable, 0x10, *remote, chain_of(hex("CA FE")), &*local,
          transport_primitive::connect_request);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    // Ten octets come before the remote address: the SAP index 40 (hex 28) in four, four zeros,
    // the class options and the quality of service. The address field then fills 42 octets, zero
    // behind its strings.
    Octets expected = hex("00 00 00 28 00 00 00 00 80 10 01 62 04 7F 00 00 01");
    expected.resize(10 + 42);
    // The local address block starts at octet 52 and takes the remaining 44 of the 96 octets.
    append(expected, hex("00 01 61"));
    expected.resize(96);
    EXPECT_EQ(deliveries[0].parameters, expected);
    EXPECT_EQ(deliveries[0].chain1, hex("CA FE"));

    deliveries.clear();
    act_as(50);
    xtcon(channel, 40, 0, 0, 0, *remote, {}, nullptr, transport_primitive::connect_request);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    // A null local address still takes its full 44 octets, so the length of the area does not
    // depend on it.
    EXPECT_EQ(Octets(deliveries[0].parameters.begin() + 52, deliveries[0].parameters.end()), Octets(44, 0))
        << "no local address gives two zero octets";
}

TEST_F(TransportPrimitivesTest, UnitdataCarriesTheLongestAddressExactlyAndNothingBehindIt) {
    const Octets tsel = pattern(32, 3);
    const Octets nsap = pattern(20, 5);
    const auto remote = unitdata_address(tsel, nsap);
    ASSERT_TRUE(remote);
    CountedOctets<32> local_tsel;
    ASSERT_TRUE(local_tsel.assign(as_octets("a")));
    act_as(50);
    xtudta(40, *remote, local_tsel, {}, chain_of(hex("01")), transport_primitive::unitdata_request);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    const Octets& area = deliveries[0].parameters;
    ASSERT_EQ(area.size(), 100u);
    // The remote field is 54 octets long, from 4 to 57: a length octet and 32 for the TSEL, a
    // length octet and 20 for the NSAP. The local TSEL follows at once, which shows that nothing
    // was written past the field.
    EXPECT_EQ(Octets(area.begin() + 4, area.begin() + 58), hex("20") + tsel + hex("14") + nsap);
    EXPECT_EQ(Octets(area.begin() + 58, area.begin() + 60), hex("01 61"));

    EXPECT_FALSE(unitdata_address(pattern(33), {}));
    EXPECT_FALSE(unitdata_address({}, pattern(21)));
    // This pair is valid for unitdata, but with its two length octets it needs 54 octets and the
    // connect field has 42.
    EXPECT_FALSE(transport_address(pattern(32), pattern(20))) << "42 octets hold no such pair";
}

TEST_F(TransportPrimitivesTest, AnAddressFieldIsReadOnlyWhenBothStringsLieInsideItAndWithinTheirLimits) {
    struct Case {
        const char* why;
        Octets octets;
        bool valid;
    };
    // The limits are tested from both sides. A TSEL of 32 with an NSAP of 8 takes 1 + 32 + 1 + 8 =
    // 42 octets and just fits, while an NSAP length of 9 would end at 43. The length octet 200
    // must be refused before it is used to step to the next string.
    const Case cases[] = {
        {"a TSEL and an NSAP", hex("01 62 04 7F 00 00 01"), true},
        {"two empty strings", hex("00 00"), true},
        {"the longest TSEL with an NSAP that fits", hex("20") + Octets(32, 0x61) + hex("08"), true},
        {"a TSEL over 32 octets", hex("21"), false},
        {"a TSEL length octet of 200", hex("C8") + Octets(41, 0x61), false},
        {"an NSAP over 20 octets", hex("01 62 15"), false},
        {"an NSAP past the field", hex("20") + Octets(32, 0x61) + hex("09"), false},
    };
    for (const Case& c : cases) {
        TransportAddressField field;
        std::copy(c.octets.begin(), c.octets.end(), field.octets);
        EXPECT_EQ(read_transport_address(field).has_value(), c.valid) << c.why;
    }
}

TEST_F(TransportPrimitivesTest, ARequestPrefixExtendsTheSlotsAndLeavesTheRestAsUserData) {
    const Octets tsel_start = pattern(16, 1);
    const Octets rest = pattern(4, 2);
    // The prefix is four counted strings: 04 with the rest of the first TSEL, 00 for nothing to
    // add to the local TSEL, 00 for an empty third slot, and 02 C7 01. What follows, AA BB, is
    // user data.
    BufferChain data = chain_of(hex("04") + rest + hex("00 00 02 C7 01") + hex("AA BB"));
    auto slots = take_selector_prefix(prefix_items::request, true, tsel_start, as_octets("a"), data);
    ASSERT_TRUE(slots);
    // The 16 octets from the address block and the 4 from the prefix are joined to one selector of
    // 20.
    EXPECT_EQ(to_octets(slots->slot[0].view()), tsel_start + rest);
    EXPECT_EQ(to_octets(slots->slot[1].view()), to_octets(as_octets("a")));
    EXPECT_TRUE(slots->slot[2].empty());
    EXPECT_EQ(to_octets(slots->slot[3].view()), hex("C7 01"));
    // Taking the prefix must cut exactly its own octets off the front of the chain.
    EXPECT_EQ(delivered(std::move(data)), hex("AA BB"));
}

TEST_F(TransportPrimitivesTest, ABadPrefixFailsAndLeavesTheUserDataAlone) {
    struct Case {
        const char* why;
        Octets data;
    };
    // In the first row the string of 32 octets is legal by itself, but it extends the "a" already
    // in the slot to 33. The second announces five octets and has one; the third ends after two of
    // the four strings.
    const Case cases[] = {
        {"the local TSEL would reach 33 octets", hex("00 20") + pattern(32)},
        {"a string runs past the data", hex("00 00 05 01")},
        {"a string is missing", hex("00 00")},
    };
    for (const Case& c : cases) {
        BufferChain data = chain_of(c.data);
        EXPECT_FALSE(take_selector_prefix(prefix_items::request, true, {}, as_octets("a"), data)) << c.why;
        // A failed call must not have consumed the strings it managed to read before the error.
        EXPECT_EQ(delivered(std::move(data)), c.data) << c.why;
    }
    BufferChain none;
    EXPECT_FALSE(take_selector_prefix(prefix_items::response, true, {}, {}, none)) << "no data holds no prefix";
    // These same two octets fail as a prefix above. With the option off they are plain user data
    // and the call succeeds.
    BufferChain plain = chain_of(hex("00 00"));
    EXPECT_TRUE(take_selector_prefix(prefix_items::request, false, pattern(32), {}, plain));
    EXPECT_EQ(delivered(std::move(plain)), hex("00 00")) << "without the option the data is not read";
}

TEST_F(TransportPrimitivesTest, AnIndicationCarriesTheTailOfALongCallingTselInItsPrefix) {
    const Octets calling = pattern(20, 7);
    const auto remote = transport_address(calling, hex("7F 00 00 01"));
    const auto local = local_transport_address(as_octets("b"));
    ASSERT_TRUE(remote && local);

    BufferChain data = chain_of(hex("55"));
    auto addresses = add_selector_prefix(*remote, &*local, true, hex("C7 01 02"), data);
    ASSERT_TRUE(addresses);
    // The address block keeps the first 16 octets of the TSEL, with its length octet lowered from
    // 20 to 16 (hex 10). The NSAP moves up right behind them, and zeros fill the field to 42
    // octets.
    Octets cut = hex("10") + Octets(calling.begin(), calling.begin() + 16) + hex("04 7F 00 00 01");
    cut.resize(42);
    EXPECT_EQ(Octets(std::begin(addresses->remote.octets), std::end(addresses->remote.octets)), cut);
    // The prefix carries the remaining 20 - 16 = 4 octets, two empty strings and the three octets
    // of C7 01 02. The original data 55 comes last.
    EXPECT_EQ(delivered(std::move(data)),
              hex("04") + Octets(calling.begin() + 16, calling.end()) + hex("00 00 03 C7 01 02 55"));

    BufferChain untouched = chain_of(hex("55"));
    addresses = add_selector_prefix(*remote, nullptr, false, {}, untouched);
    ASSERT_TRUE(addresses);
    EXPECT_EQ(addresses->remote.octets[0], 20) << "without the option the blocks are only copied";
    // The OR is zero only if both octets are, which is how an absent local address looks.
    EXPECT_EQ(addresses->local.octets[0] | addresses->local.octets[1], 0);
    EXPECT_EQ(delivered(std::move(untouched)), hex("55"));
}

TEST_F(TransportPrimitivesTest, TheTraceNamesEachPrimitiveByItsCodeWord) {
    struct Case {
        kernel::CodeWord code;
        const char* name;
    };
    const Case cases[] = {
        {0x1100, "T-CONNECT-Ind"},        {0x2201, "T-CONNECT-Rsp"},    {0x1205, "T-EXPE-Ind"},
        {0x2403, "T-DISCONNECT-Req"},     {0x2206, "T-EXPE-READY-Req"}, {0x2000, "T-UNIT-DT-Request"},
        {0x1000, "T-UNIT-DT-Indication"},
    };
    for (const Case& c : cases) {
        const kernel::itf_row* row = transport_trace_row(c.code);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_STREQ(row->name, c.name);
    }
    // A code word with no row gives null, so a caller has to test the result before it reads the
    // name.
    EXPECT_EQ(transport_trace_row(0x1207), nullptr);
    EXPECT_EQ(transport_trace_row(0x127F), nullptr);

    kernel::intcb* interaction = kernel::get_interaction(1);
    interaction->code_word() = transport_primitive::disconnect_indication;
    interaction->parameters[0] = transport_reason::protocol_error;
    // The trace hook reads the interaction from this global. It is reset before the interaction is
    // released, so that it never points to a released one.
    kernel::GIP = interaction;
    reports.clear();
    titf();
    kernel::GIP = nullptr;
    kernel::relinter(interaction);
    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].code, 73);
    EXPECT_EQ(written[0].text(0x8206), "T-DISCONNECT-Ind");
}

}  // namespace
}  // namespace kesta::transport
