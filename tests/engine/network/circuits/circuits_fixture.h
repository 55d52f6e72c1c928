// The class 4 entity (41) with CLNP and its carrier over X.25 circuits, above a scripted X.25 subnetwork provider
// (entity 20) and under a scripted connectionless-network user (50). The LAN SAP 100 describes one subnetwork of
// type 1 with one attachment, named by our DTE address 12345, which binds it to the X.25 SAP 110 of that address;
// the network SAP 131 below it is the user's NSAP. The test's routes send NSAPs to the DTE addresses it gives.
#pragma once

#include <vector>

#include "engine/network/circuits/carrier.h"
#include "engine/network/esis/clnp_esis.h"
#include "engine/service/subnetwork_primitives.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::network::circuits::test {

using kernel::chcb;
using kernel::CodeWord;
using kernel::test::Delivery;
using kesta::test::hex;

inline constexpr int x25_entity = 20;
inline constexpr int user_entity = 50;
inline constexpr int lan_sap = 100;
inline constexpr int x25_sap = 110;
/// An X.25 SAP of the entity that no attachment names.
inline constexpr int unbound_sap = 111;
inline constexpr int user_sap = 131;

/// Packed digit strings: the digit count in the high half of the first octet.
inline const Octets our_dte = hex("51 23 45");
inline const Octets peer_dte = hex("56 78 90");
inline const Octets other_dte = hex("59 99 99");

inline const Octets user_nsap = hex("49 00 01 02 00 00 00 00 01 05");
inline const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");
inline const Octets other_nsap = hex("49 00 01 02 00 00 00 00 03 01");

/// A route of the test: an NSAP reached at a DTE address, with the route's private octets.
struct TestRoute {
    Octets destination;
    Octets dte;
    Octets profile;
};

class CircuitsTest : public kernel::test::EngineTest {
protected:
    CircuitsTest();
    ~CircuitsTest() override;

    /// An N-UNITDATA request of the user to an NSAP, carrying `data`.
    void request(OctetSpan destination, OctetSpan data = hex("01 02 03 04"));
    /// The CLNP PDU of a peer to our user's NSAP.
    static Octets pdu_from(OctetSpan source, OctetSpan data = hex("0A 0B 0C 0D"));

    /// An SN- primitive of the provider on a circuit.
    void from_x25(chcb* channel, CodeWord code, std::uint8_t value = 0, OctetSpan data = {});
    /// A peer's call on a new channel, with that calling DTE address and user data.
    chcb* incoming_call(OctetSpan calling_dte, OctetSpan user_data, int sap = x25_sap);
    void confirm(chcb* channel);
    void clear(chcb* channel, std::uint8_t cause = 0, std::uint8_t diagnostic = 0);
    /// Lets the ES-IS timers run for that many seconds.
    void pass_seconds(int seconds);

    /// Makes the CLNP entity current, as the operator's commands and its timers find it.
    void act_as_clnp();

    /// What the provider was given with that code, in order, from the delivery numbered `from` on; on every channel
    /// when `channel` is null. Channel blocks are reused, so a test that looks at a channel after another ended
    /// gives the delivery count from when the channel was made.
    std::vector<Delivery> to_x25(CodeWord code, chcb* channel = nullptr, std::size_t from = 0) const;
    /// The channels of the calls we made, in order.
    std::vector<chcb*> calls() const;
    /// The N-UNITDATA indications our user was given.
    std::vector<Delivery> indications() const;
    static service::SnConnect sn_connect(const Delivery& delivery);

    esis::EsisBlock& block() const;
    esis::Attachment& attachment() const;
    /// The circuits of the destination of a DTE: ready and busy, or none.
    std::size_t circuits_to(OctetSpan dte) const;
    std::size_t queued_to(OctetSpan dte) const;

public:
    std::vector<TestRoute> routes;

private:
    esis::ClnpEsis esis_;
};

}  // namespace kesta::network::circuits::test
