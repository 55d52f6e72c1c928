// The ROSE APDU syntax (CCITT X.229) as one table, from which the coding matrix `ros_csm` and the decoding matrix
// `ros_dsm` are derived. The coders address rows by their names; every row keeps its number.
//
//     ROIV-apdu ::= [1] IMPLICIT SEQUENCE { invokeID INTEGER, linked-ID [0] IMPLICIT INTEGER OPTIONAL,
//                                           operation-value OPERATION, argument ANY OPTIONAL }
//     RORS-apdu ::= [2] IMPLICIT SEQUENCE { invokeID INTEGER,
//                                           SEQUENCE { operation-value OPERATION, result ANY } OPTIONAL }
//     ROER-apdu ::= [3] IMPLICIT SEQUENCE { invokeID INTEGER, error-value ERROR, parameter ANY OPTIONAL }
//     RORJ-apdu ::= [4] IMPLICIT SEQUENCE { invokeID CHOICE { INTEGER, NULL },
//                                           problem CHOICE { generalProblem [0] IMPLICIT INTEGER,
//                                                            invokeProblem [1] IMPLICIT INTEGER,
//                                                            returnResultProblem [2] IMPLICIT INTEGER,
//                                                            returnErrorProblem [3] IMPLICIT INTEGER } }
//     OPERATION, ERROR ::= CHOICE { localValue INTEGER, globalValue OBJECT IDENTIFIER }
//
// The table is stored in the record form with stack format 0; each coder switches it to the pointer form and stack
// format 1 for its call. Exit 10 refuses the INTEGER values 0x7fffffff and 0x80000000; exits 1, 2 and 3 (operation
// values, error values, the invokeID of RORS) go to the ROSE part of the presentation entity.
#pragma once

#include <array>
#include <cstdint>

#include "engine/asn1/syntax.h"

