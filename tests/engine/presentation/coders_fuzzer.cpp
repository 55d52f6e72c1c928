// Runs every presentation, ACSE and ROSE decoder on foreign octets, the first octet choosing the decoder, whether the
// ROSE decoders read without a limit of their own (as while the ROSE halt flag is set) and whether the decoder
// traces. What decodes is coded again from the decoded values, and that coding must decode and code once more to the
// same octets.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "../asn1/chains.h"
#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/entity.h"
#include "engine/presentation/acse/acse_coders.h"
#include "engine/presentation/acse/acse_syntax.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/rose/rose_coders.h"
#include "engine/presentation/rose/rose_syntax.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;

/// Whether the ROSE decoders read up to the real end of the input only, as while the ROSE halt flag is set.
bool halted = false;

/// The presentation entity's verdicts on the exits of the ACSE and ROSE rows.
int answer(int code, void* argument) {
    // The cast is unchecked, so this function may be installed just where the caller hands an
    // AsnSpecBlock as the argument; main entry code installs it as the spec of the entity that GLP
    // points to.
    auto& block = *static_cast<asn1::AsnSpecBlock*>(argument);
    // Codes up to and including memory_request get the answer 1 with no look at sbdata. The
    // integer read below is reached by higher codes alone.
    if (code <= asn1::memory_request) {
        block.sbanswer = 1;
        return 0;
    }
    std::int32_t value;
    // Copying the octets avoids assuming that sbdata is aligned or typed as an integer. It needs
    // four readable octets there, for whichever higher code arrives.
    std::memcpy(&value, block.sbdata, sizeof value);
    // Exits of the ACSE and ROSE rows are numbered from memory_request upwards, so code
    // memory_request + 3 is compared as exit 3.
    auto exit = static_cast<std::uint32_t>(code - asn1::memory_request);
    // The two ends of the 32-bit range give 1 and every value between them gives 0. An exit that
    // matches neither this test nor the next leaves sbanswer as the caller set it.
    if (exit == acse_exit::invocation_identifier) block.sbanswer = value == INT32_MAX || value == INT32_MIN;
    // The boundary lies between 254, which gives 0, and 255, which gives 1.
    if (exit == acse_exit::small_value) block.sbanswer = value > 254;
    return 0;
}

// The result holds a value even for an empty bit string. A field with a presence flag must
// therefore have that flag tested before the call, as is done for user_session_requirements.
std::optional<BitString> bits(const auto& value) {
    return BitString{value.unused, value.view()};
}
// Presence comes from the flag and not from the chain's length, so a field that was present but
// empty stays distinct from an absent one. The chain is moved out, so each decoded field can be
// taken once.
std::optional<BufferChain> taken(std::int32_t present, BufferChain& chain) {
    if (!present) return std::nullopt;
    return std::move(chain);
}
// Keeps a decoded zero apart from an absent field: given(1, 0) holds 0, while given(0, 7) holds
// nothing.
std::optional<std::int32_t> given(std::int32_t present, std::int32_t value) {
    if (!present) return std::nullopt;
    return value;
}
// Any form other than global yields the local integer, and the global chain is then left
// untouched. With the global form the chain is moved out, so a second call on the same fields
// would not find the value again.
RoseValue rose_value(std::int32_t form, std::int32_t local, BufferChain& global) {
    if (form == static_cast<std::int32_t>(RoseValueForm::global)) return std::move(global);
    return local;
}
// The parameter is not const because taken() moves the title and qualifier out of it. The
// initializers are positional, and the two invocation identifiers have the same type, so swapping
// them would compile.
ApplicationEntityTitle title(ApplicationEntityTitleDecoded& t) {
    return {taken(t.ap_title_present, t.ap_title), taken(t.ae_qualifier_present, t.ae_qualifier),
            given(t.ap_invocation_identifier_present, t.ap_invocation_identifier),
            given(t.ae_invocation_identifier_present, t.ae_invocation_identifier)};
}

