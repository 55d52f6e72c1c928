// The LAN access method over a scripted DLPI stream, linked under a small multiplexer of the test's own that hands
// its lower queues to the method as the driver does.
#include "modules/stackmux/access/lan_lam.h"
#include "modules/stackmux/engine_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/kernel/contexts.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/environment.h"
#include "engine/service/network_unitdata.h"
#include "messages/dlpi.h"
#include "messages/prelink_block.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/run_loop.h"
#include "multiplexer_fixture.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"
#include "support/streams/scripted_driver.h"
#include "support/streams/streams_harness.h"

namespace kesta::stackmux {
namespace {

using kernel::test::Delivery;
using streams::Message;
using test::hex;
using test::shown;
using test::StreamsHarness;
using test::UserStream;

constexpr int lower = 0;
constexpr int clnp = 41;
constexpr int users = 80;
constexpr int lan_root = 180;
constexpr int lan_sap = 100;
constexpr std::uint8_t none = messages::no_attachment_slot;

const Octets station = hex("02 00 00 00 00 0A");
const Octets peer = hex("02 00 00 00 00 0B");

// The test's multiplexer: each stream linked under it is the lower stream of `linked_context`.
Lctx* linked_context = nullptr;
streams::Queue* linked_write = nullptr;

void mux_write_put(streams::Queue* queue, Message message) {
    if (message->type() != streams::M_IOCTL) return;
    auto block = *read_record<streams::IoctlBlock>(message->data());
    if (block.ioc_cmd == streams::I_LINK) {
        auto link = streams::read_link_block(streams::gathered_octets(message->b_cont));
        linked_write = link->l_qbot;
        linked_write->q_ptr = streams::RD(linked_write)->q_ptr = linked_context;
    }
    streams::freemsg(streams::unlinkb(message));
    message->set_type(streams::M_IOCACK);
    streams::qreply(queue, std::move(message));
}

void under_engine(auto work) {
    try {
        work();
    } catch (const kernel::EngineStop&) {
    }
}

void mux_lower_read_put(streams::Queue* queue, Message message) {
    streams::putq(queue, std::move(message));
}

void mux_lower_read_service(streams::Queue* queue) {
    under_engine([&] { dscLLC.lower_read_service(queue); });
}

void mux_lower_write_service(streams::Queue* queue) {
    under_engine([&] { dscLLC.lower_write_service(queue); });
}

int mux_open(streams::Queue* queue, streams::DeviceNumber* device, int, int, const streams::Credentials*) {
    *device = streams::makedevice(streams::getmajor(*device), 1);
    streams::qprocson(queue);
    return 0;
}

int mux_close(streams::Queue* queue, int, const streams::Credentials*) {
    streams::qprocsoff(queue);
    return 0;
}

int mux_attach(streams::DeviceInfo* device, int) {
    return streams::ddi_create_minor_node(device, "lanmux", 0, 0, "ddi_pseudo", streams::CLONE_DEV);
}

constexpr streams::ModuleInfo mux_info{998, "lanmux", 0, streams::INFPSZ, 4096, 1024};
constexpr streams::QueueInit mux_read{nullptr, nullptr, mux_open, mux_close, &mux_info};
constexpr streams::QueueInit mux_write{mux_write_put, nullptr, nullptr, nullptr, &mux_info};
constexpr streams::QueueInit mux_lower_read{mux_lower_read_put, mux_lower_read_service, nullptr, nullptr, &mux_info};
constexpr streams::QueueInit mux_lower_write{nullptr, mux_lower_write_service, nullptr, nullptr, &mux_info};
constexpr streams::StreamTab mux_table{&mux_read, &mux_write, &mux_lower_read, &mux_lower_write};
constexpr streams::ModuleLinkage mux_linkage{
    "lanmux", streams::ModuleKind::driver, &mux_table, nullptr, nullptr, mux_attach, nullptr, nullptr};

kernel::EntityConfiguration lower_boundary() {
    return {lower, 0, "lower", 8, 8, kernel::context_kind<Lctx>(), -1, {}, false, false};
}

Octets lan_prelink(std::uint8_t fla, std::uint8_t nla, std::uint32_t lsap = 0xFE) {
    messages::LanPrelink block;
    block.lsap = lsap;
    block.fla = fla;
    block.nla = nla;
    std::copy(station.begin(), station.end(), block.mac_address);
    return to_octets(octets_of(block));
}

/// A DL_UNITDATA_IND from `source` to `destination` carrying `data`.
Message unitdata_indication(OctetSpan destination, OctetSpan source, OctetSpan data, std::size_t address_length = 7) {
    dlpi::DlUnitdataInd indication;
    indication.dl_dest_addr_length = static_cast<std::uint32_t>(address_length);
    indication.dl_dest_addr_offset = sizeof indication;
    indication.dl_src_addr_length = static_cast<std::uint32_t>(address_length);
    indication.dl_src_addr_offset = static_cast<std::uint32_t>(sizeof indication + address_length);
    Octets control = to_octets(octets_of(indication)) + destination + hex("FE");
    control.resize(sizeof indication + address_length, 0);
    control = control + source + hex("FE");
    control.resize(sizeof indication + 2 * address_length, 0);
    Message message = streams::message_of(streams::M_PROTO, control);
    streams::linkb(message, streams::message_of(streams::M_DATA, data));
    return message;
}

class LanMethod : public kernel::test::EngineTest {
protected:
    /// A LAN root whose dummy suffix gives `subnetworks` subnetworks their attachments, and the LAN SAP below it.
    explicit LanMethod(Octets suffix = Octets(64, 0), std::uint8_t subnetworks = 3) {
        add_layer(lower_boundary(), {.event = kernel::procib});
        add_entity({clnp});
        add_entity({users, 8, 8, true}).entity.event = kernel::procih;
        auto& root = add_sap({lan_root, users, lower, -1, kernel::service::none, suffix,
                              kernel::selector_flag::not_in_address, 0, kernel::sap_state::root});
        root.lower_access = kernel::access_method::lan;
        root.subnetwork[0] = subnetworks;
        add_sap({lan_sap, clnp, lower, lan_root, kernel::service::lan_subnetwork, as_octets_copy("LOOP")})
            .lower_access = kernel::access_method::lan;
        start();
        install_lan_if_configured();
        OsiInitAndCheck();
        harness.add(below);
        harness.add(mux_linkage);
        harness.add_node("lanmux", "lanmux", 0, true, streams::NodeAccess::privileged);
    }
    ~LanMethod() override {
        harness.registry.close_all();
        linked_context = nullptr;
        install_access_method(kernel::access_method::lan, nullptr);
    }

