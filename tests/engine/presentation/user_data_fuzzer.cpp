// Feeds foreign octets to the presentation entity's own parsers: the first octet chooses one, the second shapes the
// call. Session data units are cut into indications of a size the second octet gives, the coded lists a user sends
// are checked and converted, and a peer's PPDU user data, context lists and ACSE user information are decoded
// and coded again.
#include <cstdlib>

#include "../asn1/chains.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/entity.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/acse_context_checks.h"
#include "engine/presentation/acse_user_information.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/data_ppdu_decoder.h"
#include "engine/presentation/user_data_decoding.h"
#include "engine/presentation/user_data_encoding.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;

// Plays one session data unit to one decoder in indications of 1 to 23 octets, so the decoder has
// to carry its state over cuts at arbitrary places. Shape 0xC5 (197) gives pieces of 197 % 23 + 1
// = 14 octets in fragments of 197 % 5 + 1 = 3.
void session_data(std::uint8_t shape, OctetSpan octets) {
    DataPpduDecoder decoder;
    const std::size_t piece = shape % 23 + 1;
    // Both top bits must be set, so only shapes from 0xC0 up turn the second setting on.
    const DataDecodingSettings settings{true, (shape & 0x80) != 0 && (shape & 0x40) != 0};
    for (std::size_t at = 0; at < octets.size(); at += piece) {
        const OctetSpan indication = octets.subspan(at, std::min(piece, octets.size() - at));
        BufferChain data = chain_of(indication, shape % 5 + 1);
        // pri1 is 1 only on the last indication, which tells the decoder that the unit ends there.
        data->pri1 = at + piece >= octets.size() ? 1 : 0;
        const DataDecoding result = decoder.decode(data, settings);
        // Whether the unit was complete or refused, the decoder is fed no further.
        if (result != DataDecoding::more) return;
    }
}

// Runs the converters of a user's lists one after the other over the same octets. Their results
// are ignored, since the aim is to reach their code with odd input, and elements and count go from
// call to call with whatever the one before left in them.
void user_lists(std::uint8_t shape, OctetSpan octets) {
    ObjectIdRegistry registry;
    ConnectionRows rows;
    const ListSettings settings{registry, rows, (shape & 1) != 0, (shape & 2) != 0, (shape & 4) != 0};
    const BufferChain list = chain_of(octets);
    BufferChain elements;
    int count = 0;
    (void)pckcdl(list, elements, count, static_cast<IdentifierParity>(shape >> 3 & 1), settings);
    (void)pckcdrl(list, elements, count, settings);
    (void)codcil(octets, elements, count, settings);
    OctetReader proposal{octets};
    // The upper four bits give a count of 0 to 15 that need not match what the octets hold.
    int remaining = shape >> 4;
    (void)psdcdrl(chain_of(octets), proposal, elements, count, remaining, settings);
    registry.release(rows);
}

// Decodes the octets as several things a peer may send and codes again what was accepted. The
// context list decoded first becomes the background for the later calls.
void peer_lists(std::uint8_t shape, OctetSpan octets) {
    ObjectIdRegistry registry;
    ConnectionRows rows;
    const ListSettings settings{registry, rows, (shape & 1) != 0, (shape & 2) != 0, (shape & 4) != 0};
    BufferChain list;
    (void)psdcdl(chain_of(octets, shape % 7 + 1), list, static_cast<IdentifierParity>(shape >> 3 & 1), settings);
    BufferChain data = chain_of(octets, shape % 5 + 1);
    // Owns the octets that the spans in received and aborts' neighbours look at, so it has to
    // outlive the calls below.
    const Octets context_list = asn1::test::octets_of(list);
    // Bit 0x20 counts twice: it makes the first number 2 or 3 and also decides that the context
    // list is given. Shape 0x10 gives 1 without a list, shape 0x20 gives 2 with one.
    const ReceivedUserData received{shape >> 4 & 3,
                                    (shape & 0x40) != 0,
                                    (shape & 0x80) != 0,
                                    false,
                                    (shape & 0x20) != 0 ? std::optional<OctetSpan>{context_list} : std::nullopt,
                                    &registry,
                                    &rows,
                                    (shape & 4) != 0};
    if (psdusd(data, received)) {
        std::uint16_t saved = 0;
        (void)pscusd(data, {registry, (shape & 1) != 0});
        BufferChain again = chain_of(octets);
        // Here the raw shape octet serves as the descriptor, so pscdta also meets combinations
        // that no decoder produced.
        if (again) again->pri1 = shape;
        (void)pscdta(again, saved);
    }
    BufferChain information = chain_of(octets, shape % 3 + 1);
    const UserInformationSettings user_information{registry, rows, (shape & 4) != 0, false, (shape & 1) != 0};
    if (acsdusi(information, (shape & 0x20) != 0 ? std::optional<OctetSpan>{context_list} : std::nullopt,
                user_information))
        (void)acscusi(information, static_cast<DirectReference>(shape & 1), user_information);
    const UserDataSettings encoding{registry, (shape & 1) != 0};
    const AbortSettings aborts{shape >> 4 & 3, (shape & 0x40) != 0, (shape & 0x80) != 0, false, settings,
                               encoding,       std::nullopt};
    ReceivedAbort abort = puabid(chain_of(octets, shape % 4 + 1), octets, aborts);
    // Only an abort by the user is coded again; its lists are moved out, so abort must not be used
    // after this.
    if (abort.user_abort) (void)pabrq(std::move(abort.identifier_list), std::move(abort.user_data), aborts);
    if (const auto acse = acsCDLCk(context_list)) {
        (void)acsCxidCk(octets, *acse, registry);
        (void)buonecdrl(context_list, acse->position);
    }
    // Rows are given back after the last call that may use them; no path returns earlier.
    registry.release(rows);
}

void run(OctetSpan input) {
    // Two octets steer the run and at least one must be left as payload. A first octet of 4 gives
    // 4 % 3 = 1, the user's lists.
    if (input.size() < 2) return;
    const OctetSpan octets = input.subspan(2);
    if (octets.empty()) return;
    switch (input[0] % 3) {
    case 0: session_data(input[1], octets); break;
    case 1: user_lists(input[1], octets); break;
    default: peer_lists(input[1], octets); break;
    }
}

}  // namespace
}  // namespace kesta::presentation

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input gets fresh engine memory and its own entity block. run() has destroyed its chains
    // by the time it returns, so the memory is released only after them, and GLP is cleared before
    // the block it points to goes out of scope.
    kesta::kernel::KmxInitMem();
    kesta::kernel::lecb presentation{};
    kesta::kernel::GLP = &presentation;
    kesta::presentation::run({data, size});
    kesta::kernel::GLP = nullptr;
    kesta::kernel::OsiRelMem();
    return 0;
}
