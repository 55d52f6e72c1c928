// The LAN access method over scripted DLPI streams, and in the multiplexer itself.
#include "modules/stackmux/access/lan_lam.h"

#include <gtest/gtest.h>

#include "engine/kernel/debug_ring.h"
#include "engine/kernel/default_sap_tree.h"
#include "lan_fixture.h"
#include "modules/stackmux/driver_trace.h"
#include "multiplexer_fixture.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

using namespace lan_fixture;

// Checks the LAN access method at two levels. The LanMethod tests call `dscLLC` directly in a
// scripted engine: they cover the attachment table built at switch-on, the way from a frame's
// first octet to an attachment, and sending, including block shortage and a stream that stops
// accepting. The LanPlumbing and DefaultTree tests go through the real multiplexer and its ioctls
// instead. The method keeps its count of LAN SAPs between calls, so a test that switches on twice
// has to call `install_lan_if_configured` in between.
TEST_F(LanMethod, ItServesATableWithLanSapsAndPlacesStreamsInTheAttachmentSlots) {
    EXPECT_EQ(access_method_desc(kernel::access_method::lan), &dscLLC);
    EXPECT_EQ(dscLLC.name, "LAM_LLC");
    // No table before the SAP is switched on.
    EXPECT_EQ(allocate(lan_prelink(0, none)), method_result::refused);
    switch_on();
    // A stream has to serve at least one attachment, and with the default suffix only slots 0 to 2
    // exist, so 3 is refused in either position.
    EXPECT_EQ(allocate(lan_prelink(none, none)), method_result::refused);
    EXPECT_EQ(allocate(lan_prelink(3, none)), method_result::refused);
    // Checked before the next call because the console keeps its lines: a bad first slot is
    // refused without this warning, a bad second slot with it.
    EXPECT_FALSE(warned("NullIP"));
    EXPECT_EQ(allocate(lan_prelink(0, 3)), method_result::refused);
    EXPECT_TRUE(warned("[Ethalloc] :  NullIP LA is invalid"));
    Lctx* context = nullptr;
    EXPECT_EQ(allocate(lan_prelink(2, 0), &context), method_result::done);
    // A successful allocation also notes in the context the LAN SAP and the root above it.
    EXPECT_EQ(context->sap(), lan_sap);
    EXPECT_EQ(context->lower_sap_number, lan_root);
    std::vector<std::string> traces;
    streams::set_log_sink([&](const streams::LogEntry& entry) { traces.push_back(entry.text); });
    streams::set_trace_filter(multiplexer_log, trace_level);
    Message none_needed;
    EXPECT_EQ(dscLLC.unlink(nullptr, none_needed, *context), method_result::done);
    streams::clear_trace_filter();
    // The sink refers to the local `traces`, so it is taken out before that vector goes away.
    streams::set_log_sink(nullptr);
    EXPECT_EQ(traces, (std::vector<std::string>{"[EthUnlink]: BGN(entry:ctx#" + std::to_string(context->number) + ")",
                                                "[EthUnlink]: END"}));
}

TEST_F(LanMethod, ASecondLanSapStopsTheEngine) {
    switch_on();
    // The same SAP again is enough to pass the limit: starts are counted, not distinct SAP
    // numbers.
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("[Ethon] : number of SN-sap greater than MAX_LLI_SNSAP"));
    // A new start counts afresh.
    install_lan_if_configured();
    EXPECT_NO_THROW(switch_on());
}

class LanSuffix : public LanMethod {
protected:
    // The nibbles 1, 3 and 0 belong to the three subnetworks, and each gives one attachment more
    // than its value. That makes seven, slots 0 to 6; the fourth nibble is not used.
    LanSuffix() : LanMethod(hex("13 00"), 3) {}
};

TEST_F(LanSuffix, EachSubnetworkHasTheAttachmentsItsNibbleGives) {
    switch_on();
    // 2 + 4 + 1 attachments.
    EXPECT_EQ(allocate(lan_prelink(6, none)), method_result::done);
    EXPECT_EQ(allocate(lan_prelink(7, none)), method_result::refused);
}

class ShortSuffix : public LanMethod {
protected:
    // One octet holds two nibbles, too few for three subnetworks. The warning shows both numbers,
    // suffix length 1 and subnetwork count 3.
    ShortSuffix() : LanMethod(hex("FF"), 3) {}
};

