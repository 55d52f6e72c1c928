/*
 * Builds a small engine around the session entity, with recording entities in the places of the
 * transport below and the user above, and drives it from both sides. A helper that sends a
 * primitive first selects the entity it acts for, then runs the engine, so its effects are in the
 * shared list of deliveries when it returns. The query methods filter that list. The event
 * handlers answer data with the ready primitives the session waits for, unless a test switches
 * them off, and the destructor checks that the session paid back its own.
 */
#include "session_fixture.h"

#include <algorithm>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/session/entity.h"

namespace kesta::session::test {
namespace {

using kernel::lecb;
using kernel::osixfer;
using kernel::SapSide;
using kernel::xcb;
using kernel::xfer;
using kernel::xferb;
namespace selector_flag = kernel::selector_flag;
namespace sap_state = kernel::sap_state;
namespace tp = kesta::service::transport_primitive;
namespace su = kesta::service::session_indication;

/// The indications after which the user owes S-READY for the T-READY the session keeps back.
bool owes_ready(CodeWord code, std::uint8_t value) {
    // Indications not listed, such as connect or release_confirm, get no S-READY. Leaving out one
    // that owes it would show in the destructor as a missing T-READY.
    switch (code) {
    case su::data:
    case su::typed_data:
    case su::give_tokens:
    case su::give_control:
    case su::capability_data:
    case su::capability_data_confirm:
    case su::sync_minor:
    case su::sync_minor_confirm:
    case su::activity_start:
    case su::activity_resume_or_resynchronize:
    case su::sync_major:
    case su::sync_major_confirm:
    case su::activity_discard:
    case su::activity_discard_confirm:
    case su::activity_interrupt:
    case su::activity_interrupt_confirm:
    case su::user_exception:
    case su::provider_exception:
    case su::release:
    case su::release_refused: return true;
    case su::please_tokens: return value != 0x80;
    default: return false;
    }
}

}  // namespace

// An empty chain comes back for no octets and also when no buffer can be had, so a caller cannot
// tell the two apart.
BufferChain chain_of(OctetSpan octets) {
    BufferChain chain;
    const auto length = static_cast<std::int32_t>(octets.size());
    if (length == 0) return chain;
    if (kernel::nosigetb(chain, length, kernel::Placement::room_in_front) != kernel::BufferStatus::done) return chain;
    kernel::osigwkb(*chain, length, kernel::Xcopyosi, octets.data());
    return chain;
}

// Needs at least one octet: the mark is written into the first buffer, and chain_of() gives none
// for empty input.
BufferChain last_piece(OctetSpan octets) {
    BufferChain chain = chain_of(octets);
    chain->pri1 = kesta::service::end_of_tsdu;
    return chain;
}

SessionTest::SessionTest() {
    // CD_50 is global and outlives a test, so it is reset before the session entity is built on
    // it, and again at the end.
    CD_50.restore_defaults();
    add_entity({.number = 0, .boundary = true});
    auto& transport = add_entity({.number = transport_entity, .channels = 16, .contexts = 8});
    lecb& session = add_layer(session_entity_configuration(), {procse, sshow, serror, ssspe}, &CD_50);
    attach_session_entity(session);
    auto& user = add_entity({.number = user_entity, .channels = 16, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    // The SAPs form a tree, each added after its parent: the root, the network address 49 00 01,
    // the transport selector 00 01, and below it the two session selectors "prs" and "wsr". The
    // default address in connect() names this same path.
    add_sap({.index = 1,
             .user = transport_entity,
             .provider = 0,
             .service = kernel::service::connection_network,
             .flags = selector_flag::not_in_address,
             .state = sap_state::root});
    add_sap({.index = 2,
             .user = transport_entity,
             .provider = 0,
             .parent = 1,
             .service = kernel::service::connection_network,
             .selector = kesta::test::hex("49 00 01"),
             .flags = selector_flag::raw});
    add_sap({.index = transport_sap,
             .user = session_entity,
             .provider = transport_entity,
             .parent = 2,
             .selector = kesta::test::hex("00 01")});
    add_sap({.index = called_sap,
             .user = user_entity,
             .provider = session_entity,
             .parent = transport_sap,
             .service = kernel::service::session,
             .selector = to_octets(as_octets("prs"))});
    add_sap({.index = calling_sap,
             .user = user_entity,
             .provider = session_entity,
             .parent = transport_sap,
             .service = kernel::service::session,
             .selector = to_octets(as_octets("wsr"))});
    transport.on_event = [this](const Delivery& delivery) {
        // The flag is read at each delivery, so a test can stop the answers in the middle of its
        // run and give T-READY by hand.
        if (delivery.code == tp::data_request && transport_answers_ready)
            xfer(delivery.channel, 0, tp::ready_indication);
        if (delivery.code == tp::expedited_request && transport_answers_expedited_ready)
            xfer(delivery.channel, 0, tp::expedited_ready_indication);
    };
    user.on_event = [this](const Delivery& delivery) {
        // A delivery without parameters counts as value 0.
        const std::uint8_t value = delivery.parameters.empty() ? 0 : delivery.parameters[0];
        if (user_answers_ready && owes_ready(delivery.code, value)) {
            xfer(delivery.channel, 0, kesta::service::session_request::ready);
        }
        if (user_answers_ready && delivery.code == su::expedited_data && value == 1) {
            xfer(delivery.channel, 0, kesta::service::session_request::expedited_ready);
        }
    };
    start();
}

// Checks the flow control of the whole test: for each T-DATA indication made by deliver() the
// session owes one T-READY, so three TSDUs call for three. A test that clears the deliveries loses
// requests already counted on, and should have disconnected the channels concerned.
SessionTest::~SessionTest() {
    for (const auto& [channel, indications] : data_indications_) {
        // A disconnect, either way, discards what still waits on the channel.
        if (disconnected_[channel] || !to_transport(const_cast<chcb*>(channel), tp::disconnect_request).empty())
            continue;
        int readies = 0;
        for (const Delivery& delivery : deliveries) {
            if (delivery.entity == transport_entity && delivery.channel == channel &&
                delivery.code == tp::ready_request) {
                ++readies;
            }
        }
        EXPECT_EQ(readies, indications) << "T-READY requests for the T-DATA indications of a transport connection";
    }
    CD_50.restore_defaults();
}

kesta::service::SessionConnectFields SessionTest::duplex_request(std::uint8_t versions) {
    kesta::service::SessionConnectFields fields;
    fields.functional_units[0] = versions;
    fields.functional_units[1] = 0x02;
    return fields;
}

chcb* SessionTest::connect(kesta::service::SessionConnectFields fields, BufferChain user_data, BufferChain chain1,
                           CodeWord code) {
    // Static because the fields hold just a pointer to the address, which must stay valid after
    // this call returns.
    static const kesta::service::SessionAddressField prs = [] {
        kesta::service::SessionAddressField field;
        const Octets octets = kesta::test::hex("03 70 72 73 02 00 01 03 49 00 01");
        std::copy(octets.begin(), octets.end(), field.octets);
        return field;
    }();
    if (fields.address == nullptr) fields.address = &prs;
    chcb* channel = open_channel(calling_sap, user_entity);
    kesta::service::xscon(channel, fields, std::move(chain1), std::move(user_data), code);
    run();
    return channel;
}

chcb* SessionTest::last_transport_channel() const {
    // Searched from the newest delivery back. When a connect opens no transport connection, the
    // result is the channel of an earlier one.
    for (auto delivery = deliveries.rbegin(); delivery != deliveries.rend(); ++delivery) {
        if (delivery->entity == transport_entity && delivery->code == tp::connect_request) return delivery->channel;
    }
    return nullptr;
}

chcb* SessionTest::confirm_transport(std::uint8_t class_options, std::uint32_t size) {
    chcb* channel = last_transport_channel();
    if (channel == nullptr) return nullptr;
    act_as(transport_entity);
    kesta::service::xtacc(channel, class_options, size, {}, tp::connect_confirm);
    run();
    return channel;
}

chcb* SessionTest::indicate_transport(std::uint8_t class_options, OctetSpan calling_tsel, std::uint8_t qos) {
    // The channel is opened from the provider's side of the SAP, since here the transport starts
    // the connection.
    chcb* channel = open_channel(transport_sap, transport_entity, SapSide::provider);
    kesta::service::xtcon(channel, transport_sap, 2048, class_options, qos,
                          *kesta::service::transport_address(calling_tsel, kesta::test::hex("49 00 02")), {}, nullptr,
                          tp::connect_indication);
    run();
    return channel;
}

void SessionTest::deliver(chcb* channel, OctetSpan tsdu, bool ends) {
    // Pieces count one by one: a TSDU delivered in two calls makes the session owe two T-READY.
    ++data_indications_[channel];
    act_as(transport_entity);
    xferb(channel, session::test::chain_of(tsdu), {}, ends ? kesta::service::end_of_tsdu : 0, tp::data_indication);
    run();
}

// Not entered in the T-READY count, which concerns normal data alone.
void SessionTest::deliver_expedited(chcb* channel, OctetSpan tsdu) {
    act_as(transport_entity);
    xferb(channel, session::test::chain_of(tsdu), {}, 0, tp::expedited_indication);
    run();
}

void SessionTest::disconnect_transport(chcb* channel, std::uint8_t reason) {
    // Marked so that the destructor does not ask for T-READY requests that a disconnect has made
    // void.
    disconnected_[channel] = true;
    act_as(transport_entity);
    xfer(channel, reason, tp::disconnect_indication);
    run();
}

void SessionTest::request(chcb* channel, CodeWord code, OctetSpan parameters, BufferChain chain1, BufferChain chain2) {
    act_as(user_entity);
    osixfer(interaction_of(code, parameters, std::move(chain1), std::move(chain2)), channel);
    run();
}

// Plays the calling side: CN request, transport confirm, then the peer's AC. Nothing is checked
// here, so a test that depends on the outcome has to look at the state.
SessionTest::Connection SessionTest::established(kesta::service::SessionConnectFields fields, OctetSpan ac) {
    Connection connection;
    connection.user = connect(fields);
    connection.transport = confirm_transport();
    deliver(connection.transport, ac);
    return connection;
}

SessionTest::Connection SessionTest::established_duplex() {
    return established(duplex_request(), kesta::test::hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02"));
}

// Plays the called side. If the CN brings no connect indication, user keeps its initial value and
// no response is sent.
SessionTest::Connection SessionTest::accepted(OctetSpan cn, kesta::service::SessionConnectFields response) {
    Connection connection;
    connection.transport = indicate_transport();
    deliver(connection.transport, cn);
    const auto indications = to_user(su::connect);
    if (indications.empty()) return connection;
    connection.user = indications.back().channel;
    act_as(user_entity);
    kesta::service::xscon(connection.user, response, {}, {}, kesta::service::session_request::connect_accept);
    run();
    return connection;
}

std::vector<Delivery> SessionTest::to_transport(chcb* channel, CodeWord code) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries) {
        if (delivery.entity == transport_entity && delivery.channel == channel && delivery.code == code) {
            found.push_back(delivery);
        }
    }
    return found;
}

// One entry for each T-DATA request, so a TSDU sent in pieces appears as several.
std::vector<Octets> SessionTest::tsdus(chcb* channel) const {
    std::vector<Octets> found;
    for (const Delivery& delivery : to_transport(channel, tp::data_request)) found.push_back(delivery.chain1);
    return found;
}

Octets SessionTest::last_tsdu(chcb* channel) const {
    const auto all = tsdus(channel);
    return all.empty() ? Octets{} : all.back();
}

// Covers all channels of the user, unlike to_transport(), so with several connections a test has
// to compare counts or clear the list.
std::vector<Delivery> SessionTest::to_user(CodeWord code) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries) {
        if (delivery.entity == user_entity && delivery.code == code) found.push_back(delivery);
    }
    return found;
}

std::vector<CodeWord> SessionTest::user_codes() const {
    std::vector<CodeWord> codes;
    for (const Delivery& delivery : deliveries) {
        if (delivery.entity == user_entity) codes.push_back(delivery.code);
    }
    return codes;
}

// A channel whose context is still CD_50 belongs to the entity and not yet to a connection, and
// gives a null pointer; the cast to sescb would be wrong for it.
sescb* SessionTest::context_of(chcb* transport_channel) const {
    if (transport_channel == nullptr || transport_channel->user.context == &CD_50) return nullptr;
    return static_cast<sescb*>(static_cast<xcb*>(transport_channel->user.context));
}

}  // namespace kesta::session::test
