// A session entity between a scripted transport provider (entity 40) and a scripted session user (entity 60), with
// the SAPs of two session users: "wsr", which calls, and "prs", which is called. The transport answers every T-DATA
// request with T-READY, the user every indication that leaves a T-READY owed with S-READY; at the end the fixture
// checks that each T-DATA indication was answered by exactly one T-READY.
#pragma once

#include <map>

#include "engine/service/session_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/session/context.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::session::test {

using kernel::chcb;
using kernel::CodeWord;
using kernel::test::Delivery;

inline constexpr int transport_entity = 40;
inline constexpr int session_entity = 50;
inline constexpr int user_entity = 60;
inline constexpr int transport_sap = 10;
inline constexpr int called_sap = 20;   ///< "prs"
inline constexpr int calling_sap = 21;  ///< "wsr"

class SessionTest : public kernel::test::EngineTest {
protected:
    using kernel::test::EngineTest::chain_of;
    SessionTest();
    ~SessionTest() override;

    /// The S-CONNECT request from "wsr" to "prs" (unless the fields name another address) on a new user channel.
    chcb* connect(service::SessionConnectFields fields, BufferChain user_data = {}, BufferChain chain1 = {},
                  CodeWord code = service::session_request::connect);
    /// Duplex, version 2, no address given: the one of "prs".
    static service::SessionConnectFields duplex_request(std::uint8_t versions = 0x80);
    /// The transport channel that the session opened last, and its T-CONNECT confirm.
    chcb* confirm_transport(std::uint8_t class_options = 0, std::uint32_t size = 2048);
    /// A T-CONNECT indication on a new transport channel, from a caller with that TSEL.
    chcb* indicate_transport(std::uint8_t class_options = 0, OctetSpan calling_tsel = {}, std::uint8_t qos = 0);
    /// A T-DATA indication with the octets.
    void deliver(chcb* channel, OctetSpan tsdu, bool ends = true);
    void deliver_expedited(chcb* channel, OctetSpan tsdu);
    void disconnect_transport(chcb* channel, std::uint8_t reason = 0);
    /// A request of the user on its channel.
    void request(chcb* channel, CodeWord code, OctetSpan parameters = {}, BufferChain chain1 = {},
                 BufferChain chain2 = {});

    /// A connection that has reached the data phase on the calling side, with its two channels.
    struct Connection {
        chcb* user = nullptr;
        chcb* transport = nullptr;
    };
    /// Calls "prs" with the fields, confirms the transport and accepts with the AC octets.
    Connection established(service::SessionConnectFields fields, OctetSpan ac);
    /// A duplex version 2 connection.
    Connection established_duplex();
    /// The called side: the CN arrives and the user accepts with the fields.
    Connection accepted(OctetSpan cn, service::SessionConnectFields response);

    /// What the transport was given on the channel with that code, in order.
    std::vector<Delivery> to_transport(chcb* channel, CodeWord code) const;
    /// The TSDUs handed to the transport on the channel.
    std::vector<Octets> tsdus(chcb* channel) const;
    /// The last TSDU handed to the transport on the channel.
    Octets last_tsdu(chcb* channel) const;
    /// What the user was given, with that code.
    std::vector<Delivery> to_user(CodeWord code) const;
    /// The codes the user was given, in order.
    std::vector<CodeWord> user_codes() const;
    /// The session context of a transport channel, or null.
    sescb* context_of(chcb* transport_channel) const;
    /// The transport channels the session has opened or been given.
    chcb* last_transport_channel() const;

    /// Off: the transport leaves T-DATA requests unanswered.
    bool transport_answers_ready = true;
    /// Off: the transport leaves T-EXPEDITED-DATA requests unanswered.
    bool transport_answers_expedited_ready = true;
    /// Off: the user leaves indications without S-READY.
    bool user_answers_ready = true;

private:
    std::map<const chcb*, int> data_indications_;
    std::map<const chcb*, bool> disconnected_;
};

/// A chain of one buffer with the octets.
BufferChain chain_of(OctetSpan octets);
/// The same, marked as the last piece of its SSDU.
BufferChain last_piece(OctetSpan octets);

}  // namespace kesta::session::test
