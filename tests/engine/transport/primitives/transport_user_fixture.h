// A scripted transport user (entity 50) above a transport entity, as the tests of both transport entities drive
// it: two NSAPs, A and B, with the transport SAPs "aa" on A and "bb" on B. The user connects from "aa", answers
// what it is given when asked to, and keeps what it receives; the network below is each entity's fixture's own.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "engine/service/transport_primitives.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::transport::test {

using kernel::chcb;
using kernel::CodeWord;
using kernel::test::Delivery;

inline constexpr int user_entity = 50;
inline constexpr int network_sap_a = 5;
inline constexpr int network_sap_b = 6;
inline constexpr int transport_sap_a = 10;  ///< "aa" on A.
inline constexpr int transport_sap_b = 11;  ///< "bb" on B.

/// NSAP A and NSAP B.
Octets nsap_a();
Octets nsap_b();

class TransportUserTest : public kernel::test::EngineTest {
protected:
    /// Makes the user answer what `user` is given: it accepts each T-CONNECT indication, takes each T-DATA and
    /// T-EXPEDITED-DATA indication with its ready request, and tells `on_ready` of each T-READY indication.
    void script_user(kernel::test::ScriptedEntity& user);

    /// A T-CONNECT request from "aa" on A to the TSEL at NSAP B on a new user channel.
    chcb* connect(std::uint8_t class_options = 0xA1, OctetSpan tsel = as_octets("bb"), OctetSpan user_data = {},
                  std::uint8_t qos = 0);
    /// A T-CONNECT request from "aa" on A with the remote address field as given, on a new user channel.
    chcb* connect_to(const kesta::service::TransportAddressField& remote, OctetSpan user_data = {});
    /// Sends the T-CONNECT requests that a transport entity refuses as interface errors (a TSEL over 32 octets, an
    /// NSAP over 20, and on a long-selector SAP of A a prefix that cannot be read) and expects each refused with
    /// reason 255 on its own channel; `nothing_left` then checks what the entity must not have sent or kept.
    void expect_malformed_requests_refused(const std::function<void()>& nothing_left);
    /// The T-CONNECT response on the channel of an indication.
    void accept(chcb* channel, std::uint8_t class_options = 0xFF, OctetSpan user_data = {});
    /// A request of the user on its channel, with a value octet and the data.
    void request(chcb* channel, CodeWord code, std::uint8_t value = 0, OctetSpan data = {});
    /// What the user was given with that code.
    std::vector<Delivery> to_user(CodeWord code) const;

    /// On: the user answers as `script_user` tells.
    bool user_answers = true;
    /// The interface data unit size that the user's T-CONNECT responses name; 0 for the entity's own.
    std::uint32_t accepted_size = 0;
    /// What the user has received on each channel, joined.
    std::map<const chcb*, Octets> received;
    /// Called when the user gets a T-READY indication on a channel.
    std::function<void(chcb*)> on_ready;
};

}  // namespace kesta::transport::test
