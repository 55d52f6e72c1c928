/*
 * Builds the engine environment the transport provider tests run in and plays the peer transport
 * entity beneath it. The constructor registers a SAP tree, a recording access method and the
 * device nodes, then starts the engine. Interactions leaving the engine downward reach
 * `peer_receives`, which copies them into the fixture's `down` vector through a file-level
 * pointer. In the other direction, the peer helpers go through `as_peer`, which holds the engine
 * lock and runs the engine before returning.
 */
#include "tpi_fixture.h"

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/transport_primitives.h"
#include "modules/shells/device_shells.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/engine_lock.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/tpi/provider.h"

namespace kesta::test {
namespace {

constexpr int network_sap = 100;
constexpr int transport_sap = 101;
// Both SAP entries name this as their lower access, so it must match the number the fixture
// installs the recorder under.
constexpr int peer_method = 3;

kernel::Selector nsap_selector;
kernel::Selector transport_selector;
kernel::SapEntry network_entry;
kernel::SapEntry transport_entry;

// The access method callback takes no arguments, so it finds the current fixture's vector here. It
// is null outside a fixture's lifetime, and only one fixture can record at a time.
std::vector<SentDown>* recorded = nullptr;

// Flattens two levels, the buffers linked by `next` and the message fragments of each linked by
// `b_cont`. It only reads; the chain stays with the caller.
Octets chain_octets(const kernel::BufferChain& chain) {
    Octets octets;
    for (const kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
        for (const streams::MessageBlock* fragment = buffer->first_fragment; fragment; fragment = fragment->b_cont)
            append(octets, fragment->data());
    return octets;
}

// Takes the interaction from the engine's globals, so it is meaningful only while the engine is
// calling down. The octets are copied before the chains are released; the second chain is released
// without being recorded.
void peer_receives() {
    kernel::intcb& interaction = *kernel::GIP;
    recorded->push_back(
        {interaction.code_word(),
         Octets(interaction.parameters.begin(), interaction.parameters.begin() + interaction.parameter_length()),
         chain_octets(interaction.chain1), kernel::GCP});
    kernel::osirelb(interaction.chain1);
    kernel::osirelb(interaction.chain2);
}

const stackmux::AccessMethodDesc peer_method_desc{.name = "LAM_PEER", .down_interaction = peer_receives};

void install_transport_tree() {
    install_timer_sap();
    nsap_selector = kernel::make_selector(20, test_nsap);
    // The entries have static storage and outlive a fixture, so each is reset first to keep one
    // test's state out of the next.
    network_entry = kernel::SapEntry{};
    network_entry.user = kernel::GCB.first_entity;
    network_entry.provider = kernel::GCB.first_entity;
    network_entry.state = kernel::sap_state::root;
    network_entry.selector = &nsap_selector;
    network_entry.index = network_sap;
    network_entry.service = kernel::service::connectionless_network;
    network_entry.selector_flags = kernel::selector_flag::not_in_address;
    network_entry.lower_access = peer_method;
    kernel::install_sap(network_entry);

    transport_selector = kernel::make_selector(32);
    transport_entry = kernel::SapEntry{};
    transport_entry.user = kernel::GCB.upper_boundary;
    transport_entry.provider = kernel::GCB.first_entity;
    transport_entry.state = kernel::sap_state::open;
    transport_entry.selector = &transport_selector;
    transport_entry.index = transport_sap;
    transport_entry.parent = network_sap;
    transport_entry.service = kernel::service::transport;
    transport_entry.selector_flags = kernel::selector_flag::wildcard;
    transport_entry.upper_access = kernel::upper_access::service_routine;
    transport_entry.lower_access = peer_method;
    kernel::install_sap(transport_entry);
}

}  // namespace

// Empty data yields an empty chain without allocating a message. Otherwise the write pointer must
// move past the copied octets, or the message would count as empty.
kernel::BufferChain chain_of(const Octets& data) {
    if (data.empty()) return {};
    auto message = streams::allocb(data.size());
    message->b_wptr = std::ranges::copy(data, message->b_wptr).out;
    return kernel::osimkb(message);
}

// Negative values keep their two's complement bits: {1, -1} becomes 00 00 00 01 FF FF FF FF.
Octets words(std::initializer_list<std::int32_t> values) {
    Octets octets;
    OctetWriter out{octets};
    for (std::int32_t value : values) out.u32(static_cast<std::uint32_t>(value));
    return octets;
}

std::string shown_words(std::initializer_list<std::int32_t> values) {
    return shown(words(values));
}

// The recorder's target and everything the engine is to use are set up before `start_engine`.
TpiTest::TpiTest() {
    recorded = &down;
    stackmux::use_sap_tree(install_transport_tree);
    stackmux::install_access_method(peer_method, &peer_method_desc);
    stackmux::tpi::install_transport_provider_interface();
    for (const auto* shell : {&shells::vcdev_linkage, &shells::itotdev_linkage, &shells::cltsdev_linkage})
        harness.add(*shell);
    for (const char* node : shell_nodes) harness.add_node(node, node, 0, true);
    operator_stream = start_engine();
    EXPECT_TRUE(kernel::engine_started()) << testing::PrintToString(log);
}

// Streams close while the recorder is still installed, so anything sent down meanwhile has
// somewhere to go; `recorded` is cleared last.
TpiTest::~TpiTest() {
    harness.registry.close_all();
    for (const char* node : shell_nodes) harness.registry.unload(node, StreamsHarness::privileged);
    stackmux::install_user_interface(stackmux::DeviceFamily::tpi, nullptr);
    stackmux::install_access_method(peer_method, nullptr);
    recorded = nullptr;
}

UserStream TpiTest::open(const char* node, streams::Credentials credentials) {
    auto stream = harness.open(node, credentials);
    EXPECT_TRUE(stream.open()) << node;
    return stream;
}

std::vector<std::string> TpiTest::request(UserStream& stream, const Octets& primitive, std::optional<Octets> data,
                                          bool high_priority) {
    EXPECT_EQ(stream.put(primitive, std::move(data), high_priority), 0);
    return waiting(stream);
}

// The four leading words take 16 octets, hence the address offset of 16. A 7-octet address makes a
// 23-octet message; an empty one has length 0.
std::vector<std::string> TpiTest::bind(UserStream& stream, const Octets& address, std::int32_t backlog) {
    return request(stream, words({tpi::T_BIND_REQ, static_cast<std::int32_t>(address.size()), 16, backlog}) + address);
}

// The final word is the system error, so this matches only acknowledgements that carry none.
std::string TpiTest::error_ack(std::int32_t primitive, std::int32_t error) {
    return shown_words({tpi::T_ERROR_ACK, primitive, error, 0});
}

std::string TpiTest::ok_ack(std::int32_t primitive) {
    return shown_words({tpi::T_OK_ACK, primitive});
}

// One lock spans the work and the engine run, so callers can inspect the results as soon as this
// returns.
void TpiTest::as_peer(const std::function<void()>& work) {
    stackmux::EngineLockGuard lock;
    stackmux::act_for_lower_streams();
    work();
    stackmux::ActivateKesta();
}

kernel::chcb* TpiTest::peer_connects(const Octets& calling_tsel, const Octets& called_tsel, std::optional<Octets> data,
                                     std::uint8_t class_options) {
    kernel::chcb* channel = nullptr;
    as_peer([&] {
        // This leaves only the lambda: the engine still runs, and the caller gets a null channel.
        if (kernel::osicreate(kernel::GDCP, &channel, kernel::SapSide::provider, transport_sap) != 0) return;
        const auto remote = service::transport_address(calling_tsel, hex("7F 00 00 01"));
        // A zero octet and a length octet precede the TSEL, so 62 becomes 00 01 62. The whole must
        // fit in the address field's octets.
        Octets local_field{0, static_cast<std::uint8_t>(called_tsel.size())};
        append(local_field, called_tsel);
        service::TransportAddressField local;
        std::ranges::copy(local_field, local.octets);
        service::xtcon(channel, transport_sap, 2048, class_options, 0, *remote, chain_of(data.value_or(Octets{})),
                       &local, service::transport_primitive::connect_indication);
    });
    return channel;
}

void TpiTest::peer_sends(kernel::chcb* channel, kernel::CodeWord code, std::uint8_t value, const Octets& data) {
    as_peer([&] { kernel::xferb(channel, chain_of(data), {}, value, code); });
}

// Empties the vector but leaves the member in place, so `recorded` still points at it for later
// interactions.
std::vector<SentDown> TpiTest::sent_down() {
    return std::exchange(down, {});
}

}  // namespace kesta::test
