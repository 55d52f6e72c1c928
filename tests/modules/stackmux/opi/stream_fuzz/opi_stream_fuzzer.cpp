// Feeds arbitrary messages to the multiplexer's OPI streams in a STREAMS layer, as unprivileged users would write
// them: a basic-form and a packet-form stream, both registered on a transport SAP, and a fresh stream. Each record
// of the input names a stream and how to send, then the control and data parts; or it has the provider side of the
// SAP indicate a connection, or send up one of its channels. Whatever they hold, the engine must stay up, and once
// the streams close it must hold no context or buffer of theirs.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/octet_reader.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/message_conversion.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stackmux_module.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using test::StreamsHarness;
using test::UserStream;

kernel::Selector root_selector;
kernel::Selector transport_selector;
kernel::Selector shared_selector;
kernel::SapEntry root;
kernel::SapEntry transport;
kernel::SapEntry shared_transport;

/// The timer's root SAP and two transport SAPs below it for OPI users, one for the basic form and one for the
/// packet form: the engine has nothing to answer with.
void install_tree() {
    root_selector = kernel::make_selector(16, as_octets("DUMMY"));
    root = kernel::SapEntry{};
    root.user = kernel::GCB.upper_boundary;
    root.provider = kernel::GCB.first_entity;
    root.state = kernel::sap_state::root;
    root.selector = &root_selector;
    root.index = 90;
    root.selector_flags = kernel::selector_flag::not_in_address;
    root.lower_access = kernel::access_method::timer;
    kernel::install_sap(root);
    transport_selector = kernel::make_selector(16, as_octets("TSAP"));
    transport = root;
    transport.state = kernel::sap_state::open;
    transport.selector = &transport_selector;
    transport.index = 91;
    transport.parent = 90;
    transport.service = kernel::service::transport;
    transport.upper_access = kernel::upper_access::programming_interface;
    kernel::install_sap(transport);
    shared_selector = kernel::make_selector(16, as_octets("PSAP"));
    shared_transport = transport;
    shared_transport.selector = &shared_selector;
    shared_transport.index = 92;
    kernel::install_sap(shared_transport);
}

const Octets basic_registration =
    test::hex("88 00 41 41 00 00 00 00 00 20 00 01 00 11 00 00 00 00 00 5B 00 00 00 07 00 00 00 00 ");
const Octets packet_registration = test::hex(
    "C8 00 41 41 00 00 00 00 00 20 00 01 00 00 00 00 00 00 00 07 00 18 00 00 00 00 00 5C 00 00 00 07 00 00 00 03 ");

void drain(UserStream& stream) {
    for (auto message = stream.get(); message.error == 0 && !test::ends_stream(message); message = stream.get()) {
    }
}

/// What the provider side sends up: a new connection's indication, or on a channel it has, an interaction of the
/// data phase or its end; connectionless data on the SAP.
void provider_sends(std::uint8_t kind, std::uint8_t which, OctetSpan data) {
    static constexpr kernel::CodeWord words[] = {0x1100, 0x1201, 0x1202, 0x1204, 0x121A, 0x1403, 0x1000};
    const kernel::CodeWord word = words[kind % std::size(words)];
    kernel::GLP = kernel::GCB.first_entity;
    kernel::chcb* channel = nullptr;
    const int sap = which & 0x80 ? shared_transport.index : transport.index;
    if (word == 0x1100) {
        if (kernel::osicreate(nullptr, &channel, kernel::SapSide::provider, sap) != 0) return;
    } else if (word != 0x1000) {
        // The channels the provider still has; a released one has left its list.
        std::vector<kernel::chcb*> open;
        for (kernel::chcb* at = kernel::GLP->first_channel; at; at = at->next_channel)
            if (at->state() != kernel::ChannelState::released) open.push_back(at);
        if (open.empty()) return;
        channel = open[which % open.size()];
    }
    kernel::intcb* interaction = kernel::KmxAllocIntcb(8);
    if (!interaction) return;
    interaction->code_word() = word;
    interaction->parameter_length() = 8;
    if (!data.empty()) {
        if (auto block = streams::message_of(streams::M_DATA, data)) {
            if (kernel::bcb* buffer = kernel::KmxAllocBcb()) {
                kernel::KmxOsimkb(std::move(block), *buffer);
                interaction->chain2.reset(buffer);
            }
        }
    }
    if (channel)
        kernel::osixfer(interaction, channel);
    else
        kernel::osiyfer(interaction, sap);
    stackmux::ActivateKesta();
}

/// The engine's holdings that the users' streams account for.
struct Holdings {
    std::int16_t free_contexts;
    std::int16_t free_channels;
    bool buffers_in_use;
    bool operator==(const Holdings&) const = default;
};

Holdings holdings() {
    return {kernel::GCB.upper_boundary->free_contexts, kernel::GCB.first_entity->free_channels,
            kernel::EDB.head != nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool crashed = false;
    streams::set_log_sink([&](const streams::LogEntry& entry) {
        if (entry.text.find("KESTA CRASH") != std::string::npos) crashed = true;
    });
    stackmux::use_sap_tree(install_tree);
    stackmux::opi::install_programming_interface();
    {
        StreamsHarness harness;
        harness.add(stackmux::stackmux_linkage);
        harness.add_node("stackmux", "stackmux", 0, true);
        harness.add_node("stackmux0", "stackmux", 0, false, streams::NodeAccess::privileged);
        UserStream operator_stream = harness.open("stackmux0", StreamsHarness::privileged);
        operator_stream.put(test::hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00 "), std::nullopt);
        Octets start{'S', 't', 'a', 'r', 't', 0};
        operator_stream.put(test::hex("88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00 "), start);
        drain(operator_stream);
        if (!kernel::engine_started()) std::abort();
        const Holdings before = holdings();

        auto open = [&](const Octets* registration) {
            UserStream stream = harness.open("stackmux");
            if (registration) stream.put(*registration, std::nullopt);
            drain(stream);
            return stream;
        };
        std::vector<UserStream> streams;
        streams.push_back(open(&basic_registration));
        streams.push_back(open(&packet_registration));
        streams.push_back(open(nullptr));
        if (!stackmux::bound_streams(transport.index).first || !stackmux::bound_streams(shared_transport.index).first)
            std::abort();
        OctetReader in{{data, size}};
        while (!in.empty()) {
            const auto head = in.u8();
            const auto control = in.length_prefixed();
            const auto user_data = in.length_prefixed();
            if (!head || !control) break;
            if (*head & 0x80) {
                if (control->size() >= 2) provider_sends((*control)[0], (*control)[1], user_data.value_or(OctetSpan{}));
                continue;
            }
            const std::size_t which = *head % streams.size();
            const bool high_priority = (*head & 0x10) != 0;
            std::optional<Octets> sent_data;
            if (user_data && (*head & 0x20)) sent_data = Octets(user_data->begin(), user_data->end());
            UserStream& stream = streams[which];
            if (stream.put(Octets(control->begin(), control->end()), sent_data, high_priority) != 0) {
                // A stream its user broke is in error until closed.
                stream.close();
                stream = open(which == 0 ? &basic_registration : which == 1 ? &packet_registration : nullptr);
                continue;
            }
            drain(stream);
            if (*head & 0x40) harness.advance(1);
        }
        if (crashed || !kernel::engine_started()) std::abort();
        for (auto& stream : streams) stream.close();
        if (holdings() != before) std::abort();
        harness.registry.close_all();
        harness.registry.unload("stackmux", StreamsHarness::privileged);
    }
    stackmux::use_sap_tree(nullptr);
    streams::set_log_sink(nullptr);
    return 0;
}
