/*
 * Encodes and decodes the ROSE invoke, return result, return error and reject APDUs by driving a
 * table-based ASN.1 coder. An encoder fills the rows of one call object, starting at the root row,
 * and then runs the table from that root; a decoder hands over an ordered list of output addresses
 * together with the root to match. The encoding and decoding tables are shared between the four
 * kinds, and the stack or output form is set in the table itself just before each run.
 */
#include "engine/presentation/rose/rose_coders.h"

#include "base/scope.h"
#include "engine/presentation/rose/rose_syntax.h"

namespace kesta::presentation {
namespace {

using namespace ros;
using asn1::slots_of;
using Call = asn1::CoderCall<end + 1>;

/// No limit: the decoder stops at the real end of what has arrived.
constexpr std::int64_t unlimited = 0x7FFFFFFF;

/// One ROSE encoding: the table codes with lengths and references for the call.
bool code(Call& call, std::uint32_t root, BufferChain& out) {
    // The format is set in row 0 of the shared table, not in the call, so it must be in place
    // before the coder runs and stay until it returns.
    ScopedValue format{ros_csm[0].csmlast, static_cast<std::uint32_t>(asn1::StackFormat::counted)};
    return call.code(root, out);
}

// Chooses the length form of a constructed row that is present; absence is pushed through the
// call's own presence method instead.
void presence(Call& call, std::uint32_t row, bool indefinite) {
    call[row].push(indefinite ? asn1::presence::indefinite : asn1::presence::definite);
}

/// Pushes an operation or error value on its CHOICE row and the chosen alternative.
void value(Call& call, std::uint32_t choice_row, std::uint32_t local_row, std::uint32_t global_row, RoseValue& value) {
    // The alternative held by the variant picks the row. The addresses passed on point into the
    // caller's parameters, which stay alive until the encoder returns.
    if (auto* local = std::get_if<std::int32_t>(&value)) {
        call[choice_row].push(std::uint32_t{local_row});
        call.integer(local_row, local);
    } else {
        call[choice_row].push(std::uint32_t{global_row});
        call[global_row].push(&std::get<BufferChain>(value));
    }
}

// An absent value still fills its row, with an empty chain. A present one is moved out, so the
// caller's optional is left holding a moved-from chain.
void optional_encoding(Call& call, std::uint32_t row, std::optional<BufferChain>& encoding) {
    call.encoding(row, encoding ? std::move(*encoding) : BufferChain{});
}

// With `halted` set the decoder gets the large limit, otherwise no limit value at all. The output
// form patched into the table must match the plain addresses that the callers' slots hold.
Decoded decode(std::uint32_t root, std::span<void* const> outputs, BufferChain& input, bool halted) {
    asn1::OutputFormPatch form{ros_dsm, asn1::OutputForm::pointers};
    return asn1::decode_pdu(ros_dsm, {.root = root, .limit = halted ? std::optional{unlimited} : std::nullopt}, outputs,
                            input);
}

}  // namespace

bool CROIV(RoivParameters parameters, BufferChain& out) {
    Call call{ros_csm};
    presence(call, roiv_apdu, parameters.indefinite);
    call.integer(roiv_invoke_id, &parameters.invoke_id);
    // A null pointer stands for an invocation without a linked identifier.
    call.integer(roiv_linked_id, parameters.linked_id ? &*parameters.linked_id : nullptr);
    value(call, roiv_operation_value, operation_local_value, operation_global_value, parameters.operation);
    optional_encoding(call, roiv_argument, parameters.argument);
    return code(call, roiv_apdu, out);
}

// Empty input returns before `out` is touched, so earlier contents remain. Otherwise the form is
// zeroed and the chains are released first, so an alternative or argument that does not arrive
// leaves no stale value.
Decoded DROIV(BufferChain& input, RoivDecoded& out, bool halted) {
    if (!input) return asn1::no_input;
    out.operation_form = 0;
    out.global_operation.reset();
    out.argument.reset();
    // Slots are matched by position, so their order must follow the decoding table; each optional
    // element has its presence flag just before its value.
    auto outputs = slots_of(&out.invoke_id, &out.linked_id_present, &out.linked_id, &out.operation_form,
                            &out.local_operation, &out.global_operation, &out.argument_present, &out.argument);
    return decode(roiv_apdu, outputs, input, halted);
}

bool CRORS(RorsParameters parameters, BufferChain& out) {
    Call call{ros_csm};
    presence(call, rors_apdu, parameters.indefinite);
    call.integer(rors_invoke_id, &parameters.invoke_id);
    // Operation and result share one optional sequence: either both are pushed or the whole
    // sequence is marked absent.
    if (auto& result = parameters.result) {
        presence(call, rors_operation_and_result, parameters.indefinite);
        value(call, rors_operation_value, operation_local_value, operation_global_value, result->operation);
        call.encoding(rors_result, std::move(result->result));
    } else {
        call.presence(rors_operation_and_result, false);
    }
    return code(call, rors_apdu, out);
}

Decoded DRORS(BufferChain& input, RorsDecoded& out, bool halted) {
    if (!input) return asn1::no_input;
    out.operation_form = 0;
    out.global_operation.reset();
    auto outputs = slots_of(&out.invoke_id, &out.result_present, &out.operation_form, &out.local_operation,
                            &out.global_operation, &out.result);
    return decode(rors_apdu, outputs, input, halted);
}

bool CROER(RoerParameters parameters, BufferChain& out) {
    Call call{ros_csm};
    presence(call, roer_apdu, parameters.indefinite);
    call.integer(roer_invoke_id, &parameters.invoke_id);
    // Errors use the same local or global choice as operations, but with their own pair of rows.
    value(call, roer_error_value, error_local_value, error_global_value, parameters.error);
    optional_encoding(call, roer_parameter, parameters.parameter);
    return code(call, roer_apdu, out);
}

Decoded DROER(BufferChain& input, RoerDecoded& out, bool halted) {
    if (!input) return asn1::no_input;
    out.error_form = 0;
    out.global_error.reset();
    out.parameter.reset();
    auto outputs = slots_of(&out.invoke_id, &out.error_form, &out.local_error, &out.global_error,
                            &out.parameter_present, &out.parameter);
    return decode(roer_apdu, outputs, input, halted);
}

bool CRORJ(RorjParameters parameters, BufferChain& out) {
    Call call{ros_csm};
    // The reject takes no length-form parameter, unlike the other three encoders.
    call.presence(rorj_apdu, true);
    if (parameters.invoke_id) {
        call[rorj_invoke_id].push(std::uint32_t{rorj_invoke_id_integer});
        call.integer(rorj_invoke_id_integer, &*parameters.invoke_id);
    } else {
        // A reject without a known invoke identifier still carries the field, as the null
        // alternative of its choice.
        call[rorj_invoke_id].push(std::uint32_t{rorj_invoke_id_null});
        call.presence(rorj_invoke_id_null, true);
    }
    auto kind = static_cast<std::int32_t>(parameters.problem);
    if (kind >= 1 && kind <= 4) {
        auto row = static_cast<std::uint32_t>(rorj_invoke_id + kind);
        call[rorj_problem].push(row);
        call.integer(row, &parameters.code);
    }
    return code(call, rorj_apdu, out);
}

Decoded DRORJ(BufferChain& input, RorjDecoded& out) {
    if (!input) return asn1::no_input;
    out.invoke_id_form = 0;
    // Zero lies outside the kinds 1 to 4 that the encoder accepts, so it cannot be mistaken for
    // one of them. Each kind has its own code slot, and `problem` tells which one to read.
    out.problem = 0;
    auto outputs = slots_of(&out.invoke_id_form, &out.invoke_id, &out.problem, &out.general_problem,
                            &out.invoke_problem, &out.return_result_problem, &out.return_error_problem);
    return decode(rorj_apdu, outputs, input, false);
}

}  // namespace kesta::presentation
