#include "opi_fixture.h"

#include <algorithm>

#include "../multiplexer_fixture.h"
#include "base/octet_writer.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/message_conversion.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/run_loop.h"

namespace kesta::test {
namespace {

kernel::Selector transport_selector;
kernel::SapEntry transport_entry;

std::vector<kernel::CodeWord> recorded;

void record_down() {
    recorded.push_back(kernel::GIP->code_word());
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
}
constexpr stackmux::AccessMethodDesc recording{.name = "LAM_RECORD", .down_interaction = record_down};

}  // namespace

void install_transport_sap() {
    install_timer_sap();
    transport_selector = kernel::make_selector(16, as_octets("TSAP"));
    transport_entry = kernel::SapEntry{};
    transport_entry.user = kernel::GCB.upper_boundary;
    transport_entry.provider = kernel::GCB.first_entity;
    transport_entry.state = kernel::sap_state::open;
    transport_entry.selector = &transport_selector;
    transport_entry.index = transport_sap;
    transport_entry.service = kernel::service::transport;
    transport_entry.selector_flags = kernel::selector_flag::not_in_address;
    transport_entry.lower_access = kernel::access_method::timer;  // the one access method the fixture has
    transport_entry.upper_access = kernel::upper_access::programming_interface;
    kernel::install_sap(transport_entry);
}

void provider_sends(kernel::chcb* channel, kernel::CodeWord word, std::size_t parameters, std::size_t data) {
    kernel::GLP = kernel::GCB.first_entity;
    kernel::intcb* interaction = kernel::KmxAllocIntcb(static_cast<std::int32_t>(parameters));
    ASSERT_NE(interaction, nullptr);
    interaction->code_word() = word;
    interaction->parameter_length() = static_cast<std::uint8_t>(parameters);
    std::fill_n(interaction->parameters.begin(), parameters, 0);
    if (data != 0) {
        kernel::bcb* buffer = kernel::KmxAllocBcb();
        kernel::KmxOsimkb(streams::message_of(streams::M_DATA, Octets(data)), *buffer);
        interaction->chain2.reset(buffer);
    }
    kernel::osixfer(interaction, channel);
    stackmux::ActivateKesta();
}

kernel::chcb* provider_indicates(int sap_index) {
    kernel::chcb* channel = nullptr;
    kernel::GLP = kernel::GCB.first_entity;
    EXPECT_EQ(kernel::osicreate(nullptr, &channel, kernel::SapSide::provider, sap_index), 0);
    if (channel) provider_sends(channel, 0x1100, 8);
    return channel;
}

void default_tree_over_the_timer() {
    kernel::install_default_sap_tree();
    for (int index = 0; index <= kernel::sapnb; ++index) {
        kernel::SapEntry* sap = kernel::sap_at(index);
        if (sap != nullptr && sap->provider == kernel::GCB.first_entity)
            sap->lower_access = kernel::access_method::timer;
    }
}

std::vector<kernel::CodeWord>& sent_down() {
    return recorded;
}

void install_recording_method() {
    recorded.clear();
    stackmux::install_access_method(recording_method, &recording);
}

void remove_recording_method() {
    stackmux::install_access_method(recording_method, nullptr);
}

OpiStreamTest::OpiStreamTest() {
    stackmux::opi::install_programming_interface();
}

void OpiStreamTest::start(UserStream& operator_stream) {
    Octets text = to_octets(as_octets("Start"));
    text.push_back(0);
    ASSERT_EQ(operator_stream.put(hex("88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00"), text), 0);
    auto answers = waiting(operator_stream);
    ASSERT_TRUE(kernel::engine_started()) << testing::PrintToString(answers) << testing::PrintToString(log);
}

UserStream OpiStreamTest::started_operator() {
    auto operator_stream = register_operator();
    start(operator_stream);
    return operator_stream;
}

std::string OpiStreamTest::error_answer(std::uint16_t code, std::uint16_t event) {
    Octets answer = hex("88 00 84 22 00 00 00 00");
    OctetWriter{answer}.u16(code).u16(event);
    return shown(answer);
}

}  // namespace kesta::test
