/*
 * Builds complete session units as buffer chains, working from back to front so that user data
 * already in a buffer can stay where it is. Units with variable parameters pair a constant
 * template with an array of values, and one generic coder drops absent and default values, adds up
 * the length and puts the header in front last. A unit that follows a token unit is coded first
 * and then passed as the chain behind it, outside that unit's length. Units with fixed headers
 * prepend literal octets instead. A shortage yields an empty chain, which each later step passes
 * on.
 */
#include "engine/session/spdu_encoder.h"

#include <vector>

#include "engine/kernel/buffer_chain.h"
#include "engine/session/spdu.h"

namespace kesta::session {
namespace {

using kernel::BufferStatus;

constexpr std::size_t one_octet_length_limit = 254;
constexpr std::uint8_t long_length_mark = 0xFF;

/// The templates, in the order the parameters are emitted (ascending code, ISO 8327-1).
using K = ParameterKind;
// Values are matched to entries by position, so the order here is also the order of the array in
// `sbldcnac`. That function replaces entry 8, and NF and DN take their only parameter from
// `tail(ctrlcn, 8)`; inserting an entry shifts all of these.
constexpr TemplateEntry ctrlcn[] = {{pi::connection_identifier, 0, 0, K::chain},
                                    {pi::connect_accept_item, 0, 0, K::string},
                                    {pi::srv_options, 0x00, 0, K::octet},
                                    {pi::token_item, 0x00, 0, K::octet},
                                    {pi::session_user_requirements, 0x03, 0x49, K::two_octets},
                                    {pi::calling_selector, 0, 0, K::string},
                                    {pi::called_selector, 0, 0, K::string},
                                    {pi::capability, 0, 0, K::string},
                                    {pi::user_data, 0, 0, K::chain}};
constexpr TemplateEntry ctrlcn_extended[] = {{pi::extended_user_data, 0, 0, K::chain}};
// The reason code is a chain here, not an octet as in `ctrler`, because its value is the reason
// octet and the user data together under one length.
constexpr TemplateEntry ctrlrf[] = {{pi::connection_identifier, 0, 0, K::chain},
                                    {pi::srv_options, 0x00, 0, K::octet},
                                    {pi::transport_disconnect, 0x01, 0, K::octet},
                                    {pi::reason_code, 0, 0, K::chain},
                                    {pi::capability, 0, 0, K::string}};
constexpr TemplateEntry ctrlfn[] = {{pi::transport_disconnect, 0x01, 0, K::octet}, {pi::user_data, 0, 0, K::chain}};
// Differs from `ctrlfn` only in the default: a transport disconnect of 0x00 is dropped here, while
// FN drops 0x01.
constexpr TemplateEntry ctrllb[] = {{pi::transport_disconnect, 0x00, 0, K::octet}, {pi::user_data, 0, 0, K::chain}};
// The same parameters as `ctrllb`, but the user data comes as octets instead of a chain, which
// limits it to 254 octets.
constexpr TemplateEntry ctrlab[] = {{pi::transport_disconnect, 0x00, 0, K::octet}, {pi::user_data, 0, 0, K::string}};
constexpr TemplateEntry ctrltk[] = {{pi::token_item, 0x00, 0, K::octet}, {pi::user_data, 0, 0, K::chain}};
// MIP and MAP use all three entries. AE and MAA start at entry 1 through `tail(ctrlsn, 1)` and so
// never carry a sync type.
constexpr TemplateEntry ctrlsn[] = {
    {pi::sync_type, 0x00, 0, K::octet}, {pi::serial_number, 0, 0, K::string}, {pi::user_data, 0, 0, K::chain}};
constexpr TemplateEntry ctrsn2[] = {{pi::serial_number, 0, 0, K::string}, {pi::minor_ack_user_data, 0, 0, K::chain}};
// CDA uses the whole template; CD starts at entry 1 because it has no accept parameter.
constexpr TemplateEntry ctrlcd[] = {{pi::accept_parameter, 0x00, 0, K::octet},
                                    {pi::memory_capacity, 0x00, 0x00, K::two_octets},
                                    {pi::capability, 0, 0, K::string},
                                    {pi::user_data, 0, 0, K::chain}};
constexpr TemplateEntry ctrler[] = {{pi::reason_code, 0xFF, 0, K::octet}, {pi::user_data, 0, 0, K::chain}};
constexpr TemplateEntry ctrlar[] = {{pi::linking_information, 0, 0, K::chain},  {pi::interworking, 0x00, 0, K::octet},
                                    {pi::activity_identifier, 0, 0, K::string}, {pi::document_type, 0x00, 0, K::octet},
                                    {pi::capability, 0, 0, K::string},          {pi::user_data, 0, 0, K::chain}};
constexpr TemplateEntry ctrlrs[] = {{pi::token_setting, 0xFF, 0, K::octet},
                                    {pi::resync_type, 0x03, 0, K::octet},
                                    {pi::serial_number, 0, 0, K::string},
                                    {pi::user_data, 0, 0, K::chain}};

/// A run of parameter octets followed by the value chain of a chain parameter (absent after the last one).
/// Octets of parameters that most SPDUs' fixed parameters fit in.
constexpr std::size_t staged_room = 128;

struct Piece {
    // Ends with the code and length of the parameter whose value is `chain`. Parameters without a
    // chain that came before it are at the start.
    Octets octets;
    BufferChain chain;
};

/// Appends a parameter's or a SPDU's length: one octet up to 254, else 0xFF and two octets (ISO 8327-1 8.2.5).
void append_length(Octets& octets, std::size_t length) {
    if (length <= one_octet_length_limit) {
        octets.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    // High octet first: a length of 300 (0x012C) becomes 0xFF 0x01 0x2C, and 255, the first length
    // that needs this form, becomes 0xFF 0x00 0xFF.
    append(octets,
           std::array{long_length_mark, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
}

/// Appends the parameter of one entry to the staged octets, or closes a piece at a chain parameter.
void stage(const TemplateEntry& entry, ParameterValue& value, Octets& staged, std::vector<Piece>& pieces,
           std::size_t& total) {
    if (std::holds_alternative<std::monostate>(value)) return;
    switch (entry.kind) {
    case ParameterKind::string: {
        const OctetSpan text = std::get<OctetSpan>(value);
        // An empty string leaves no trace, so the code and a zero length are not sent either.
        if (text.empty()) return;
        staged.push_back(entry.code);
        // A longer string is cut so that its length fits one octet: 300 octets go out as length
        // 254 and the first 254 octets. Length and content must use the same limit.
        staged.push_back(static_cast<std::uint8_t>(std::min(text.size(), one_octet_length_limit)));
        append(staged, text.first(std::min(text.size(), one_octet_length_limit)));
        return;
    }
    case ParameterKind::octet: {
        const std::uint8_t octet = std::get<std::uint8_t>(value);
        // The receiver is left to assume the default. With a default of 0x00, a token item of 0
        // adds nothing and one of 2 adds the code, 1 and 2.
        if (octet == entry.default1) return;
        append(staged, std::array<std::uint8_t, 3>{entry.code, 1, octet});
        return;
    }
    case ParameterKind::two_octets: {
        const auto pair = std::get<std::array<std::uint8_t, 2>>(value);
        // The pair is dropped only as a whole: with defaults 0x03 0x49, the value 0x03 0x48 is
        // sent with both octets.
        if (pair[0] == entry.default1 && pair[1] == entry.default2) return;
        append(staged, std::array<std::uint8_t, 4>{entry.code, 2, pair[0], pair[1]});
        return;
    }
    case ParameterKind::chain: {
        // Takes ownership out of the value, so a chain that turns out to hold no octets is
        // released when this case returns.
        BufferChain chain = kernel::single_buffer(std::move(std::get<BufferChain>(value)));
        const auto length = static_cast<std::size_t>(kernel::chain_length(chain));
        if (length == 0) return;
        staged.push_back(entry.code);
        append_length(staged, length);
        // Counted before the move, while `staged` still holds everything since the previous chain.
        // With 3 octets staged earlier and a chain of 10, the code and length make it 5, and the
        // total grows by 15.
        total += staged.size() + length;
        pieces.push_back({std::move(staged), std::move(chain)});
        // A moved-from vector has no specified content, so it is cleared before the next parameter
        // is staged.
        staged.clear();
        return;
    }
    }
}

/// Joins `front` and `back` into one buffer, front first.
BufferChain joined(BufferChain front, BufferChain back) {
    return kernel::osiasmb(kernel::single_buffer(std::move(front)), kernel::single_buffer(std::move(back)));
}

/// A template's tail from entry `first` on.
std::span<const TemplateEntry> tail(std::span<const TemplateEntry> entries, std::size_t first) {
    return entries.subspan(first);
}

/// Codes a SPDU from up to nine values.
template <std::size_t N>
BufferChain code(BufferChain behind, std::uint8_t si, std::span<const TemplateEntry> entries,
                 std::array<ParameterValue, N> values) {
    // The coder gets spans over `entries` and `values`. Octets that a value refers to, such as
    // serial digits, belong to the builder and must outlive this call, which is why builders keep
    // them in named locals.
    return scod(std::move(behind), si, entries, values);
}

/// A chain value, or none when the chain is empty.
ParameterValue chain_value(BufferChain chain) {
    if (!chain) return std::monostate{};
    return ParameterValue{std::move(chain)};
}

/// GT or PT with tokens and data in front of the SPDU built so far; empty when that is empty (a shortage).
BufferChain token_spdu_in_front(std::uint8_t si_token, std::uint8_t tokens, BufferChain data, BufferChain built) {
    // The check keeps a shortage in the second unit from producing a token unit that goes out
    // alone; `data` is released on this path.
    if (!built) return {};
    // Tokens of 0 equal the template's default, so without data the unit in front is just its
    // identifier and a zero length.
    return code<2>(std::move(built), si_token, ctrltk, {tokens, chain_value(std::move(data))});
}

/// Prepends fixed octets to a data chain; empty on a shortage.
BufferChain with_header(OctetSpan header, BufferChain data) {
    // With an empty `data` this makes a new buffer that holds only the header. If it fails, `data`
    // is released on return.
    if (!prepend(data, header)) return {};
    return data;
}

/// The connect/accept item (PGI 5) of CN and AC, or empty when it is left out.
Octets connect_accept_item(std::int64_t initial_serial, std::uint8_t token_setting, std::uint8_t versions,
                           std::uint8_t extended_concatenation, std::uint8_t srv_option) {
    // These six octets open the item in each form that is sent. An empty result makes the string
    // rule in `stage` drop the whole item.
    Octets item{pi::protocol_options, 1, extended_concatenation, pi::version_number, 1, versions};
    if (initial_serial >= 0) {
        item.push_back(pi::initial_serial_number);
        item.push_back(6);
        // The serial has its leading zeros here because the length is fixed at 6: serial 1 is sent
        // as "000001". With the token setting the item is then 6 + 8 + 3 = 17 octets.
        append(item, serial_text(initial_serial, true));
        append(item, std::array<std::uint8_t, 3>{pi::token_setting, 1, token_setting});
        return item;
    }
    if (token_setting != 0) {
        append(item, std::array<std::uint8_t, 3>{pi::token_setting, 1, token_setting});
        return item;
    }
    // With neither serial nor token setting, the short item still goes out if parameter 8 is 0 or
    // version two is offered. Only a nonzero parameter 8 without version two leaves it out.
    if (srv_option == 0 || (versions & version::two) != 0) return item;
    return {};
}

}  // namespace

Octets coded_length(std::size_t length) {
    Octets octets;
    append_length(octets, length);
    return octets;
}

Octets serial_text(std::int64_t serial, bool six_digits) {
    Octets digits(6, '0');
    // Negative serials become 0 and those above the maximum become the maximum, so no input is
    // rejected here.
    std::int64_t rest = std::clamp<std::int64_t>(serial, 0, serial_maximum);
    // Fills from the right and stops when nothing is left: 42 sets the last two places of "000000"
    // and gives "000042".
    for (std::size_t i = 6; i-- > 0 && rest > 0; rest /= 10) digits[i] = static_cast<std::uint8_t>('0' + rest % 10);
    if (six_digits) return digits;
    // The search stops one short of the end, so the last digit is kept even if it is zero:
    // "000042" gives "42" and "000000" gives "0".
    const auto first = std::find_if(digits.begin(), digits.end() - 1, [](std::uint8_t d) { return d != '0'; });
    return {first, digits.end()};
}

Octets chain_octets(const BufferChain& chain) {
    Octets octets;
    // Two levels are walked: buffers linked by `next`, and within each its fragments linked by
    // `b_cont`. The octets are copied and the chain stays as it was.
    for (const kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next) {
        for (const streams::MessageBlock* fragment = buffer->first_fragment; fragment; fragment = fragment->b_cont) {
            append(octets, fragment->data());
        }
    }
    return octets;
}

BufferChain chain_from(OctetSpan octets) {
    BufferChain chain;
    if (!prepend(chain, octets)) return {};
    return chain;
}

bool prepend(BufferChain& chain, OctetSpan octets) {
    if (octets.empty()) return true;
    const auto count = static_cast<std::int32_t>(octets.size());
    // The negative count asks for room in front of the data. The copy below may run only after
    // this succeeds, since it writes into that room and an empty chain has no buffer until then.
    if (kernel::osispcb(chain, -count) != BufferStatus::done) return false;
    kernel::osigwkb(*chain, count, kernel::Xcopyosi, octets.data());
    return true;
}

// Parameters are first gathered as runs of octets, each closed by a chain value, and then
// assembled from the last to the first. The header comes at the very end because its length
// depends on which parameters were left out.
BufferChain scod(BufferChain behind, std::uint8_t si, std::span<const TemplateEntry> entries,
                 std::span<ParameterValue> values) {
    // Room made once for what a SPDU's parameters commonly take, where the octets grew parameter by parameter.
    Octets staged;
    staged.reserve(staged_room);
    std::vector<Piece> pieces;
    pieces.reserve(std::min(entries.size(), values.size()));
    std::size_t total = 0;
    // Stops at the shorter of the two lists, so entries without a value are not coded.
    for (std::size_t i = 0; i < entries.size() && i < values.size(); ++i) {
        stage(entries[i], values[i], staged, pieces, total);
    }
    // Adds the octets staged after the last chain; the earlier ones were counted when their piece
    // was closed. `behind` is not part of the total.
    total += staged.size();
    BufferChain result = kernel::single_buffer(std::move(behind));
    // The octets after the last chain stand directly before `behind`, so they go in first.
    bool ok = prepend(result, staged);
    // Each round puts a chain in front of the result and then the octets that introduce it. After
    // a failure the loop stops, and the remaining chains are released with `pieces`.
    for (auto piece = pieces.rbegin(); ok && piece != pieces.rend(); ++piece) {
        result = joined(std::move(piece->chain), std::move(result));
        ok = prepend(result, piece->octets);
    }
    std::array<std::uint8_t, 4> header{si};
    std::size_t header_size = 2;
    // The same length rule as for a parameter: a total of 254 gives a two-octet header, and 255
    // gives four octets, ending in 0xFF 0x00 0xFF.
    if (total <= one_octet_length_limit) {
        header[1] = static_cast<std::uint8_t>(total);
    } else {
        header = {si, long_length_mark, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
        header_size = header.size();
    }
    if (!ok || !prepend(result, OctetSpan{header}.first(header_size))) return {};
    return result;
}

// Takes the flags apart, builds the connect/accept item and fills the nine template positions. For
// example, flags of 0xA1 give versions 2, extended concatenation 1 and parameter 8 equal to 1.
BufferChain sbldcnac(ConnectSpdu spdu) {
    const auto versions = static_cast<std::uint8_t>(spdu.flags >> 6);
    const auto extended = static_cast<std::uint8_t>((spdu.flags >> 5) & 1);
    const auto srv_option = static_cast<std::uint8_t>(spdu.flags & 1);
    // Must stay a named local: `values` only refers to its octets until the unit is coded.
    const Octets item = connect_accept_item(spdu.initial_serial, spdu.token_setting, versions, extended, srv_option);
    const std::array<std::uint8_t, 2> requirements{static_cast<std::uint8_t>(spdu.requirements[0] & 0x07),
                                                   spdu.requirements[1]};
    // A CN's user data beyond the 512 octets of PGI 193 travels as extended user data (ISO 8327-1).
    const bool extended_data =
        spdu.si == si::connect && kernel::chain_length(spdu.user_data) > static_cast<std::int64_t>(version1_user_data);
    std::array<ParameterValue, 9> values{chain_value(std::move(spdu.connection_identifier)),
                                         OctetSpan{item},
                                         srv_option,
                                         spdu.token_item,
                                         requirements,
                                         spdu.calling,
                                         spdu.called,
                                         spdu.capability,
                                         extended_data ? ParameterValue{} : chain_value(std::move(spdu.user_data))};
    // The usual case: AC at any length, and CN with user data within the limit. The length was
    // measured before the chain was moved into `values`.
    if (!extended_data) return scod({}, spdu.si, ctrlcn, values);
    // PGI 194 takes the place of PGI 193 as the last parameter.
    std::array<TemplateEntry, 9> entries;
    std::copy(std::begin(ctrlcn), std::end(ctrlcn), entries.begin());
    // Only the code of the last position changes, so the other eight values stay matched to their
    // entries.
    entries[8] = ctrlcn_extended[0];
    values[8] = chain_value(std::move(spdu.user_data));
    return scod({}, spdu.si, entries, values);
}

BufferChain sbldrf2(BufferChain connection_identifier, std::uint8_t srv_options, std::uint8_t transport_disconnect,
                    std::uint8_t reason, BufferChain user_data, OctetSpan capability) {
    const std::uint8_t reason_octet[] = {reason};
    // The reason octet goes in front of the user data and both travel as one parameter: with 20
    // octets of data its length is 21. The reason is thus sent even without data.
    BufferChain reason_and_data = with_header(reason_octet, std::move(user_data));
    if (!reason_and_data) return {};
    return code<5>({}, si::refuse, ctrlrf,
                   {chain_value(std::move(connection_identifier)), srv_options, transport_disconnect,
                    std::move(reason_and_data), capability});
}

BufferChain sbldfn2(std::uint8_t transport_disconnect, BufferChain user_data) {
    return code<2>({}, si::finish, ctrlfn, {transport_disconnect, chain_value(std::move(user_data))});
}

BufferChain sbldnf(BufferChain user_data) {
    // Entry 8 is the user data. Without data the unit is its identifier and a zero length.
    return code<1>({}, si::not_finished, tail(ctrlcn, 8), {chain_value(std::move(user_data))});
}

BufferChain sblddn(BufferChain user_data) {
    return code<1>({}, si::disconnect, tail(ctrlcn, 8), {chain_value(std::move(user_data))});
}

BufferChain sbllab(std::uint8_t transport_disconnect, BufferChain user_data) {
    return code<2>({}, si::abort, ctrllb, {transport_disconnect, chain_value(std::move(user_data))});
}

// For an abort whose data is at hand as octets. Empty data is left out, and data beyond 254 octets
// is cut by the string rule.
BufferChain sbldab(std::uint8_t transport_disconnect, OctetSpan user_data) {
    return code<2>({}, si::abort, ctrlab, {transport_disconnect, user_data});
}

BufferChain sbldaa() {
    return code<0>({}, si::abort_accept, {}, {});
}

BufferChain sbl2gt(std::uint8_t tokens, BufferChain user_data) {
    return code<2>({}, si::give_tokens, ctrltk, {tokens, chain_value(std::move(user_data))});
}

BufferChain sbl2gc(BufferChain user_data) {
    // Skips the token entry, so this unit can carry user data but no tokens.
    return code<1>({}, si::give_control, tail(ctrltk, 1), {chain_value(std::move(user_data))});
}

BufferChain sbldpt(std::uint8_t tokens, BufferChain user_data) {
    return code<2>({}, si::please_tokens, ctrltk, {tokens, chain_value(std::move(user_data))});
}

BufferChain sbldta(std::uint8_t tokens, BufferChain data) {
    if (tokens != 0) {
        // The GT length of 3 covers the token parameter only. The DT has length 0, and the data
        // after it is user information outside both lengths.
        const std::uint8_t hdtatk[] = {si::give_tokens, 3, pi::token_item, 1, tokens, si::data, 0};
        return with_header(hdtatk, std::move(data));
    }
    const std::uint8_t hdta[] = {si::give_tokens, 0, si::data, 0};
    return with_header(hdta, std::move(data));
}

BufferChain sbldex(BufferChain data) {
    const std::uint8_t header[] = {si::expedited, 0};
    return with_header(header, std::move(data));
}

BufferChain sbltdt(BufferChain data) {
    const std::uint8_t header[] = {si::typed_data, 0};
    return with_header(header, std::move(data));
}

BufferChain sblgta() {
    return code<0>({}, si::give_control_ack, {}, {});
}

BufferChain sblmip(std::uint8_t flag_tokens, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    // Bit 7 becomes the sync type and the rest go to the GT: 0x81 gives sync type 1 and tokens
    // 0x01. A sync type of 0 is the default and is not sent.
    const auto sync_type = static_cast<std::uint8_t>(flag_tokens >> 7);
    BufferChain mip =
        code<3>({}, si::minor_sync, ctrlsn, {sync_type, OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::give_tokens, flag_tokens & 0x7F, {}, std::move(mip));
}

BufferChain sblmap(std::uint8_t tokens, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    // The sync type is a constant 1, which differs from the default and is therefore in the unit
    // each time. This is what sets a MAP apart from the AE built by `sbldae`, which has the same
    // identifier.
    BufferChain map =
        code<3>({}, si::major_sync, ctrlsn, {std::uint8_t{1}, OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::give_tokens, tokens, {}, std::move(map));
}

BufferChain sbldae(std::uint8_t tokens, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    BufferChain ae =
        code<2>({}, si::major_sync, tail(ctrlsn, 1), {OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::give_tokens, tokens, {}, std::move(ae));
}

BufferChain sblmic(std::uint8_t tokens, BufferChain extended_data, std::int64_t serial, BufferChain user_data) {
    BufferChain behind;
    if (extended_data) {
        const std::uint8_t dt[] = {si::data, 0};
        // The DT is made first because it comes last: it is passed as `behind` the MIA, and the GT
        // then goes in front of both.
        behind = with_header(dt, std::move(extended_data));
        // Without this check a shortage would look like a request without extended data, and the
        // MIA would be sent without it.
        if (!behind) return {};
    }
    const Octets digits = serial_text(serial);
    BufferChain mia =
        code<2>(std::move(behind), si::minor_sync_ack, ctrsn2, {OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::give_tokens, tokens, {}, std::move(mia));
}

BufferChain sblmia(std::uint8_t tokens, BufferChain token_data, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    BufferChain mia = code<2>({}, si::minor_sync_ack, ctrsn2, {OctetSpan{digits}, chain_value(std::move(user_data))});
    // Here the tokens are asked for with a PT, while `sblmic` gives them with a GT.
    return token_spdu_in_front(si::please_tokens, tokens, std::move(token_data), std::move(mia));
}

BufferChain sblaea(std::uint8_t tokens, BufferChain token_data, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    BufferChain maa =
        code<2>({}, si::major_sync_ack, tail(ctrlsn, 1), {OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::please_tokens, tokens, std::move(token_data), std::move(maa));
}

BufferChain sbldcd(std::array<std::uint8_t, 2> memory_capacity, OctetSpan capability, BufferChain user_data) {
    BufferChain cd = code<3>({}, si::capability_data, tail(ctrlcd, 1),
                             {memory_capacity, capability, chain_value(std::move(user_data))});
    // No tokens are given with capability data, so the GT is two octets, identifier and zero
    // length.
    return token_spdu_in_front(si::give_tokens, 0, {}, std::move(cd));
}

BufferChain sblcda(std::uint8_t tokens, BufferChain token_data, std::uint8_t accept,
                   std::array<std::uint8_t, 2> memory_capacity, OctetSpan capability, BufferChain user_data) {
    BufferChain cda = code<4>({}, si::capability_data_ack, ctrlcd,
                              {accept, memory_capacity, capability, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::please_tokens, tokens, std::move(token_data), std::move(cda));
}

BufferChain sbl2aa(std::uint8_t si_first, std::uint8_t tokens, BufferChain first_data, std::uint8_t si,
                   std::uint8_t reason, BufferChain user_data) {
    BufferChain second = code<2>({}, si, ctrler, {reason, chain_value(std::move(user_data))});
    return token_spdu_in_front(si_first, tokens, std::move(first_data), std::move(second));
}

BufferChain sblded(std::uint8_t tokens, BufferChain token_data, std::uint8_t reason, BufferChain user_data) {
    return sbl2aa(si::please_tokens, tokens, std::move(token_data), si::exception_data, reason, std::move(user_data));
}

BufferChain sbldas(ActivitySpdu spdu) {
    BufferChain as = code<5>({}, si::activity_start, tail(ctrlar, 1),
                             {spdu.interworking, spdu.activity_id, spdu.document_type, spdu.capability,
                              chain_value(std::move(spdu.user_data))});
    return token_spdu_in_front(si::give_tokens, spdu.tokens, {}, std::move(as));
}

BufferChain sbldar(ActivitySpdu spdu) {
    // The linking information ends with the serial number reached in the interrupted activity.
    const Octets digits = serial_text(spdu.serial);
    Octets serial_item{pi::serial_number, static_cast<std::uint8_t>(digits.size())};
    append(serial_item, digits);
    // Makes a new buffer with code, length and digits: serial 42 gives the code, 2, '4' and '2'.
    // It is joined behind the linking items, so the parameter is present even when there are none.
    BufferChain serial_chain = with_header(serial_item, {});
    if (!serial_chain) return {};
    BufferChain linking = joined(std::move(spdu.linking), std::move(serial_chain));
    BufferChain ar = code<6>({}, si::activity_resume, ctrlar,
                             {std::move(linking), spdu.interworking, spdu.activity_id, spdu.document_type,
                              spdu.capability, chain_value(std::move(spdu.user_data))});
    return token_spdu_in_front(si::give_tokens, spdu.tokens, {}, std::move(ar));
}

BufferChain sbldrs(std::uint8_t token_setting, std::uint8_t type, std::int64_t serial, BufferChain user_data) {
    const Octets digits = serial_text(serial);
    BufferChain rs = code<4>(
        {}, si::resynchronize, ctrlrs,
        {token_setting, static_cast<std::uint8_t>(type & 0x7F), OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::give_tokens, 0, {}, std::move(rs));
}

BufferChain sbldra(std::uint8_t tokens, BufferChain token_data, std::uint8_t token_setting, std::int64_t serial,
                   BufferChain user_data) {
    const Octets digits = serial_text(serial);
    BufferChain ra = code<4>({}, si::resynchronize_ack, ctrlrs,
                             {token_setting, ParameterValue{}, OctetSpan{digits}, chain_value(std::move(user_data))});
    return token_spdu_in_front(si::please_tokens, tokens, std::move(token_data), std::move(ra));
}

BufferChain sbldpr(std::uint8_t prepare_type) {
    // A complete unit of five octets: the length 3 covers the code, the parameter length 1 and the
    // type.
    const std::uint8_t pr[] = {si::prepare, 3, pi::prepare_type, 1, prepare_type};
    return with_header(pr, {});
}

}  // namespace kesta::session
