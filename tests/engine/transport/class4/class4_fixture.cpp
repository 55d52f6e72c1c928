/*
 * Builds a class 4 entity between a test user and a recorded network, then moves NSDUs from its
 * output back to its input. The constructor wires the SAPs and network callbacks; record_send
 * appends each NSDU to `sent`, carry() queues it in `in_flight_`, and receive() delivers it and
 * runs the engine, which may append more. Two indexes into `sent`, `carried_` and `taken_`, track
 * what has been carried and what the test has taken by hand. The callbacks find the running test
 * through `current`.
 */
#include "class4_fixture.h"

#include <algorithm>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/stop.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/interaction_builder.h"
#include "engine/transport/class4/entity.h"

namespace kesta::transport::class4::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace selector_flag = kernel::selector_flag;

// Set at the start of the constructor and cleared last in the destructor; the callbacks
// dereference it without a check, so only one fixture can be live at a time.
Class4Test* current = nullptr;

/// The scripted network: every buffer of the chain is one NSDU.
void record_send(NsduRequest request) {
    // The octets are copied into `sent` before the chain is released below, so the records outlive
    // the buffers. A chain of three buffers gives three entries with the same addresses.
    for (const kernel::bcb* buffer = request.data.get(); buffer != nullptr; buffer = buffer->next) {
        current->sent.push_back({request.sap_word, to_octets(request.destination), to_octets(request.source),
                                 request.option, service::buffer_octets(*buffer)});
    }
    kernel::osirelb(request.data);
}

void record_from_below() {
    current->from_below.push_back(kernel::GIP->code_word());
    kernel::osirelb(kernel::GIP->chain1);
}

// Only the low octet of the word selects the SAP; whatever is not network_sap_b counts as A.
Octets nsap_of_sap(std::uint32_t sap_word) {
    return (sap_word & 0xFF) == network_sap_b ? nsap_b() : nsap_a();
}

}  // namespace

