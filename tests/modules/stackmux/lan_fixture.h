// The LAN access method in an engine of scripted entities, over scripted DLPI streams linked under a small
// multiplexer of the fixture's own that hands its lower queues to the method as the driver does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/kernel/contexts.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/service/network_unitdata.h"
#include "messages/dlpi.h"
#include "messages/prelink_block.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/access/lan_lam.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/run_loop.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"
#include "support/streams/scripted_driver.h"
#include "support/streams/streams_harness.h"

namespace kesta::stackmux::lan_fixture {

using kernel::test::Delivery;
using streams::Message;
using test::hex;
using test::shown;
using test::StreamsHarness;
using test::UserStream;

// Sets up an engine with one LAN SAP under a LAN root and runs the access method `dscLLC` between
// it and a scripted DLPI stream. Upwards, a frame is queued on the lower read queue, the service
// procedure hands that queue to the method, and what reaches CLNP is found among the recorded
// deliveries. Downwards, `send` gives the engine a chain of buffers, and `sent` collects what
// arrived at the scripted stream. A test calls `switch_on` before `lan_stream`, and
// `linked_context` has to be set before a link is made, since the link stores it in the queues.
inline constexpr int lower = 0;
inline constexpr int clnp = 41;
inline constexpr int users = 80;
inline constexpr int lan_root = 180;
inline constexpr int lan_sap = 100;
inline constexpr std::uint8_t none = messages::no_attachment_slot;

inline const Octets station = hex("02 00 00 00 00 0A");
inline const Octets peer = hex("02 00 00 00 00 0B");

// The fixture's multiplexer: each stream linked under it is the lower stream of `linked_context`.
inline Lctx* linked_context = nullptr;
// The lower write queue of the latest link, left here for `lan_stream` to put into the context.
inline streams::Queue* linked_write = nullptr;

inline void mux_write_put(streams::Queue* queue, Message message) {
    if (message->type() != streams::M_IOCTL) return;
    auto block = *read_record<streams::IoctlBlock>(message->data());
    if (block.ioc_cmd == streams::I_LINK) {
        // Read before the data block is unlinked and freed below.
        auto link = streams::read_link_block(streams::gathered_octets(message->b_cont));
        linked_write = link->l_qbot;
        // The lower service procedures are given nothing but a queue, so both queues of the pair
        // carry the context.
        linked_write->q_ptr = streams::RD(linked_write)->q_ptr = linked_context;
    }
    streams::freemsg(streams::unlinkb(message));
    message->set_type(streams::M_IOCACK);
    streams::qreply(queue, std::move(message));
}

// An engine stop ends the work here instead of unwinding through the streams scheduler. Tests then
// recognise it by its console text; `switch_on` is not wrapped, so there the exception itself can
// be expected.
inline void under_engine(auto work) {
    try {
        work();
    } catch (const kernel::EngineStop&) {
    }
}

// Only queues the message: the method first sees it when the service procedure runs, which lets a
// test change conditions between arrival and processing.
inline void mux_lower_read_put(streams::Queue* queue, Message message) {
    streams::putq(queue, std::move(message));
}

inline void mux_lower_read_service(streams::Queue* queue) {
    under_engine([&] { dscLLC.lower_read_service(queue); });
}

inline void mux_lower_write_service(streams::Queue* queue) {
    under_engine([&] { dscLLC.lower_write_service(queue); });
}

/// Each open of the multiplexer is a stream of its own.
inline int mux_open(streams::Queue* queue, streams::DeviceNumber* device, int, int, const streams::Credentials*) {
    // Counts on through all tests of the process. The first open gets minor 1, so minor 0 stays
    // with the clone node.
    static std::uint32_t last_minor = 0;
    *device = streams::makedevice(streams::getmajor(*device), ++last_minor);
    // Until this call, STREAMS runs neither put nor service procedures for the queue pair.
    streams::qprocson(queue);
    return 0;
}

inline int mux_close(streams::Queue* queue, int, const streams::Credentials*) {
    streams::qprocsoff(queue);
    return 0;
}

inline int mux_attach(streams::DeviceInfo* device, int) {
    return streams::ddi_create_minor_node(device, "lanmux", 0, 0, "ddi_pseudo", streams::CLONE_DEV);
}

// The last two numbers are the high and low water marks: a queue counts as full at 4096 octets and
// lets senders go on once it has drained below 1024.
inline constexpr streams::ModuleInfo mux_info{998, "lanmux", 0, streams::INFPSZ, 4096, 1024};
inline constexpr streams::QueueInit mux_read{nullptr, nullptr, mux_open, mux_close, &mux_info};
inline constexpr streams::QueueInit mux_write{mux_write_put, nullptr, nullptr, nullptr, &mux_info};
inline constexpr streams::QueueInit mux_lower_read{mux_lower_read_put, mux_lower_read_service, nullptr, nullptr,
                                                   &mux_info};
// Without a put procedure: this side is entered through its service procedure, which STREAMS
// schedules when a full stream below has room again.
inline constexpr streams::QueueInit mux_lower_write{nullptr, mux_lower_write_service, nullptr, nullptr, &mux_info};
inline constexpr streams::StreamTab mux_table{&mux_read, &mux_write, &mux_lower_read, &mux_lower_write};
inline constexpr streams::ModuleLinkage mux_linkage{
    "lanmux", streams::ModuleKind::driver, &mux_table, nullptr, nullptr, mux_attach, nullptr, nullptr};

// The context kind given here is what allows `allocate` to cast the result of osigxcb to Lctx.
inline kernel::EntityConfiguration lower_boundary() {
    return {lower, 0, "lower", 8, 8, kernel::context_kind<Lctx>(), -1, {}, false, false};
}

inline Octets lan_prelink(std::uint8_t fla, std::uint8_t nla, std::uint32_t lsap = 0xFE) {
    messages::LanPrelink block;
    block.lsap = lsap;
    block.fla = fla;
    block.nla = nla;
    std::copy(station.begin(), station.end(), block.mac_address);
    return to_octets(octets_of(block));
}

/// A DL_UNITDATA_IND from `source` to `destination` carrying `data`.
inline Message unitdata_indication(OctetSpan destination, OctetSpan source, OctetSpan data,
                                   std::size_t address_length = 7) {
    dlpi::DlUnitdataInd indication;
    indication.dl_dest_addr_length = static_cast<std::uint32_t>(address_length);
    indication.dl_dest_addr_offset = sizeof indication;
    indication.dl_src_addr_length = static_cast<std::uint32_t>(address_length);
    // The source follows the padded destination: with the usual length of 7 it starts 7 octets
    // after the fixed part.
    indication.dl_src_addr_offset = static_cast<std::uint32_t>(sizeof indication + address_length);
    Octets control = to_octets(octets_of(indication)) + destination + hex("FE");
    // Cuts or pads MAC address plus FE to the stated length, so the offsets stay true for odd
    // lengths: 6 loses the FE, 20 gains 13 zero octets.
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
        // Each subnetwork takes one nibble of the suffix, and a nibble n gives n + 1 attachments.
        // The default, three zero nibbles, makes slots 0, 1 and 2.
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
        // As the multiplexer does when it is released, while the scheduler of the streams is still there.
        kernel::KmxCancelRetry();
        harness.registry.close_all();
        // A global: left set, it would point the next test's link at a context of this engine.
        linked_context = nullptr;
        install_access_method(kernel::access_method::lan, nullptr);
    }

