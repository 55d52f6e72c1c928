// The ROSE APDU coders (CCITT X.229): an encoder `C...` and a decoder `D...` for ROIV, RORS, ROER and RORJ, each a
// thin layer over the ASN.1 engine and the ROSE syntax.
//
// A global operation or error value is given and delivered as a chain of its OBJECT IDENTIFIER contents; an
// argument, result or parameter as a ready-made encoding. An encoder asked for the indefinite length form writes the
// APDU's identifier, 0x80 and the contents, and leaves the end-of-contents octets to its caller. While the ROSE
// halt flag is set, ROIV, RORS and ROER are decoded without a limit, so that an APDU that arrives in pieces stops at
// the end of what has come (the exits answer for the rest).
#pragma once

#include <optional>
#include <variant>

#include "engine/asn1/coder_call.h"
#include "engine/kernel/buffer.h"

namespace kesta::presentation {

using asn1::Decoded;
using kernel::BufferChain;

/// An operation or error value: local (an INTEGER) or global (OBJECT IDENTIFIER contents).
using RoseValue = std::variant<std::int32_t, BufferChain>;

/// The choice numbers a decoder delivers for a `RoseValue`.
enum class RoseValueForm : std::int32_t { local = 1, global = 2 };

struct RoivParameters {
    bool indefinite = false;
    std::int32_t invoke_id = 0;
    std::optional<std::int32_t> linked_id;
    RoseValue operation = 0;
    std::optional<BufferChain> argument;
};
bool CROIV(RoivParameters parameters, BufferChain& out);

struct RoivDecoded {
    std::int32_t invoke_id = 0;
    std::int32_t linked_id_present = 0;
    std::int32_t linked_id = 0;
    std::int32_t operation_form = 0;  ///< A `RoseValueForm`, 0 when none.
    std::int32_t local_operation = 0;
    BufferChain global_operation;
    std::int32_t argument_present = 0;
    BufferChain argument;
};
Decoded DROIV(BufferChain& input, RoivDecoded& out, bool halted = false);

struct RorsParameters {
    bool indefinite = false;
    std::int32_t invoke_id = 0;
    /// The operation and its result, given together or not at all.
    struct Result {
        RoseValue operation = 0;
        BufferChain result;
    };
    std::optional<Result> result;
};
bool CRORS(RorsParameters parameters, BufferChain& out);

struct RorsDecoded {
    std::int32_t invoke_id = 0;
    std::int32_t result_present = 0;
    std::int32_t operation_form = 0;
    std::int32_t local_operation = 0;
    BufferChain global_operation;
    BufferChain result;
};
Decoded DRORS(BufferChain& input, RorsDecoded& out, bool halted = false);

struct RoerParameters {
    bool indefinite = false;
    std::int32_t invoke_id = 0;
    RoseValue error = 0;
    std::optional<BufferChain> parameter;
};
bool CROER(RoerParameters parameters, BufferChain& out);

struct RoerDecoded {
    std::int32_t invoke_id = 0;
    std::int32_t error_form = 0;
    std::int32_t local_error = 0;
    BufferChain global_error;
    std::int32_t parameter_present = 0;
    BufferChain parameter;
};
Decoded DROER(BufferChain& input, RoerDecoded& out, bool halted = false);

/// The problems of a reject, by the choice number a decoder delivers.
enum class RejectProblem : std::int32_t { general = 1, invoke = 2, return_result = 3, return_error = 4 };

struct RorjParameters {
    std::optional<std::int32_t> invoke_id;  ///< NULL when absent.
    RejectProblem problem = RejectProblem::general;
    std::int32_t code = 0;
};
bool CRORJ(RorjParameters parameters, BufferChain& out);

struct RorjDecoded {
    std::int32_t invoke_id_form = 0;  ///< 1 INTEGER, 2 NULL, 0 none.
    std::int32_t invoke_id = 0;
    std::int32_t problem = 0;  ///< A `RejectProblem`, 0 when none.
    std::int32_t general_problem = 0;
    std::int32_t invoke_problem = 0;
    std::int32_t return_result_problem = 0;
    std::int32_t return_error_problem = 0;
};
Decoded DRORJ(BufferChain& input, RorjDecoded& out);

}  // namespace kesta::presentation
