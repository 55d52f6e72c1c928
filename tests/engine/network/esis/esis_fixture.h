// A block of two LAN subnetworks on a hand-driven timer list, whose sent PDUs are kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/network/esis/block.h"
#include "support/octets.h"

namespace kesta::network::esis::test {

using kesta::test::hex;
using kesta::test::shown;

inline Address address(OctetSpan octets) {
    Address made;
    made.assign(octets);
    return made;
}

/// A PDU the block sent.
struct SentPdu {
    std::uint16_t attachment = 0;
    Octets snpa;
    Octets pdu;
};

class RecordingPort : public EsisPort {
public:
    // The answer active() gives the block; a test clears it to play an inactive port.
    bool is_active = true;
    std::vector<Address> own_nsaps;
    std::vector<SentPdu> sent;

    bool active() const override { return is_active; }
    // Gives a copy of own_nsaps cut to the room the caller has: with three NSAPs and a `most` of 2
    // the last one is dropped, so their order in own_nsaps matters.
    std::vector<Address> announced_nsaps(const EsisBlock&, const Attachment&, std::size_t most) override {
        std::vector<Address> nsaps = own_nsaps;
        if (nsaps.size() > most) nsaps.resize(most);
        return nsaps;
    }
    // The SNPA comes as a view of the caller's octets, so it is copied; the PDU is already ours
    // and is moved. The records therefore stay readable after the call returns.
    void send(const EsisBlock&, const Attachment& attachment, OctetSpan snpa, Octets pdu) override {
        sent.push_back({attachment.number, to_octets(snpa), std::move(pdu)});
    }
};

inline const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
inline const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");
inline const Octets peer_mac = hex("02 00 00 00 00 02");
inline const Octets other_mac = hex("02 00 00 00 00 03");
inline const Octets is_title = hex("49 00 01 02 00 00 00 00 09");

// Members are built in the order they are declared and destroyed in reverse. The block is
// constructed with `timers` and later points to `port`, so both must stay declared before it.
struct EsisFixture : ::testing::Test {
    TimerList timers;
    RecordingPort port;
    EsisBlock block;

    explicit EsisFixture(unsigned subnetworks = 2)
        : block(100, layout(subnetworks), hex("49 00 01 02 00 00 00 00 01"), timers) {
        // The port is set once the block exists, so nothing the block does in its constructor can
        // be seen in `port.sent`.
        block.port = &port;
        port.own_nsaps = {address(our_nsap)};
    }

    static std::vector<SubnetworkDescription> layout(unsigned subnetworks) {
        std::vector<SubnetworkDescription> made(subnetworks);
        // One attachment for each subnetwork, all under the same name; two subnetworks give two
        // attachments.
        for (auto& subnetwork : made) subnetwork.attachment_names = {address(hex("02 00 00 00 00 01"))};
        return made;
    }

    Subnetwork& subnetwork(std::size_t index = 0) { return *block.subnetworks.at(index); }

    /// Fills the pools of a subnetwork, as "res" does.
    void reserve(Subnetwork& target, std::size_t elements = 8, std::size_t end_systems = 4,
                 std::size_t intermediate_systems = 4, std::size_t rules = 4) {
        // A failed ASSERT leaves this helper and not the test that called it, so later pools would
        // stay unreserved while the test goes on.
        ASSERT_TRUE(target.rule_pool.reserve(rules));
        ASSERT_TRUE(target.element_pool.reserve(elements));
        ASSERT_TRUE(target.end_systems.entries.reserve(end_systems));
        ASSERT_TRUE(target.intermediate_systems.entries.reserve(intermediate_systems));
    }

    /// Lets the given number of ten-second passes go by.
    void passes(unsigned count) {
        // The time goes by in single steps, so passes(3) is three calls of elapse and not one call
        // with three times the length.
        for (unsigned i = 0; i < count; ++i) timers.elapse(TimerList::pass_length);
    }
};

}  // namespace kesta::network::esis::test