namespace kesta::presentation {

namespace ros {
/// The rows of the ROSE syntax.
enum Row : std::uint32_t {
    header = 0,
    error_local_value = 1,
    error_global_value = 2,
    error_value_type = 3,
    operation_local_value = 4,
    operation_global_value = 5,
    operation_value_type = 6,
    roiv_invoke_id = 7,
    roiv_linked_id = 8,
    roiv_operation_value = 9,
    roiv_argument = 10,
    roiv_apdu = 11,
    rors_invoke_id = 12,
    rors_operation_value = 13,
    rors_result = 14,
    rors_operation_and_result = 15,
    rors_apdu = 16,
    roer_invoke_id = 17,
    roer_error_value = 18,
    roer_parameter = 19,
    roer_apdu = 20,
    rorj_invoke_id_integer = 21,
    rorj_invoke_id_null = 22,
    rorj_invoke_id = 23,
    rorj_general_problem = 24,
    rorj_invoke_problem = 25,
    rorj_return_result_problem = 26,
    rorj_return_error_problem = 27,
    rorj_problem = 28,
    rorj_apdu = 29,
    end = 30,
};
}  // namespace ros

/// The exits of the ROSE rows.
namespace rose_exit {
inline constexpr std::uint32_t operation_value = 1;
inline constexpr std::uint32_t error_value = 2;
inline constexpr std::uint32_t result_invoke_id = 3;
inline constexpr std::uint32_t extreme_integer = 10;  ///< Refuses 0x7fffffff and 0x80000000.
}  // namespace rose_exit

/// The ROSE syntax, in record form with stack format 0 until a coder switches it.
// clang-format off
inline constexpr std::array<asn1::SyntaxRow, ros::end + 1> rose_syntax = [] {
    using namespace asn1;
    using namespace ros;
    return std::array<SyntaxRow, end + 1>{{
    header_row(OutputForm::record, StackFormat::references),  // header
    {.row = error_local_value, .kind = DecodingKind::integer, .tag = universal(2), .next = error_global_value, .exit = 10, .slot = 1},  // localValue INTEGER
    {.row = error_global_value, .kind = DecodingKind::object_identifier_chain, .tag = universal(6), .slot = 2},  // globalValue OID
    {.row = error_value_type, .kind = DecodingKind::choice, .first = error_local_value, .next = operation_value_type, .exit = 2, .size = 3},  // type: value CHOICE (rows 1, 2)
    {.row = operation_local_value, .kind = DecodingKind::integer, .tag = universal(2), .next = operation_global_value, .exit = 10, .slot = 1},  // localValue INTEGER
    {.row = operation_global_value, .kind = DecodingKind::object_identifier_chain, .tag = universal(6), .slot = 2},  // globalValue OID
    {.row = operation_value_type, .kind = DecodingKind::choice, .first = operation_local_value, .next = roiv_apdu, .exit = 1, .size = 3},  // type: value CHOICE (rows 4, 5)
    {.row = roiv_invoke_id, .kind = DecodingKind::integer, .tag = universal(2), .next = roiv_linked_id, .exit = 10},  // ROIV invokeID
    {.row = roiv_linked_id, .kind = DecodingKind::integer, .tag = context(0), .optional = true, .next = roiv_operation_value, .exit = 10, .slot = 2},  // ROIV linked-ID [0]
    {.row = roiv_operation_value, .kind = DecodingKind::choice, .first = operation_local_value, .next = roiv_argument, .exit = 1, .size = 3, .shift = 3},  // ROIV operation-value
    {.row = roiv_argument, .kind = DecodingKind::any, .optional = true, .slot = 7},  // ROIV argument
    {.row = roiv_apdu, .kind = DecodingKind::sequence, .tag = context(1), .first = roiv_invoke_id, .next = rors_apdu, .size = 8},  // ROIV-apdu [1]
    {.row = rors_invoke_id, .kind = DecodingKind::integer, .tag = universal(2), .next = rors_operation_and_result, .exit = 3},  // RORS invokeID
    {.row = rors_operation_value, .kind = DecodingKind::choice, .first = operation_local_value, .next = rors_result, .exit = 1, .size = 3, .shift = 2},  // RORS operation-value
    {.row = rors_result, .kind = DecodingKind::any, .slot = 5},  // RORS result ANY
    {.row = rors_operation_and_result, .kind = DecodingKind::sequence, .tag = universal(16), .optional = true, .first = rors_operation_value, .slot = 2},  // RORS operation and result
    {.row = rors_apdu, .kind = DecodingKind::sequence, .tag = context(2), .first = rors_invoke_id, .next = roer_apdu, .size = 6},  // RORS-apdu [2]
    {.row = roer_invoke_id, .kind = DecodingKind::integer, .tag = universal(2), .next = roer_error_value, .exit = 10},  // ROER invokeID
    {.row = roer_error_value, .kind = DecodingKind::choice, .first = error_local_value, .next = roer_parameter, .exit = 2, .size = 3, .shift = 1},  // ROER error-value
    {.row = roer_parameter, .kind = DecodingKind::any, .optional = true, .slot = 5},  // ROER parameter
    {.row = roer_apdu, .kind = DecodingKind::sequence, .tag = context(3), .first = roer_invoke_id, .next = rorj_apdu, .size = 6},  // ROER-apdu [3]
    {.row = rorj_invoke_id_integer, .kind = DecodingKind::integer, .tag = universal(2), .next = rorj_invoke_id_null, .exit = 10, .slot = 1},  // RORJ invokeID INTEGER
    {.row = rorj_invoke_id_null, .kind = DecodingKind::null, .tag = universal(5), .slot = 2},  // RORJ invokeID NULL
    {.row = rorj_invoke_id, .kind = DecodingKind::choice, .first = rorj_invoke_id_integer, .next = rorj_problem},  // RORJ invokeID
    {.row = rorj_general_problem, .kind = DecodingKind::integer, .tag = context(0), .next = rorj_invoke_problem, .exit = 10, .slot = 3},  // RORJ generalProblem [0]
    {.row = rorj_invoke_problem, .kind = DecodingKind::integer, .tag = context(1), .next = rorj_return_result_problem, .exit = 10, .slot = 4},  // RORJ invokeProblem [1]
    {.row = rorj_return_result_problem, .kind = DecodingKind::integer, .tag = context(2), .next = rorj_return_error_problem, .exit = 10, .slot = 5},  // RORJ returnResultProblem [2]
    {.row = rorj_return_error_problem, .kind = DecodingKind::integer, .tag = context(3), .exit = 10, .slot = 6},  // RORJ returnErrorProblem [3]
    {.row = rorj_problem, .kind = DecodingKind::choice, .first = rorj_general_problem, .slot = 2},  // RORJ problem
    {.row = rorj_apdu, .kind = DecodingKind::sequence, .tag = context(4), .first = rorj_invoke_id, .size = 7},  // RORJ-apdu [4]
    end_row(end),
    }};
}();
// clang-format on
static_assert(asn1::well_formed(rose_syntax));

/// The matrices the coders use; a coder patches rows of them for the length of one call.
inline constinit std::array<asn1::CsmRow, ros::end + 1> ros_csm = asn1::coding_matrix(rose_syntax);
inline constinit std::array<asn1::DsmRow, ros::end + 1> ros_dsm = asn1::decoding_matrix(rose_syntax);

}  // namespace kesta::presentation