TEST_F(ShortSuffix, ASuffixTooShortForItsSubnetworksStopsTheEngine) {
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("dsapp->sapsuf[0] = 0x1 nSn = 0x3"));
}

class TooManyAttachments : public LanMethod {
protected:
    // 17 octets hold 34 nibbles, enough for 33 subnetworks, so the suffix length is not what stops
    // the start. Each F gives 16 attachments: eight subnetworks fill the limit of 128 exactly and
    // the ninth exceeds it.
    TooManyAttachments() : LanMethod(Octets(17, 0xFF), 33) {}
};

TEST_F(TooManyAttachments, MoreThan128AttachmentsStopTheEngine) {
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("[Ethon] : number of LA greater than MAX_LLI_LA"));
}

TEST_F(LanMethod, ALanSapWithoutAParentOrADummySuffixHasNoAttachments) {
    // The table entries are changed before the switch-on, which builds the attachments from them.
    // A missing suffix with no subnetworks is no error: the start succeeds, and even slot 0 is
    // refused.
    kernel::sap_at(lan_root)->selector = nullptr;
    kernel::sap_at(lan_root)->subnetwork[0] = 0;
    switch_on();
    EXPECT_EQ(allocate(lan_prelink(0, none)), method_result::refused);
    // Resets the SAP count; without it the second switch-on would stop the engine.
    install_lan_if_configured();
    kernel::sap_at(lan_sap)->parent = -1;
    switch_on();
    EXPECT_EQ(allocate(lan_prelink(0, none)), method_result::refused);
}

TEST_F(LanMethod, FramesGoToTheAttachmentTheirProtocolNames) {
    switch_on();
    // Attachment 2 takes the frames that begin with 81 and attachment 1 those that begin with 00.
    // A frame that begins with 82 goes to both.
    lan_stream(2, 1);
    receive(unitdata_indication(station, peer, hex("81 1F 01")));
    receive(unitdata_indication(station, peer, hex("00 01")));
    receive(unitdata_indication(station, peer, hex("82 15 01")));
    auto delivered = indications();
    // Three frames make four deliveries, because the last one is delivered twice.
    ASSERT_EQ(delivered.size(), 4u);
    // The attachment number stands above the SAP number, so 0x0200 with SAP 100 is 0x0264. For the
    // doubled frame attachment 1 comes first and attachment 2 second.
    const std::uint32_t expected_saps[]{0x0200 | lan_sap, 0x0100 | lan_sap, 0x0100 | lan_sap, 0x0200 | lan_sap};
    const char* expected_data[]{"81 1F 01", "00 01", "82 15 01", "82 15 01"};
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const auto parameters = unitdata_of(delivered[i]);
        EXPECT_EQ(delivered[i].code, service::clns_primitive::unitdata_indication);
        EXPECT_EQ(delivered[i].sap_index, lan_sap);
        EXPECT_EQ(parameters.local_sap.value(), expected_saps[i]) << i;
        // The remote address is the bare MAC address behind its length: the FE that followed it in
        // the indication is gone.
        EXPECT_EQ(shown(parameters.remote.with_length()), shown(hex("06") + peer));
        EXPECT_EQ(parameters.local.length, 0);
        EXPECT_EQ(shown(delivered[i].chain1), expected_data[i]);
    }
}

TEST_F(LanMethod, ATracedLanSapShowsItsUnitDataByName) {
    switch_on();
    lan_stream(0, none);
    // Set after the stream is linked, so the records looked at below come from the two unit data
    // primitives.
    kernel::sap_at(lan_sap)->trace = 1;
    receive(unitdata_indication(station, peer, hex("81 1F")));
    act_as(clnp);
    send(0, peer, {hex("81 01")});
    constexpr std::uint16_t text_tag = 0x8206;
    constexpr std::uint16_t label_tag = 0x0207;
    std::vector<std::string> names;
    for (const auto& record : records())
        if (record.code == 73) names.push_back(record.text(text_tag));
    EXPECT_EQ(names, (std::vector<std::string>{"N-UNIT-DT-Indication", "N-UNIT-DT-Request"}));
    // An indication shows its buffer's first parameter word, a request both.
    const std::vector<std::vector<std::string>> expected{
        {"pri1", "Local Sap", "Remote N-address", "option", "Local N-address"},
        {"pri1", "pri2", "Local Sap", "Remote N-address", "option", "Local N-address"}};
    std::vector<std::vector<std::string>> shown_labels;
    for (const auto& record : records()) {
        if (record.code != 73) continue;
        auto& labels = shown_labels.emplace_back();
        // The last octet of a label value is not part of its text and is left off; the value must
        // therefore not be empty.
        for (const Octets& label : record.values(label_tag)) labels.emplace_back(label.begin(), label.end() - 1);
    }
    EXPECT_EQ(shown_labels, expected);
}