/// Decodes one PDU and codes it again from what was decoded; nothing when it does not decode.
using Recoder = std::function<std::optional<Octets>(BufferChain&)>;

// Decoded has to be named at each use because it cannot be deduced from a decoder passed as a
// lambda; the other two types are deduced.
template <class Decoded, class Decoder, class Encoder>
Recoder recoder(Decoder decoder, Encoder encoder) {
    // Decoder and encoder are captured by copy because the returned function outlives this call,
    // in the table below.
    return [decoder, encoder](BufferChain& input) -> std::optional<Octets> {
        // Value-initialised afresh for each call, so nothing decoded in the first pass can leak
        // into the second.
        Decoded out{};
        // Refusal is an ordinary outcome for foreign octets and ends the attempt without an abort.
        if (!decoder(input, out)) return std::nullopt;
        BufferChain again;
        // Whatever a decoder accepts, its encoder must be able to code, so a failure here counts
        // as a finding. The encoder lambda may move chains out of the decoded values, which are
        // not read again afterwards.
        if (!encoder(out, again)) std::abort();
        return octets_of(again);
    };
}

// The position of a row is part of the input format: moving or inserting one changes which decoder
// a stored input reaches. Up to 64 rows, one octet can still combine each row with all four flag
// settings.
const Recoder recoders[] = {
    recoder<CpDecoded>(
        DCP,
        [](CpDecoded& d, BufferChain& out) {
            // The selectors are handed over as views of d, which stays alive in recoder() until
            // the encoder has returned. The definition list has no presence flag here and is
            // passed on even when empty.
            CpNormalMode normal{.protocol_version = bits(d.protocol_version),
                                .calling_selector = d.calling_selector.view(),
                                .called_selector = d.called_selector.view(),
                                .definition_list = std::move(d.definition_list),
                                .presentation_requirements = bits(d.presentation_requirements),
                                .user_data = taken(d.user_data_present, d.user_data)};
            if (d.default_context_name_present)
                normal.default_context_name = {d.default_abstract_syntax.view(), d.default_transfer_syntax.view()};
            // bits() would supply a value for an absent field too, so the flag decides whether the
            // optional is filled at all.
            if (d.user_session_requirements_present)
                normal.user_session_requirements = bits(d.user_session_requirements);
            // Both the X.410 parameters and the normal mode parameters are passed, whatever
            // mode_value says.
            return CCP({d.mode_value, std::move(d.x410_parameters), std::move(normal)}, out);
        }),
    recoder<CpaDecoded>(DCPA,
                        [](CpaDecoded& d, BufferChain& out) {
                            // Unlike the definition list of the CP, the result list has a presence
                            // flag, so an absent list and an empty one reach the encoder
                            // differently.
                            CpaNormalMode normal{.protocol_version = bits(d.protocol_version),
                                                 .responding_selector = d.responding_selector.view(),
                                                 .result_list = taken(d.result_list_present, d.result_list),
                                                 .presentation_requirements = bits(d.presentation_requirements),
                                                 .user_data = taken(d.user_data_present, d.user_data)};
                            if (d.user_session_requirements_present)
                                normal.user_session_requirements = bits(d.user_session_requirements);
                            return CCPA({d.mode_value, std::move(d.x410_parameters), std::move(normal)}, out);
                        }),
    recoder<CprDecoded>(DCPR,
                        [](CprDecoded& d, BufferChain& out) {
                            CprParameters p{.form = static_cast<CprForm>(d.form),
                                            .x400_parameters = std::move(d.x400_parameters),
                                            .protocol_version = bits(d.protocol_version),
                                            .result_list = taken(d.result_list_present, d.result_list),
                                            .default_context_result =
                                                given(d.default_context_result_present, d.default_context_result),
                                            .provider_reason = given(d.provider_reason_present, d.provider_reason),
                                            .user_data = taken(d.user_data_present, d.user_data)};
                            // The responding selector has a presence flag in this PDU, while the
                            // CPA row passes its selector unconditionally.
                            if (d.responding_selector_present) p.responding_selector = d.responding_selector.view();
                            return CCPR(std::move(p), out);
                        }),
    recoder<IdentifierListDecoded>(DARU,
                                   [](IdentifierListDecoded& d, BufferChain& out) {
                                       // This row and the next two share one decoded type and
                                       // differ just in the functions they name, so the compiler
                                       // would accept a decoder paired with the wrong encoder.
                                       return CARU({taken(d.context_identifiers_present, d.context_identifiers),
                                                    taken(d.user_data_present, d.user_data)},
                                                   out);
                                   }),
    recoder<IdentifierListDecoded>(DRS,
                                   [](IdentifierListDecoded& d, BufferChain& out) {
                                       return CRS({taken(d.context_identifiers_present, d.context_identifiers),
                                                   taken(d.user_data_present, d.user_data)},
                                                  out);
                                   }),
    recoder<IdentifierListDecoded>(DRSA,
                                   [](IdentifierListDecoded& d, BufferChain& out) {
                                       return CRSA({taken(d.context_identifiers_present, d.context_identifiers),
                                                    taken(d.user_data_present, d.user_data)},
                                                   out);
                                   }),
    recoder<ArpDecoded>(DARP,
                        [](ArpDecoded& d, BufferChain& out) {
                            // A provider reason or event identifier of 0 is coded as present when
                            // its flag is set.
                            return CARP({given(d.provider_reason_present, d.provider_reason),
                                         given(d.event_identifier_present, d.event_identifier)},
                                        out);
                        }),
    recoder<AlterationDecoded>(DacPPDU_TyDT,
                               [](AlterationDecoded& d, BufferChain& out) {
                                   // Additions and deletions are both optional chains given by
                                   // position, so exchanging them would compile unnoticed.
                                   return CacPPDU_TyDT({taken(d.additions_present, d.additions),
                                                        taken(d.deletions_present, d.deletions),
                                                        taken(d.user_data_present, d.user_data)},
                                                       out);
                               }),
    recoder<AlterationDecoded>(DacaPPDU_TyDT,
                               [](AlterationDecoded& d, BufferChain& out) {
                                   return CacaPPDU_TyDT({taken(d.additions_present, d.additions),
                                                         taken(d.deletions_present, d.deletions),
                                                         taken(d.user_data_present, d.user_data)},
                                                        out);
                               }),
    recoder<ContextIdentifierDecoded>(DPsCILe,
                                      [](ContextIdentifierDecoded& d, BufferChain& out) {
                                          return CPsCILe({d.context_identifier, d.transfer_syntax_name.view()}, out);
                                      }),
    recoder<ResultDecoded>(DReLe,
                           [](ResultDecoded& d, BufferChain& out) {
                               ResultElement e{.result = d.result,
                                               .provider_reason = given(d.provider_reason_present, d.provider_reason)};
                               // Without the flag the name stays unset, so an empty view is not
                               // mistaken for a name that was decoded.
                               if (d.transfer_syntax_name_present)
                                   e.transfer_syntax_name = d.transfer_syntax_name.view();
                               return CReLe(e, out);
                           }),
    recoder<ObjectIdentifier>(DTrSN, [](ObjectIdentifier& d, BufferChain& out) { return CTrSN(d.view(), out); }),
    recoder<ContextDecoded>(DCxLe,
                            [](ContextDecoded& d, BufferChain& out) {
                                return CCxLe({d.context_identifier, d.abstract_syntax_name.view(),
                                              std::move(d.transfer_syntax_names)},
                                             out);
                            }),
    recoder<UserDataDecoded>(
        DUsD,
        [](UserDataDecoded& d, BufferChain& out) {
            // Both containers are moved in, whichever was filled, and the form travels beside
            // them.
            return CUsD({static_cast<UserDataForm>(d.form), std::move(d.simply_encoded), std::move(d.pdv_lists)}, out);
        }),
    recoder<PdvListDecoded>(DPDVL,
                            [](PdvListDecoded& d, BufferChain& out) {
                                PdvListParameters p{.context_identifier = d.context_identifier,
                                                    .form = static_cast<PdvForm>(d.form)};
                                if (d.transfer_syntax_name_present)
                                    p.transfer_syntax_name = d.transfer_syntax_name.view();
                                // The form and the data must agree: form 1 takes the single ASN.1
                                // type, 2 the octet-aligned chain and 3 the arbitrary one. For
                                // another form, data keeps its default.
                                if (d.form == 1) p.data = std::move(d.single_asn1_type);
                                if (d.form == 2) p.data = std::move(d.octet_aligned);
                                if (d.form == 3) p.data = std::move(d.arbitrary);
                                return CPDVL(std::move(p), out);
                            }),
    recoder<AarqDecoded>(DAARQ,
                         [](AarqDecoded& d, BufferChain& out) {
                             // The called title comes before the calling one; both have the same
                             // type, so the order is not checked by the compiler.
                             return CAARQ({bits(d.protocol_version), std::move(d.application_context_name),
                                           title(d.called), title(d.calling),
                                           taken(d.implementation_information_present, d.implementation_information),
                                           taken(d.user_information_present, d.user_information)},
                                          out);
                         }),
    recoder<AareDecoded>(
        DAARE,
        [](AareDecoded& d, BufferChain& out) {
            // Held in a variable because it is needed twice, as a parameter and to pick the
            // diagnostic. Any source other than service_user selects the provider's diagnostic.
            auto source = static_cast<DiagnosticSource>(d.diagnostic_source);
            return CAARE(
                {bits(d.protocol_version), std::move(d.application_context_name), d.result, source,
                 source == DiagnosticSource::service_user ? d.service_user_diagnostic : d.service_provider_diagnostic,
                 title(d.responding), taken(d.implementation_information_present, d.implementation_information),
                 taken(d.user_information_present, d.user_information)},
                out);
        }),
    recoder<ReleaseDecoded>(DRLRQ,
                            [](ReleaseDecoded& d, BufferChain& out) {
                                return CRLRQ({given(d.reason_present, d.reason),
                                              taken(d.user_information_present, d.user_information)},
                                             out);
                            }),
    recoder<ReleaseDecoded>(DRLRE,
                            [](ReleaseDecoded& d, BufferChain& out) {
                                return CRLRE({given(d.reason_present, d.reason),
                                              taken(d.user_information_present, d.user_information)},
                                             out);
                            }),
    recoder<AbortDecoded>(
        DABRT,
        [](AbortDecoded& d, BufferChain& out) {
            return CABRT({d.abort_source, taken(d.user_information_present, d.user_information)}, out);
        }),
    recoder<ExternalDecoded>(DEXTERNAL,
                             [](ExternalDecoded& d, BufferChain& out) {
                                 ExternalParameters p{
                                     .direct_reference = taken(d.direct_reference_present, d.direct_reference),
                                     .indirect_reference = given(d.indirect_reference_present, d.indirect_reference),
                                     .data_value_descriptor =
                                         taken(d.data_value_descriptor_present, d.data_value_descriptor),
                                     .encoding = static_cast<ExternalEncoding>(d.encoding)};
                                 // The encoding number picks the one chain to move, so data
                                 // matches the encoding set above; for other numbers data stays at
                                 // its default.
                                 if (d.encoding == 1) p.data = std::move(d.single_asn1_type);
                                 if (d.encoding == 2) p.data = std::move(d.octet_aligned);
                                 if (d.encoding == 3) p.data = std::move(d.arbitrary);
                                 return CEXTERNAL(std::move(p), out);
                             }),
    recoder<RoivDecoded>([](BufferChain& input, RoivDecoded& d) { return DROIV(input, d, halted); },
                         [](RoivDecoded& d, BufferChain& out) {
                             return CROIV(
                                 {.invoke_id = d.invoke_id,
                                  .linked_id = given(d.linked_id_present, d.linked_id),
                                  .operation = rose_value(d.operation_form, d.local_operation, d.global_operation),
                                  .argument = taken(d.argument_present, d.argument)},
                                 out);
                         }),
    recoder<RorsDecoded>([](BufferChain& input, RorsDecoded& d) { return DRORS(input, d, halted); },
                         [](RorsDecoded& d, BufferChain& out) {
                             RorsParameters p{.invoke_id = d.invoke_id};
                             // The operation value travels inside the result, so without a result
                             // neither is coded and operation_form is not consulted.
                             if (d.result_present)
                                 p.result = RorsParameters::Result{
                                     rose_value(d.operation_form, d.local_operation, d.global_operation),
                                     std::move(d.result)};
                             return CRORS(std::move(p), out);
                         }),
    recoder<RoerDecoded>([](BufferChain& input, RoerDecoded& d) { return DROER(input, d, halted); },
                         [](RoerDecoded& d, BufferChain& out) {
                             return CROER({.invoke_id = d.invoke_id,
                                           .error = rose_value(d.error_form, d.local_error, d.global_error),
                                           .parameter = taken(d.parameter_present, d.parameter)},
                                          out);
                         }),
    recoder<RorjDecoded>(DRORJ,
                         [](RorjDecoded& d, BufferChain& out) {
                             // Listed in the order of the problem numbers, which start at 1:
                             // problem 3 reads codes[2], the return result problem.
                             const std::int32_t codes[] = {d.general_problem, d.invoke_problem, d.return_result_problem,
                                                           d.return_error_problem};
                             // Form 1 alone supplies an invoke identifier. The range test on the
                             // problem keeps the index within the four codes, so a problem of 0 or
                             // 5 gives code 0 without touching the array.
                             return CRORJ({.invoke_id = given(d.invoke_id_form == 1, d.invoke_id),
                                           .problem = static_cast<RejectProblem>(d.problem),
                                           .code = d.problem >= 1 && d.problem <= 4 ? codes[d.problem - 1] : 0},
                                          out);
                         }),
};

