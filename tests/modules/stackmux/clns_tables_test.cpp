// The multiplexer's answer to a query for the connectionless route table, built from the registered ES-IS blocks.
#include "modules/stackmux/clns_tables.h"

#include <gtest/gtest.h>

#include "engine/network/esis/registry.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/message_block.h"
#include "platform/streams/scheduler.h"
#include "support/octets.h"

namespace kesta::stackmux {
namespace {

using kesta::test::hex;
namespace esis = network::esis;

// Calls SteCtl with a route table query on a bare queue pair and checks the size of the answer and
// the trace lines written on the way. A second pair stands above the first, and its put procedure
// stores the octets of what comes up in `answers`. The fixture registers its ES-IS block under the
// SAP number before the query runs and forgets it again in its destructor.
constexpr int esis_sap = 100;

// At file scope because a put procedure is a plain function that gets no pointer to the fixture;
// the constructor empties it for the next test.
std::vector<Octets> answers;

void take_answer(streams::Queue*, streams::Message message) {
    answers.push_back(streams::gathered_octets(message.get()));
}

constexpr streams::QueueInit answer_init{take_answer, nullptr, nullptr, nullptr, nullptr};

class ClnsTables : public ::testing::Test {
protected:
    ClnsTables() {
        answers.clear();
        below.read.q_next = &above.read;  // qreply on the write queue answers up its read side
        above.read.q_qinfo = &answer_init;
        // No open procedure runs here to call qprocson, so the flag is set by hand.
        above.read.q_flag.set(streams::QPROCSON);
        streams::set_log_sink([this](const streams::LogEntry& entry) { traces.push_back(entry.text); });
        streams::set_trace_filter(18, 9);
        esis::register_block(esis_sap, block);
        EXPECT_TRUE(block.subnetworks.at(0)->end_systems.entries.reserve(2));
        EXPECT_TRUE(block.subnetworks.at(0)->intermediate_systems.entries.reserve(2));
        EXPECT_TRUE(block.subnetworks.at(0)->element_pool.reserve(4));
    }
    ~ClnsTables() override {
        esis::forget_block(esis_sap);
        streams::clear_trace_filter();
        // The sink's lambda holds the fixture's `this`, so it must not outlive the object.
        streams::set_log_sink(nullptr);
    }

    static std::vector<esis::SubnetworkDescription> layout() {
        std::vector<esis::SubnetworkDescription> made(1);
        esis::Address name;
        name.assign(hex("02 00 00 00 00 01"));
        made[0].attachment_names = {name};
        return made;
    }

    streams::Scheduler scheduler;
    esis::TimerList timers;
    std::vector<esis::SubnetworkDescription> subnetworks = layout();
    // Takes `subnetworks` and `timers`, which are therefore declared, and so initialised, above
    // it.
    esis::EsisBlock block{esis_sap, subnetworks, hex("49 00 01 02 00 00 00 00 01"), timers};
    streams::QueuePair below, above;
    AdmCb stream;
    std::vector<std::string> traces;
};

TEST_F(ClnsTables, TracesTheLearnedEndSystemsOfTheRouteTableAsItIsFilled) {
    auto& subnetwork = *block.subnetworks.at(0);
    block.record_end_system(subnetwork, hex("49 00 01 02 00 00 00 00 02 01"), 30, 30, hex("02 00 00 00 00 02"));
    block.record_intermediate_system(subnetwork, hex("49 00 01 02 00 00 00 00 09"), 50, 50, hex("02 00 00 00 00 03"));

    const table_query::SteCtlMsg query{be32{0}, be32{table_query::route_table}, be32{0}};
    SteCtl(stream, &below.write, streams::message_of(streams::M_CTL, octets_of(query)));

    ASSERT_EQ(answers.size(), 1u);
    // One end system and one intermediate system make two entries behind a header as long as the
    // query. The count covers both kinds, though the sat2mib lines show the end system alone.
    EXPECT_EQ(answers[0].size(), sizeof query + 2 * table_query::route_entry_size);
    const std::vector<std::string> expected{
        "[get_clns_route]: begin",
        "[sat2mib]: set entry 0",
        "[sat2mib]: nsap len is 10",
        "[get_clns_route]: get nb_route = 2",
        "[get_clns_route]:NSAP len is 10",
        "[get_clns_route]: nsap is",
        "49000102000000000201",
        "[get_clns_route]:NSAP len is 9",
        "[get_clns_route]: nsap is",
        "490001020000000009",
    };
    EXPECT_EQ(traces, expected);
}

}  // namespace
}  // namespace kesta::stackmux