TEST_F(LanMethod, AnEsIsFrameMetByABlockShortageAtAnyPointCostsAtMostItsCopiesAndNeverTheEngine) {
    switch_on();
    lan_stream(2, 1);
    // Begins with 82 on a stream with two attachments, so the method needs a copy of the frame,
    // the case in which a shortage matters most.
    const auto frame = [&] { return unitdata_indication(hex("09 00 2B 00 00 05"), peer, hex("82 15 01")); };
    using streams::Allocator;
    const std::size_t before = streams::allocations_asked(Allocator::message_blocks);
    receive(frame());
    // Measured on one undisturbed reception. Any blocks asked for to build the frame itself are
    // counted too, which only adds rounds at the end in which the shortage comes too late to be
    // felt.
    const std::size_t points = streams::allocations_asked(Allocator::message_blocks) - before;
    ASSERT_EQ(indications().size(), 2u);

    // A shortage of every length, from every point at which the reception asks for a block.
    for (const std::size_t failing : {std::size_t{1}, std::size_t{2}, std::size_t{3}, streams::without_end})
        for (std::size_t succeeding = 0; succeeding <= points; ++succeeding) {
            deliveries.clear();
            // The frame is built and sent up before the shortage begins, so the refusals fall on
            // its processing in the run below.
            below.send_up(unit(), frame());
            // With `failing` 2 and `succeeding` 3, three requests are met, the fourth and fifth
            // are refused, and later ones are met again.
            streams::fail_allocations(Allocator::message_blocks, failing, succeeding);
            harness.run();
            streams::stop_failing_allocations(Allocator::message_blocks);
            // Work put off for lack of blocks is retried by timer. Time moves one tick at a time,
            // for at most 60 seconds, until nothing is pending, so one round does not leak into
            // the next.
            for (int tick = 0; !kernel::retry.pending.empty() && tick < 60 * streams::hz; ++tick) harness.advance(1);
            ASSERT_FALSE(warned("KESTA CRASH")) << failing << " blocks refused after " << succeeding;
            const auto delivered = indications();
            ASSERT_LE(delivered.size(), 2u);
            if (delivered.size() == 1) {
                // A single delivery has to be the one for attachment 2, which gets the frame
                // itself; attachment 1 is served from the copy.
                EXPECT_EQ(unitdata_of(delivered[0]).local_sap.value(), 0x0200u | lan_sap) << "the copy is what is lost";
            }
        }
    deliveries.clear();
    receive(frame());
    EXPECT_EQ(indications().size(), 2u) << "the engine goes on";
}

TEST_F(LanMethod, AStreamWithoutTheAttachmentDropsTheFrame) {
    switch_on();
    // Only the second position is filled, so a frame that begins with 81 has nowhere to go.
    lan_stream(none, 0);
    receive(unitdata_indication(station, peer, hex("81 1F 01")));
    EXPECT_TRUE(indications().empty());
    // ES-IS reaches the one attachment there is.
    receive(unitdata_indication(station, peer, hex("82 15")));
    ASSERT_EQ(indications().size(), 1u);
    // Attachment 0 adds nothing to the number, which is then the plain SAP index.
    EXPECT_EQ(unitdata_of(indications()[0]).local_sap.value(), static_cast<std::uint32_t>(lan_sap));
}

TEST_F(LanMethod, TheOptionTellsTheIso9542GroupTheFrameWentTo) {
    switch_on();
    lan_stream(0, none);
    const std::pair<Octets, std::uint8_t> cases[]{
        {hex("09 00 2B 00 00 04"), 0x80},
        {hex("09 00 2B 00 00 05"), 0x40},
        {hex("09 00 2B 00 00 06"), 0x00},
        {hex("FF FF FF FF FF FF"), 0x00},
        {station, 0x00},
    };
    // Source and data stay the same, so the option can depend on the destination alone. The group
    // ending in 06 differs from the first two only in its last octet and still gives 0.
    for (const auto& [destination, option] : cases) {
        deliveries.clear();
        receive(unitdata_indication(destination, peer, hex("82 15")));
        ASSERT_EQ(indications().size(), 1u);
        EXPECT_EQ(unitdata_of(indications()[0]).option, option) << shown(destination);
    }
}

