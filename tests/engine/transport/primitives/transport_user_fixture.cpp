/*
 * Plays the transport user for tests of a transport entity. Requests are built as kernel
 * interactions and sent down a user channel, and the installed script reacts to what comes back up
 * while the kernel runs. The test steers that script through the fixture's fields, which are read
 * anew at each event, so a change takes effect in the middle of a connection. Senders that call
 * `run` return only after the kernel has worked off the consequences; `accept` does not, because
 * the script calls it from inside an event.
 */
#include "transport_user_fixture.h"

#include <array>

#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"

namespace kesta::transport::test {
namespace {

namespace tp = kesta::service::transport_primitive;

}  // namespace

Octets nsap_a() {
    return kesta::test::hex("49 00 01 AA AA AA AA AA AA 00");
}

// Differs from NSAP A in the middle octets only and has the same length of ten.
Octets nsap_b() {
    return kesta::test::hex("49 00 01 BB BB BB BB BB BB 00");
}

void TransportUserTest::script_user(kernel::test::ScriptedEntity& user) {
    // The handler keeps a pointer to the fixture, so the entity must get no events after the
    // fixture is gone.
    user.on_event = [this](const Delivery& delivery) {
        if (!user_answers) return;
        if (delivery.code == tp::connect_indication) accept(delivery.channel);
        if (delivery.code == tp::data_indication) {
            append(received[delivery.channel], delivery.chain1);
            kernel::xfer(delivery.channel, 0, tp::ready_request);
        }
        if (delivery.code == tp::expedited_indication) kernel::xfer(delivery.channel, 0, tp::expedited_ready_request);
        // An empty function would throw when called, hence the test for one.
        if (delivery.code == tp::ready_indication && on_ready) on_ready(delivery.channel);
    };
}

chcb* TransportUserTest::connect(std::uint8_t class_options, OctetSpan tsel, OctetSpan user_data, std::uint8_t qos) {
    chcb* channel = open_channel(transport_sap_a, user_entity);
    // The address is dereferenced without a check, so the TSEL has to fit: with the ten octets of
    // NSAP B and two length octets, 30 octets are the most that the field of 42 holds. Longer or
    // malformed addresses go through `connect_to`.
    service::TransportConnect parameters{
        be32{transport_sap_a}, be32{0}, class_options, qos, *service::transport_address(tsel, nsap_b()), {}, {}};
    kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), chain_of(user_data)), channel);
    run();
    return channel;
}

chcb* TransportUserTest::connect_to(const kesta::service::TransportAddressField& remote, OctetSpan user_data) {
    chcb* channel = open_channel(transport_sap_a, user_entity);
    // The field goes out exactly as given, which lets a test send an address that the builder
    // would refuse.
    kesta::service::TransportConnect parameters{be32{transport_sap_a}, be32{0}, 0xA1, 0, remote, {}, {}};
    kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), chain_of(user_data)), channel);
    run();
    return channel;
}

void TransportUserTest::expect_malformed_requests_refused(const std::function<void()>& nothing_left) {
    const auto field = [](const Octets& octets) {
        kesta::service::TransportAddressField remote;
        std::copy(octets.begin(), octets.end(), remote.octets);
        return remote;
    };
    // A well-formed address for the last two rows, so that only the prefix in their user data can
    // be the reason for the refusal.
    const Octets to_b = Octets{2, 'b', 'b'} + Octets{static_cast<std::uint8_t>(nsap_b().size())} + nsap_b();
    const struct {
        const char* what;
        kesta::service::TransportAddressField remote;
        Octets user_data;
        bool long_selectors = false;
    } requests[]{
        {"a TSEL of 33 octets", field(Octets{33} + Octets(33, 'b') + Octets{1, 0x49}), {}},
        {"an NSAP of 21 octets", field(Octets{2, 'b', 'b', 21} + Octets(21, 0x49)), {}},
        {"a prefix whose first string runs past the data", field(to_b), Octets{5, 'x'}, true},
        {"a prefix with no string for the local TSEL", field(to_b), Octets{0}, true},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        // The rows share one SAP, so the option is set on each pass. After the last row it is
        // still on when the method returns.
        kernel::sap_at(transport_sap_a)->options[1] = request.long_selectors ? 0x01 : 0x00;
        chcb* user = connect_to(request.remote, request.user_data);
        const std::vector<Delivery> ended = to_user(tp::disconnect_indication);
        // A failure here leaves only this method; the calling test goes on.
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].channel, user);
        EXPECT_EQ(ended[0].parameters.at(0), 255);
        // Runs before the deliveries are cleared, so the callback can inspect them. Without the
        // clearing, the next row would count this refusal as well.
        nothing_left();
        deliveries.clear();
    }
}

void TransportUserTest::accept(chcb* channel, std::uint8_t class_options, OctetSpan user_data) {
    // `accepted_size` is read at this moment, so a test sets it before the indication arrives.
    const service::TransportAccept parameters{class_options, {}, be32{accepted_size}};
    // Nothing is run here: a test that accepts by itself has to run the kernel afterwards.
    act_as(user_entity);
    kernel::osixfer(interaction_of(tp::connect_response, octets_of(parameters), chain_of(user_data)), channel);
}

void TransportUserTest::request(chcb* channel, CodeWord code, std::uint8_t value, OctetSpan data) {
    act_as(user_entity);
    const std::array<std::uint8_t, 1> parameter{value};
    kernel::osixfer(interaction_of(code, parameter, chain_of(data)), channel);
    run();
}

std::vector<Delivery> TransportUserTest::to_user(CodeWord code) const {
    // Returns copies in order of arrival, covering everything since `deliveries` was last cleared.
    // They stay valid when it is cleared again.
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries)
        if (delivery.entity == user_entity && delivery.code == code) found.push_back(delivery);
    return found;
}

}  // namespace kesta::transport::test
