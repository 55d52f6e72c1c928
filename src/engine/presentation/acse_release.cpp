/*
 * Carries the release and abort APDUs of the ACSE in the user data of other services, in both
 * directions. Going out, the user's data is coded as user information, wrapped into an APDU and
 * marked with `mark_acse_value`; coming in, `in_acse_context` checks a value before a decoder sees
 * it. Request and response share one template per direction and differ only in the coder or
 * decoder handed to it. Everything depends on two fields of the connection: `acse_context`, which
 * must already hold the association's context, and `abort_flag`, which decides whether ABRT APDUs
 * are used.
 */
#include "engine/presentation/acse_release.h"

#include <array>

#include "base/octet_reader.h"
#include "engine/presentation/abort_ppdus.h"
#include "engine/presentation/acse/acse_coders.h"
#include "engine/presentation/acse_association.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/user_data_encoding.h"

namespace kesta::presentation {
namespace {

/// The basic encoding rules 2.1.1, as the contents octets and with their length octet.
constexpr std::array<std::uint8_t, 2> ber_contents{0x51, 0x01};
constexpr std::array<std::uint8_t, 3> ber_name{0x02, 0x51, 0x01};

/// The length octet of a long-form identifier item that names the basic encoding rules inline.
constexpr std::uint8_t long_item_length = 6;

/// Whether a received value is the ACSE APDU's: simply encoded, or of the ACSE context in the basic encoding rules.
bool in_acse_context(const PstConnection& connection, const kernel::bcb& value) {
    const PdvDescriptor descriptor = descriptor_of(value);
    if ((descriptor & 0xFF) == static_cast<std::uint8_t>(PdvChoice::simply_encoded)) return true;
    const int index = descriptor >> pdv::index_shift;
    // The whole low octet must equal the choice, so a flag bit set beside it makes the value fail.
    // Index 0 means that the value names no registry row; the context identifier then decides
    // alone.
    return (descriptor & 0xFF) == static_cast<std::uint8_t>(PdvChoice::single_asn1_type) &&
           context_identifier_of(value) == connection.acse_context && (index == 0 || index == basic_encoding_row);
}

/// The user information of a release APDU, coded; false (released) when the coder refuses it.
bool code_user_information(PstConnection& connection, BufferChain& user_data) {
    // No user data counts as success without calling the coder. Direct references are left out, so
    // a name that stands inline in front of a value is not sent.
    return !user_data || acscusi(user_data, DirectReference::left_out, user_information_settings(connection));
}

// Shared body of `arlrq` and `arlrs`. Chain 1 is moved out first, so after a failure the
// interaction no longer holds the user data and chain 2 is as it was. `abort` may still be empty
// then, because `acssdab` can fail too.
template <class Coder>
bool code_release(PstConnection& connection, kernel::intcb& interaction, BufferChain& abort, Coder coder) {
    BufferChain user_data = std::move(interaction.chain1);
    ReleaseParameters release;
    if (!code_user_information(connection, user_data)) {
        abort =
            acssdab(connection, abort_source::service_provider, connection.acse_context, connection.abort_flag != 0);
        return false;
    }
    // 255 stands for no reason, so the optional field stays unset and any other value, 0 included,
    // is coded.
    if (const std::uint8_t reason = interaction.parameters[0]; reason != absent_release_reason) release.reason = reason;
    // Tested again after coding: values without data are dropped there, so a chain that went in
    // filled can come out empty.
    if (user_data) release.user_information = std::move(user_data);
    BufferChain apdu;
    if (!coder(std::move(release), apdu)) {
        abort =
            acssdab(connection, abort_source::service_provider, connection.acse_context, connection.abort_flag != 0);
        return false;
    }
    mark_acse_value(connection, *apdu);
    interaction.chain2 = std::move(apdu);
    return true;
}

// Shared body of `arlid` and `arlcf`. The first value alone is looked at and any others are
// dropped. `user_data` is emptied by the taking apart, so it stays empty on failure and when the
// APDU has no user information.
template <class Decoder>
bool read_release(PstConnection& connection, BufferChain& user_data, std::uint8_t& reason, Decoder decoder) {
    std::vector<BufferChain> values = take_apart(std::move(user_data));
    if (values.empty() || !values.front() || !in_acse_context(connection, *values.front())) return false;
    BufferChain apdu = std::move(values.front());
    ReleaseDecoded release;
    // Octets left over behind the APDU refuse it just as a decoding error does.
    if (!decoder(apdu, release) || complen(apdu) != 0) return false;
    if (release.user_information_present != 0) {
        user_data = std::move(release.user_information);
        // Without a list of proposed contexts, a direct reference in the user information is
        // ignored rather than checked or registered.
        if (!acsdusi(user_data, std::nullopt, user_information_settings(connection))) return false;
    }
    reason = release.reason_present != 0 ? static_cast<std::uint8_t>(release.reason) : absent_release_reason;
    return true;
}

/// Whether a user's identifier list names the context, walking it by its own lengths within its bounds.
bool names_context(OctetSpan list, std::uint16_t context, bool long_form) {
    // A long-form item is a length octet and a body starting with the identifier; a short one is
    // three octets, identifier and row. Short form 00 05 r, 00 03 r thus names context 3 at the
    // second step. A truncated item ends the walk as not found.
    OctetReader reader{list};
    while (!reader.empty()) {
        if (long_form) {
            const auto item = reader.length_prefixed();
            if (!item) return false;
            OctetReader body{*item};
            const auto identifier = body.u16();
            if (!identifier) return false;
            if (*identifier == context) return true;
        } else {
            const auto identifier = reader.u16();
            const auto index = reader.u8();
            if (!identifier || !index) return false;
            if (*identifier == context) return true;
        }
    }
    return false;
}

}  // namespace

void mark_acse_value(const PstConnection& connection, kernel::bcb& apdu) {
    const bool fully_encoded = connection.full_encoding();
    apdu.pri1 = fully_encoded ? static_cast<std::uint8_t>(PdvChoice::single_asn1_type) : 0;
    apdu.pri2 = fully_encoded ? connection.acse_context : 0;
}

BufferChain acssdab(PstConnection& connection, std::uint8_t source, std::uint16_t context, bool with_abrt) {
    IdentifierListParameters aru;
    if (with_abrt) {
        BufferChain abrt;
        // If the ABRT cannot be built or framed, no ARU is returned at all, rather than one
        // lacking its ABRT.
        if (!CABRT({source, std::nullopt}, abrt)) return {};
        // The mark has to be set before `pscusd` frames the value as user data.
        mark_acse_value(connection, *abrt);
        if (!pscusd(abrt, user_data_settings(connection))) return {};
        aru.user_data = std::move(abrt);
    }
    BufferChain element;
    if (!CPsCILe({context, ber_contents}, element)) return {};
    aru.context_identifiers = std::move(element);
    BufferChain out;
    if (!CARU(std::move(aru), out)) return {};
    return out;
}

bool arlrq(PstConnection& connection, kernel::intcb& request, BufferChain& abort) {
    return code_release(connection, request, abort,
                        [](ReleaseParameters p, BufferChain& out) { return CRLRQ(std::move(p), out); });
}

bool arlrs(PstConnection& connection, kernel::intcb& response, BufferChain& abort) {
    return code_release(connection, response, abort,
                        [](ReleaseParameters p, BufferChain& out) { return CRLRE(std::move(p), out); });
}

bool arlid(PstConnection& connection, BufferChain& user_data, std::uint8_t& reason) {
    return read_release(connection, user_data, reason,
                        [](BufferChain& in, ReleaseDecoded& out) { return DRLRQ(in, out); });
}

bool arlcf(PstConnection& connection, BufferChain& user_data, std::uint8_t& reason) {
    return read_release(connection, user_data, reason,
                        [](BufferChain& in, ReleaseDecoded& out) { return DRLRE(in, out); });
}

void aabrq(PstConnection& connection, kernel::intcb& request) {
    if (connection.abort_flag != 0) {
        // With ABRT APDUs in use, chain 2 is emptied here and refilled only when the ABRT is
        // coded; otherwise the user's chain 2 goes on unchanged.
        BufferChain user_data = std::move(request.chain2);
        // User information that cannot be coded is left out; the abort goes all the same.
        if (!code_user_information(connection, user_data)) user_data.reset();
        AbortParameters abrt{abort_source::service_user, std::nullopt};
        if (user_data) abrt.user_information = std::move(user_data);
        BufferChain apdu;
        if (CABRT(std::move(abrt), apdu)) {
            mark_acse_value(connection, *apdu);
            request.chain2 = std::move(apdu);
        }
    }
    const bool long_form = list_settings(connection).full_object_identifiers();
    const Octets list = first_buffer_octets(request.chain1);
    // A list that already names the context stays as the user gave it, so the context is not
    // entered twice.
    if (names_context(list, connection.acse_context, long_form)) return;
    const auto high = static_cast<std::uint8_t>(connection.acse_context >> 8);
    const auto low = static_cast<std::uint8_t>(connection.acse_context);
    // The ACSE item goes in front of the user's own. For context 3 the long form is 06 00 03 00 02
    // 51 01: length 6 covers the identifier, index 0 and the name with its length octet. The short
    // form is 00 03 and the registry row.
    Octets named = long_form ? Octets{long_item_length, high, low, 0x00} : Octets{high, low, basic_encoding_row};
    if (long_form) append(named, ber_name);
    append(named, list);
    request.chain1.reset();
    if (make_buffer(request.chain1, named) != BufferStatus::done) request.chain1.reset();
}

bool aabid(PstConnection& connection, OctetSpan identifiers, BufferChain& user_data, std::uint8_t& source) {
    // Without ABRT APDUs there is nothing to decode: the abort counts as the user's and
    // `user_data` is left untouched.
    if (connection.abort_flag == 0) {
        source = abort_source::service_user;
        return true;
    }
    // `source` has two meanings: the ABRT's source after true, a provider abort reason after
    // false. Callers must test the result first.
    const auto fail = [&](std::uint8_t reason) {
        source = reason;
        user_data.reset();
        return false;
    };
    const bool long_form = list_settings(connection).full_object_identifiers();
    bool found = false;
    OctetReader reader{identifiers};
    while (!found && !reader.empty()) {
        if (long_form) {
            const auto item = reader.length_prefixed();
            if (!item) break;
            OctetReader body{*item};
            const auto identifier = body.u16();
            const auto index = body.u8();
            // An item for another context is skipped, whereas one that breaks its length ends the
            // search.
            if (!identifier || !index || *identifier != connection.acse_context) continue;
            // The transfer syntax may be given by row, or by index 0 followed by the
            // length-prefixed name and nothing more.
            found = *index == basic_encoding_row || (*index == 0 && same_octets(body.rest(), ber_name));
        } else {
            const auto identifier = reader.u16();
            const auto index = reader.u8();
            if (!identifier || !index) break;
            found = *identifier == connection.acse_context && *index == basic_encoding_row;
        }
    }
    // A list naming the context is not enough; an ARU without user data fails for the same reason.
    if (!found || !user_data) return fail(peer_provider_abort);
    std::vector<BufferChain> values = take_apart(std::move(user_data));
    BufferChain apdu = std::move(values.front());
    if (!apdu || !in_acse_context(connection, *apdu)) return fail(local_provider_abort);
    AbortDecoded abrt;
    if (!DABRT(apdu, abrt) || complen(apdu) != 0) return fail(local_provider_abort);
    if (abrt.user_information_present != 0) {
        user_data = std::move(abrt.user_information);
        if (!acsdusi(user_data, std::nullopt, user_information_settings(connection))) return fail(peer_provider_abort);
    }
    source = static_cast<std::uint8_t>(abrt.abort_source);
    return true;
}

}  // namespace kesta::presentation