TEST_F(LanMethod, IndicationsWithBadAddressesOrNoDataAreDropped) {
    switch_on();
    lan_stream(0, none);
    // An address must be 7 octets long, six of MAC address and one more. Here it is one too short,
    // and in the next frame 13 too long.
    receive(unitdata_indication(station, peer, hex("81"), 6));
    receive(unitdata_indication(station, peer, hex("81"), 20));
    Message no_data = unitdata_indication(station, peer, hex("81"));
    // Takes the data block off, leaving a well-formed control part with nothing behind it.
    streams::freemsg(streams::unlinkb(no_data));
    receive(std::move(no_data));
    // Six octets are less than the fixed part of an indication, so its length and offset fields
    // cannot be read.
    receive(streams::message_of(streams::M_PROTO, hex("00 00 00 08 00 00")));
    receive(streams::message_of(streams::M_DATA, hex("81 1F")));
    EXPECT_TRUE(indications().empty());
    // DL_UDERROR_IND is warned, whatever its priority.
    dlpi::DlUderrorInd error{};
    receive(streams::message_of(streams::M_PCPROTO, octets_of(error)));
    EXPECT_TRUE(warned("DL_UDERROR_IND"));
    // A good frame after all the bad ones shows that the stream still works, and the count of one
    // that none of the others was delivered.
    receive(unitdata_indication(station, peer, hex("81")));
    EXPECT_EQ(indications().size(), 1u);
}

TEST_F(LanMethod, EachBufferOfARequestLeavesAsOneUnitDataRequestInChainOrder) {
    switch_on();
    lan_stream(2, none);
    send(2, peer, {hex("81 01"), hex("81 02 02"), hex("82 03")});
    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    // Five words of four octets, then the address: primitive 7, address length 7, address offset
    // 0x14, which is 20 and so the end of the five words, and two zero words. The MAC address and
    // FE fill the seven octets.
    const Octets control = hex("00 00 00 07  00 00 00 07  00 00 00 14  00 00 00 00  00 00 00 00") + peer + hex("FE");
    for (const auto& request : requests) EXPECT_EQ(shown(request.first), shown(control));
    EXPECT_EQ(shown(requests[0].second), "81 01");
    EXPECT_EQ(shown(requests[1].second), "81 02 02");
    EXPECT_EQ(shown(requests[2].second), "82 03");

    // No stream at the attachment, or a remote address too short for a MAC address: nothing leaves.
    send(1, peer, {hex("81 04")});
    send(2, hex("01 02 03"), {hex("81 05")});
    EXPECT_TRUE(sent().empty());

    // An SNPA with private octets after its MAC address goes to that MAC address.
    send(2, peer + hex("AA BB"), {hex("81 06")});
    requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(shown(requests[0].first), shown(control));
    EXPECT_EQ(shown(requests[0].second), "81 06");
}

TEST_F(LanMethod, AStreamThatDoesNotAcceptHoldsABoundedQueueThatDrainsInOrderWhenItAcceptsAgain) {
    switch_on();
    lan_stream(0, none);
    below.hold(unit(), true);
    // The first octet of each frame is its number, and 199 still fits in an octet, so order and
    // gaps show in the data.
    for (std::size_t i = 0; i < 200; ++i) send(0, peer, {Octets(100, static_cast<std::uint8_t>(i))});
    EXPECT_TRUE(sent().empty());
    below.hold(unit(), false);
    harness.run();
    auto requests = sent();
    // What the stream's queue took before it was full, and then the held frames up to the bound.
    ASSERT_GE(requests.size(), held_frame_limit);
    ASSERT_LT(requests.size(), 200u);
    // Frame i has to be number i, which proves not only the order but also that the frames given
    // up are the latest ones, not those already waiting.
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].second[0], i);
}

// The method in the multiplexer itself, linked by the daemon's ioctls.

