#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first of all: <sys/socket.h>, which the fixture's header includes, makes macros of two names of TPI.)

#include "stack_in_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>

#include "engine/kernel/buffer.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/segment_allocator.h"
#include "messages/prelink_block.h"
#include "modules/flowgate/gate.h"
#include "modules/stackmux/clns_tables.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/stackmux_module.h"
#include "modules/stackmux/tpi/provider.h"
#include "modules/stackmux/user_interfaces.h"
#include "modules/ticker/ticker.h"
#include "platform/drivers/tcp/tcp_driver.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/kernel_memory.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace tpi;

/// The NSAPs of the node on the LAN loop and on the X.25 line, as the shipped node configurations name them.
constexpr std::string_view lan_nsap = "49000102000000000101";
constexpr std::string_view x25_nsap = "49000103000000000101";
/// The DTE address of the X.25 line's attachment, packed with its digit count first.
constexpr std::string_view x25_dte = "411110";
/// The streams of the RFC 1006 pool that carry connections, besides the listener.
constexpr int tcp_pool = 4;
constexpr int tcp_listen_count = 8;
/// The port the listener binds, which the driver maps to the one that stands for it.
constexpr std::uint16_t iso_tsap_port = 102;

/// The default tree with the X.25 line served by the loopback method, which joins every call the line makes to an
/// incoming call on the same line. The X.25 root stays the X.25 method's, which has no stream to serve.
void default_tree_with_x25_loop() {
    kernel::install_default_sap_tree();
    constexpr int x25_line = 0;
    kernel::sap_at(x25_line)->lower_access = kernel::access_method::loopback;
}

/// The operator commands before and after the start that each network needs.
struct Commands {
    std::vector<std::string> before_start;
    std::vector<std::string> after_start;
};

Commands commands_of(Network network) {
    switch (network) {
    case Network::rfc1006: return {};
    case Network::lan_loop:
        // CLNP delivers the node's own NSAP on the loopback subnetwork of the LAN SAP.
        return {{fmt::format("def suf 130 H{}", lan_nsap), "e2i set 41 100 0 1 2048 30 30 30 0002", "e2i laup 41 100 0",
                 fmt::format("e2i add xgr 41 100 0 H# H{} 4 0 1 0 130 5 4 H# H#", lan_nsap)},
                {}};
    case Network::x25_loop:
        return {{fmt::format("def suf 30 H{}", x25_nsap)},
                {fmt::format("e2i laup 30 0 0 H{}", x25_dte),
                 fmt::format("e2i add xgr 30 0 1 HFFFFFFFFFFFFFFFFFFFF H{} 0 0 1 0 0 0 0 H{}", x25_nsap, x25_dte)}};
    }
    return {};
}

std::int32_t primitive_type(const streams::ReceivedMessage& message) {
    if (!message.control || message.control->size() < 4) return -1;
    return read_record<sbe32>(*message.control).value_or(sbe32{-1}).value();
}

}  // namespace

std::string_view name_of(Network network) {
    switch (network) {
    case Network::rfc1006: return "RFC 1006";
    case Network::lan_loop: return "class 4 over CLNP on the LAN loop";
    case Network::x25_loop: return "CONS over the X.25 loop";
    }
    return "";
}

std::string shown(const EngineHoldings& h) {
    return fmt::format("frames {} buffers {} interactions {}+{} engine blocks {} listed buffers {} segments {} "
                       "channels {} contexts {} dynamic SAPs {} kernel octets {}",
                       h.frames_in_pool, h.buffers_in_pool, h.long_interactions, h.short_interactions, h.engine_blocks,
                       h.buffers_listed, h.used_segments, h.channels_in_use, h.contexts_in_use, h.dynamic_saps,
                       h.kernel_octets);
}

AllocationCounts allocations_asked_now() {
    using streams::Allocator;
    return {streams::allocations_asked(Allocator::message_blocks), streams::allocations_asked(Allocator::kernel_memory),
            streams::allocations_asked(Allocator::sub_allocation)};
}

