// The class 4 entity (41) between a scripted transport user (50) and a scripted network behind the seam of the
// network layer. Two NSAPs, A and B, each with a network SAP and one transport SAP above it: "aa" on A and "bb" on
// B. Whatever the entity sends is recorded; the network can carry it to the other NSAP (a loopback between the two
// transport SAPs, with losses, repeats and reordering when asked), or the test answers it by hand.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <random>

#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/context.h"
#include "engine/transport/class4/network_seam.h"
#include "engine/transport/primitives/transport_user_fixture.h"

namespace kesta::transport::class4::test {

using namespace transport::test;

inline constexpr int class4_entity = 41;
inline constexpr int wildcard_sap_b = 12;     ///< Takes every TSEL starting "w" on B.
inline constexpr int empty_tsel_sap_a = 13;   ///< The transport SAP with the empty selector on A.
inline constexpr int x25_subnetwork_sap = 3;  ///< An X.25 subnetwork SAP below the entity.
inline constexpr int clns_user_sap = 7;       ///< A connectionless-network user's SAP on A.

/// An NSDU the entity handed to the network layer.
struct SentNsdu {
    std::uint32_t sap_word = 0;
    Octets destination;
    Octets source;  ///< As given; empty for the SAP's own.
    std::uint8_t option = 0;
    Octets octets;
};

/// How the network treats what it carries between the two NSAPs.
struct LinkFaults {
    unsigned seed = 1;
    int loss_percent = 0;
    int repeat_percent = 0;
    int reorder_percent = 0;
};

class Class4Test : public TransportUserTest {
protected:
    Class4Test();
    ~Class4Test() override;

    /// A T-UNITDATA request on a transport SAP.
    void unitdata(int sap, OctetSpan remote_tsel, OctetSpan remote_nsap, OctetSpan data, std::uint8_t option = 0);

    /// Hands an NSDU to the entity as the network layer would, and runs the engine.
    void receive(OctetSpan octets, OctetSpan source = {}, int arrival_sap = network_sap_a, std::uint8_t option = 0,
                 std::uint8_t report_reason = 0);
    /// Carries what the entity has sent between A and B, with the link's faults, until nothing is in flight.
    void carry();
    /// Carries and lets the clock tick while nothing moves, until `done` holds; false when `ticks` ran out first.
    bool carry_until(const std::function<bool()>& done, int ticks);

    /// Does `work` while the engine is short of buffer blocks and the entity may take none: a TPDU built in a buffer
    /// that holds its data still goes, but no copy of a kept one can be made.
    void without_buffers(const std::function<void()>& work);

    /// The connection context behind a user channel, or null.
    t4xcb* connection(chcb* channel) const;
    /// How many connection contexts the entity holds.
    int live_connections();
    /// The NSDUs sent since the last call, and the whole record.
    std::vector<SentNsdu> take_sent();

public:
    std::vector<SentNsdu> sent;
    /// The interactions from below that the entity handed to the network layer, by code.
    std::vector<CodeWord> from_below;

protected:
    LinkFaults faults;

private:
    std::size_t taken_ = 0;
    std::size_t carried_ = 0;
    std::mt19937 random_{1};
    std::deque<SentNsdu> in_flight_;
};

}  // namespace kesta::transport::class4::test