kernel::Selector lan_root_selector;
// The SAP entries point to their selectors, so the selectors live at namespace scope and outlast
// install_lan_tree.
kernel::Selector lan_sap_selector;
kernel::SapEntry lan_root_entry;
kernel::SapEntry lan_sap_entry;

/// The timer's SAP, and a LAN root with three subnetworks over a LAN SAP without its network entity, as the
/// default tree has it while CLNP is not there.
void install_lan_tree() {
    test::install_timer_sap();
    lan_root_selector = kernel::make_selector(64, Octets(64, 0));
    // Starts from an empty entry, since the object may still hold the values of an earlier test.
    lan_root_entry = kernel::SapEntry{};
    lan_root_entry.user = kernel::GCB.upper_boundary;
    lan_root_entry.provider = kernel::GCB.first_entity;
    lan_root_entry.state = kernel::sap_state::root;
    lan_root_entry.selector = &lan_root_selector;
    lan_root_entry.index = lan_root;
    lan_root_entry.selector_flags = kernel::selector_flag::not_in_address;
    lan_root_entry.lower_access = kernel::access_method::lan;
    // Together with the 64 zero octets of the selector this gives one attachment for each
    // subnetwork, slots 0 to 2.
    lan_root_entry.subnetwork[0] = 3;
    kernel::install_sap(lan_root_entry);
    lan_sap_selector = kernel::make_selector(16, as_octets("LOOP"));
    // No user is set in this entry, which is why a frame that gets this far has no entity to go
    // to.
    lan_sap_entry = kernel::SapEntry{};
    lan_sap_entry.provider = kernel::GCB.first_entity;
    lan_sap_entry.parent = lan_root;
    lan_sap_entry.selector = &lan_sap_selector;
    lan_sap_entry.index = lan_sap;
    lan_sap_entry.service = kernel::service::lan_subnetwork;
    lan_sap_entry.lower_access = kernel::access_method::lan;
    kernel::install_sap(lan_sap_entry);
}

class LanPlumbing : public test::MultiplexerTest {
protected:
    LanPlumbing() {
        // Passes the function, not a finished tree, as the entries take their users and providers
        // from GCB when it runs.
        use_sap_tree(install_lan_tree);
        harness.add(below, streams::NodeAccess::privileged);
    }
    /// The streams close while the scripted driver is still there.
    ~LanPlumbing() override { harness.registry.close_all(); }

    // A member of the derived class is destroyed before the harness in the base, so the destructor
    // above has to close the streams itself.
    test::ScriptedDriver below{"lanllc"};
};

TEST_F(LanPlumbing, TheDaemonLinksALanStreamWhoseFramesReachTheLanSap) {
    UserStream operator_stream = start_engine();
    EXPECT_TRUE(operator_stream.open());
    EXPECT_EQ(logged("LAM(7)"), 0);
    UserStream daemon = link_timer();
    UserStream llc = harness.open(below.name(), StreamsHarness::privileged);
    // Slot 3 is past the three attachments.
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, lan_prelink(3, none)).error, 122);
    // The refusal leaves the daemon's stream usable: the same stream may ask again with a slot
    // that exists.
    ASSERT_EQ(daemon.ioctl(messages::ALLOC_MOD, lan_prelink(2, none)).error, 0);
    ASSERT_EQ(daemon.link(llc).error, 0);
    // The link holds the lower stream, so frames still come up after this close.
    llc.close();
    below.send_up(*below.units().back(), unitdata_indication(station, peer, hex("81 1F 01")));
    harness.run();
    // The engine takes it in, and finds no entity to give it to.
    const std::string_view ring{kernel::debug_ring.trace_texte.data()};
    EXPECT_NE(ring.find("osiyfer, relinter, 2"), std::string_view::npos);
}

class DefaultTree : public test::MultiplexerTest {
protected:
    // Uses the kernel's own default tree in place of the small one above.
    DefaultTree() { use_sap_tree(kernel::install_default_sap_tree); }
};

TEST_F(DefaultTree, WithTheLanAndX25MethodsTheDefaultTreeStarts) {
    UserStream operator_stream = register_operator();
    command(operator_stream, "Start");
    // Without a method number the text matches such a line for any access method, where the test
    // above looks for one number only.
    EXPECT_EQ(logged("LAM("), 0);
    EXPECT_EQ(logged("KESTA CRASH"), 0);
    EXPECT_TRUE(kernel::engine_started());
}

}  // namespace
}  // namespace kesta::stackmux
