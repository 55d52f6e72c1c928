/*
 * Codes and decodes presentation protocol data units and the elements of their lists by running
 * table-driven coders over the rows of a syntax. A coding function files its values under rows in
 * a `Call` and runs it from a root row; the decoding partner lists the addresses of its output
 * fields and runs `decode` from the same root. Lists and user data enter the larger units as
 * finished encodings, so inner elements have to be coded first: `CTrSN` codes the row that `CCxLe`
 * takes ready-made, `CCxLe` the one that `CCP` and `CacPPDU_TyDT` take, and `CPDVL` the one that
 * `CUsD` takes.
 */
#include "engine/presentation/ppdu/ppdu_coders.h"

#include "engine/presentation/ppdu/presentation_syntax.h"

namespace kesta::presentation {
namespace {

using namespace pst;
using Call = asn1::CoderCall<end + 1>;

using asn1::joined_slots;
using asn1::slots_of;

// The outputs are bare `void*` addresses, so their order is the only link between a decoded value
// and its field; the compiler does not notice two that are swapped. Decoders of units with a
// user-data field pass that field's row as `kept`, and the others leave it at 0.
Decoded decode(std::uint32_t root, std::span<void* const> outputs, BufferChain& input, std::uint32_t kept = 0) {
    return asn1::decode_pdu(pstdsm, {.root = root, .kept = kept}, outputs, input);
}

/// Empties the strings whose counts a decoding adds to, segment by segment, before it begins.
template <class... Strings>
void clear(Strings&... strings) {
    (strings.clear(), ...);
}

/// A list given as one ready-made element, or absent.
void list(Call& call, std::uint32_t list_row, std::uint32_t element_row, std::optional<BufferChain>& elements) {
    // Presence is filed under the list's row and the encoding under its element's row. An absent
    // list files only the `false`, with nothing under the element row. The chain is moved out, so
    // the caller's optional still has a value afterwards but its content is gone.
    call.presence(list_row, elements.has_value());
    if (elements) call.encoding(element_row, std::move(*elements));
}

// Unlike `list`, this files no presence flag: absent user data goes in as an empty chain under the
// same row.
void give_user_data(Call& call, std::uint32_t row, std::optional<BufferChain>& data) {
    call.encoding(row, data ? std::move(*data) : BufferChain{});
}

// Shared by `CARU`, `CRS` and `CRSA`, whose units have the same two fields and differ only in
// their rows. `parameters` is a plain reference because its chains are moved from; the three
// callers pass their own by-value copy.
bool identifier_list(IdentifierListParameters& parameters, std::uint32_t root, std::uint32_t list_row,
                     std::uint32_t data_row, BufferChain& out) {
    Call call{pstcsm};
    call.ready(context_identifier_list_element).ready(data_row);
    call.presence(root, true);
    list(call, list_row, context_identifier_list_element, parameters.context_identifiers);
    give_user_data(call, data_row, parameters.user_data);
    return call.code(root, out);
}

// The four slots follow the order of the fields: the list's flag and content, then the user data's
// flag and content. With no input it returns before touching `out`, so the caller then still sees
// the old values there.
Decoded decode_identifier_list(std::uint32_t root, std::uint32_t data_row, BufferChain& input,
                               IdentifierListDecoded& out) {
    if (!input) return asn1::no_input;
    out.context_identifiers.reset();
    auto outputs =
        slots_of(&out.context_identifiers_present, &out.context_identifiers, &out.user_data_present, &out.user_data);
    return decode(root, outputs, input, data_row);
}

// The addition and deletion lists are independent, and either may be absent. Their element rows
// are marked ready in both cases, before it is known whether a list will supply an encoding.
// `CacPPDU_TyDT` and `CacaPPDU_TyDT` choose the rows, so additions and deletions must be passed in
// this order.
bool alteration(AlterationParameters& parameters, std::uint32_t root, std::uint32_t addition_list,
                std::uint32_t addition_element, std::uint32_t deletion_list, std::uint32_t deletion_element,
                std::uint32_t data_row, BufferChain& out) {
    Call call{pstcsm};
    call.ready(addition_element).ready(deletion_element).ready(data_row);
    call.presence(root, true);
    list(call, addition_list, addition_element, parameters.additions);
    list(call, deletion_list, deletion_element, parameters.deletions);
    give_user_data(call, data_row, parameters.user_data);
    return call.code(root, out);
}

// Slots come in flag and content pairs, additions before deletions as in `alteration`, then user
// data. The caller reads a content field only when its flag says that it was there.
Decoded decode_alteration(std::uint32_t root, std::uint32_t data_row, BufferChain& input, AlterationDecoded& out) {
    auto outputs = slots_of(&out.additions_present, &out.additions, &out.deletions_present, &out.deletions,
                            &out.user_data_present, &out.user_data);
    return decode(root, outputs, input, data_row);
}

}  // namespace

// A choice is coded in two steps: the row of the chosen alternative is filed under the choice's
// own row, then the value is filed under the alternative. A `form` that is neither of the two
// files no alternative at all.
bool CUsD(UserDataParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.ready(pdv_list);
    if (parameters.form == UserDataForm::simply_encoded) {
        call[pst::user_data].push(std::uint32_t{simply_encoded_data});
        // The address of the chain is filed, not the chain, so it must stay alive until
        // `call.code` returns. It does, because `parameters` is this function's own copy.
        call[simply_encoded_data].push(&parameters.simply_encoded);
    } else if (parameters.form == UserDataForm::fully_encoded) {
        call[pst::user_data].push(std::uint32_t{fully_encoded_data});
        call.presence(fully_encoded_data, true);
        call.encoding(pdv_list, std::move(parameters.pdv_lists));
    }
    return call.code(pst::user_data, out);
}

// `form` tells which of the two content fields to read. It is set to 0 first, so that a choice
// from an earlier use of `out` does not linger.
Decoded DUsD(BufferChain& input, UserDataDecoded& out) {
    if (!input) return asn1::no_input;
    out.form = 0;
    out.simply_encoded.reset();
    return decode(pst::user_data, slots_of(&out.form, &out.simply_encoded, &out.pdv_lists), input);
}

// Codes one PDV list, with `form` picking how the value is carried. The octet-aligned and
// arbitrary forms file the address of `data`, while the single ASN.1 type is an element that wraps
// an encoding, so it files its own presence and then moves `data` into the inner row.
bool CPDVL(PdvListParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.presence(pdv_list, true);
    call.string(pdv_transfer_syntax_name, parameters.transfer_syntax_name);
    call.integer(pdv_context_identifier, &parameters.context_identifier);
    switch (parameters.form) {
    case PdvForm::single_asn1_type:
        call[presentation_data_values].push(std::uint32_t{single_asn1_type});
        call.presence(single_asn1_type, true);
        call.encoding(single_asn1_any, std::move(parameters.data));
        break;
    case PdvForm::octet_aligned:
        call[presentation_data_values].push(std::uint32_t{octet_aligned});
        call[octet_aligned].push(&parameters.data);
        break;
    case PdvForm::arbitrary:
        call[presentation_data_values].push(std::uint32_t{arbitrary});
        call[arbitrary].push(&parameters.data);
        break;
    }
    return call.code(pdv_list, out);
}

// One slot for each form of the value follows the `form` slot, and only the field that `form`
// points to belongs to this input. The name's count starts at 0 because decoding adds to it.
Decoded DPDVL(BufferChain& input, PdvListDecoded& out) {
    if (!input) return asn1::no_input;
    out.transfer_syntax_name.count = 0;
    out.form = 0;
    out.octet_aligned.reset();
    out.arbitrary.reset();
    auto outputs = joined_slots(
        slots_of(&out.transfer_syntax_name_present), slots_of(out.transfer_syntax_name),
        slots_of(&out.context_identifier, &out.form, &out.single_asn1_type, &out.octet_aligned, &out.arbitrary));
    return decode(pdv_list, outputs, input);
}

// The mode selector is always coded, and both parameter sets are optional. Nothing here compares
// `mode_value` with the set that is given, so the caller has to keep the two in agreement.
bool CCP(CpParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.ready(cp_x410_any).ready(context_list_element).ready(cp_user_data);
    call.presence(cp_type, true);
    call.presence(cp_mode_selector, true);
    call.integer(mode_value, &parameters.mode_value);
    list(call, cp_x410_mode_parameters, cp_x410_any, parameters.x410_parameters);
    // The fields inside the normal-mode parameters are filed only when the set itself is present;
    // without it only this `false` is filed.
    call.presence(cp_normal_mode_parameters, parameters.normal_mode.has_value());
    if (auto& normal = parameters.normal_mode) {
        call.bits(cp_protocol_version, normal->protocol_version);
        call.string(cp_calling_presentation_selector, normal->calling_selector);
        call.string(cp_called_presentation_selector, normal->called_selector);
        list(call, cp_presentation_context_definition_list, context_list_element, normal->definition_list);
        // The default context name is a pair: both its names are filed when it is present, and
        // neither when it is absent.
        call.presence(cp_default_context_name, normal->default_context_name.has_value());
        if (auto& name = normal->default_context_name) {
            call.string(dcn_abstract_syntax_name, name->abstract_syntax);
            call.string(dcn_transfer_syntax_name, name->transfer_syntax);
        }
        call.bits(cp_presentation_requirements, normal->presentation_requirements);
        call.bits(cp_user_session_requirements, normal->user_session_requirements);
        give_user_data(call, cp_user_data, normal->user_data);
    }
    return call.code(cp_type, out);
}

Decoded DCP(BufferChain& input, CpDecoded& out) {
    if (!input) return asn1::no_input;
    // Most of these strings have no presence flag among the slots, so an absent one shows as an
    // empty string, which holds only because they are emptied here.
    clear(out.protocol_version, out.calling_selector, out.called_selector, out.default_abstract_syntax,
          out.default_transfer_syntax, out.presentation_requirements, out.user_session_requirements);
    auto outputs = joined_slots(
        slots_of(&out.mode_value, &out.x410_parameters), slots_of(out.protocol_version), slots_of(out.calling_selector),
        slots_of(out.called_selector), slots_of(&out.definition_list, &out.default_context_name_present),
        slots_of(out.default_abstract_syntax), slots_of(out.default_transfer_syntax),
        slots_of(out.presentation_requirements), slots_of(&out.user_session_requirements_present),
        slots_of(out.user_session_requirements), slots_of(&out.user_data_present, &out.user_data));
    // A bit string takes three slots and the other strings two: three bit strings and four others
    // make 17, and the seven single addresses bring the sum to 24. The check catches a slot that
    // is missing or added, but not two in the wrong order.
    static_assert(outputs.size() == 24);
    return decode(cp_type, outputs, input, cp_user_data);
}

// The answer to the unit coded by `CCP`, built the same way and using the same `mode_value` row.
// Its list holds results, one `CReLe` encoding after another, instead of context definitions.
bool CCPA(CpaParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.ready(cpa_x410_any).ready(result_list_element).ready(cpa_user_data);
    call.presence(cpa_ppdu, true);
    call.presence(cpa_mode_selector, true);
    call.integer(mode_value, &parameters.mode_value);
    list(call, cpa_x410_mode_parameters, cpa_x410_any, parameters.x410_parameters);
    call.presence(cpa_normal_mode_parameters, parameters.normal_mode.has_value());
    if (auto& normal = parameters.normal_mode) {
        call.bits(cpa_protocol_version, normal->protocol_version);
        call.string(cpa_responding_presentation_selector, normal->responding_selector);
        list(call, cpa_presentation_context_definition_result_list, result_list_element, normal->result_list);
        call.bits(cpa_presentation_requirements, normal->presentation_requirements);
        call.bits(cpa_user_session_requirements, normal->user_session_requirements);
        give_user_data(call, cpa_user_data, normal->user_data);
    }
    return call.code(cpa_ppdu, out);
}

Decoded DCPA(BufferChain& input, CpaDecoded& out) {
    if (!input) return asn1::no_input;
    clear(out.protocol_version, out.responding_selector, out.presentation_requirements, out.user_session_requirements);
    auto outputs =
        joined_slots(slots_of(&out.mode_value, &out.x410_parameters), slots_of(out.protocol_version),
                     slots_of(out.responding_selector), slots_of(&out.result_list_present, &out.result_list),
                     slots_of(out.presentation_requirements), slots_of(&out.user_session_requirements_present),
                     slots_of(out.user_session_requirements), slots_of(&out.user_data_present, &out.user_data));
    // Three bit strings at three slots, one selector at two and seven single addresses make 18.
    static_assert(outputs.size() == 18);
    return decode(cpa_ppdu, outputs, input, cpa_user_data);
}

// A refusal is a choice between two forms, with no mode selector. The normal-mode fields lie
// directly in `parameters` and not in an optional, so they are simply ignored when `form` is
// `x400_mode`.
bool CCPR(CprParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.ready(cpr_x400_any).ready(result_list_element).ready(cpr_user_data);
    if (parameters.form == CprForm::x400_mode) {
        call[cpr_ppdu].push(std::uint32_t{cpr_x400_mode_parameters});
        call.presence(cpr_x400_mode_parameters, true);
        call.encoding(cpr_x400_any, std::move(parameters.x400_parameters));
    } else if (parameters.form == CprForm::normal_mode) {
        call[cpr_ppdu].push(std::uint32_t{cpr_normal_mode_parameters});
        call.presence(cpr_normal_mode_parameters, true);
        call.bits(cpr_protocol_version, parameters.protocol_version);
        call.string(cpr_responding_presentation_selector, parameters.responding_selector);
        list(call, cpr_presentation_context_definition_result_list, result_list_element, parameters.result_list);
        // An optional integer is passed as the address of its value, or as null when it is absent.
        // `&*` reaches the value inside the optional, which lives in this function's copy until
        // the coding is done.
        call.integer(cpr_default_context_result,
                     parameters.default_context_result ? &*parameters.default_context_result : nullptr);
        call.integer(cpr_provider_reason, parameters.provider_reason ? &*parameters.provider_reason : nullptr);
        give_user_data(call, cpr_user_data, parameters.user_data);
    }
    return call.code(cpr_ppdu, out);
}

// After `form` is read, either `x400_parameters` or the remaining fields apply. The default
// context result and the provider reason are plain integers with no empty state, so only their
// flags tell an absent one from a real value such as 0.
Decoded DCPR(BufferChain& input, CprDecoded& out) {
    if (!input) return asn1::no_input;
    out.form = 0;
    clear(out.protocol_version, out.responding_selector);
    auto outputs =
        joined_slots(slots_of(&out.form, &out.x400_parameters), slots_of(out.protocol_version),
                     slots_of(&out.responding_selector_present), slots_of(out.responding_selector),
                     slots_of(&out.result_list_present, &out.result_list, &out.default_context_result_present,
                              &out.default_context_result, &out.provider_reason_present, &out.provider_reason,
                              &out.user_data_present, &out.user_data));
    // One bit string at three slots, one selector at two and eleven single addresses make 16.
    static_assert(outputs.size() == 16);
    return decode(cpr_ppdu, outputs, input, cpr_user_data);
}

bool CARU(IdentifierListParameters parameters, BufferChain& out) {
    return identifier_list(parameters, aru_ppdu, aru_presentation_context_identifier_list, aru_user_data, out);
}

Decoded DARU(BufferChain& input, IdentifierListDecoded& out) {
    return decode_identifier_list(aru_ppdu, aru_user_data, input, out);
}

bool CRS(IdentifierListParameters parameters, BufferChain& out) {
    return identifier_list(parameters, rs_ppdu, rs_presentation_context_identifier_list, rs_user_data, out);
}

Decoded DRS(BufferChain& input, IdentifierListDecoded& out) {
    return decode_identifier_list(rs_ppdu, rs_user_data, input, out);
}

bool CRSA(IdentifierListParameters parameters, BufferChain& out) {
    return identifier_list(parameters, rsa_ppdu, rsa_presentation_context_identifier_list, rsa_user_data, out);
}

Decoded DRSA(BufferChain& input, IdentifierListDecoded& out) {
    return decode_identifier_list(rsa_ppdu, rsa_user_data, input, out);
}

// This unit carries no user data and no lists, so no row is marked ready; both integers may be
// absent, each passed as null in that case.
bool CARP(ArpParameters parameters, BufferChain& out) {
    Call call{pstcsm};
    call.presence(arp_ppdu, true);
    call.integer(arp_provider_reason, parameters.provider_reason ? &*parameters.provider_reason : nullptr);
    call.integer(arp_event_identifier, parameters.event_identifier ? &*parameters.event_identifier : nullptr);
    return call.code(arp_ppdu, out);
}

Decoded DARP(BufferChain& input, ArpDecoded& out) {
    auto outputs = slots_of(&out.provider_reason_present, &out.provider_reason, &out.event_identifier_present,
                            &out.event_identifier);
    return decode(arp_ppdu, outputs, input);
}

// Additions are full context definitions as coded by `CCxLe`, whereas deletions need only the
// identifiers of the contexts that go.
bool CacPPDU_TyDT(AlterationParameters parameters, BufferChain& out) {
    return alteration(parameters, typed_data_ac_ppdu, ac_presentation_context_addition_list, context_list_element,
                      ac_presentation_context_deletion_list, deletion_context_identifier, ac_user_data, out);
}

Decoded DacPPDU_TyDT(BufferChain& input, AlterationDecoded& out) {
    return decode_alteration(typed_data_ac_ppdu, ac_user_data, input, out);
}

// The reply has the same shape as the unit of `CacPPDU_TyDT`, but both lists carry results:
// additions as `CReLe` encodings, deletions as bare deletion results.
bool CacaPPDU_TyDT(AlterationParameters parameters, BufferChain& out) {
    return alteration(parameters, typed_data_aca_ppdu, aca_presentation_context_addition_result_list,
                      result_list_element, aca_presentation_context_deletion_result_list, deletion_result,
                      aca_user_data, out);
}

Decoded DacaPPDU_TyDT(BufferChain& input, AlterationDecoded& out) {
    return decode_alteration(typed_data_aca_ppdu, aca_user_data, input, out);
}

// Codes one element for the lists that `CARU`, `CRS` and `CRSA` take ready-made. Nothing is moved
// from the element, so a constant reference is enough here.
bool CPsCILe(const ContextIdentifierElement& element, BufferChain& out) {
    Call call{pstcsm};
    call.presence(context_identifier_list_element, true);
    call.integer(cil_context_identifier, &element.context_identifier);
    call.string(cil_transfer_syntax_name, element.transfer_syntax_name);
    return call.code(context_identifier_list_element, out);
}

Decoded DPsCILe(BufferChain& input, ContextIdentifierDecoded& out) {
    if (!input) return asn1::no_input;
    // Decoding adds to the count, so a name of 5 read over a count left at 4 would end at 9.
    out.transfer_syntax_name.count = 0;
    auto outputs = joined_slots(slots_of(&out.context_identifier), slots_of(out.transfer_syntax_name));
    return decode(context_identifier_list_element, outputs, input);
}

// Codes one result for the lists of `CCPA`, `CCPR` and `CacaPPDU_TyDT`. Only the provider reason
// is an optional here, passed as null when it is absent.
bool CReLe(const ResultElement& element, BufferChain& out) {
    Call call{pstcsm};
    call.presence(result_list_element, true);
    call.integer(result, &element.result);
    call.string(result_transfer_syntax_name, element.transfer_syntax_name);
    call.integer(result_provider_reason, element.provider_reason ? &*element.provider_reason : nullptr);
    return call.code(result_list_element, out);
}

// `result` has no presence slot, while the name and the reason each have one directly before their
// value.
Decoded DReLe(BufferChain& input, ResultDecoded& out) {
    if (!input) return asn1::no_input;
    out.transfer_syntax_name.count = 0;
    auto outputs =
        joined_slots(slots_of(&out.result, &out.transfer_syntax_name_present), slots_of(out.transfer_syntax_name),
                     slots_of(&out.provider_reason_present, &out.provider_reason));
    return decode(result_list_element, outputs, input);
}

bool CTrSN(OctetSpan transfer_syntax_name, BufferChain& out) {
    Call call{pstcsm};
    // `pst::` is needed here, because the parameter of the same name hides the syntax row.
    call.string(pst::transfer_syntax_name, transfer_syntax_name);
    return call.code(pst::transfer_syntax_name, out);
}

Decoded DTrSN(BufferChain& input, ObjectIdentifier& out) {
    if (!input) return asn1::no_input;
    out.count = 0;
    return decode(pst::transfer_syntax_name, slots_of(out), input);
}

// Takes the element by value because the chain of transfer syntax names is moved into the call; a
// caller that still needs the names must pass a copy.
bool CCxLe(ContextElement element, BufferChain& out) {
    Call call{pstcsm};
    call.ready(pst::transfer_syntax_name);
    call.presence(context_list_element, true);
    call.integer(context_list_identifier, &element.context_identifier);
    call.string(context_list_abstract_syntax_name, element.abstract_syntax_name);
    // The list is marked present without a test, and its one element row takes the whole chain of
    // names, so for this call the list is a single ready-made element.
    call.presence(transfer_syntax_name_list, true);
    call.encoding(pst::transfer_syntax_name, std::move(element.transfer_syntax_names));
    return call.code(context_list_element, out);
}

// The transfer syntax names come back together through one slot; `DTrSN` is the decoder for a
// single name.
Decoded DCxLe(BufferChain& input, ContextDecoded& out) {
    if (!input) return asn1::no_input;
    out.abstract_syntax_name.count = 0;
    auto outputs = joined_slots(slots_of(&out.context_identifier), slots_of(out.abstract_syntax_name),
                                slots_of(&out.transfer_syntax_names));
    return decode(context_list_element, outputs, input);
}

}  // namespace kesta::presentation