    static Octets as_octets_copy(std::string_view text) { return to_octets(as_octets(text)); }

    /// Switches the LAN SAP on, as the engine start does.
    void switch_on() {
        kernel::GSAP = lan_sap;
        kernel::GAM = kernel::access_method::lan;
        dscLLC.engine.on();
    }

    /// A new lower context, allocated by ALLOC_MOD with the block: the method's answer.
    int allocate(Octets prelink, Lctx** made = nullptr) {
        act_as(lower);
        EXPECT_EQ(kernel::ositxcb(), 0);
        auto* context = static_cast<Lctx*>(kernel::osigxcb());
        context->lam = kernel::access_method::lan;
        Message none_needed;
        const int answer = dscLLC.allocate(nullptr, none_needed, *context, prelink);
        if (made) *made = context;
        return answer;
    }

    /// A LAN stream with those attachments, its scripted DLPI stream linked below.
    Lctx& lan_stream(std::uint8_t fla, std::uint8_t nla) {
        Lctx* context = nullptr;
        EXPECT_EQ(allocate(lan_prelink(fla, nla), &context), method_result::done);
        linked_context = context;
        UserStream mux = harness.open("lanmux", StreamsHarness::privileged);
        UserStream dlpi = harness.open(below.name(), StreamsHarness::privileged);
        EXPECT_EQ(mux.link(dlpi).error, 0);
        dlpi.close(true);
        muxes.push_back(std::move(mux));
        context->lower_write_queue = linked_write;
        context->state = lower_state::linked;
        return *context;
    }

