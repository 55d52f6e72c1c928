// The class 4 entity with CLNP and ES-IS routing inside, configured by "E2I" commands, over a scripted LAN access
// method (entity 1) and under a scripted connectionless-network user (entity 50). The parent SAP 99 describes three
// subnetworks of one attachment each; the LAN SAP 100 carries the network SAP 130 (our NSAP, the transport's) and
// SAP 131 (the user's NSAP). Frames from stations of the LAN arrive on attachment 2, the LAN node's subnetwork;
// the frames the entity sends are recorded one PDU at a time.
#pragma once

#include <string>
#include <vector>

#include "../clnp/clnp_fixture.h"
#include "engine/network/esis/clnp_routing.h"
#include "engine/network/esis/pdu.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::network::esis::test {

using clnp::test::Frame;
using clnp::test::Pdu;
using kernel::test::Delivery;
using kesta::test::hex;

inline constexpr int lan_entity = 1;
inline constexpr int clnp_entity = 41;
inline constexpr int user_entity = 50;
inline constexpr int parent_sap = 99;
inline constexpr int lan_sap = 100;
inline constexpr int network_sap = 130;
inline constexpr int user_sap = 131;
/// The LAN is subnetwork 2 of the three that the parent SAP describes, reached through attachment 2.
inline constexpr std::uint32_t lan_word = 2 << 8 | lan_sap;

inline const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
inline const Octets user_nsap = hex("49 00 01 02 00 00 00 00 01 05");
inline const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");
inline const Octets far_nsap = hex("49 00 01 02 00 00 00 00 03 01");
inline const Octets peer_mac = hex("02 00 00 00 00 02");
inline const Octets far_mac = hex("02 00 00 00 00 03");
inline const Octets all_end_systems = hex("09 00 2B 00 00 04");
inline const Octets all_intermediate_systems = hex("09 00 2B 00 00 05");

/// The configuration of a LAN node as its file sends it: the LAN as subnetwork 2 with a route of last resort to all
/// end systems, and subnetwork 0 delivering the user's NSAP to its SAP.
extern const std::vector<std::string> lan_node;

class EsisRouting : public kernel::test::EngineTest {
protected:
    /// The "E2I" and "Ping" commands register once, at the first start, and serve every test after it.
    EsisRouting();
    ~EsisRouting() override;

    /// Runs the operator's text commands.
    void configure(const std::vector<std::string>& commands);
    /// A frame from a station of the LAN; `cast` tells which group address it came to.
    void inject(OctetSpan pdu, OctetSpan from = peer_mac, std::uint8_t cast = 0);
    /// An N-UNITDATA request of the connectionless-network user.
    void request(OctetSpan destination, OctetSpan data, std::uint8_t option = 0);
    /// The ESH that a station of the LAN sends for its NSAP.
    static Octets hello_of(OctetSpan nsap, std::uint16_t holding_time = 60);

    /// The N-UNITDATA indications the user was given.
    std::vector<Delivery> indications() const;
    EsisBlock& block() { return *clnp_esis()->block(lan_sap); }

public:
    std::vector<Frame> frames;
};

}  // namespace kesta::network::esis::test
