// The class 4 entity (41) with CLNP inside, over a scripted LAN access method (entity 1) and under scripted
// connectionless-network users (50). The LAN subnetwork SAP 100 carries the network SAP 130 (our NSAP, used by
// the entity's transport) and SAP 131 (a second NSAP whose user is entity 50). Frames the entity sends are
// recorded one PDU at a time; frames from peers are handed in as N-UNITDATA indications on attachment 2.
#pragma once

#include <optional>
#include <vector>

#include "engine/network/clnp/network_entity.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::network::clnp::test {

using kernel::test::Delivery;
using kesta::test::hex;

inline constexpr int lan_sap = 100;
inline constexpr int network_sap = 130;
inline constexpr int user_nsap_sap = 131;
inline constexpr int attachment = 2;
inline constexpr int user_entity = 50;
inline constexpr int lan_entity = 1;

inline const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
inline const Octets user_nsap = hex("49 00 01 02 00 00 00 00 01 05");
inline const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");
inline const Octets peer_mac = hex("02 00 00 00 00 02");

/// One PDU the entity handed to the LAN.
struct Frame {
    std::uint32_t sap_word = 0;
    Octets snpa;
    std::uint8_t option = 0;
    Octets octets;
    std::int32_t mark = 0;
    int request = 0;  ///< Which N-UNITDATA request carried it, from 0.
};

/// A CLNP PDU as a sender builds it.
struct Pdu {
    std::uint8_t flags_and_type = flag::segmentation_permitted | flag::error_report | 0x1C;
    std::uint8_t lifetime = 50;
    Octets destination = user_nsap;
    Octets source = peer_nsap;
    Octets options;
    Octets data = hex("01 02 03 04 05 06 07 08");
    std::uint16_t identifier = 0x1234;
    std::uint16_t offset = 0;
    std::optional<std::uint16_t> total_length;
    bool checksum = true;

    Octets octets() const;
};

/// A route that the test's routing gives for a destination.
struct TestRoute {
    Octets destination;
    Octets snpa;
    std::uint32_t largest_pdu = 1487;
};

class ClnpTest : public kernel::test::EngineTest {
protected:
    ClnpTest();
    ~ClnpTest() override;

    /// A frame from the peer's MAC address on the LAN SAP; `option` is the group bits.
    void inject(OctetSpan pdu, std::uint8_t option = 0, OctetSpan from = peer_mac);
    /// An N-UNITDATA request of entity 50 on SAP 131.
    void request(OctetSpan destination, OctetSpan data, std::uint8_t option = 0);
    /// Routes given in place of the default's; none means the default serves.
    void use_routes(std::vector<TestRoute> routes);

    /// The N-UNITDATA indications entity 50 was given.
    std::vector<Delivery> indications() const;

public:
    std::vector<Frame> frames;
    std::vector<TestRoute> routes;

private:
    int requests_ = 0;
};

/// The option with that code in a PDU's header, code and length octets included, or empty.
Octets option_of(OctetSpan pdu, std::uint8_t code);
/// The reason-for-discard option of an error report, or empty.
Octets reason_option(OctetSpan er);

}  // namespace kesta::network::clnp::test