    /// The scripted stream under the last LAN stream linked.
    test::ScriptedUnit& unit() { return *below.units().back(); }

    void receive(Message message) {
        below.send_up(unit(), std::move(message));
        harness.run();
    }

    /// CLNP sends an N-UNITDATA request on the LAN SAP's attachment with one buffer for each PDU.
    void send(std::uint8_t attachment, OctetSpan remote, std::vector<Octets> pdus) {
        act_as(clnp);
        kernel::bcb* first = nullptr;
        kernel::bcb** link = &first;
        for (auto& pdu : pdus) {
            *link = chain_of(pdu).release();
            link = &(*link)->next;
        }
        Octets address = Octets{static_cast<std::uint8_t>(remote.size())} + remote;
        service::xnudta(static_cast<std::uint32_t>(attachment) << 8 | lan_sap, address.data(),
                        kernel::BufferChain{first}, 0, service::clns_primitive::unitdata_request, nullptr);
        under_engine([] { ActivateKesta(); });
        harness.run();
    }

    /// The DL_UNITDATA_REQ that reached the scripted stream: each one's control part and data.
    std::vector<std::pair<Octets, Octets>> sent() {
        std::vector<std::pair<Octets, Octets>> requests;
        while (auto message = below.take(unit())) {
            Octets control = to_octets((*message)->data());
            Octets data = (*message)->b_cont ? streams::gathered_octets((*message)->b_cont) : Octets{};
            requests.emplace_back(control, data);
        }
        return requests;
    }

    std::vector<Delivery> indications() const {
        std::vector<Delivery> found;
        std::ranges::copy_if(deliveries, std::back_inserter(found),
                             [](const Delivery& delivery) { return delivery.entity == clnp; });
        return found;
    }