Class4Test::Class4Test() {
    current = this;
    CD_41.restore_defaults();
    add_entity({.number = 0, .boundary = true});
    kernel::lecb& entity = add_layer(class4_entity_configuration(), {proct4, t4show, t4error, t4spec}, &CD_41);
    attach_class4_entity(entity);
    auto& user = add_entity({.number = user_entity, .channels = 32, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    attach_network_layer({record_send, record_from_below, nullptr, nullptr});
    add_sap({.index = x25_subnetwork_sap,
             .user = class4_entity,
             .provider = 0,
             .service = kernel::service::x25_subnetwork,
             .flags = selector_flag::not_in_address});
    // The two network SAPs have the entity as both user and provider; the SAPs above them name one
    // as parent, which ties each to NSAP A or B.
    add_sap({.index = network_sap_a,
             .user = class4_entity,
             .provider = class4_entity,
             .service = kernel::service::connectionless_network,
             .selector = nsap_a()});
    add_sap({.index = network_sap_b,
             .user = class4_entity,
             .provider = class4_entity,
             .service = kernel::service::connectionless_network,
             .selector = nsap_b()});
    add_sap({.index = clns_user_sap,
             .user = user_entity,
             .provider = class4_entity,
             .parent = network_sap_a,
             .service = kernel::service::connectionless_network,
             .selector = kesta::test::hex("FE")});
    add_sap({.index = transport_sap_a,
             .user = user_entity,
             .provider = class4_entity,
             .parent = network_sap_a,
             .selector = to_octets(as_octets("aa"))});
    add_sap({.index = transport_sap_b,
             .user = user_entity,
             .provider = class4_entity,
             .parent = network_sap_b,
             .selector = to_octets(as_octets("bb"))});
    add_sap({.index = wildcard_sap_b,
             .user = user_entity,
             .provider = class4_entity,
             .parent = network_sap_b,
             .selector = to_octets(as_octets("w")),
             .flags = selector_flag::wildcard});
    add_sap({.index = empty_tsel_sap_a, .user = user_entity, .provider = class4_entity, .parent = network_sap_a});
    kernel::sap_at(transport_sap_a)->options[0] = 0x01;
    kernel::sap_at(transport_sap_b)->options[0] = 0x01;
    script_user(user);
    start();
}

Class4Test::~Class4Test() {
    // The callbacks are detached before `current` is cleared, so none can run against a null
    // pointer.
    attach_network_layer({});
    CD_41.restore_defaults();
    current = nullptr;
}

void Class4Test::unitdata(int sap, OctetSpan remote_tsel, OctetSpan remote_nsap, OctetSpan data, std::uint8_t option) {
    act_as(user_entity);
    service::TransportUnitdata parameters{
        be32{static_cast<std::uint32_t>(sap)}, *service::unitdata_address(remote_tsel, remote_nsap), {}, {}};
    const std::array<std::uint8_t, 1> quality{option};
    (void)parameters.qos.assign(quality);
    kernel::osiyfer(interaction_of(tp::unitdata_request, octets_of(parameters), chain_of(data)), sap);
    run();
}

void Class4Test::receive(OctetSpan octets, OctetSpan source, int arrival_sap, std::uint8_t option,
                         std::uint8_t report_reason) {
    // An omitted source means the NSDU comes from B, whichever SAP it arrives on. The destination
    // is A only for network_sap_a.
    const Octets from = source.empty() ? nsap_b() : to_octets(source);
    const Octets to = arrival_sap == network_sap_a ? nsap_a() : nsap_b();
    act_as(class4_entity);
    kernel::GSAP = arrival_sap;
    try {
        deliver_nsdu({static_cast<std::uint32_t>(arrival_sap), from, to, option, report_reason, chain_of(octets)});
    } catch (const kernel::EngineStop& stop) {
        // An engine stop during delivery is counted and its code kept, so a test can assert on it;
        // the engine is still run afterwards.
        ++stops;
        last_stop = stop.code();
    }
    run();
}

void Class4Test::carry() {
    for (;;) {
        // Indexing is used because receive() can grow `sent`. New output is drained before each
        // delivery, so replies join the queue while older NSDUs are still in flight.
        while (carried_ < sent.size()) {
            SentNsdu nsdu = sent[carried_++];
            const auto roll = [&] { return static_cast<int>(random_() % 100); };
            // A roll is 0 to 99, so 0 percent never drops and 100 always does.
            if (roll() < faults.loss_percent) continue;
            const int copies = roll() < faults.repeat_percent ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                // A reordered copy goes ahead of at least one waiting NSDU: with three queued, the
                // position is 0, 1 or 2, never the end. An empty queue draws no roll.
                if (!in_flight_.empty() && roll() < faults.reorder_percent)
                    in_flight_.insert(in_flight_.begin() + static_cast<std::ptrdiff_t>(random_() % in_flight_.size()),
                                      nsdu);
                else
                    in_flight_.push_back(nsdu);
            }
        }
        if (in_flight_.empty()) return;
        SentNsdu nsdu = std::move(in_flight_.front());
        in_flight_.pop_front();
        const int arrival = nsdu.destination == nsap_a()   ? network_sap_a
                            : nsdu.destination == nsap_b() ? network_sap_b
                                                           : 0;
        // An NSDU addressed to neither NSAP is discarded.
        if (arrival == 0) continue;
        receive(nsdu.octets, nsdu.source.empty() ? nsap_of_sap(nsdu.sap_word) : nsdu.source, arrival);
    }
}

bool Class4Test::carry_until(const std::function<bool()>& done, int ticks) {
    // Reseeding on each call makes the faults repeatable for a given seed; carry() called directly
    // continues the current random sequence.
    random_.seed(faults.seed);
    for (int tick_count = 0;; ++tick_count) {
        carry();
        if (done()) return true;
        // The condition is tested before the limit, so `ticks` of 3 allows three ticks and four
        // checks, and 0 carries once without ticking.
        if (tick_count == ticks) return false;
        tick();
    }
}

t4xcb* Class4Test::connection(chcb* channel) const {
    // A channel whose provider context is still the entity-wide CD_41 has no connection of its
    // own; casting that to t4xcb would be wrong.
    if (channel == nullptr || channel->provider.context == &CD_41) return nullptr;
    return static_cast<t4xcb*>(channel->provider.context);
}

int Class4Test::live_connections() {
    const kernel::lecb& transport = entity(class4_entity).entity;
    // With 8 contexts configured and 5 free, this gives 3.
    return transport.configured_contexts - transport.free_contexts;
}

void Class4Test::without_buffers(const std::function<void()>& work) {
    kernel::lecb& transport = *kernel::find_entity(class4_entity);
    transport.shortage_exemption = 1;
    transport.reserve_access = 1;
    kernel::GCBM.shortage.set(kernel::Shortage::buffer_blocks);
    work();
    // This clears every shortage flag, not just the one set above.
    kernel::GCBM.shortage = {};
    transport.reserve_access = 0;
    transport.shortage_exemption = 0;
}

std::vector<SentNsdu> Class4Test::take_sent() {
    std::vector<SentNsdu> recent(sent.begin() + static_cast<std::ptrdiff_t>(taken_), sent.end());
    taken_ = sent.size();
    // Taken NSDUs also count as carried, so carry() will not deliver what the test answers by
    // hand. With 5 sent and 3 taken, the last two are returned and both indexes become 5.
    carried_ = std::max(carried_, taken_);
    return recent;
}

}  // namespace kesta::transport::class4::test