PresentationAddress::PresentationAddress(std::string_view selector_text, const Octets& nsap_octets)
    : selector(to_octets(as_octets(selector_text))), nsap(nsap_octets) {
    for (std::size_t part = 0; part < 3; ++part) parts[part] = {static_cast<long>(selector.size()), selector.data()};
    parts[3] = {static_cast<long>(nsap.size()), nsap.data()};
    value = {&parts[0], &parts[1], &parts[2], 1, &parts[3]};
}

StackInHarness::StackInHarness(Network network) : network_(network) {
    stackmux::use_sap_tree(network == Network::x25_loop ? default_tree_with_x25_loop : nullptr);
    // The user interfaces, as the module's shared object installs them when it is loaded.
    stackmux::opi::install_programming_interface();
    stackmux::tpi::install_transport_provider_interface();
    stackmux::install_clns_table_queries();
    harness.add(stackmux::stackmux_linkage);
    harness.add(ticker::ticker_linkage);
    harness.add(flowgate::linkage());
    harness.add_node("stackmux", "stackmux", 0, true);
    harness.add_node("stackmux0", "stackmux", 0, false, streams::NodeAccess::privileged);
    harness.add_node("stackmux1", "stackmux", 1, false, streams::NodeAccess::privileged);
    harness.add_node("ticker", "ticker", 0, true, streams::NodeAccess::privileged);
    if (network == Network::rfc1006) {
        tcp::use_reactor(&reactor);
        tcp::use_place({htonl(INADDR_LOOPBACK), free_port()});
        harness.add(tcp::tcp_driver());
        harness.add_node("tcp", "tcp", 0, true);
    }
    streams::set_log_sink([this](const streams::LogEntry& entry) { log_.push_back(entry.text); });
    library.emplace(harness, [this] { return reactor.pump(0); });
    library_calls_ = serve_library_calls(*library);
    build();
}

StackInHarness::~StackInHarness() {
    library_calls_.reset();
    library.reset();
    kept_.clear();
    harness.registry.close_all();
    // The flow-control module needs the multiplexer, which goes only after it.
    for (const char* module : {"fcgate", "stackmux", "ticker", "tcp"}) {
        const int error = harness.registry.unload(module, StreamsHarness::privileged);
        EXPECT_TRUE(error == 0 || error == EINVAL) << module << " stayed loaded: " << error;
    }
    tcp::use_reactor(nullptr);
    streams::set_log_sink(nullptr);
    stackmux::install_user_interface(stackmux::DeviceFamily::opi, nullptr);
    stackmux::install_user_interface(stackmux::DeviceFamily::tpi, nullptr);
    stackmux::install_control_handler(nullptr);
    stackmux::use_sap_tree(nullptr);
}

void StackInHarness::build() {
    const Commands commands = commands_of(network_);
    register_operator();
    for (const auto& text : commands.before_start) command(text);
    command("Start");
    if (!kernel::engine_started()) {
        failure_ = "the engine did not start:";
        for (const auto& line : log_) failure_ += " " + line;
        return;
    }
    link_timer();
    if (network_ == Network::rfc1006) link_tcp();
    for (const auto& text : commands.after_start) command(text);
    library->settle();
}

