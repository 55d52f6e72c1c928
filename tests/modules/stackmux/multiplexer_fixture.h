// The multiplexer and the timer driver loaded in a test's STREAMS layer, over an engine whose only SAP is the
// timer's, with a small programming interface of the test's own that hands operator requests to the operator
// channel as the real one does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {

/// An event the test's interface answers by stopping the engine, as an inconsistency inside it would.
inline constexpr std::uint16_t stop_the_engine = 0x4999;

class MultiplexerTest : public ::testing::Test {
protected:
    MultiplexerTest();
    ~MultiplexerTest() override;

    /// Opens the operator's minor and registers on it.
    UserStream register_operator();
    /// Sends a text command and returns the report messages that answer it.
    std::vector<Octets> command(UserStream& operator_stream, std::string_view text);
    /// Registers an operator and starts the engine; the operator's stream stays open.
    UserStream start_engine();
    /// Opens the daemon's minor, and a timer unit linked under it for the timer method.
    UserStream link_timer();

    /// The messages at a stream head: control part, then data part, each shown.
    static std::vector<std::string> waiting(UserStream& stream);
    /// How many log texts hold `text`.
    int logged(std::string_view text) const;

    StreamsHarness harness;
    std::vector<std::string> log;
};

/// SAP 90, the timer's root SAP: the tree the fixture's engine has unless a test adds to it.
void install_timer_sap();

/// The data part of the timer's `ALLOC_MOD`.
Octets timer_prelink();

}  // namespace kesta::test
