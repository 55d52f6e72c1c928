// Session connection establishment: S-CONNECT request and responses, T-CONNECT indication and confirm, and the
// CN, AC and RF SPDUs, with the negotiation of functional units, version, extended concatenation, tokens and the
// initial serial number, and the address pieces that carry transport selectors longer than 16 octets.
#include <algorithm>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/session_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/session/handlers.h"
#include "engine/session/report.h"
#include "engine/session/spdu.h"
#include "engine/session/spdu_encoder.h"

namespace kesta::session {
namespace {

using kernel::chcb;
using kernel::GCP;
using kernel::GIP;
using kernel::GLP;
using kernel::SapSide;
namespace si_up = kesta::service::session_indication;
namespace tp = kesta::service::transport_primitive;
namespace topt = kesta::service::transport_option;

// Upper bounds that `read_address` applies to each string on its own. Together they would come to
// 68 octets, so the total is checked separately against `address_room`.
constexpr std::size_t longest_session_selector = 16;
constexpr std::size_t longest_tsel = 32;
constexpr std::size_t longest_nsap = 20;
constexpr std::size_t address_room = 40;       ///< The three lengths of "SSAP Add" add up to less.
constexpr std::size_t tsel_in_address = 16;    ///< What a transport address carries of a selector.
constexpr std::uint8_t long_selectors = 0x01;  ///< Option octet 1 of a SAP.
// The two refusal report codes hold the reason octet handed to the user, shifted up by one octet:
// 0xFD becomes 0xFD00 and 0xFF becomes 0xFF00. Change a reason and its report code together.
constexpr std::int32_t refused_no_resources = 0xFD00;
constexpr std::int32_t refused_invalid = 0xFF00;
constexpr std::uint8_t reason_unusable = 0xFD;
constexpr std::uint8_t reason_refused = 0xFF;
constexpr std::uint8_t reason_no_expedited = 0xF7;
// Added to the reasons `prf` reports, and also contained in the next constant: 0x1F700 is 0x10000
// plus `reason_no_expedited` (0xF7) shifted up by one octet.
constexpr std::int32_t transport_reason_base = 0x10000;
constexpr std::int32_t expedited_refused_report = 0x1F700;
/// Reason codes of an RF (ISO 8327-1): the called user's (0 to 2) and the session provider's (0x81 up).
namespace refusal {
inline constexpr std::uint8_t congestion = 0x01;
inline constexpr std::uint8_t with_user_data = 0x02;
inline constexpr std::uint8_t selector_unknown = 0x81;
inline constexpr std::uint8_t user_not_attached = 0x82;
inline constexpr std::uint8_t versions_not_supported = 0x84;
}  // namespace refusal
/// What the high functional unit octet keeps once the versions and extended concatenation are passed up.
constexpr std::uint8_t units_of_high_octet = 0x1F;
/// The local identity that replaces a calling reference in a local refusal.
constexpr std::array<std::uint8_t, 24> myid{'I', 'D'};
// The first octet of a connection identifier. `switchid` writes 9 over it in a refusal, and
// overwrites the value itself only where it found 10.
constexpr std::uint8_t called_reference_code = 9;
constexpr std::uint8_t calling_reference_code = 10;
// Four leading octets (code, 0xFF and a two-octet length) plus the 24 of `myid`. The shorter form
// with a one-octet length needs just 26, yet the same minimum of 28 is applied to it.
constexpr std::size_t shortest_replaced_identifier = 28;

/// `addr_slot`: the address pieces of one T-CONNECT or S-CONNECT, each at most 32 octets.
using AddressSlot = CountedOctets<32>;
// One static set shared by the handlers. `SDecAddr` clears it at the start of each run, so a
// handler must copy or use the slots before the next run.
std::array<AddressSlot, 4> addr_slot;

// An index without a table entry counts as a SAP without the option, so callers may pass an index
// they have not checked.
bool long_selector_sap(int sap_index) {
    const kernel::SapEntry* sap = kernel::sap_at(sap_index);
    return sap != nullptr && (sap->options[1] & long_selectors) != 0;
}

/// The result of `SDecAddr`.
enum class Pieces { taken, cut_short, overlong };

/// Copies `first` into slot 0 and, on a SAP with the long-selector option, appends `count` pieces from the front
/// of the current interaction's chain 1 to the slots (`SDecAddr`).
Pieces SDecAddr(int count, int sap_index, OctetSpan first) {
    // Clearing comes first so that slots beyond `count`, or those of a call that returns early,
    // read as empty instead of showing the previous connection's address.
    for (AddressSlot& slot : addr_slot) slot.clear();
    addr_slot[0].assign(first.first(std::min(first.size(), AddressSlot::capacity)));
    // Without the option, chain 1 holds no pieces and belongs entirely to the user. It must not be
    // parsed or shortened here.
    if (!long_selector_sap(sap_index)) return Pieces::taken;
    const Octets data = chain_octets(GIP->chain1);
    OctetReader in{data};
    // Piece j goes to slot j, and slot 0 already holds `first`. A 16-octet `first` followed by a
    // 4-octet piece 0 therefore gives the full 20-octet selector. `count` must not exceed the four
    // slots.
    for (int j = 0; j < count; ++j) {
        auto length = in.u8();
        if (!length) return Pieces::cut_short;
        AddressSlot& slot = addr_slot[static_cast<std::size_t>(j)];
        auto piece = in.take(*length);
        // `overlong` covers two cases: a piece whose length runs past the end of the chain, and
        // one that would take the slot beyond 32 octets. Both failure results leave chain 1
        // unshortened.
        if (!piece || slot.size() + piece->size() > AddressSlot::capacity) return Pieces::overlong;
        Octets joined = to_octets(slot.view());
        append(joined, *piece);
        slot.assign(joined);
    }
    // Strips the consumed length octets and pieces, so that what is left of chain 1 is the user's
    // connection identifier. Four empty pieces remove four octets.
    if (in.position() > 0) kernel::osiremb(GIP->chain1, static_cast<std::int32_t>(in.position()));
    return Pieces::taken;
}

/// A buffer of length-prefixed pieces, put in front of a chain.
bool put_pieces_in_front(BufferChain& chain, std::initializer_list<OctetSpan> pieces) {
    // An empty piece still writes its zero length octet, which keeps the later pieces in their
    // positions. Four empty pieces give 00 00 00 00. The reader must ask `SDecAddr` for the same
    // number of pieces, and each piece must fit a one-octet length.
    Octets prefix;
    for (OctetSpan piece : pieces) {
        prefix.push_back(static_cast<std::uint8_t>(piece.size()));
        append(prefix, piece);
    }
    return prepend(chain, prefix);
}

/// The three strings of "SSAP Add", checked against their bounds.
struct SessionAddress {
    // The three spans look into the octets given to `read_address` and own nothing, so the
    // parameters they came from must outlive them.
    OctetSpan selector;
    OctetSpan tsel;
    OctetSpan nsap;
};

std::optional<SessionAddress> read_address(const service::SessionAddressField& field) {
    OctetReader in{field.octets};
    auto selector = in.length_prefixed();
    auto tsel = in.length_prefixed();
    auto nsap = in.length_prefixed();
    // A string whose length runs past the field makes the whole address unreadable. An empty
    // string is accepted.
    if (!selector || !tsel || !nsap) return std::nullopt;
    // Each string must keep its own bound and the sum must stay below 40: lengths 3, 16 and 20
    // (39) pass, 4, 16 and 20 (40) do not.
    if (selector->size() > longest_session_selector || tsel->size() > longest_tsel || nsap->size() > longest_nsap ||
        selector->size() + tsel->size() + nsap->size() >= address_room) {
        return std::nullopt;
    }
    return SessionAddress{*selector, *tsel, *nsap};
}

/// The `scaddr` of a connection: the three strings, length-prefixed.
void store_address(sescb* ctx, OctetSpan selector, OctetSpan tsel, OctetSpan nsap) {
    // Zero filling makes every part not written below read as an empty string. It also destroys
    // the old strings first, so the arguments must not be views into this same `scaddr`.
    ctx->scaddr.fill(0);
    std::size_t position = 0;
    for (OctetSpan part : {selector, tsel, nsap}) {
        // A part that does not fit is cut to the room left after its length octet. The return at
        // the end of the loop keeps this subtraction from going below zero for the next part.
        const std::size_t length = std::min(part.size(), ctx->scaddr.size() - position - 1);
        ctx->scaddr[position] = static_cast<std::uint8_t>(length);
        std::copy_n(part.begin(), length, ctx->scaddr.begin() + static_cast<std::ptrdiff_t>(position + 1));
        position += 1 + length;
        if (position >= ctx->scaddr.size()) return;
    }
}

/// The strings of `scaddr`.
OctetSpan address_part(const sescb* ctx, int index) {
    // Walks over the preceding parts by their length octets. With a selector of 2 octets and a
    // TSEL of 4, part 1 has its length octet at position 3 and part 2 at position 8.
    std::size_t position = 0;
    for (int i = 0; i < index; ++i) position += 1u + ctx->scaddr[position];
    if (position >= ctx->scaddr.size()) return {};
    return OctetSpan{ctx->scaddr}.subspan(
        position + 1, std::min<std::size_t>(ctx->scaddr[position], ctx->scaddr.size() - position - 1));
}

// Steps back from the part's first octet to its length octet, because the reports take
// length-prefixed strings. The pointer leads into `scaddr`, so a later `store_address` changes
// what it shows.
const std::uint8_t* prefixed_part(const sescb* ctx, int index) {
    return address_part(ctx, index).data() - 1;
}

// The length must fit one octet. Callers that pass `data()` on keep the result in a named local,
// since the pointer dies with it.
Octets prefixed(OctetSpan octets) {
    Octets string{static_cast<std::uint8_t>(octets.size())};
    append(string, octets);
    return string;
}

/// The session user requirements' checks shared by request, CN, response and AC.
bool units_consistent(std::uint8_t high, std::uint8_t low) {
    // Both tests look at the units left after masking. A proposal that was consistent can fail
    // here once one side's mask has removed activity or half-duplex but left the unit that depends
    // on it.
    if ((high & fu_high::capability_data) && !(low & fu::activity)) return false;
    if ((high & fu_high::exceptions) && !(low & fu::half_duplex)) return false;
    return true;
}

/// Whether exactly one of half-duplex and duplex was agreed.
bool one_duplex_mode(const sescb* ctx) {
    // Used for the response and the AC, where the choice must be final. A request or a CN may
    // still offer both modes and is tested for at least one.
    const std::uint8_t modes = ctx->scful & (fu::half_duplex | fu::duplex);
    return modes == fu::half_duplex || modes == fu::duplex;
}

/// Major synchronise or resynchronise exclude capability data, expedited data and activity management.
void drop_excluded_units(sescb* ctx) {
    // Must run before the token masks are derived from `scful`; otherwise tokens of a dropped unit
    // would stay in them.
    if (ctx->scful & (fu::major_sync | fu::resynchronize)) {
        ctx->scfuh &= static_cast<std::uint8_t>(~fu_high::capability_data);
        ctx->scful &= static_cast<std::uint8_t>(~(fu::expedited | fu::activity));
    }
}

/// Extended concatenation may be used only between version 1 peers proposing no other unit than these.
bool extended_concatenation_possible(const sescb* ctx, bool proposed) {
    constexpr std::uint8_t excluded_low =
        fu::expedited | fu::major_sync | fu::resynchronize | fu::activity | fu::negotiated_release;
    // `scver` is compared for equality, so a proposal of versions 1 and 2 together rules extended
    // concatenation out. `scver`, `scful` and `scfuh` must therefore be settled before this is
    // called.
    return ctx->scver == version::one && !(ctx->scful & excluded_low) && !(ctx->scfuh & fu_high::negotiable) &&
           proposed && option(0, first_option::extended_concatenation);
}

std::size_t user_data_limit(std::uint8_t versions) {
    // While version 2 is still among the proposed versions, its larger limit applies, even if
    // version 1 is proposed too.
    return (versions & version::two) ? version2_user_data : version1_user_data;
}

/// Whether the connection identifier a user gives in chain 1 fits PGI 1.
bool identifier_fits(const BufferChain& identifier) {
    // Meaningful only after `SDecAddr` has taken the address pieces off the front of chain 1;
    // before that they would count towards the identifier.
    return kernel::chain_length(identifier) <= static_cast<std::int64_t>(longest_connection_identifier);
}

/// The versions `CD_50` allows.
std::uint8_t allowed_versions() {
    // The top two bits become a version mask: an option octet of 0xC0 gives 3 (both versions),
    // 0x40 gives 1.
    return static_cast<std::uint8_t>(CD_50.options[0] >> 6);
}

/// The refusal report of a request that found no connection: no context was kept.
void request_refusal_report(std::int32_t reason, int session_sap, const SessionAddress& address,
                            const service::SessionConnect& parameters, std::uint8_t quality,
                            std::uint8_t class_options) {
    const std::uint8_t high = parameters.functional_units[0];
    std::uint32_t attr1 = static_cast<std::uint32_t>(high) << 8 | parameters.functional_units[1];
    // The proposed versions enter the report from bit 16 up only when the request was invalid, not
    // when resources were lacking.
    if (reason == refused_invalid) attr1 |= static_cast<std::uint32_t>(high >> 6) << 16;
    // Bits 4 and 5 of `quality` land in bits 0 and 1, class option 0x08 in bit 4, and `quality`
    // bits 1 to 3 in bits 12 to 14. Quality 0x3A with the class option set and no token setting
    // gives 0x5013.
    const std::uint32_t attr2 =
        static_cast<std::uint32_t>((quality >> 4) & 3) | static_cast<std::uint32_t>((class_options & 0x08) << 1) |
        static_cast<std::uint32_t>((quality & 0x0E) << 11) | static_cast<std::uint32_t>(parameters.token_setting) << 24;
    const Octets selector = prefixed(address.selector);
    const Octets tsel = prefixed(address.tsel);
    const Octets nsap = prefixed(address.nsap);
    // The index is looked up before it is mapped, so a SAP without an entry is reported with
    // transport SAP -1.
    const int transport_sap = kernel::sap_at(session_sap) ? kernel::kestaap(session_sap) : -1;
    kernel::osibhdr(connection_report::entity_kind, GLP->entity_number, connection_report::abnormal,
                    connection_report::refused);
    smbid({0, GCP ? GCP->number() : 0, session_sap,
           kernel::sap_at(session_sap) ? kernel::osismap(session_sap) : nullptr, selector.data(), transport_sap,
           tsel.data(), nsap.data(), 0, attr1, attr2});
    smbdi(reason);
    kernel::osibflush(0);
}

/// Replaces the calling reference of a refused CN's connection identifier by our own identity (`switchid`).
BufferChain switchid(BufferChain identifier, std::uint8_t srv_option) {
    if (!identifier) return identifier;
    Octets octets = chain_octets(identifier);
    // Without service option 1 the value stays as the caller sent it, and just the leading code
    // changes to that of a called reference.
    if (srv_option != 1) {
        octets[0] = called_reference_code;
    } else {
        // Anything too short, or not starting with a calling reference, goes back unchanged.
        if (octets.size() < shortest_replaced_identifier || octets[0] != calling_reference_code) return identifier;
        std::size_t value = 0;
        // Finds where the 24-octet value starts. 0A 18 is the short length form with the value at
        // offset 2; 0A FF 00 18 is the long form with the value at offset 4. Any other length
        // cannot take `myid` in place, so the identifier is returned as it came.
        if (octets[1] == myid.size()) {
            value = 2;
        } else if (octets[1] == 0xFF && octets[2] == 0x00 && octets[3] == myid.size()) {
            value = 4;
        } else {
            return identifier;
        }
        if (value + myid.size() > octets.size()) return identifier;
        std::copy(myid.begin(), myid.end(), octets.begin() + static_cast<std::ptrdiff_t>(value));
        octets[0] = called_reference_code;
    }
    BufferChain rewritten = chain_from(octets);
    // If no new chain could be built, the refusal carries the original identifier instead of none.
    return rewritten ? std::move(rewritten) : std::move(identifier);
}

/// The summary of parameter 65 as a refusal carries it back: the value kept, without the flags octet, and nothing
/// when the CN had none.
OctetSpan refusal_capability(const spdurec& record) {
    // The returned span looks into the record, so the SPDU must be built from it before the record
    // is reused.
    if (record.sdext.length <= 1) return {};
    return OctetSpan{record.sdext.octets + 1, static_cast<std::size_t>(record.sdext.size() - 1)};
}

// Takes 9 off the size when a masked class option is set, otherwise 7: 1024 becomes 1015 or 1017.
// The mask depends on the caller, 0x60 for a confirm and 0x61 for an indication.
std::int32_t size_value(std::uint32_t size, std::uint8_t class_options, std::uint8_t mask) {
    return static_cast<std::int32_t>(size) - ((class_options & mask) ? 9 : 7);
}

/// A fresh counter block for a connection that starts.
void fresh_counters(sescb* ctx) {
    // A context that gets here has already been through `osigxxcb`, so its old block goes before a
    // new one is taken. A newly created context calls `osigxxcb` alone.
    kernel::osirxxcb(ctx);
    kernel::osigxxcb(ctx);
}

}  // namespace

// Turns the user's S-CONNECT request into a CN. Address and resources are checked first, then a
// kept transport connection is looked for, and the proposal is reduced to what `CD_50` allows. On
// a kept connection the CN leaves at once. Otherwise it waits in `waiting_cn` while a T-CONNECT is
// requested, and `ptcncf` sends it.
void pscnrq(sescb* /*no context yet*/) {
    const auto parameters = service::parameters_of<service::SessionConnect>(*GIP);
    const std::uint8_t high = parameters.functional_units[0];
    const std::uint8_t low = parameters.functional_units[1];
    const std::uint8_t srv = parameters.srv;
    const int session_sap = GCP->sap_index;
    const auto address = read_address(parameters.address);
    const int transport_sap = kernel::kestaap(session_sap);
    // Bits 3 and 4 of the high unit octet become bits 4 and 5 of the quality, and the low four
    // bits come from `srv`: high 0x18 with `srv` 0x02 gives 0x32. `ptcnid` does the reverse move
    // on the called side.
    const std::uint8_t quality = static_cast<std::uint8_t>((((high >> 3) << 4) & 0x3F) | (srv & 0x0F));
    // The class and options the T-CONNECT asks for, but for expedited data, which the units still decide.
    const std::uint8_t requested_class =
        static_cast<std::uint8_t>(topt::class0_acceptable | topt::classes_2_to_4 | ((srv & 0x30) >> 1));

    // Common exit for a request that breaks the rules. It releases the context only if this
    // request created it, since a reused one was there before and has a transport connection. The
    // user hears last, after chains and report are dealt with.
    const auto invalid = [&](sescb* taken, bool new_context, std::uint8_t class_options) {
        if (taken != nullptr && new_context) kernel::osirxcb(taken);
        count_entity(counter::refused);
        osirelb(GIP->chain1);
        osirelb(GIP->chain2);
        // An address that cannot be read is reported with empty strings.
        request_refusal_report(refused_invalid, session_sap, address.value_or(SessionAddress{}), parameters, quality,
                               class_options);
        xfer(GCP, reason_refused, si_up::provider_abort);
    };
    if (!address || !parameters.capability.valid() || transport_sap < 0)
        return invalid(nullptr, false, requested_class);
    // Runs before chain 1 is measured or moved into the CN, because it cuts the address pieces off
    // its front.
    if (SDecAddr(4, session_sap, address->tsel) != Pieces::taken) return invalid(nullptr, false, requested_class);
    // Copied because `addr_slot` is shared and the selector is needed until the end of the
    // request.
    const Octets tsel = to_octets(addr_slot[0].view());

    // A reusable connection needs no new context and no new transport channel, so the two resource
    // tests below apply only when none was found.
    sescb* kept = stryreuse(low, srv, tsel, address->nsap, transport_sap);
    const bool refused =
        (kept == nullptr && (kernel::ositxcb() != 0 || kernel::xtstsap(0, SapSide::user, transport_sap) != 0)) ||
        (tsel.size() > tsel_in_address && !long_selector_sap(transport_sap));
    if (refused) {
        osirelb(GIP->chain1);
        osirelb(GIP->chain2);
        request_refusal_report(refused_no_resources, session_sap, *address, parameters, quality, requested_class);
        service::xsref(GCP, srv, reason_unusable, parameters.capability.view(), {}, {}, si_up::connect_refused);
        return;
    }
    sescb* ctx = kept;
    if (ctx != nullptr) {
        fresh_counters(ctx);
    } else {
        ctx = static_cast<sescb*>(kernel::osigxcb());
        kernel::osigxxcb(ctx);
    }

    // The units in `carried_by_transport` pass whatever the configuration says; the other high
    // units need the matching bit in `CD_50`.
    ctx->scfuh = high & (fu_high::carried_by_transport | (CD_50.options[0] & first_option::high_units));
    ctx->scful = low & CD_50.options[1];
    drop_excluded_units(ctx);
    // Transport expedited data can be wanted without the session unit, by configuration or by bit
    // 0x80 of `srv`. The answer matters later, because a connection with `scexpok` set is not kept
    // for reuse.
    const bool ask_expedited =
        option(2, reuse_option::always_expedited) || ctx->has(fu::expedited) || (srv & 0x80) != 0;
    // Proposing expedited data gives up capability data and activity management. `pscnrq` is the
    // one handler here that applies this rule.
    if (ctx->has(fu::expedited)) {
        ctx->scfuh &= static_cast<std::uint8_t>(~fu_high::capability_data);
        ctx->scful &= static_cast<std::uint8_t>(~fu::activity);
    }
    const std::uint8_t class_options =
        static_cast<std::uint8_t>(requested_class | (ask_expedited ? topt::expedited : 0));
    // No version bits means version 1. The mask can leave 0, which the validity test below
    // rejects: a proposal of version 2 alone fails where only version 1 is allowed.
    ctx->scver = static_cast<std::uint8_t>(((high >> 6) != 0 ? (high >> 6) : version::one) & allowed_versions());
    // Until the connection is established, `sctkreq` holds the proposal for extended
    // concatenation, not requested tokens. `pac` reads it in that sense before storing the real
    // token request there.
    ctx->sctkreq = extended_concatenation_possible(ctx, (high & 0x20) != 0) ? 1 : 0;
    ctx->sctkav = token_setting_mask(ctx->scful);
    ctx->sctkpos = parameters.token_setting & ctx->sctkav;
    // -1 stands for "no initial serial number". The validity test accepts it together with a
    // synchronisation unit only if activity management is proposed too.
    ctx->scvm = ctx->has(fu::any_sync) ? std::int64_t{parameters.initial_serial} : -1;
    const bool valid = units_consistent(ctx->scfuh, ctx->scful) && (ctx->scful & (fu::half_duplex | fu::duplex)) &&
                       ctx->scver != 0 && token_setting_valid(ctx->sctkpos) && ctx->scvm >= -1 &&
                       ctx->scvm <= serial_maximum &&
                       (ctx->scvm >= 0 || !ctx->has(fu::any_sync) || ctx->has(fu::activity)) &&
                       kernel::chain_length(GIP->chain2) <= static_cast<std::int64_t>(user_data_limit(ctx->scver)) &&
                       identifier_fits(GIP->chain1);
    if (!valid) return invalid(ctx, kept == nullptr, class_options);

    ctx->scup = GCP;
    // Context and user channel now point at each other, so from here on every failure path has to
    // undo the link as well as release the context.
    GCP->provider.context = ctx;
    ctx->scsrv40 = srv & 0x40;
    ctx->scssap = session_sap;
    // A nonzero mode from the user limits the queue to one entry; zero takes the configured limit.
    ctx->scsqmax = parameters.size_or_mode != 0 ? 1 : CD_50.value(setting::queue_limit);
    store_address(ctx, address->selector, tsel, address->nsap);
    // Bit 0x40 records option 0x10 of `srv`, the same option that goes into the class options as
    // 0x08. `ptcnid` sets this bit from 0x08 on the called side.
    ctx->scqos = static_cast<std::uint8_t>(quality | ((srv & 0x10) ? 0x40 : 0));

    const std::uint8_t* own_selector = kernel::osismap(session_sap);
    // Both user chains move into the CN here. `own_selector` starts with its length octet, hence
    // the step of one.
    BufferChain cn = sbldcnac({si::connect,
                               std::move(GIP->chain1),
                               std::move(GIP->chain2),
                               ctx->scvm,
                               ctx->sctkpos,
                               static_cast<std::uint8_t>((ctx->sctkreq << 5) | (ctx->scver << 6) | (srv & 0x01)),
                               0,
                               {ctx->scfuh, ctx->scful},
                               OctetSpan{own_selector + 1, own_selector[0]},
                               address->selector,
                               parameters.capability.view()});
    note_channels_in_use();
    if (kept != nullptr) {
        stop_timer(ctx);
        // Set before the CN goes out, since `pac` and `prf` accept an answer in this state alone.
        ctx->scstate = state::connecting;
        send_direct(ctx, std::move(cn));
        return;
    }
    if (!cn) {
        // Nothing was sent yet: the request is refused as if no resources were left.
        detach_user(ctx);
        kernel::osirxcb(ctx);
        service::xsref(GCP, srv, reason_unusable, parameters.capability.view(), {}, {}, si_up::connect_refused);
        return;
    }
    // Parked until the transport connection is confirmed.
    ctx->waiting_cn = std::move(cn);
    ctx->scdown = kernel::getchcb(SapSide::user, transport_sap);
    ctx->scdown->user.context = ctx;
    ctx->sctsap = transport_sap;
    // Holds what is asked for; `ptcncf` replaces it with what the transport connection really
    // grants.
    ctx->scexpok = class_options & topt::expedited;
    ctx->scstate = state::transport_connecting;
    BufferChain prefix;
    const bool long_tsap = long_selector_sap(transport_sap);
    if (long_tsap) {
        // With the option, a 20-octet selector sends its first 16 octets in the address and the
        // other 4 as piece 0 in front of the chain. Without it, a selector above 16 octets was
        // refused earlier.
        const OctetSpan rest = tsel.size() > tsel_in_address ? OctetSpan{tsel}.subspan(tsel_in_address) : OctetSpan{};
        // Four pieces, the number `ptcnid` asks `SDecAddr` for at the other end. The second is
        // sent empty.
        if (!put_pieces_in_front(prefix, {rest, {}, addr_slot[2].view(), addr_slot[3].view()})) {
            sger(ctx, abort_kind::refused_request);
            return;
        }
    }
    const OctetSpan carried = OctetSpan{tsel}.first(std::min(tsel.size(), long_tsap ? tsel_in_address : tsel.size()));
    const auto called = service::transport_address(carried, address->nsap);
    if (!called) {
        sger(ctx, abort_kind::refused_request);
        return;
    }
    service::xtcon(ctx->scdown, static_cast<std::uint32_t>(transport_sap), 0, class_options, quality, *called,
                   std::move(prefix), nullptr, tp::connect_request);
}

// The transport connection asked for by `pscnrq` is there. The confirm's own chain is of no use
// and goes first, on all paths. Then the waiting CN is sent, unless expedited data was proposed
// and not granted.
void ptcncf(sescb* ctx) {
    osirelb(GIP->chain1);
    if (ctx->scstate != state::transport_connecting) {
        // A confirm nobody waits for ends only the connection it names; no TSDU came with it.
        decoded().sdhdrlen = 0;
        sger(ctx, abort_kind::protocol_error);
        return;
    }
    const auto parameters = service::parameters_of<service::TransportAccept>(*GIP);
    // Replaces the requested value with the granted one. It may have been asked for without the
    // session unit, and its absence is fatal only if that unit was proposed.
    ctx->scexpok = parameters.class_options & topt::expedited;
    if (ctx->scexpok == 0 && ctx->has(fu::expedited)) {
        sreprt(ctx, 1, expedited_refused_report);
        // The channel is saved because it is still needed after the user has been detached from
        // the context.
        chcb* up = ctx->scup;
        detach_user(ctx);
        // The user may react within the call and end the connection. `ctx` may be touched again
        // only if `survives` says it still exists.
        if (!survives(ctx, [&] { xfer(up, reason_no_expedited, si_up::provider_abort); })) return;
        end_transport(ctx);
        return;
    }
    // State and size are set before the CN leaves, so that the answer meets a context ready for
    // it.
    ctx->scstate = state::connecting;
    ctx->sctsize = size_value(parameters.size, parameters.class_options, 0x60);
    send_direct(ctx, std::move(ctx->waiting_cn));
}

// Accepts an incoming transport connection before any session user is known. It creates an idle
// context holding the caller's transport address, answers with a T-CONNECT response and gives the
// CN a limited time to arrive in `pcn`.
void ptcnid(sescb* /*no context yet*/) {
    const auto parameters = service::parameters_of<service::TransportConnect>(*GIP);
    const int transport_sap = GCP->sap_index;
    OctetReader remote{parameters.remote.octets};
    const auto calling_tsel = remote.length_prefixed();
    const auto calling_nsap = remote.length_prefixed();
    // The conditions run in this order: `SDecAddr` is reached only when both strings could be
    // read, and it joins a long selector's remainder from chain 1 to slot 0. The chain must not be
    // released before that.
    const bool pieces_taken =
        calling_tsel && calling_nsap && SDecAddr(4, transport_sap, *calling_tsel) == Pieces::taken;
    osirelb(GIP->chain1);
    // Of the proposed options just these bits are looked at, and they go back unchanged in the
    // response.
    const std::uint8_t options = parameters.class_options & 0x61;
    if (!pieces_taken || kernel::ositxcb() != 0) {
        // No context exists yet, so refusing takes no more than a disconnect on the channel.
        xfer(GCP, 0, tp::disconnect_request);
        return;
    }
    auto* ctx = static_cast<sescb*>(kernel::osigxcb());
    kernel::osigxxcb(ctx);
    ctx->scstate = state::idle;
    // Until the CN arrives the address holds the transport selector and the NSAP only.
    store_address(ctx, addr_slot[0].view(), *calling_nsap, {});
    ctx->sctsap = transport_sap;
    // No session SAP is known until the CN names the called selector.
    ctx->scssap = -1;
    ctx->scsqmax = 1;
    // Marks the accepting side of the transport connection; `pcn` takes a CN as a protocol error
    // without it.
    ctx->scaccept = 1;
    ctx->scexpok = options & topt::expedited;
    // Moves quality bits 4 and 5 down to bits 3 and 4 of the high unit octet, 0x30 to 0x18. `pcn`
    // adds to this octet with `|=`, so these bits survive until the indication.
    ctx->scfuh = static_cast<std::uint8_t>((parameters.qos & 0x30) >> 1);
    ctx->scqos = static_cast<std::uint8_t>(parameters.qos | ((parameters.class_options & 0x08) << 3));
    ctx->sctsize = size_value(parameters.size, parameters.class_options, 0x61);
    ctx->scdown = GCP;
    GCP->user.context = ctx;
    // Bounds the wait for the CN. `pcn` stops the timer once it has found a user for the
    // connection.
    start_timer(ctx, setting::reuse_acceptor);
    BufferChain prefix;
    if (long_selector_sap(transport_sap) &&
        !put_pieces_in_front(prefix, {OctetSpan{}, addr_slot[2].view(), addr_slot[3].view()})) {
        end_transport(ctx);
        return;
    }
    service::xtacc(GCP, options, 0, std::move(prefix), tp::connect_response);
}

// Handles a CN on an idle, accepted transport connection. Violations of the negotiation rules end
// in a protocol error. A sound CN whose SAP cannot be used is refused with an RF. Otherwise the
// user channel is taken and the connect indication goes up, to be answered through `pscnrs` or
// `psrfrs`.
void pcn(sescb* ctx) {
    spdurec& cn = decoded();
    if (ctx->scstate != state::idle || ctx->sctbusy != 0 || ctx->scaccept == 0) return protocol_error(ctx);
    // A named local, because both the SAP lookup and the refusal report further down use its
    // pointer.
    const Octets called = prefixed(cn.sdcalled.view());
    ctx->scssap = kernel::osibuild(ctx->sctsap, called.data());
    // Zero means the SAP can take the connection. Other values are kept and acted on after the
    // protocol checks, so a faulty CN is a protocol error even when its SAP is unknown.
    const int usable =
        ctx->scssap >= 0 ? kernel::xtstsap(0, SapSide::provider, ctx->scssap) : kernel::channel_refusal::bad_sap;
    ctx->scfuh |= cn.sdsur[0] & CD_50.options[0] & first_option::high_units;
    ctx->scful = cn.sdsur[1] & CD_50.options[1];
    drop_excluded_units(ctx);
    ctx->sctkav = token_setting_mask(ctx->scful);
    ctx->sctkpos = cn.sdtkset & ctx->sctkav;
    const OctetSpan calling_tsel = address_part(ctx, 0);
    const OctetSpan calling_nsap = address_part(ctx, 1);
    bool fails = !token_setting_valid(ctx->sctkpos);
    // Without long selectors the whole calling address has to fit the indication: a TSEL of at
    // most 16 octets and at most 39 octets for the three strings together.
    if (usable == 0 && !long_selector_sap(ctx->scssap) &&
        (calling_tsel.size() > tsel_in_address ||
         calling_tsel.size() + calling_nsap.size() + cn.sdcalling.size() > address_room - 1)) {
        fails = true;
    }
    // With activity management the serial number is optional. With synchronisation alone it is
    // required. Without either it must be absent, and -2 is stored for one that came anyway so
    // that the range test below fails.
    if (ctx->has(fu::any_sync) && ctx->has(fu::activity)) {
        ctx->scvm = cn.sdsn;
    } else if (ctx->has(fu::any_sync)) {
        ctx->scvm = cn.sdsn;
        fails = fails || cn.sdsn < 0;
    } else {
        ctx->scvm = cn.sdsn == -1 ? -1 : -2;
    }
    ctx->scver = cn.sdver & allowed_versions();
    // User data above the version 1 limit needs version 2 to be left after masking with the
    // allowed versions.
    fails = fails || ctx->scver == 0 ||
            (kernel::chain_length(cn.sdudata) > static_cast<std::int64_t>(version1_user_data) &&
             !(ctx->scver & version::two));
    // As on the calling side, this keeps the proposal in `sctkreq` until `pscnrs` combines it with
    // the user's answer. It depends on the `scver` set just above.
    ctx->sctkreq = extended_concatenation_possible(ctx, cn.sdpopt != 0) ? 1 : 0;
    fails = fails || !units_consistent(ctx->scfuh, ctx->scful) || !(ctx->scful & (fu::half_duplex | fu::duplex)) ||
            ctx->scvm < -1 || ctx->scvm > serial_maximum || (ctx->has(fu::expedited) && ctx->scexpok == 0);
    if (fails) return protocol_error(ctx);

    ready_now(ctx);
    if (usable != 0) {
        // An unknown selector gives 0x81, a SAP that is not usable 0x82, and any other result
        // counts as congestion, 0x01.
        const std::uint8_t reason = usable == kernel::channel_refusal::bad_sap      ? refusal::selector_unknown
                                    : usable == kernel::channel_refusal::not_usable ? refusal::user_not_attached
                                                                                    : refusal::congestion;
        // The transport connection is offered for reuse only if it was set up without expedited
        // data. The RF then leaves out the release bit.
        const bool keep = ctx->scexpok == 0 && option(2, reuse_option::propose);
        cn.sdudata.reset();
        BufferChain rf = sbldrf2(switchid(std::move(cn.sdaux), cn.sdpi8), cn.sdpi8, keep ? 0 : disconnect_bit::release,
                                 reason, {}, refusal_capability(cn));
        // The context forgets the SAP it was refused for; a kept connection stays idle and can
        // receive another CN.
        ctx->scssap = -1;
        if (keep) {
            start_timer(ctx, setting::reuse_acceptor);
        } else {
            // Not kept: the timer limits how long the context stays in the closing state.
            ctx->scstate = state::closing;
            start_timer(ctx, setting::closing_time);
        }
        // The report names the state the refusal leaves the connection in.
        const Octets calling = prefixed(cn.sdcalling.view());
        const std::uint32_t attr1 =
            static_cast<std::uint32_t>(ctx->scfuh) << 8 | ctx->scful | static_cast<std::uint32_t>(ctx->scver) << 16 |
            static_cast<std::uint32_t>(ctx->scexpok) << 18 | static_cast<std::uint32_t>(ctx->scstate | 0x20) << 24;
        const std::uint32_t attr2 = static_cast<std::uint32_t>(ctx->sctkpos) << 24 | quality_bits(ctx->scqos);
        kernel::osibhdr(connection_report::entity_kind, GLP->entity_number, connection_report::abnormal,
                        connection_report::refused);
        // At this point `scaddr` still has the layout from `ptcnid`, so parts 0 and 1 are the
        // transport selector and the NSAP. `psrfrs` reads the same fields one part later.
        smbid({ctx->number, 0, 0, called.data(), calling.data(), ctx->sctsap, prefixed_part(ctx, 0),
               prefixed_part(ctx, 1), ctx->scdown ? ctx->scdown->number() : 0, attr1, attr2});
        smbdi(reason);
        kernel::osibflush(0);
        // Sent after timer, state and report are settled; nothing touches the context afterwards.
        send_direct(ctx, std::move(rf));
        return;
    }

    ctx->scup = kernel::getchcb(SapSide::provider, ctx->scssap);
    ctx->scup->provider.context = ctx;
    stop_timer(ctx);
    ctx->scstate = state::connect_indicated;
    // The copies are needed because both spans look into `scaddr`, which `store_address` zeroes
    // before writing the session selector in front of them.
    const Octets tsel = to_octets(calling_tsel);
    const Octets nsap = to_octets(calling_nsap);
    store_address(ctx, cn.sdcalling.view(), tsel, nsap);
    // Versions and extended concatenation are lent to the high unit octet for the indication:
    // version 2 puts 0x80 there, while version 1 alone leaves the bits clear. They are masked out
    // again before the user is called.
    if (ctx->scver != version::one) ctx->scfuh |= static_cast<std::uint8_t>(ctx->scver << 6);
    ctx->scfuh |= static_cast<std::uint8_t>(ctx->sctkreq << 5);
    note_channels_in_use();
    fresh_counters(ctx);

    // With long selectors, what the indication's address cannot carry of the calling TSEL goes in front of chain 1.
    std::size_t carried = tsel.size();
    BufferChain identifier = std::move(cn.sdaux);
    if (long_selector_sap(ctx->scssap)) {
        carried = std::min(carried, tsel_in_address);
        // The selector and the NSAP have priority for the 39 octets. With 10 and 20 octets for
        // them, 9 of a 16-octet TSEL fit the address and 7 go in front of the chain. The inner
        // minimum keeps the subtraction from going below zero.
        carried = std::min(carried, address_room - 1 - std::min(address_room - 1, cn.sdcalling.size() + nsap.size()));
        if (!put_pieces_in_front(identifier, {OctetSpan{tsel}.subspan(carried), {}, {}, {}})) {
            sger(ctx, abort_kind::protocol_error);
            return;
        }
    }
    // `fields` keeps a pointer to this local, so it must live until `xscon` has been called.
    service::SessionAddressField field;
    OctetWriter writer{MutableOctetSpan{field.octets}};
    writer.length_prefixed(cn.sdcalling.view()).length_prefixed(OctetSpan{tsel}.first(carried)).length_prefixed(nsap);
    service::SessionConnectFields fields;
    fields.sap = static_cast<std::uint32_t>(ctx->scssap);
    fields.size_or_mode = static_cast<std::uint32_t>(ctx->sctsize);
    fields.initial_serial = static_cast<std::int32_t>(ctx->scvm);
    fields.token_setting = ctx->sctkpos;
    fields.srv = cn.sdpi8;
    fields.functional_units[0] = ctx->scfuh;
    fields.functional_units[1] = ctx->scful;
    fields.address = &field;
    fields.capability = cn.sdext.view();
    BufferChain user_data = std::move(cn.sdudata);
    // `fields` already has the full octet. The context is cleaned before the call, as the user may
    // answer or end the connection within it.
    ctx->scfuh &= units_of_high_octet;
    service::xscon(ctx->scup, fields, std::move(identifier), std::move(user_data), si_up::connect);
}

// Completes the connection on the calling side. What was proposed is cut down to what the AC
// accepts, tokens and serial number are checked, and the context is in data transfer before the
// confirm goes up.
void pac(sescb* ctx) {
    spdurec& ac = decoded();
    if (ctx->scstate != state::connecting) return protocol_error(ctx);
    // Taken now because `sctkreq` still holds the proposal; a few steps below it receives the
    // tokens the peer asks for.
    const std::uint8_t extended = ctx->sctkreq & ac.sdpopt;
    ctx->scfuh &= ac.sdsur[0] | fu_high::carried_by_transport;
    ctx->scful &= ac.sdsur[1];
    ctx->sctkav = token_setting_mask(ctx->scful);
    const std::uint8_t setting = ac.sdtkset & ctx->sctkav;
    // The proposed token setting is reduced to the units that remain before the peer's choice is
    // checked against it. Tokens of a dropped unit therefore cannot cause a mismatch.
    ctx->sctkpos &= ctx->sctkav;
    bool fails = !svertkp2(setting, ctx->sctkpos);
    // A serial number must come with synchronisation when activity management was not agreed, and
    // must be absent in all other cases.
    if (ctx->has(fu::any_sync) && !ctx->has(fu::activity)) {
        ctx->scvm = ac.sdsn;
        fails = fails || ac.sdsn < 0;
    } else {
        fails = fails || ac.sdsn != -1;
        ctx->scvm = -1;
    }
    const std::uint8_t* own_selector = kernel::osismap(ctx->scssap);
    // A selector returned in the AC must equal the one sent in the CN; an empty one is accepted,
    // since the responder may leave it out.
    fails = fails || !units_consistent(ctx->scfuh, ctx->scful) || !one_duplex_mode(ctx) || ctx->scvm < -1 ||
            ctx->scvm > serial_maximum ||
            (!ac.sdcalling.empty() && !same_octets(ac.sdcalling.view(), OctetSpan{own_selector + 1, own_selector[0]}));
    if (fails) return protocol_error(ctx);
    ctx->scva = ctx->scvm;
    ctx->sctkpos = setting;
    ctx->sctkav = available_tokens(ctx->scful);
    ctx->sctkown = initiator_tokens(setting, token_setting_mask(ctx->scful));
    ctx->sctkreq = ac.sdtoken & ctx->sctkav;
    if (!smatch(ctx, 0)) return;
    ctx->scver = ac.sdver;
    if (ctx->scver != version::one) ctx->scfuh |= static_cast<std::uint8_t>(ctx->scver << 6);
    ctx->scfuh |= static_cast<std::uint8_t>(extended << 5);
    BufferChain identifier = std::move(ac.sdaux);
    // Three empty pieces here, against four in an indication; a response is likewise read with
    // three.
    if (long_selector_sap(ctx->scssap) && !put_pieces_in_front(identifier, {OctetSpan{}, {}, {}})) {
        sger(ctx, abort_kind::protocol_error);
        return;
    }
    service::SessionConnectFields fields;
    fields.size_or_mode = static_cast<std::uint32_t>(ctx->sctsize);
    fields.initial_serial = static_cast<std::int32_t>(ctx->scvm);
    fields.token_setting = ctx->sctkpos;
    fields.srv = ac.sdpi8;
    fields.please_tokens = ctx->sctkreq;
    fields.functional_units[0] = ctx->scfuh;
    fields.functional_units[1] = ctx->scful;
    fields.capability = ac.sdext.view();
    BufferChain user_data = std::move(ac.sdudata);
    ctx->scfuh &= units_of_high_octet;
    ctx->extended_concatenation = extended;
    // From data transfer on, `sctkpos` no longer holds the token setting but whether extended
    // concatenation was agreed. `fields` took the setting before this line.
    ctx->sctkpos = extended;
    ctx->scstate = state::data_transfer;
    ready_now(ctx);
    sreprt(ctx, 2, 0);
    // The state is final before the user is called, so requests made from within the confirm find
    // data transfer. The context is used again only if it survived.
    const bool alive = survives(ctx, [&] {
        service::xscon(ctx->scup, fields, std::move(identifier), std::move(user_data), si_up::connect_confirm);
    });
    if (!alive || !ctx->scxhold) return;
    // What was held back in `scxhold` goes through the decoded record to `spsex`, after the
    // confirm so that the user learns of the connection first.
    decoded().sdudata = std::move(ctx->scxhold);
    spsex(ctx, 0);
}

// The called side refused. The reason is normalised and reported, the user is detached, and the
// transport connection is kept or ended before the refusal is passed up.
void prf(sescb* ctx) {
    spdurec& rf = decoded();
    if (ctx->scstate != state::connecting) return protocol_error(ctx);
    std::uint8_t reason = rf.sdreason;
    // Only a refusal the called user explains with data carries any; a reason this system does not know is none.
    if (reason < refusal::with_user_data ||
        (reason >= refusal::selector_unknown && reason <= refusal::versions_not_supported)) {
        rf.sdudata.reset();
    } else if (reason != refusal::with_user_data) {
        reason = 0;
    }
    // Multiplying by 0x101 puts the reason in both low octets: reason 2 is reported as 0x10202,
    // reason 0x81 as 0x18181.
    sreprt(ctx, 1, transport_reason_base + reason * 0x101);
    chcb* up = ctx->scup;
    detach_user(ctx);
    const std::uint8_t srv = rf.sdpi8;
    // Keeping the connection takes all three: the peer's flag in the RF, a connection without
    // expedited data and the local option to accept reuse.
    const bool keep = rf.sdflag != 0 && ctx->scexpok == 0 && option(2, reuse_option::accept);
    // The transport side is settled before the user hears of the refusal, which may come straight back.
    if (keep) {
        ready_now(ctx);
        sreuse(ctx);
    } else {
        ctx->sctrdy = 0;
        end_transport(ctx);
    }
    // Uses the saved channel and the decoded record, not the context, which may be gone after
    // `end_transport`.
    service::xsref(up, srv, reason, rf.sdext.view(), std::move(rf.sdaux), std::move(rf.sdudata),
                   si_up::connect_refused);
}

// The called user accepts. The answer is checked against what the CN proposed, then the AC is
// built and the context enters data transfer. A faulty answer goes to `refuse_request`.
void pscnrs(sescb* ctx) {
    if (ctx->scstate != state::connect_indicated) return refuse_request(ctx);
    const auto parameters = service::parameters_of<service::SessionConnect>(*GIP);
    const std::uint8_t high = parameters.functional_units[0];
    std::uint8_t versions = static_cast<std::uint8_t>(high >> 6);
    // The user's answer is reduced to one version: no bits means version 1, both bits mean version
    // 2. If the CN did not offer that version, `scver` becomes 0 and the response fails.
    if (versions == 0) versions = version::one;
    if (versions == (version::one | version::two)) versions = version::two;
    ctx->scver &= versions;
    // Agreed only if the user sets bit 5 and the CN proposed it. It has to be read before
    // `sctkreq` is overwritten with the requested tokens.
    const std::uint8_t extended = static_cast<std::uint8_t>((high >> 5) & 1 & ctx->sctkreq);
    ctx->scfuh &= high | fu_high::carried_by_transport;
    ctx->scful &= parameters.functional_units[1];
    ctx->sctkav = token_setting_mask(ctx->scful);
    const std::uint8_t setting = parameters.token_setting & ctx->sctkav;
    ctx->sctkpos &= ctx->sctkav;
    bool fails = !svertkp2(setting, ctx->sctkpos);
    if (!ctx->has(fu::any_sync) || ctx->has(fu::activity)) {
        ctx->scvm = -1;
    } else {
        ctx->scvm = parameters.initial_serial;
        fails = fails || parameters.initial_serial < 0;
    }
    // The order of the last tests matters. `SDecAddr` strips three address pieces from chain 1,
    // and `identifier_fits` must measure what is left.
    fails = fails || !units_consistent(ctx->scfuh, ctx->scful) || !one_duplex_mode(ctx) || ctx->scver == 0 ||
            ctx->scvm < -1 || ctx->scvm > serial_maximum || !parameters.capability.valid() ||
            kernel::chain_length(GIP->chain2) > static_cast<std::int64_t>(user_data_limit(ctx->scver)) ||
            SDecAddr(3, ctx->scssap, {}) != Pieces::taken || !identifier_fits(GIP->chain1);
    if (fails) return refuse_request(ctx);
    ctx->scva = ctx->scvm;
    ctx->sctkpos = setting;
    ctx->sctkown = setting;  // A pair at 1 (the responder's side) is the token bit of that pair.
    ctx->scvact = 0;
    ctx->sctkav = available_tokens(ctx->scful);
    ctx->sctkown &= ctx->sctkav;
    ctx->sctkreq = parameters.please_tokens & ctx->sctkav;
    ctx->scsqmax = parameters.size_or_mode != 0 ? 1 : CD_50.value(setting::queue_limit);
    ctx->scsrv40 = parameters.srv & 0x40;
    ctx->extended_concatenation = extended;
    const std::uint8_t* own_selector = kernel::osismap(ctx->scssap);
    // The selectors are optional in an AC. If configured, the caller's goes first and our own
    // second; `pac` compares the first with its own selector.
    const bool selectors = option(2, reuse_option::selectors_in_ac);
    BufferChain ac = sbldcnac({si::accept,
                               std::move(GIP->chain1),
                               std::move(GIP->chain2),
                               ctx->scvm,
                               setting,
                               static_cast<std::uint8_t>((ctx->scver << 6) | (parameters.srv & 0x01) | (extended << 5)),
                               ctx->sctkreq,
                               {ctx->scfuh, ctx->scful},
                               selectors ? address_part(ctx, 0) : OctetSpan{},
                               selectors ? OctetSpan{own_selector + 1, own_selector[0]} : OctetSpan{},
                               parameters.capability.view()});
    // The setting is already in the AC, so the field can change to its data transfer meaning, as
    // in `pac`.
    ctx->sctkpos = extended;
    ctx->scstate = state::data_transfer;
    // When the AC could not be sent there is no established connection to report, and the context
    // is not touched again.
    if (!send_direct(ctx, std::move(ac))) return;
    sreprt(ctx, 2, 0);
}

// The called user refuses the connection. An RF is built and the refusal reported while the user
// is still attached, then the context is either made ready for reuse or put into the closing
// state, and the RF goes out last.
void psrfrs(sescb* ctx) {
    if (ctx->scstate != state::connect_indicated) return refuse_request(ctx);
    const auto parameters = service::parameters_of<service::SessionRefuse>(*GIP);
    std::uint8_t reason = parameters.reason;
    // The called user refuses for no reason (0), for congestion (1) or with data that says why (2).
    if (reason > refusal::with_user_data) reason = 0;
    BufferChain user_data = std::move(GIP->chain2);
    if (reason != refusal::with_user_data) user_data.reset();
    // Checked before anything is reported or detached, so a faulty refusal leaves the connection
    // waiting for an answer as far as this handler is concerned.
    if (!parameters.capability.valid() || !identifier_fits(GIP->chain1)) return refuse_request(ctx);
    const bool keep = ctx->scexpok == 0 && option(2, reuse_option::propose);
    BufferChain rf = sbldrf2(std::move(GIP->chain1), parameters.srv, keep ? 0 : disconnect_bit::release, reason,
                             std::move(user_data), parameters.capability.view());
    // Laid out as in the report of `pcn`, but with a fixed state octet of 0x28 instead of the
    // state the connection moves to.
    const std::uint32_t attr1 = static_cast<std::uint32_t>(ctx->scfuh) << 8 | ctx->scful |
                                static_cast<std::uint32_t>(ctx->scexpok) << 18 |
                                static_cast<std::uint32_t>(ctx->scver) << 16 | (8u | 0x20u) << 24;
    const std::uint32_t attr2 = static_cast<std::uint32_t>(ctx->sctkpos) << 24 | quality_bits(ctx->scqos);
    kernel::osibhdr(connection_report::entity_kind, GLP->entity_number, connection_report::abnormal,
                    connection_report::refused);
    // `pcn` has stored the calling session selector in front by now, so parts 0, 1 and 2 are
    // selector, TSEL and NSAP. The user channel's number is needed here, hence the detach
    // afterwards.
    smbid({ctx->number, ctx->scup ? ctx->scup->number() : 0, ctx->scssap, kernel::osismap(ctx->scssap),
           prefixed_part(ctx, 0), ctx->sctsap, prefixed_part(ctx, 1), prefixed_part(ctx, 2),
           ctx->scdown ? ctx->scdown->number() : 0, attr1, attr2});
    // The user's reason is reported one octet up: 2 becomes 0x200.
    smbdi(reason << 8);
    kernel::osibflush(0);
    detach_user(ctx);
    if (keep) {
        sreuse(ctx);
    } else {
        ctx->scstate = state::closing;
        start_timer(ctx, setting::closing_time);
    }
    send_direct(ctx, std::move(rf));
}

}  // namespace kesta::session