    bool warned(std::string_view text) const {
        return std::ranges::any_of(console, [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    test::ScriptedDriver below{"lanllc"};
    StreamsHarness harness;
    std::vector<UserStream> muxes;
};

service::NetworkUnitdata unitdata_of(const Delivery& delivery) {
    return read_padded_record<service::NetworkUnitdata>(delivery.parameters);
}

TEST_F(LanMethod, ItServesATableWithLanSapsAndPlacesStreamsInTheAttachmentSlots) {
    EXPECT_EQ(access_method_desc(kernel::access_method::lan), &dscLLC);
    EXPECT_EQ(dscLLC.name, "LAM_LLC");
    // No table before the SAP is switched on.
    EXPECT_EQ(allocate(lan_prelink(0, none)), method_result::refused);
    switch_on();
    EXPECT_EQ(allocate(lan_prelink(none, none)), method_result::refused);
    EXPECT_EQ(allocate(lan_prelink(3, none)), method_result::refused);
    EXPECT_FALSE(warned("NullIP"));
    EXPECT_EQ(allocate(lan_prelink(0, 3)), method_result::refused);
    EXPECT_TRUE(warned("[Ethalloc] :  NullIP LA is invalid"));
    Lctx* context = nullptr;
    EXPECT_EQ(allocate(lan_prelink(2, 0), &context), method_result::done);
    EXPECT_EQ(context->sap(), lan_sap);
    EXPECT_EQ(context->lower_sap_number, lan_root);
    Message none_needed;
    EXPECT_EQ(dscLLC.unlink(nullptr, none_needed, *context), method_result::done);
}

TEST_F(LanMethod, ASecondLanSapStopsTheEngine) {
    switch_on();
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("[Ethon] : number of SN-sap greater than MAX_LLI_SNSAP"));
    // A new start counts afresh.
    install_lan_if_configured();
    EXPECT_NO_THROW(switch_on());
}

class LanSuffix : public LanMethod {
protected:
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
    ShortSuffix() : LanMethod(hex("FF"), 3) {}
};

TEST_F(ShortSuffix, ASuffixTooShortForItsSubnetworksStopsTheEngine) {
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("dsapp->sapsuf[0] = 0x1 nSn = 0x3"));
}

class TooManyAttachments : public LanMethod {
protected:
    TooManyAttachments() : LanMethod(Octets(17, 0xFF), 33) {}
};

TEST_F(TooManyAttachments, MoreThan128AttachmentsStopTheEngine) {
    EXPECT_THROW(switch_on(), kernel::EngineStop);
    EXPECT_TRUE(warned("[Ethon] : number of LA greater than MAX_LLI_LA"));
}

TEST_F(LanMethod, FramesGoToTheAttachmentTheirProtocolNames) {
    switch_on();
    lan_stream(2, 1);
    receive(unitdata_indication(station, peer, hex("81 1F 01")));
    receive(unitdata_indication(station, peer, hex("00 01")));
    receive(unitdata_indication(station, peer, hex("82 15 01")));
    auto delivered = indications();
    ASSERT_EQ(delivered.size(), 4u);
    const std::uint32_t expected_saps[]{0x0200 | lan_sap, 0x0100 | lan_sap, 0x0100 | lan_sap, 0x0200 | lan_sap};
    const char* expected_data[]{"81 1F 01", "00 01", "82 15 01", "82 15 01"};
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const auto parameters = unitdata_of(delivered[i]);
        EXPECT_EQ(delivered[i].code, service::clns_primitive::unitdata_indication);
        EXPECT_EQ(delivered[i].sap_index, lan_sap);
        EXPECT_EQ(parameters.local_sap.value(), expected_saps[i]) << i;
        EXPECT_EQ(shown(parameters.remote.with_length()), shown(hex("06") + peer));
        EXPECT_EQ(parameters.local.length, 0);
        EXPECT_EQ(shown(delivered[i].chain1), expected_data[i]);
    }
}

TEST_F(LanMethod, AStreamWithoutTheAttachmentDropsTheFrame) {
    switch_on();
    lan_stream(none, 0);
    receive(unitdata_indication(station, peer, hex("81 1F 01")));
    EXPECT_TRUE(indications().empty());
    // ES-IS reaches the one attachment there is.
    receive(unitdata_indication(station, peer, hex("82 15")));
    ASSERT_EQ(indications().size(), 1u);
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
    receive(unitdata_indication(station, peer, hex("81"), 6));
    receive(unitdata_indication(station, peer, hex("81"), 20));
    Message no_data = unitdata_indication(station, peer, hex("81"));
    streams::freemsg(streams::unlinkb(no_data));
    receive(std::move(no_data));
    receive(streams::message_of(streams::M_PROTO, hex("00 00 00 08 00 00")));
    receive(streams::message_of(streams::M_DATA, hex("81 1F")));
    EXPECT_TRUE(indications().empty());
    // DL_UDERROR_IND is warned, whatever its priority.
    dlpi::DlUderrorInd error{};
    receive(streams::message_of(streams::M_PCPROTO, octets_of(error)));
    EXPECT_TRUE(warned("DL_UDERROR_IND"));
    receive(unitdata_indication(station, peer, hex("81")));
    EXPECT_EQ(indications().size(), 1u);
}

TEST_F(LanMethod, EachBufferOfARequestLeavesAsOneUnitDataRequestInChainOrder) {
    switch_on();
    lan_stream(2, none);
    send(2, peer, {hex("81 01"), hex("81 02 02"), hex("82 03")});
    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    const Octets control = hex("00 00 00 07  00 00 00 07  00 00 00 14  00 00 00 00  00 00 00 00") + peer + hex("FE");
    for (const auto& request : requests) EXPECT_EQ(shown(request.first), shown(control));
    EXPECT_EQ(shown(requests[0].second), "81 01");
    EXPECT_EQ(shown(requests[1].second), "81 02 02");
    EXPECT_EQ(shown(requests[2].second), "82 03");

    // No stream at the attachment, or a remote address that is no MAC address: nothing leaves.
    send(1, peer, {hex("81 04")});
    send(2, hex("01 02 03"), {hex("81 05")});
    EXPECT_TRUE(sent().empty());
}

TEST_F(LanMethod, AStreamThatDoesNotAcceptHoldsABoundedQueueThatDrainsInOrderWhenItAcceptsAgain) {
    switch_on();
    lan_stream(0, none);
    below.hold(unit(), true);
    for (std::size_t i = 0; i < 200; ++i) send(0, peer, {Octets(100, static_cast<std::uint8_t>(i))});
    EXPECT_TRUE(sent().empty());
    below.hold(unit(), false);
    harness.run();
    auto requests = sent();
    // What the stream's queue took before it was full, and then the held frames up to the bound.
    ASSERT_GE(requests.size(), held_frame_limit);
    ASSERT_LT(requests.size(), 200u);
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].second[0], i);
}

