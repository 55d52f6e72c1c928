// The presentation PPDU syntax (ISO 8823) as one table, from which the coding matrix `pstcsm` and the decoding matrix
// `pstdsm` are derived. The coders address rows by their names; every row keeps its number.
//
//     User-data ::= CHOICE { simply-encoded-data [APPLICATION 0] IMPLICIT OCTET STRING,
//                            fully-encoded-data  [APPLICATION 1] IMPLICIT SEQUENCE OF PDV-list }
//     PDV-list ::= SEQUENCE { transfer-syntax-name OBJECT IDENTIFIER OPTIONAL,
//                             presentation-context-identifier INTEGER,
//                             presentation-data-values CHOICE { single-ASN1-type [0] ANY,
//                                                               octet-aligned [1] IMPLICIT OCTET STRING,
//                                                               arbitrary [2] IMPLICIT BIT STRING } }
//     CP-type ::= SET {                                    -- unknown members are skipped when decoded
//         mode-selector [0] IMPLICIT SET { mode-value [0] IMPLICIT INTEGER },
//         x410-mode-parameters [1] IMPLICIT SET OF ANY OPTIONAL,        -- decoded as empty when absent
//         normal-mode-parameters [2] IMPLICIT SEQUENCE {                  -- likewise
//             protocol-version [0] IMPLICIT BIT STRING DEFAULT {version-1},
//             calling-presentation-selector [1] IMPLICIT OCTET STRING (SIZE (0..16)) OPTIONAL,
//             called-presentation-selector [2] IMPLICIT OCTET STRING (SIZE (0..16)) OPTIONAL,
//             presentation-context-definition-list [4] IMPLICIT SEQUENCE OF Context-list-element OPTIONAL,
//             default-context-name [6] IMPLICIT SEQUENCE { abstract-syntax-name [0] IMPLICIT OBJECT IDENTIFIER,
//                                                         transfer-syntax-name [1] IMPLICIT OBJECT IDENTIFIER }
//                                                         OPTIONAL,
//             presentation-requirements [8] IMPLICIT BIT STRING (SIZE (0..8)) OPTIONAL,
//             user-session-requirements [9] IMPLICIT BIT STRING (SIZE (0..16)) OPTIONAL,
//             user-data User-data OPTIONAL } OPTIONAL }
//     CPA-PPDU ::= SET { ... as CP-type, with responding-presentation-selector [3] in place of the two selectors
//         and presentation-context-definition-result-list [5] IMPLICIT SEQUENCE OF Result-list-element }
//                                                          -- unknown members are refused
//     CPR-PPDU ::= CHOICE { x400-mode-parameters SET OF ANY,
//                           normal-mode-parameters SEQUENCE { protocol-version [0], responding-presentation-selector
//                           [3], presentation-context-definition-result-list [5], default-context-result [7]
//                           INTEGER, provider-reason [10] INTEGER, user-data } }   -- all OPTIONAL
//     ARU-PPDU ::= [0] IMPLICIT SEQUENCE { presentation-context-identifier-list [0] IMPLICIT SEQUENCE OF
//                                          Context-identifier-list-element OPTIONAL, user-data OPTIONAL }
//     ARP-PPDU ::= SEQUENCE { provider-reason [0] IMPLICIT INTEGER OPTIONAL,
//                             event-identifier [1] IMPLICIT INTEGER OPTIONAL }
//     Typed-data ::= CHOICE { acPPDU [0] IMPLICIT AC-PPDU, acaPPDU [1] IMPLICIT ACA-PPDU, ttdPPDU User-data }
//     AC-PPDU ::= SEQUENCE { presentation-context-addition-list [0] IMPLICIT SEQUENCE OF Context-list-element
//                            OPTIONAL, presentation-context-deletion-list [1] IMPLICIT SEQUENCE OF INTEGER OPTIONAL,
//                            user-data OPTIONAL }
//     ACA-PPDU ::= SEQUENCE { ...-addition-result-list [0] IMPLICIT SEQUENCE OF Result-list-element OPTIONAL,
//                             ...-deletion-result-list [1] IMPLICIT SEQUENCE OF INTEGER OPTIONAL, user-data OPTIONAL }
//     RS-PPDU, RSA-PPDU ::= SEQUENCE { presentation-context-identifier-list [0] IMPLICIT SEQUENCE OF
//                                      Context-identifier-list-element OPTIONAL, user-data OPTIONAL }
//     Context-list-element ::= SEQUENCE { presentation-context-identifier INTEGER,
//                                        abstract-syntax-name OBJECT IDENTIFIER,
//                                        transfer-syntax-name-list SEQUENCE OF OBJECT IDENTIFIER }
//     Result-list-element ::= SEQUENCE { result [0] IMPLICIT INTEGER,
//                                       transfer-syntax-name [1] IMPLICIT OBJECT IDENTIFIER OPTIONAL,
//                                       provider-reason [2] IMPLICIT INTEGER OPTIONAL }
//     Context-identifier-list-element ::= SEQUENCE { presentation-context-identifier INTEGER,
//                                                   transfer-syntax-name OBJECT IDENTIFIER }
//
// The X.410-mode parameters are not analysed: they travel as the contents of a SET OF ANY that the caller gives and
// receives ready-made. OBJECT IDENTIFIER contents are limited to 10 octets, selectors to 16. The rows named as types
// (and the plain types named by their row) complete the module; no PPDU leads to them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/asn1/syntax.h"

