// The connection-mode network entity between a scripted X.25 subnetwork provider (entity 20) and a scripted
// transport entity (entity 40). SAP 1 is the X.25 subnetwork SAP; above it stand the network SAPs 2 (NSAP
// 49 00 01 11, which calls), 3 (36 01 23 45 67, the NSAP of the DTE address 1234567) and 4 (49 00 01 22).
#pragma once

#include "engine/network/cons/context.h"
#include "engine/service/network_primitives.h"
#include "engine/service/subnetwork_primitives.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::cons::test {

using kernel::chcb;
using kernel::CodeWord;
using kernel::intcb;
using kernel::test::Delivery;

inline constexpr int x25_entity = 20;
inline constexpr int cons_entity = 30;
inline constexpr int transport_entity = 40;
inline constexpr int x25_sap = 1;
inline constexpr int calling_sap = 2;
inline constexpr int plain_sap = 3;
inline constexpr int called_sap = 4;
/// A second X.25 line, without network SAPs of its own.
inline constexpr int second_line_sap = 5;

/// The NSAPs of the two network SAPs.
Octets calling_nsap();
Octets plain_nsap();
Octets called_nsap();

class ConsTest : public kernel::test::EngineTest {
protected:
    ConsTest();
    ~ConsTest() override;

    /// An N-CONNECT request from the transport on a new channel of SAP 2.
    chcb* connect(OctetSpan called, OctetSpan user_data = {}, std::uint8_t option = 0);
    /// An SN-CONNECT indication on a new X.25 channel.
    chcb* incoming_call(const service::SnAddress& calling, OctetSpan facilities, OctetSpan user_data,
                        const service::SnAddress& called = service::absent_sn_address, int line = x25_sap);
    /// An SN- primitive of the provider on its channel.
    void from_x25(chcb* channel, intcb* interaction);
    void from_x25(chcb* channel, CodeWord code, std::uint8_t value = 0, OctetSpan data = {});
    /// An SN-CONNECT confirmation.
    void confirm(chcb* channel, OctetSpan facilities = {}, OctetSpan user_data = {});
    void clear(chcb* channel, std::uint8_t cause, std::uint8_t diagnostic);
    /// An N- request of the transport on its channel.
    void from_user(chcb* channel, CodeWord code, std::uint8_t value = 0, OctetSpan data = {});
    void respond(chcb* channel, OctetSpan responding = {}, OctetSpan user_data = {});

    /// What the X.25 provider was given with that code, in order; on every channel when `channel` is null.
    std::vector<Delivery> to_x25(CodeWord code, chcb* channel = nullptr) const;
    std::vector<Delivery> to_user(CodeWord code) const;
    /// The X.25 channel the entity opened last.
    chcb* last_x25_channel() const;
    /// The parameters of a delivered SN-CONNECT and SN-DISCONNECT.
    static service::SnConnect sn_connect(const Delivery& delivery);
    static service::SnDisconnect sn_disconnect(const Delivery& delivery);
    static service::NetworkConnect n_connect(const Delivery& delivery);
    static service::NetworkDisconnect n_disconnect(const Delivery& delivery);
    /// The context of an X.25 channel.
    static ConsContext* context_of(chcb* channel);

    /// Off: the provider leaves SN-DATA requests unanswered.
    bool x25_answers_ready = false;
};

/// An SN-address of kind 3 with those packed digits.
service::SnAddress dte(const char* packed);

}  // namespace kesta::cons::test
