// The transport entity (40) between a scripted transport user (50) and a scripted network entity (30). Two NSAPs,
// A and B, each a network SAP with one transport SAP above it: "aa" on A and "bb" on B. The network records every
// N- primitive it is given; the test answers by hand, or lets the network carry NCs and their NSDUs between A and
// B, holding NSDUs in flight until the test carries them.
#pragma once

#include <deque>
#include <map>

#include "engine/service/network_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/configuration.h"
#include "engine/transport/cons/context.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::transport::cons::test {

using kernel::chcb;
using kernel::CodeWord;
using kernel::test::Delivery;

inline constexpr int network_entity = 30;
inline constexpr int transport_entity = 40;
inline constexpr int user_entity = 50;
inline constexpr int network_sap_a = 5;
inline constexpr int network_sap_b = 6;
inline constexpr int transport_sap_a = 10;  ///< "aa" on A.
inline constexpr int transport_sap_b = 11;  ///< "bb" on B.

Octets nsap_a();
Octets nsap_b();

class ConsTransportTest : public kernel::test::EngineTest {
protected:
    ConsTransportTest();
    ~ConsTransportTest() override;

    /// A T-CONNECT request from "aa" to "bb" at NSAP B on a new user channel.
    chcb* connect(std::uint8_t class_options = 0xA1, Octets user_data = {}, std::uint8_t qos = 0);
    /// The T-CONNECT response on the channel of an indication.
    void accept(chcb* channel, std::uint8_t class_options = 0xFF);
    /// A request of the user on its channel, with a value octet and the data.
    void request(chcb* channel, CodeWord code, std::uint8_t value = 0, OctetSpan data = {});

    /// The network's answers on an NC channel: confirm, N-READY, N-DATA, N-DISCONNECT and N-RESET indications.
    void confirm(chcb* netch);
    void ready(chcb* netch);
    void data(chcb* netch, OctetSpan nsdu);
    void disconnect(chcb* netch, std::uint8_t reason = 0);
    void reset(chcb* netch);
    /// Gives N-READY on the NC until it sends nothing more.
    void drain(chcb* netch);
    /// An N-CONNECT indication on a new channel of the network SAP, from `calling`.
    chcb* incoming(int sap, OctetSpan calling, OctetSpan user_data = hex("03 01 01 00"));

    /// Carries the NSDUs in flight between A and B, answering each N-DATA request with N-READY, until none is left.
    void carry();
    /// Loses the NSDUs in flight.
    void lose_in_flight() { in_flight_.clear(); }

    /// What the user or the network was given with that code.
    std::vector<Delivery> to_user(CodeWord code) const;
    std::vector<Delivery> to_network(CodeWord code) const;
    /// Whether the entity has closed the NC of that channel.
    bool closed(const chcb* netch) const;
    /// The NSDUs sent on an NC channel, in order.
    std::vector<Octets> sent_on(const chcb* netch) const;
    /// The context behind a user channel, or null.
    trxcb* connection(const chcb* channel) const;
    int live_contexts();

    static Octets hex(std::string_view text) { return kesta::test::hex(text); }

    /// On: the network connects NCs between A and B and carries their NSDUs (held until `carry`).
    bool network_carries = false;
    /// On: the user accepts each T-CONNECT indication and answers each T-DATA indication with T-READY.
    bool user_answers = true;
    /// What the user has received on each channel, joined.
    std::map<const chcb*, Octets> received;

private:
    void network_event(const Delivery& delivery);

    struct InFlight {
        chcb* to;
        Octets nsdu;
    };
    std::deque<InFlight> in_flight_;
    /// The far end of each NC the network connects.
    std::map<const chcb*, chcb*> peer_;
};

}  // namespace kesta::transport::cons::test
