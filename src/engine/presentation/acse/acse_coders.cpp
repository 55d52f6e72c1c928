/*
 * Translates between the ACSE parameter structures and encoded APDUs by way of the rows of one
 * syntax table. An encoder opens a `Call` on `acscsm`, enters presence and values row by row and
 * finishes with `code`, naming the root row of its APDU. A decoder instead lists the addresses of
 * its output fields in slot order and hands them to the engine with `acsdsm` and a root row. Both
 * matrices are shared by all the coders of their direction, and their rows are patched while a
 * call runs. The field order of the slot lists must therefore follow the table exactly.
 */
#include "engine/presentation/acse/acse_coders.h"

#include "engine/presentation/acse/acse_syntax.h"

namespace kesta::presentation {
namespace {

using namespace acs;
using asn1::joined_slots;
using asn1::slots_of;
using Call = asn1::CoderCall<end + 1>;

/// The rows of one title: each explicit tag and the value inside it.
struct TitleRows {
    // The constants below fill these fields by position, and all have the same type, so two
    // swapped rows would compile and put a value under the wrong tag. For the called AP-title the
    // tag row is 29 and the value row 28.
    std::uint32_t ap_title, ap_title_value;
    std::uint32_t ae_qualifier, ae_qualifier_value;
    std::uint32_t ap_invocation, ap_invocation_value;
    std::uint32_t ae_invocation, ae_invocation_value;
};
constexpr TitleRows called_rows{aarq_called_ap_title,
                                aarq_called_ap_title_value,
                                aarq_called_ae_qualifier,
                                aarq_called_ae_qualifier_value,
                                aarq_called_ap_invocation_identifier,
                                aarq_called_ap_invocation_value,
                                aarq_called_ae_invocation_identifier,
                                aarq_called_ae_invocation_value};
constexpr TitleRows calling_rows{aarq_calling_ap_title,
                                 aarq_calling_ap_title_value,
                                 aarq_calling_ae_qualifier,
                                 aarq_calling_ae_qualifier_value,
                                 aarq_calling_ap_invocation_identifier,
                                 aarq_calling_ap_invocation_value,
                                 aarq_calling_ae_invocation_identifier,
                                 aarq_calling_ae_invocation_value};
constexpr TitleRows responding_rows{aare_responding_ap_title,
                                    aare_responding_ap_title_value,
                                    aare_responding_ae_qualifier,
                                    aare_responding_ae_qualifier_value,
                                    aare_responding_ap_invocation_identifier,
                                    aare_responding_ap_invocation_value,
                                    aare_responding_ae_invocation_identifier,
                                    aare_responding_ae_invocation_value};

/// An explicitly tagged value, or the tag's absence.
void explicit_encoding(Call& call, std::uint32_t tag_row, std::uint32_t value_row, std::optional<BufferChain>& value) {
    // Presence belongs to the row of the explicit tag, the value to the row inside it. When the
    // tag is absent, the inner row gets no entry. A chain that is present is moved out of the
    // parameters.
    call.presence(tag_row, value.has_value());
    if (value) call.encoding(value_row, std::move(*value));
}
void explicit_integer(Call& call, std::uint32_t tag_row, std::uint32_t value_row,
                      const std::optional<std::int32_t>& value) {
    call.presence(tag_row, value.has_value());
    // The call is given the number's address. It stays valid because the encoders hold their
    // parameters by value until `code` has returned.
    if (value) call.integer(value_row, &*value);
}

void title(Call& call, const TitleRows& rows, ApplicationEntityTitle& title) {
    explicit_encoding(call, rows.ap_title, rows.ap_title_value, title.ap_title);
    explicit_encoding(call, rows.ae_qualifier, rows.ae_qualifier_value, title.ae_qualifier);
    explicit_integer(call, rows.ap_invocation, rows.ap_invocation_value, title.ap_invocation_identifier);
    explicit_integer(call, rows.ae_invocation, rows.ae_invocation_value, title.ae_invocation_identifier);
}

// Eight slots, a presence indicator before each value, in the order in which the table numbers
// them. The called title of an AARQ starts at slot 4, so its AP-title value lands in slot 5, as
// its row says.
auto title_slots(ApplicationEntityTitleDecoded& title) {
    return slots_of(&title.ap_title_present, &title.ap_title, &title.ae_qualifier_present, &title.ae_qualifier,
                    &title.ap_invocation_identifier_present, &title.ap_invocation_identifier,
                    &title.ae_invocation_identifier_present, &title.ae_invocation_identifier);
}

/// A chain from memory, or absent.
void optional_chain(Call& call, std::uint32_t row, std::optional<BufferChain>& value) {
    // These fields have a single row and no separate tag row, so absence is shown by a null
    // pointer. Either way the row gets exactly one entry.
    if (value)
        call[row].push(&*value);
    else
        call[row].push(nullptr);
}

void user_information(Call& call, std::uint32_t row, std::optional<BufferChain>& externals) {
    // The list's own row carries the presence, while the finished encodings go in under the
    // element row `external`. The encoders that come through here have called `ready(external)`
    // beforehand.
    call.presence(row, externals.has_value());
    if (externals) call.encoding(external, std::move(*externals));
}

Decoded decode(std::uint32_t root, std::span<void* const> outputs, BufferChain& input) {
    // One matrix holds the rows of all the APDUs; the root row selects which of them is expected.
    return asn1::decode_pdu(acsdsm, {.root = root}, outputs, input);
}

bool release(ReleaseParameters& parameters, std::uint32_t root, std::uint32_t reason_row, std::uint32_t information_row,
             BufferChain& out) {
    Call call{acscsm};
    call.ready(external);
    call.presence(root, true);
    // The reason is IMPLICIT and has no inner row, so a null pointer stands for its absence,
    // unlike the explicitly tagged integers of a title.
    call.integer(reason_row, parameters.reason ? &*parameters.reason : nullptr);
    user_information(call, information_row, parameters.user_information);
    return call.code(root, out);
}

Decoded decode_release(std::uint32_t root, BufferChain& input, ReleaseDecoded& out) {
    // RLRQ and RLRE number their four slots alike: reason indicator 0, reason 1, information
    // indicator 2, information 3. That is why one list serves both roots.
    return decode(
        root, slots_of(&out.reason_present, &out.reason, &out.user_information_present, &out.user_information), input);
}

}  // namespace

bool CAARQ(AarqParameters parameters, BufferChain& out) {
    Call call{acscsm};
    call.ready(external);
    call.presence(aarq_apdu, true);
    call.bits(aarq_protocol_version, parameters.protocol_version);
    // The name is mandatory, so its explicit tag is always entered as present; the contents follow
    // in the row inside the tag.
    call.presence(aarq_application_context_name, true);
    call[aarq_context_name_value].push(&parameters.application_context_name);
    title(call, called_rows, parameters.called);
    title(call, calling_rows, parameters.calling);
    optional_chain(call, aarq_implementation_information, parameters.implementation_information);
    user_information(call, aarq_user_information, parameters.user_information);
    return call.code(aarq_apdu, out);
}

Decoded DAARQ(BufferChain& input, AarqDecoded& out) {
    // Returning before the resets leaves `out` as the caller passed it, so its old contents must
    // not be read after `no_input`.
    if (!input) return asn1::no_input;
    out.protocol_version.count = 0;
    out.protocol_version.unused = 0;
    out.application_context_name.reset();
    out.implementation_information.reset();
    auto outputs = joined_slots(slots_of(out.protocol_version), slots_of(&out.application_context_name),
                                title_slots(out.called), title_slots(out.calling),
                                slots_of(&out.implementation_information_present, &out.implementation_information,
                                         &out.user_information_present, &out.user_information));
    // The bit string takes slots 0 to 2, the context name 3, the two titles 4 to 11 and 12 to 19,
    // and the last two fields 20 to 23. The sum, 3 + 1 + 8 + 8 + 4 = 24, is the size in the
    // `aarq_apdu` row. The check catches a missing field, but not two in the wrong order.
    static_assert(outputs.size() == 24);
    return decode(aarq_apdu, outputs, input);
}

bool CAARE(AareParameters parameters, BufferChain& out) {
    Call call{acscsm};
    call.ready(external);
    call.presence(aare_apdu, true);
    call.bits(aare_protocol_version, parameters.protocol_version);
    call.presence(aare_application_context_name, true);
    call[aare_context_name_value].push(&parameters.application_context_name);
    call.presence(aare_result, true);
    call.integer(aare_result_value, &parameters.result);
    call.presence(aare_result_source_diagnostic, true);
    // The CHOICE row is given the row number of the chosen alternative, not the value of
    // `DiagnosticSource`. For `service_user` that is 18 in row 52; row 18 is then marked present
    // and the diagnostic goes into row 17 inside it.
    if (parameters.diagnostic_source == DiagnosticSource::service_user) {
        call[aare_source_diagnostic_value].push(std::uint32_t{acse_service_user});
        call.presence(acse_service_user, true);
        call.integer(service_user_value, &parameters.diagnostic);
    } else if (parameters.diagnostic_source == DiagnosticSource::service_provider) {
        call[aare_source_diagnostic_value].push(std::uint32_t{acse_service_provider});
        call.presence(acse_service_provider, true);
        call.integer(service_provider_value, &parameters.diagnostic);
    }
    title(call, responding_rows, parameters.responding);
    optional_chain(call, aare_implementation_information, parameters.implementation_information);
    user_information(call, aare_user_information, parameters.user_information);
    return call.code(aare_apdu, out);
}

Decoded DAARE(BufferChain& input, AareDecoded& out) {
    if (!input) return asn1::no_input;
    out.protocol_version.count = 0;
    out.protocol_version.unused = 0;
    out.application_context_name.reset();
    // Zero is not a `DiagnosticSource` value, so it can stand for no choice made.
    out.diagnostic_source = 0;
    out.implementation_information.reset();
    auto outputs = joined_slots(slots_of(out.protocol_version),
                                slots_of(&out.application_context_name, &out.result, &out.diagnostic_source,
                                         &out.service_user_diagnostic, &out.service_provider_diagnostic),
                                title_slots(out.responding),
                                slots_of(&out.implementation_information_present, &out.implementation_information,
                                         &out.user_information_present, &out.user_information));
    // Here the context name is followed by the result, the chosen source and one diagnostic for
    // each source, in slots 4 to 7. With the bit string, one title and the last two fields this
    // makes 3 + 5 + 8 + 4 = 20, the size in the `aare_apdu` row.
    static_assert(outputs.size() == 20);
    return decode(aare_apdu, outputs, input);
}

bool CRLRQ(ReleaseParameters parameters, BufferChain& out) {
    return release(parameters, rlrq_apdu, rlrq_reason, rlrq_user_information, out);
}

Decoded DRLRQ(BufferChain& input, ReleaseDecoded& out) {
    return decode_release(rlrq_apdu, input, out);
}

bool CRLRE(ReleaseParameters parameters, BufferChain& out) {
    return release(parameters, rlre_apdu, rlre_reason, rlre_user_information, out);
}

Decoded DRLRE(BufferChain& input, ReleaseDecoded& out) {
    return decode_release(rlre_apdu, input, out);
}

bool CABRT(AbortParameters parameters, BufferChain& out) {
    Call call{acscsm};
    call.ready(external);
    call.presence(abrt_apdu, true);
    // The source is mandatory, so it has no presence indicator; in `DABRT` this shifts the
    // information's indicator to slot 1 and its value to slot 2.
    call.integer(abrt_abort_source, &parameters.abort_source);
    user_information(call, abrt_user_information, parameters.user_information);
    return call.code(abrt_apdu, out);
}

Decoded DABRT(BufferChain& input, AbortDecoded& out) {
    return decode(abrt_apdu, slots_of(&out.abort_source, &out.user_information_present, &out.user_information), input);
}

bool CEXTERNAL(ExternalParameters parameters, BufferChain& out) {
    Call call{acscsm};
    // The row `external` is the root here and is coded from its components, so there is no
    // `ready(external)` as in the APDU encoders.
    call.presence(external, true);
    optional_chain(call, direct_reference, parameters.direct_reference);
    call.integer(indirect_reference, parameters.indirect_reference ? &*parameters.indirect_reference : nullptr);
    optional_chain(call, data_value_descriptor, parameters.data_value_descriptor);
    switch (parameters.encoding) {
    case ExternalEncoding::single_asn1_type:
        // As in `CAARE`, the CHOICE is told a row number: 7 here, against 1 in `ExternalEncoding`.
        // This alternative has an explicit tag around an ANY, so it needs the tag's presence and
        // the ready-made encoding in row 6.
        call[encoding].push(std::uint32_t{single_asn1_type});
        call.presence(single_asn1_type, true);
        call.encoding(single_asn1_any, std::move(parameters.data));
        break;
    case ExternalEncoding::octet_aligned:
        call[encoding].push(std::uint32_t{octet_aligned});
        // The octet and bit forms are tagged IMPLICIT and have one row each, so the data goes
        // straight into that row with no presence entry.
        call[octet_aligned].push(&parameters.data);
        break;
    case ExternalEncoding::arbitrary:
        call[encoding].push(std::uint32_t{arbitrary});
        call[arbitrary].push(&parameters.data);
        break;
    }
    return call.code(external, out);
}

Decoded DEXTERNAL(BufferChain& input, ExternalDecoded& out) {
    if (!input) return asn1::no_input;
    out.direct_reference.reset();
    out.data_value_descriptor.reset();
    out.encoding = 0;
    out.octet_aligned.reset();
    out.arbitrary.reset();
    // Ten slots, as in the `external` row: three optional fields with their indicators in 0 to 5,
    // the choice in 6 and its alternatives in 7 to 9. `encoding` tells the caller which of the
    // three chains to read.
    auto outputs = slots_of(&out.direct_reference_present, &out.direct_reference, &out.indirect_reference_present,
                            &out.indirect_reference, &out.data_value_descriptor_present, &out.data_value_descriptor,
                            &out.encoding, &out.single_asn1_type, &out.octet_aligned, &out.arbitrary);
    return decode(external, outputs, input);
}

}  // namespace kesta::presentation