UserStream& StackInHarness::register_operator() {
    UserStream& operator_stream = kept_.emplace_back(harness.open("stackmux0", StreamsHarness::privileged));
    operator_stream.put(hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"), std::nullopt);
    while (operator_stream.get().error == 0) {
    }
    return operator_stream;
}

bool StackInHarness::command(std::string_view text) {
    Octets data = to_octets(as_octets(text));
    data.push_back(0);
    UserStream& operator_stream = kept_.front();
    const int error = operator_stream.put(hex("88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00"), data);
    while (operator_stream.get().error == 0) {
    }
    return error == 0;
}

void StackInHarness::link_timer() {
    UserStream& daemon = kept_.emplace_back(harness.open("stackmux1", StreamsHarness::privileged));
    UserStream timer = harness.open("ticker", StreamsHarness::privileged);
    daemon.ioctl(messages::ALLOC_MOD, to_octets(octets_of(messages::TimerPrelink{.quantum = be32{1}})));
    if (daemon.link(timer).error != 0) failure_ = "the timer would not link";
    timer.close();
}

/// The listener and a pool of connection streams, as the daemon links them for RFC 1006.
void StackInHarness::link_tcp() {
    UserStream& daemon = kept_[1];
    const auto next = [&](UserStream& stream) {
        streams::ReceivedMessage message;
        library->drive_until([&] { return (message = stream.get(4096, 4096)).error != EAGAIN; });
        return message;
    };
    for (int k = 0; k <= tcp_pool; ++k) {
        const bool listener = k == 0;
        UserStream stream = harness.open("tcp");
        stream.put(primitive(TPrimitiveOnly{T_INFO_REQ}), std::nullopt, true);
        const auto info = next(stream);
        const auto ack = info.control ? read_record<TInfoAck>(*info.control) : std::nullopt;
        if (!ack) {
            failure_ = "TCP gave no T_INFO_ACK";
            return;
        }
        if (listener) {
            TBindReq bind{T_BIND_REQ, sizeof(InetAddress), sizeof(TBindReq), tcp_listen_count};
            InetAddress wanted;
            wanted.port = iso_tsap_port;
            stream.put(primitive(bind, wanted), std::nullopt);
            if (primitive_type(next(stream)) != T_BIND_ACK) {
                failure_ = "TCP would not bind the listener";
                return;
            }
        }
        messages::Rfc1006Prelink prelink;
        prelink.tidu_size = static_cast<std::uint32_t>(ack->TIDU_size.value());
        prelink.listen_count = listener ? tcp_listen_count : 0;
        if (daemon.ioctl(messages::ALLOC_MOD, to_octets(octets_of(prelink))).error != 0 ||
            daemon.link(stream).error != 0) {
            failure_ = "a TCP stream would not link";
            return;
        }
        stream.close();
    }
}

bool StackInHarness::engine_running() const {
    return kernel::engine_started();
}

std::vector<std::string> StackInHarness::stops() const {
    std::vector<std::string> stops;
    std::ranges::copy_if(log_, std::back_inserter(stops),
                         [](const std::string& text) { return text.find("stop") != std::string::npos; });
    return stops;
}

EngineHoldings StackInHarness::holdings() const {
    EngineHoldings holdings;
    if (const kernel::BufferPoolControl* pools = kernel::GCB.buffer_pools) {
        holdings.frames_in_pool = pools->frame_count;
        // A pool of spare buffer blocks keeps the blocks given back during a shortage, beyond its size, and uses
        // them up first: what it holds past its size is a surplus, not a loss.
        holdings.buffers_in_pool = std::min(pools->buffer_count, pools->buffer_pool_size);
        holdings.engine_blocks = kernel::engine_block_count() - static_cast<std::size_t>(pools->buffer_count);
    }
    holdings.long_interactions = kernel::GCB.long_pool.count;
    holdings.short_interactions = kernel::GCB.short_pool.count;
    for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++holdings.buffers_listed;
    holdings.used_segments = kernel::segment_census().used_segments;
    for (const kernel::lecb* entity = kernel::GCB.first_entity; entity; entity = entity->next) {
        // A channel block that a test of a SAP reserved waits in its provider's first slot for the next channel, and
        // a context block that a test reserved in the entity's: one of each an entity at most, however many
        // associations come and go.
        for (const kernel::Slot* table : {entity->channel_table, entity->context_table})
            if (table != nullptr && table[0].pointer != nullptr) --holdings.used_segments;
        holdings.channels_in_use += entity->configured_channels - entity->free_channels;
        holdings.contexts_in_use += entity->configured_contexts - entity->free_contexts;
    }
    const kernel::DynamicSapCensus saps = kernel::dynamic_sap_census();
    holdings.dynamic_saps = saps.records - saps.free;
    holdings.kernel_octets = streams::kmem_in_use();
    return holdings;
}

Octets StackInHarness::local_nsap() const {
    switch (network_) {
    case Network::rfc1006: return to_octets(as_octets("rk6"));
    case Network::lan_loop: return hex(lan_nsap);
    case Network::x25_loop: return hex(x25_nsap);
    }
    return {};
}

Octets StackInHarness::remote_nsap() const {
    return network_ == Network::rfc1006 ? Octets{127, 0, 0, 1} : local_nsap();
}

}  // namespace kesta::test