void run(OctetSpan input) {
    // The first octet is consumed as the selector, so at least one is needed. An input of exactly
    // one octet goes on and gives the decoder an empty chain.
    if (input.empty()) return;
    // With the 25 rows above, octet 71 gives 71 % 25 = 21, the ROIV row, and 71 / 25 = 2, which
    // turns the trace on and leaves halted false. Octet 46 reaches the same row with halted true
    // and no trace.
    const Recoder& recode = recoders[input[0] % std::size(recoders)];
    const auto flags = input[0] / std::size(recoders);
    // Set before the first decoding because the ROSE rows read this variable when called. It stays
    // the same for both passes, so the second decoding runs under the same reading limit as the
    // first.
    halted = (flags & 1) != 0;
    // Writes through GLP, which must already point to an entity when run() is called.
    kernel::GLP->trace = (flags & 2) != 0 ? 1 : 0;
    BufferChain chain = chain_of(input.subspan(1));
    auto once = recode(chain);
    if (!once) return;
    BufferChain again = chain_of(*once);
    // The same row decodes its own coding, with the flags unchanged.
    auto twice = recode(again);
    // The comparison is between the two codings and not with the input, since BER allows several
    // codings of one value: a length of 5 may arrive as 05 or as 81 05. Failing to decode the
    // first coding is as much a finding as a difference.
    if (!twice || *twice != *once) std::abort();
}

}  // namespace
}  // namespace kesta::presentation

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Engine memory is set up and released once per input, so one run does not build on the memory
    // state of another.
    kesta::kernel::KmxInitMem();
    kesta::kernel::lecb presentation{};
    // The exits must have their answering function before the first decoder runs.
    presentation.spec = kesta::presentation::answer;
    kesta::kernel::GLP = &presentation;
    kesta::presentation::run({data, size});
    // The entity is a local of this function, so the global pointer is cleared before it goes out
    // of scope.
    kesta::kernel::GLP = nullptr;
    // Released after run() has returned, when the chains it built have already been destroyed.
    kesta::kernel::OsiRelMem();
    // Zero is returned for refused input as well, so libFuzzer may keep such input in its corpus
    // when it reaches new code.
    return 0;
}