namespace kesta::presentation {

namespace pst {
/// The rows of the presentation syntax.
enum Row : std::uint32_t {
    header = 0,
    object_identifier_1 = 1,
    object_identifier_2 = 2,
    mode_value = 3,
    mode_selector_type = 4,
    bit_string_5 = 5,
    dcn_abstract_syntax_name = 6,
    dcn_transfer_syntax_name = 7,
    default_context_name_type = 8,
    bit_string_9 = 9,
    bit_string_10 = 10,
    integer_11 = 11,
    result = 12,
    result_transfer_syntax_name = 13,
    result_provider_reason = 14,
    result_list_element_type = 15,
    result_list_element = 16,
    result_list_type = 17,
    integer_18 = 18,
    pdv_transfer_syntax_name = 19,
    pdv_context_identifier = 20,
    single_asn1_any = 21,
    single_asn1_type = 22,
    octet_aligned = 23,
    arbitrary = 24,
    presentation_data_values = 25,
    pdv_list_type = 26,
    simply_encoded_data = 27,
    pdv_list = 28,
    fully_encoded_data = 29,
    user_data = 30,
    context_list_identifier = 31,
    context_list_abstract_syntax_name = 32,
    transfer_syntax_name = 33,
    transfer_syntax_name_list = 34,
    context_list_element_type = 35,
    context_list_element = 36,
    context_list_type = 37,
    cp_mode_selector = 38,
    cp_x410_any = 39,
    cp_x410_mode_parameters = 40,
    cp_protocol_version = 41,
    cp_calling_presentation_selector = 42,
    cp_called_presentation_selector = 43,
    cp_presentation_context_definition_list = 44,
    cp_default_context_name = 45,
    cp_presentation_requirements = 46,
    cp_user_session_requirements = 47,
    cp_user_data = 48,
    cp_normal_mode_parameters = 49,
    cp_type = 50,
    cpc_type = 51,
    cpa_mode_selector = 52,
    cpa_x410_any = 53,
    cpa_x410_mode_parameters = 54,
    cpa_protocol_version = 55,
    cpa_responding_presentation_selector = 56,
    cpa_presentation_context_definition_result_list = 57,
    cpa_presentation_requirements = 58,
    cpa_user_session_requirements = 59,
    cpa_user_data = 60,
    cpa_normal_mode_parameters = 61,
    cpa_ppdu = 62,
    cpr_x400_any = 63,
    cpr_x400_mode_parameters = 64,
    cpr_protocol_version = 65,
    cpr_responding_presentation_selector = 66,
    cpr_presentation_context_definition_result_list = 67,
    cpr_default_context_result = 68,
    cpr_provider_reason = 69,
    cpr_user_data = 70,
    cpr_normal_mode_parameters = 71,
    cpr_ppdu = 72,
    cil_context_identifier = 73,
    cil_transfer_syntax_name = 74,
    context_identifier_list_element_type = 75,
    context_identifier_list_element = 76,
    context_identifier_list_type = 77,
    aru_presentation_context_identifier_list = 78,
    aru_user_data = 79,
    aru_ppdu = 80,
    abort_reason_type = 81,
    event_identifier_type = 82,
    arp_provider_reason = 83,
    arp_event_identifier = 84,
    arp_ppdu = 85,
    abort_type_aru_ppdu = 86,
    abort_type_arp_ppdu = 87,
    abort_type = 88,
    integer_89 = 89,
    deletion_context_identifier = 90,
    deletion_list_type = 91,
    deletion_result = 92,
    deletion_result_list_type = 93,
    ac_presentation_context_addition_list = 94,
    ac_presentation_context_deletion_list = 95,
    ac_user_data = 96,
    ac_ppdu_type = 97,
    aca_presentation_context_addition_result_list = 98,
    aca_presentation_context_deletion_result_list = 99,
    aca_user_data = 100,
    aca_ppdu_type = 101,
    typed_data_ac_ppdu = 102,
    typed_data_aca_ppdu = 103,
    typed_data_ttd_ppdu = 104,
    typed_data_type = 105,
    rs_presentation_context_identifier_list = 106,
    rs_user_data = 107,
    rs_ppdu = 108,
    rsa_presentation_context_identifier_list = 109,
    rsa_user_data = 110,
    rsa_ppdu = 111,
    end = 112,
};
}  // namespace pst

/// `pstdef`: the DEFAULT encodings of the decoding matrix, one after the other.
inline constexpr std::uint8_t pstdef[34] = {0xa1, 0x00, 0x80, 0x02, 0x07, 0x80, 0x81, 0x00, 0x82, 0x00, 0xa4, 0x00,
                                            0x88, 0x01, 0x00, 0xa2, 0x00, 0xa1, 0x00, 0x80, 0x02, 0x07, 0x80, 0x83,
                                            0x00, 0x88, 0x01, 0x00, 0xa2, 0x00, 0x80, 0x02, 0x07, 0x80};

constexpr OctetSpan pstdef_at(std::size_t offset, std::size_t size) {
    return OctetSpan{pstdef}.subspan(offset, size);
}

/// The presentation syntax: decoded in the pointer form, coded with lengths and references (stack format 1).
// clang-format off
inline constexpr std::array<asn1::SyntaxRow, pst::end + 1> presentation_syntax = [] {
    using namespace asn1;
    using namespace pst;
    return std::array<SyntaxRow, end + 1>{{
    header_row(OutputForm::pointers, StackFormat::counted),  // header
    {.row = object_identifier_1, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .next = object_identifier_2, .bound = 11, .size = 2},  // type: OBJECT IDENTIFIER
    {.row = object_identifier_2, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .next = mode_selector_type, .bound = 11, .size = 2},  // type: OBJECT IDENTIFIER
    {.row = mode_value, .kind = DecodingKind::integer, .tag = context(0)},  // mode-value [0] INTEGER
    {.row = mode_selector_type, .kind = DecodingKind::set, .tag = universal(17), .first = mode_value, .next = bit_string_5, .size = 1},  // type: Mode-selector SET
    {.row = bit_string_5, .kind = DecodingKind::bit_string_array, .tag = universal(3), .next = default_context_name_type, .bound = 2, .size = 3},  // type: BIT STRING
    {.row = dcn_abstract_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = context(0), .next = dcn_transfer_syntax_name, .bound = 11, .size = 2},  // abstract-syntax-name [0] OID
    {.row = dcn_transfer_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = context(1), .bound = 11, .size = 2, .shift = 2},  // transfer-syntax-name [1] OID
    {.row = default_context_name_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = dcn_abstract_syntax_name, .next = bit_string_9, .size = 4},  // type: Default-context-name
    {.row = bit_string_9, .kind = DecodingKind::bit_string_array, .tag = universal(3), .next = bit_string_10, .bound = 2, .size = 3},  // type: BIT STRING
    {.row = bit_string_10, .kind = DecodingKind::bit_string_array, .tag = universal(3), .next = integer_11, .bound = 3, .size = 3},  // type: BIT STRING
    {.row = integer_11, .kind = DecodingKind::integer, .tag = universal(2), .next = result_list_element_type, .size = 1},  // type: INTEGER
    {.row = result, .kind = DecodingKind::integer, .tag = context(0), .next = result_transfer_syntax_name, .size = 1},  // result [0] INTEGER
    {.row = result_transfer_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = context(1), .optional = true, .next = result_provider_reason, .bound = 11, .size = 2, .shift = 2},  // transfer-syntax-name [1] OID
    {.row = result_provider_reason, .kind = DecodingKind::integer, .tag = context(2), .optional = true, .slot = 5},  // provider-reason [2] INTEGER
    {.row = result_list_element_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = result, .next = result_list_type, .size = 6},  // type: Result-list element
    {.row = result_list_element, .kind = DecodingKind::sequence, .tag = universal(16), .first = result, .size = 6},  // Result-list element
    {.row = result_list_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = result_list_element, .next = integer_18, .size = 1},  // type: Result-list
    {.row = integer_18, .kind = DecodingKind::integer, .tag = universal(2), .next = pdv_list_type, .size = 1},  // type: INTEGER
    {.row = pdv_transfer_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .optional = true, .next = pdv_context_identifier, .bound = 11, .size = 2, .shift = 1},  // transfer-syntax-name OID
    {.row = pdv_context_identifier, .kind = DecodingKind::integer, .tag = universal(2), .next = presentation_data_values, .slot = 3},  // presentation-context-identifier
    {.row = single_asn1_any, .kind = DecodingKind::any, .slot = 5},  // ANY (inside row 22)
    {.row = single_asn1_type, .kind = DecodingKind::explicit_tag, .tag = context(0), .first = single_asn1_any, .next = octet_aligned, .slot = 5},  // single-ASN1-type [0]
    {.row = octet_aligned, .kind = DecodingKind::octet_string_chain, .tag = context(1), .next = arbitrary, .slot = 6},  // octet-aligned [1]
    {.row = arbitrary, .kind = DecodingKind::bit_string_chain, .tag = context(2), .slot = 7},  // arbitrary [2]
    {.row = presentation_data_values, .kind = DecodingKind::choice, .first = single_asn1_type, .slot = 4},  // presentation-data-values
    {.row = pdv_list_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = pdv_transfer_syntax_name, .next = user_data, .size = 8},  // type: PDV-list
    {.row = simply_encoded_data, .kind = DecodingKind::octet_string_chain, .tag = application(0), .next = fully_encoded_data, .slot = 1},  // Simply-encoded-data [APPLICATION 0]
    {.row = pdv_list, .kind = DecodingKind::sequence, .tag = universal(16), .first = pdv_transfer_syntax_name, .size = 8},  // PDV-list (element of row 29)
    {.row = fully_encoded_data, .kind = DecodingKind::sequence_of_linked, .tag = application(1), .first = pdv_list, .slot = 2},  // Fully-encoded-data [APPLICATION 1]
    {.row = user_data, .kind = DecodingKind::choice, .first = simply_encoded_data, .next = context_list_element_type, .size = 3},  // User-data
    {.row = context_list_identifier, .kind = DecodingKind::integer, .tag = universal(2), .next = context_list_abstract_syntax_name},  // presentation-context-identifier
    {.row = context_list_abstract_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .next = transfer_syntax_name_list, .bound = 11, .size = 2, .shift = 1},  // abstract-syntax-name OID
    {.row = transfer_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .bound = 11, .size = 2},  // transfer-syntax-name OID (element of row 34)
    {.row = transfer_syntax_name_list, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = transfer_syntax_name, .slot = 3},  // transfer-syntax-name-list
    {.row = context_list_element_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = context_list_identifier, .next = context_list_type, .size = 4},  // type: Context-list element
    {.row = context_list_element, .kind = DecodingKind::sequence, .tag = universal(16), .first = context_list_identifier, .size = 4},  // Context-list element
    {.row = context_list_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = context_list_element, .next = cp_type, .size = 1},  // type: Context-list
    {.row = cp_mode_selector, .kind = DecodingKind::set, .tag = context(0), .first = mode_value, .next = cp_x410_mode_parameters, .size = 1},  // CP mode-selector [0]
    {.row = cp_x410_any, .kind = DecodingKind::any, .size = 1},  // ANY (element of row 40)
    {.row = cp_x410_mode_parameters, .kind = DecodingKind::set_of_linked, .tag = context(1), .optional = true, .default_encoding = pstdef_at(0, 2), .first = cp_x410_any, .next = cp_normal_mode_parameters, .slot = 1},  // CP x410-mode-parameters [1]
    {.row = cp_protocol_version, .kind = DecodingKind::bit_string_array, .tag = context(0), .optional = true, .default_encoding = pstdef_at(2, 4), .next = cp_calling_presentation_selector, .bound = 2, .size = 3, .shift = 2},  // CP protocol-version [0]
    {.row = cp_calling_presentation_selector, .kind = DecodingKind::octet_string_array, .tag = context(1), .optional = true, .default_encoding = pstdef_at(6, 2), .next = cp_called_presentation_selector, .bound = 17, .slot = 5},  // CP calling-presentation-selector [1]
    {.row = cp_called_presentation_selector, .kind = DecodingKind::octet_string_array, .tag = context(2), .optional = true, .default_encoding = pstdef_at(8, 2), .next = cp_presentation_context_definition_list, .bound = 17, .slot = 7},  // CP called-presentation-selector [2]
    {.row = cp_presentation_context_definition_list, .kind = DecodingKind::sequence_of_linked, .tag = context(4), .optional = true, .default_encoding = pstdef_at(10, 2), .first = context_list_element, .next = cp_default_context_name, .size = 1, .shift = 9},  // CP presentation-context-definition-list [4]
    {.row = cp_default_context_name, .kind = DecodingKind::sequence, .tag = context(6), .optional = true, .first = dcn_abstract_syntax_name, .next = cp_presentation_requirements, .size = 4, .shift = 11},  // CP default-context-name [6]
    {.row = cp_presentation_requirements, .kind = DecodingKind::bit_string_array, .tag = context(8), .optional = true, .default_encoding = pstdef_at(12, 3), .next = cp_user_session_requirements, .bound = 2, .size = 3, .shift = 15},  // CP presentation-requirements [8]
    {.row = cp_user_session_requirements, .kind = DecodingKind::bit_string_array, .tag = context(9), .optional = true, .next = cp_user_data, .bound = 3, .size = 3, .shift = 19},  // CP user-session-requirements [9]
    {.row = cp_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 23},  // CP user-data
    {.row = cp_normal_mode_parameters, .kind = DecodingKind::sequence, .tag = context(2), .optional = true, .default_encoding = pstdef_at(15, 2), .first = cp_protocol_version, .slot = 2},  // CP normal-mode-parameters [2]
    {.row = cp_type, .kind = DecodingKind::permissive_set, .tag = universal(17), .first = cp_mode_selector, .next = cpc_type, .size = 24},  // CP-type
    {.row = cpc_type, .kind = DecodingKind::choice, .first = simply_encoded_data, .next = cpa_ppdu, .size = 3},  // type: CPC-type
    {.row = cpa_mode_selector, .kind = DecodingKind::set, .tag = context(0), .first = mode_value, .next = cpa_x410_mode_parameters, .size = 1},  // CPA mode-selector [0]
    {.row = cpa_x410_any, .kind = DecodingKind::any, .size = 1},  // ANY (element of row 54)
    {.row = cpa_x410_mode_parameters, .kind = DecodingKind::set_of_linked, .tag = context(1), .optional = true, .default_encoding = pstdef_at(17, 2), .first = cpa_x410_any, .next = cpa_normal_mode_parameters, .slot = 1},  // CPA x410-mode-parameters [1]
    {.row = cpa_protocol_version, .kind = DecodingKind::bit_string_array, .tag = context(0), .optional = true, .default_encoding = pstdef_at(19, 4), .next = cpa_responding_presentation_selector, .bound = 2, .size = 3, .shift = 2},  // CPA protocol-version [0]
    {.row = cpa_responding_presentation_selector, .kind = DecodingKind::octet_string_array, .tag = context(3), .optional = true, .default_encoding = pstdef_at(23, 2), .next = cpa_presentation_context_definition_result_list, .bound = 17, .slot = 5},  // CPA responding-presentation-selector [3]
    {.row = cpa_presentation_context_definition_result_list, .kind = DecodingKind::sequence_of_linked, .tag = context(5), .optional = true, .first = result_list_element, .next = cpa_presentation_requirements, .size = 1, .shift = 8},  // CPA presentation-context-definition-result-list [5]
    {.row = cpa_presentation_requirements, .kind = DecodingKind::bit_string_array, .tag = context(8), .optional = true, .default_encoding = pstdef_at(25, 3), .next = cpa_user_session_requirements, .bound = 2, .size = 3, .shift = 9},  // CPA presentation-requirements [8]
    {.row = cpa_user_session_requirements, .kind = DecodingKind::bit_string_array, .tag = context(9), .optional = true, .next = cpa_user_data, .bound = 3, .size = 3, .shift = 13},  // CPA user-session-requirements [9]
    {.row = cpa_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 17},  // CPA user-data
    {.row = cpa_normal_mode_parameters, .kind = DecodingKind::sequence, .tag = context(2), .optional = true, .default_encoding = pstdef_at(28, 2), .first = cpa_protocol_version, .slot = 2},  // CPA normal-mode-parameters [2]
    {.row = cpa_ppdu, .kind = DecodingKind::set, .tag = universal(17), .first = cpa_mode_selector, .next = cpr_ppdu, .size = 18},  // CPA-PPDU
    {.row = cpr_x400_any, .kind = DecodingKind::any, .size = 1},  // ANY (element of row 64)
    {.row = cpr_x400_mode_parameters, .kind = DecodingKind::set_of_linked, .tag = universal(17), .first = cpr_x400_any, .next = cpr_normal_mode_parameters, .slot = 1},  // CPR x400-mode-parameters
    {.row = cpr_protocol_version, .kind = DecodingKind::bit_string_array, .tag = context(0), .optional = true, .default_encoding = pstdef_at(30, 4), .next = cpr_responding_presentation_selector, .bound = 2, .size = 3, .shift = 2},  // CPR protocol-version [0]
    {.row = cpr_responding_presentation_selector, .kind = DecodingKind::octet_string_array, .tag = context(3), .optional = true, .next = cpr_presentation_context_definition_result_list, .bound = 17, .slot = 6},  // CPR responding-presentation-selector [3]
    {.row = cpr_presentation_context_definition_result_list, .kind = DecodingKind::sequence_of_linked, .tag = context(5), .optional = true, .first = result_list_element, .next = cpr_default_context_result, .size = 1, .shift = 9},  // CPR presentation-context-definition-result-list [5]
    {.row = cpr_default_context_result, .kind = DecodingKind::integer, .tag = context(7), .optional = true, .next = cpr_provider_reason, .size = 1, .shift = 11},  // CPR default-context-result [7]
    {.row = cpr_provider_reason, .kind = DecodingKind::integer, .tag = context(10), .optional = true, .next = cpr_user_data, .size = 1, .shift = 13},  // CPR provider-reason [10]
    {.row = cpr_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 15},  // CPR user-data
    {.row = cpr_normal_mode_parameters, .kind = DecodingKind::sequence, .tag = universal(16), .first = cpr_protocol_version, .slot = 2},  // CPR normal-mode-parameters
    {.row = cpr_ppdu, .kind = DecodingKind::choice, .first = cpr_x400_mode_parameters, .next = context_identifier_list_element_type, .size = 16},  // CPR-PPDU
    {.row = cil_context_identifier, .kind = DecodingKind::integer, .tag = universal(2), .next = cil_transfer_syntax_name},  // presentation-context-identifier
    {.row = cil_transfer_syntax_name, .kind = DecodingKind::object_identifier_array, .tag = universal(6), .bound = 11, .size = 2, .shift = 1},  // transfer-syntax-name OID
    {.row = context_identifier_list_element_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = cil_context_identifier, .next = context_identifier_list_type, .size = 3},  // type: context identifier list element
    {.row = context_identifier_list_element, .kind = DecodingKind::sequence, .tag = universal(16), .first = cil_context_identifier, .size = 3},  // context identifier list element
    {.row = context_identifier_list_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = context_identifier_list_element, .next = aru_ppdu, .size = 1},  // type: Presentation-context-identifier-list
    {.row = aru_presentation_context_identifier_list, .kind = DecodingKind::sequence_of_linked, .tag = context(0), .optional = true, .first = context_identifier_list_element, .next = aru_user_data, .size = 1, .shift = 1},  // ARU presentation-context-identifier-list [0]
    {.row = aru_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 3},  // ARU user-data
    {.row = aru_ppdu, .kind = DecodingKind::sequence, .tag = context(0), .first = aru_presentation_context_identifier_list, .next = abort_reason_type, .size = 4},  // ARU-PPDU (normal mode [0])
    {.row = abort_reason_type, .kind = DecodingKind::integer, .tag = universal(2), .next = event_identifier_type, .size = 1},  // type: Abort-reason INTEGER
    {.row = event_identifier_type, .kind = DecodingKind::integer, .tag = universal(2), .next = arp_ppdu, .size = 1},  // type: Event-identifier INTEGER
    {.row = arp_provider_reason, .kind = DecodingKind::integer, .tag = context(0), .optional = true, .next = arp_event_identifier, .size = 1, .shift = 1},  // ARP provider-reason [0]
    {.row = arp_event_identifier, .kind = DecodingKind::integer, .tag = context(1), .optional = true, .size = 1, .shift = 3},  // ARP event-identifier [1]
    {.row = arp_ppdu, .kind = DecodingKind::sequence, .tag = universal(16), .first = arp_provider_reason, .next = abort_type, .size = 4},  // ARP-PPDU
    {.row = abort_type_aru_ppdu, .kind = DecodingKind::sequence, .tag = context(0), .first = aru_presentation_context_identifier_list, .next = abort_type_arp_ppdu, .size = 4},  // Abort-type aru-ppdu [0]
    {.row = abort_type_arp_ppdu, .kind = DecodingKind::sequence, .tag = universal(16), .first = arp_provider_reason, .size = 4},  // Abort-type arp-ppdu
    {.row = abort_type, .kind = DecodingKind::choice, .first = abort_type_aru_ppdu, .next = integer_89},  // type: Abort-type
    {.row = integer_89, .kind = DecodingKind::integer, .tag = universal(2), .next = deletion_list_type, .size = 1},  // type: INTEGER
    {.row = deletion_context_identifier, .kind = DecodingKind::integer, .tag = universal(2), .size = 1},  // presentation-context-identifier (element of rows 91, 95)
    {.row = deletion_list_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = deletion_context_identifier, .next = deletion_result_list_type, .size = 1},  // type: Presentation-context-deletion-list
    {.row = deletion_result, .kind = DecodingKind::integer, .tag = universal(2), .size = 1},  // deletion result INTEGER (element of rows 93, 99)
    {.row = deletion_result_list_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = deletion_result, .next = ac_ppdu_type, .size = 1},  // type: Presentation-context-deletion-result-list
    {.row = ac_presentation_context_addition_list, .kind = DecodingKind::sequence_of_linked, .tag = context(0), .optional = true, .first = context_list_element, .next = ac_presentation_context_deletion_list, .size = 1, .shift = 1},  // AC presentation-context-addition-list [0]
    {.row = ac_presentation_context_deletion_list, .kind = DecodingKind::sequence_of_linked, .tag = context(1), .optional = true, .first = deletion_context_identifier, .next = ac_user_data, .size = 1, .shift = 3},  // AC presentation-context-deletion-list [1]
    {.row = ac_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 5},  // AC user-data
    {.row = ac_ppdu_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = ac_presentation_context_addition_list, .next = aca_ppdu_type, .size = 6},  // type: AC-PPDU
    {.row = aca_presentation_context_addition_result_list, .kind = DecodingKind::sequence_of_linked, .tag = context(0), .optional = true, .first = result_list_element, .next = aca_presentation_context_deletion_result_list, .size = 1, .shift = 1},  // ACA presentation-context-addition-result-list [0]
    {.row = aca_presentation_context_deletion_result_list, .kind = DecodingKind::sequence_of_linked, .tag = context(1), .optional = true, .first = deletion_result, .next = aca_user_data, .size = 1, .shift = 3},  // ACA presentation-context-deletion-result-list [1]
    {.row = aca_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 5},  // ACA user-data
    {.row = aca_ppdu_type, .kind = DecodingKind::sequence, .tag = universal(16), .first = aca_presentation_context_addition_result_list, .next = typed_data_type, .size = 6},  // type: ACA-PPDU
    {.row = typed_data_ac_ppdu, .kind = DecodingKind::sequence, .tag = context(0), .first = ac_presentation_context_addition_list, .next = typed_data_aca_ppdu, .size = 6},  // Typed-data acPPDU [0]
    {.row = typed_data_aca_ppdu, .kind = DecodingKind::sequence, .tag = context(1), .first = aca_presentation_context_addition_result_list, .next = typed_data_ttd_ppdu, .size = 6},  // Typed-data acaPPDU [1]
    {.row = typed_data_ttd_ppdu, .kind = DecodingKind::choice, .first = simply_encoded_data, .size = 3},  // Typed-data ttdPPDU
    {.row = typed_data_type, .kind = DecodingKind::choice, .first = typed_data_ac_ppdu, .next = rs_ppdu},  // type: Typed-data-type
    {.row = rs_presentation_context_identifier_list, .kind = DecodingKind::sequence_of_linked, .tag = context(0), .optional = true, .first = context_identifier_list_element, .next = rs_user_data, .size = 1, .shift = 1},  // RS presentation-context-identifier-list [0]
    {.row = rs_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 3},  // RS user-data
    {.row = rs_ppdu, .kind = DecodingKind::sequence, .tag = universal(16), .first = rs_presentation_context_identifier_list, .next = rsa_ppdu, .size = 4},  // RS-PPDU
    {.row = rsa_presentation_context_identifier_list, .kind = DecodingKind::sequence_of_linked, .tag = context(0), .optional = true, .first = context_identifier_list_element, .next = rsa_user_data, .size = 1, .shift = 1},  // RSA presentation-context-identifier-list [0]
    {.row = rsa_user_data, .kind = DecodingKind::choice, .optional = true, .first = simply_encoded_data, .size = 4, .shift = 3},  // RSA user-data
    {.row = rsa_ppdu, .kind = DecodingKind::sequence, .tag = universal(16), .first = rsa_presentation_context_identifier_list, .size = 4},  // RSA-PPDU
    end_row(end),
    }};
}();
// clang-format on
static_assert(asn1::well_formed(presentation_syntax));

/// The matrices the coders use; a coder patches rows of them for the length of one call.
inline constinit std::array<asn1::CsmRow, pst::end + 1> pstcsm = asn1::coding_matrix(presentation_syntax);
inline constinit std::array<asn1::DsmRow, pst::end + 1> pstdsm = asn1::decoding_matrix(presentation_syntax);

}  // namespace kesta::presentation
