/*
 * Builds the engine that the presentation tests run in and plays both neighbours of the
 * presentation entity, using PPDUs written out octet by octet. The engine has to be assembled
 * before any exchange. An exchange then takes a role with `act_as`, puts an interaction on a
 * channel and runs the engine, after which the results stand in `deliveries` for the session side
 * and in `left` for the user side. The helpers that complete an association empty both lists and
 * keep the session's channel in `session_down`; the single-step helpers leave the lists for the
 * test to read.
 */
#include "association_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/entity.h"
#include "engine/service/session_primitives.h"
#include "support/octets.h"

namespace kesta::presentation::test {

using kesta::test::hex;

// An item of the user's list starts with the count of the octets after it. 0D is 13: three octets
// 00 00 01 ending in the identifier, six for the inline abstract syntax 80 04 52 01 00 01, and
// four for the transfer syntax 00 02 51 01.
const Octets proposal = hex("0D 00 00 01 80 04 52 01 00 01 00 02 51 01 "
                            "0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01");
const Octets context_name = hex("28 CA 22 02 03");
// The lengths in here already count the AARQ that follows: a0 0f at the end announces its 15
// octets. An AARQ of another size appended to this head makes a malformed CP. `cpa_head` is tied
// to the 27 octets of `aare` in the same way.
const Octets cp_head = hex(
    "31 52 a0 03 80 01 01 a2 4b 80 02 07 80 81 01 63 82 01 73 a4 23 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 "
    "30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01 88 02 06 00 61 16 30 14 02 01 01 a0 0f");
const Octets aarq = hex("60 0D 80 02 07 80 A1 07 06 05 28 CA 22 02 03");
const Octets cpa_head =
    hex("31 4a a0 03 80 01 01 a2 43 80 02 07 80 83 01 73 a5 12 30 07 80 01 00 81 02 51 01 30 07 80 01 00 81 02 51 01 "
        "88 02 06 00 61 22 30 20 02 01 01 a0 1b");
const Octets aare = hex("61 19 80 02 07 80 A1 07 06 05 28 CA 22 02 03 A2 03 02 01 00 A3 05 A1 03 02 01 00");

Octets operator+(Octets a, const Octets& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

kernel::BufferChain segments(std::initializer_list<Octets> parts) {
    std::vector<kernel::BufferChain> buffers;
    for (const Octets& part : parts) {
        kernel::BufferChain buffer;
        // A buffer that cannot be made yields an empty chain, so the test sees the whole list
        // missing and not a shortened one.
        if (make_buffer(buffer, part) != kernel::BufferStatus::done) return {};
        buffers.push_back(std::move(buffer));
    }
    return put_together(std::move(buffers));
}

Octets session_connect_parameters(std::array<std::uint8_t, 2> units) {
    kesta::service::SessionConnect parameters;
    parameters.functional_units[0] = units[0];
    parameters.functional_units[1] = units[1];
    // Calling session selector "p", transport selector 2 octets, NSAP 4 octets.
    const Octets address = hex("01 70 02 00 01 04 7F 00 00 01");
    std::copy(address.begin(), address.end(), std::begin(parameters.address.octets));
    return to_octets(octets_of(parameters));
}

void AssociationEngine::assemble() {
    CD_60.restore_defaults();
    add_entity({.number = 0, .boundary = true});
    add_entity({.number = session_entity});
    kernel::lecb& entity = add_layer(presentation_entity_configuration(), {psproc, psshow, pserror, psspec}, &CD_60);
    attach_presentation_entity(entity);
    add_entity({.number = user, .boundary = true});
    // The user's SAPs all hang under this one, and the called selector of an incoming CP picks
    // among them: 73 leads to `called_sap`, 70 6c to `plain_sap`.
    add_sap({.index = session_sap, .user = 60, .provider = session_entity, .service = kernel::service::session});
    add_sap({.index = calling_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::acse,
             .selector = hex("63")});
    add_sap({.index = called_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::acse,
             .selector = hex("73")});
    add_sap({.index = plain_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::presentation,
             .selector = hex("70 6c")});
    add_sap({.index = x410_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::acse,
             .selector = to_octets(as_octets("x410.1984.CONNECT-ID"))});
    add_sap({.index = simple_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::acse,
             .selector = hex("73 65")})
        .options[0] = sap_flag::simple_encoding;
    add_sap({.index = rose_sap,
             .user = user,
             .provider = 60,
             .parent = session_sap,
             .service = kernel::service::rose,
             .selector = hex("72 6f")});
    start();
}

AssociationBlock AssociationEngine::request_block(std::array<std::uint8_t, 2> units) {
    AssociationBlock block;
    block.functional_units = units;
    block.remote_selector = string_field<selector_field_size>(hex("73"));
    // The maps announce which segments the two chains hold, here the context list and the
    // application context name. A test that leaves a segment out has to clear its bit as well,
    // unless the mismatch is what it tests.
    block.chain1_map = 0x01;
    block.chain2_map = 0x01;
    return block;
}

kernel::chcb* AssociationEngine::associate(std::array<std::uint8_t, 2> units, const Octets& list, int sap) {
    act_as(user);
    kernel::chcb* channel = open_channel(sap, user, kernel::SapSide::user);
    kernel::osixfer(interaction_of(0x2100, octets_of(request_block(units)), segments({list}), segments({context_name})),
                    channel);
    run();
    return channel;
}

kernel::chcb* AssociationEngine::indicate(const Octets& cp, std::array<std::uint8_t, 2> units) {
    act_as(session_entity);
    kernel::chcb* channel = open_channel(session_sap, session_entity, kernel::SapSide::provider);
    kernel::osixfer(interaction_of(0x1100, session_connect_parameters(units), {}, segments({cp})), channel);
    run();
    return channel;
}

void AssociationEngine::accept(kernel::chcb* channel, std::array<std::uint8_t, 2> units) {
    AssociationBlock block;
    block.functional_units = units;
    block.chain1_map = 0x01;
    block.chain2_map = 0x01;
    act_as(user);
    // Each result item is 05, a zero octet, the identifier in two octets, the result 00 for
    // acceptance and the registry row 1 of the transfer syntax.
    kernel::osixfer(interaction_of(0x2201, octets_of(block), segments({hex("05 00 00 01 00 01 05 00 00 03 00 01")}),
                                   segments({context_name})),
                    channel);
    run();
}

kernel::chcb* AssociationEngine::associated(std::array<std::uint8_t, 2> units, int sap) {
    kernel::chcb* up = associate(units, proposal, sap);
    if (deliveries.empty()) return nullptr;
    kernel::chcb* down = deliveries.back().channel;
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1201, session_connect_parameters(units), {}, chain_of(cpa_head + aare)), down);
    run();
    deliveries.clear();
    left.clear();
    session_down = down;
    return up;
}