    static Octets as_octets_copy(std::string_view text) { return to_octets(as_octets(text)); }

    /// Switches the LAN SAP on, as the engine start does.
    void switch_on() {
        // The method's start routine takes no arguments; the SAP and the access method reach it
        // through these globals.
        kernel::GSAP = lan_sap;
        kernel::GAM = kernel::access_method::lan;
        dscLLC.engine.on();
    }

    /// A new lower context, allocated by ALLOC_MOD with the block: the method's answer.
    int allocate(Octets prelink, Lctx** made = nullptr) {
        // The context must come from the lower boundary, whose contexts are of type Lctx.
        act_as(lower);
        EXPECT_EQ(kernel::ositxcb(), 0);
        auto* context = static_cast<Lctx*>(kernel::osigxcb());
        context->lam = kernel::access_method::lan;
        Message none_needed;
        const int answer = dscLLC.allocate(nullptr, none_needed, *context, prelink);
        // Handed out whatever the answer was, so the caller checks the answer first.
        if (made) *made = context;
        return answer;
    }

    /// A LAN stream with those attachments, its scripted DLPI stream linked below.
    Lctx& lan_stream(std::uint8_t fla, std::uint8_t nla) {
        Lctx* context = nullptr;
        EXPECT_EQ(allocate(lan_prelink(fla, nla), &context), method_result::done);
        // Must precede the link, during which mux_write_put copies it into the queues.
        linked_context = context;
        UserStream mux = harness.open("lanmux", StreamsHarness::privileged);
        UserStream dlpi = harness.open(below.name(), StreamsHarness::privileged);
        EXPECT_EQ(mux.link(dlpi).error, 0);
        // The link keeps the lower stream in being, so its own descriptor can go.
        dlpi.close(true);
        muxes.push_back(mux);
        // This multiplexer does not touch the context itself, so the fixture records the queue and
        // the linked state.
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
        // Points at the place where the next buffer goes, which keeps the chain in the order of
        // `pdus`; an empty list leaves a null chain.
        kernel::bcb** link = &first;
        for (auto& pdu : pdus) {
            *link = chain_of(pdu).release();
            link = &(*link)->next;
        }
        // One length octet goes first, so `remote` may have at most 255 octets.
        Octets address = Octets{static_cast<std::uint8_t>(remote.size())} + remote;
        // The attachment sits above the low octet of the SAP number: attachment 2 on SAP 100 gives
        // 0x0264.
        service::xnudta(static_cast<std::uint32_t>(attachment) << 8 | lan_sap, address.data(),
                        kernel::BufferChain{first}, 0, service::clns_primitive::unitdata_request, nullptr);
        // The engine first works off the request, then the scheduler carries the frames down to
        // the scripted stream.
        under_engine([] { ActivateKesta(); });
        harness.run();
    }

    /// The DL_UNITDATA_REQ that reached the scripted stream: each one's control part and data.
    std::vector<std::pair<Octets, Octets>> sent() {
        std::vector<std::pair<Octets, Octets>> requests;
        // Taking removes the messages, so a later call returns only what was sent since.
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
        // Looks through all console lines kept so far, so a check that a text is absent has to
        // come before the step that prints it.
        return std::ranges::any_of(console, [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    // Declared before the harness so that it is destroyed after it.
    test::ScriptedDriver below{"lanllc"};
    StreamsHarness harness;
    std::vector<UserStream> muxes;
};

inline service::NetworkUnitdata unitdata_of(const Delivery& delivery) {
    return read_padded_record<service::NetworkUnitdata>(delivery.parameters);
}
}  // namespace kesta::stackmux::lan_fixture