// The method in the multiplexer itself, linked by the daemon's ioctls.

kernel::Selector lan_root_selector;
kernel::Selector lan_sap_selector;
kernel::SapEntry lan_root_entry;
kernel::SapEntry lan_sap_entry;

/// The timer's SAP, and a LAN root with three subnetworks over a LAN SAP without its network entity, as the
/// default tree has it while CLNP is not there.
void install_lan_tree() {
    test::install_timer_sap();
    lan_root_selector = kernel::make_selector(64, Octets(64, 0));
    lan_root_entry = kernel::SapEntry{};
    lan_root_entry.user = kernel::GCB.upper_boundary;
    lan_root_entry.provider = kernel::GCB.first_entity;
    lan_root_entry.state = kernel::sap_state::root;
    lan_root_entry.selector = &lan_root_selector;
    lan_root_entry.index = lan_root;
    lan_root_entry.selector_flags = kernel::selector_flag::not_in_address;
    lan_root_entry.lower_access = kernel::access_method::lan;
    lan_root_entry.subnetwork[0] = 3;
    kernel::install_sap(lan_root_entry);
    lan_sap_selector = kernel::make_selector(16, as_octets("LOOP"));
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
        use_sap_tree(install_lan_tree);
        harness.add(below, streams::NodeAccess::privileged);
    }
    /// The streams close while the scripted driver is still there.
    ~LanPlumbing() override { harness.registry.close_all(); }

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
    ASSERT_EQ(daemon.ioctl(messages::ALLOC_MOD, lan_prelink(2, none)).error, 0);
    ASSERT_EQ(daemon.link(llc).error, 0);
    llc.close();
    below.send_up(*below.units().back(), unitdata_indication(station, peer, hex("81 1F 01")));
    harness.run();
    // The engine takes it in, and finds no entity to give it to.
    const std::string_view ring{kernel::debug_ring.trace_texte.data()};
    EXPECT_NE(ring.find("osiyfer, relinter, 2"), std::string_view::npos);
}

class DefaultTree : public test::MultiplexerTest {
protected:
    DefaultTree() { use_sap_tree(kernel::install_default_sap_tree); }
};

TEST_F(DefaultTree, WithTheLanAndX25MethodsTheDefaultTreeStarts) {
    UserStream operator_stream = register_operator();
    command(operator_stream, "Start");
    EXPECT_EQ(logged("LAM("), 0);
    EXPECT_EQ(logged("KESTA CRASH"), 0);
    EXPECT_TRUE(kernel::engine_started());
}

}  // namespace
}  // namespace kesta::stackmux