kernel::chcb* AssociationEngine::associated_with_context_management(int sap) {
    AssociationBlock block = request_block(managed_units);
    block.requirements = 0x80;
    act_as(user);
    kernel::chcb* up = open_channel(sap, user, kernel::SapSide::user);
    kernel::osixfer(interaction_of(0x2100, octets_of(block), segments({proposal}), segments({context_name})), up);
    run();
    if (deliveries.empty()) return nullptr;
    kernel::chcb* down = deliveries.back().channel;
    // The CPA's presentation requirements keep context management.
    Octets cpa = cpa_head + aare;
    // The altered CPA differs from the usual one in a single octet: 88 02 06 00 becomes 88 02 06
    // 80. No length changes, so the enclosing elements stay as they are.
    const Octets without = hex("88 02 06 00");
    const auto at = std::search(cpa.begin(), cpa.end(), without.begin(), without.end());
    if (at == cpa.end()) return nullptr;
    at[3] = 0x80;
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1201, session_connect_parameters(managed_units), {}, chain_of(cpa)), down);
    run();
    // The confirmation has to be the one entry in `left`. Anything an earlier exchange put there
    // makes this return null, so callers empty the list before they come back for another
    // association.
    if (left.size() != 1 || left[0].code != 0x1201) return nullptr;
    deliveries.clear();
    left.clear();
    session_down = down;
    return up;
}

}  // namespace kesta::presentation::test
