// The ACSE APDU syntax (ISO 8650, with the EXTERNAL type of ISO 8824) as one table, from which the coding matrix
// `acscsm` and the decoding matrix `acsdsm` are derived. The coders address rows by their names; every row keeps its
// number.
//
//     EXTERNAL ::= [UNIVERSAL 8] IMPLICIT SEQUENCE {
//         direct-reference OBJECT IDENTIFIER OPTIONAL, indirect-reference INTEGER OPTIONAL,
//         data-value-descriptor ObjectDescriptor OPTIONAL,
//         encoding CHOICE { single-ASN1-type [0] ANY, octet-aligned [1] IMPLICIT OCTET STRING,
//                           arbitrary [2] IMPLICIT BIT STRING } }
//     AARQ-apdu ::= [APPLICATION 0] IMPLICIT SEQUENCE {          -- unknown components are skipped when decoded
//         protocol-version [0] IMPLICIT BIT STRING DEFAULT {version1},
//         application-context-name [1] OBJECT IDENTIFIER,
//         called-AP-title [2] ANY OPTIONAL, called-AE-qualifier [3] ANY OPTIONAL,
//         called-AP-invocation-identifier [4] INTEGER OPTIONAL, called-AE-invocation-identifier [5] INTEGER OPTIONAL,
//         calling-AP-title [6] ANY OPTIONAL, calling-AE-qualifier [7] ANY OPTIONAL,
//         calling-AP-invocation-identifier [8] INTEGER OPTIONAL,
//         calling-AE-invocation-identifier [9] INTEGER OPTIONAL,
//         implementation-information [29] IMPLICIT OCTET STRING OPTIONAL,
//         user-information [30] IMPLICIT SEQUENCE OF EXTERNAL OPTIONAL }
//     AARE-apdu ::= [APPLICATION 1] IMPLICIT SEQUENCE {
//         protocol-version [0] IMPLICIT BIT STRING DEFAULT {version1},
//         application-context-name [1] OBJECT IDENTIFIER, result [2] INTEGER,
//         result-source-diagnostic [3] CHOICE { acse-service-user [1] INTEGER, acse-service-provider [2] INTEGER },
//         responding-AP-title [4] ANY OPTIONAL, responding-AE-qualifier [5] ANY OPTIONAL,
//         responding-AP-invocation-identifier [6] INTEGER OPTIONAL,
//         responding-AE-invocation-identifier [7] INTEGER OPTIONAL,
//         implementation-information [29] IMPLICIT OCTET STRING OPTIONAL,
//         user-information [30] IMPLICIT SEQUENCE OF EXTERNAL OPTIONAL }
//     RLRQ-apdu ::= [APPLICATION 2] IMPLICIT SEQUENCE { reason [0] IMPLICIT INTEGER OPTIONAL,
//                                                      user-information [30] ... OPTIONAL }
//     RLRE-apdu ::= [APPLICATION 3] IMPLICIT SEQUENCE { reason [0] IMPLICIT INTEGER OPTIONAL,
//                                                      user-information [30] ... OPTIONAL }
//     ABRT-apdu ::= [APPLICATION 4] IMPLICIT SEQUENCE { abort-source [0] IMPLICIT INTEGER,
//                                                      user-information [30] ... OPTIONAL }
//
// All tags are explicit but those marked IMPLICIT. Exit 10 refuses the invocation identifiers 0x7fffffff and
// 0x80000000, exit 11 results, diagnostics, reasons and sources above 254 (the presentation entity answers them).
// The rows named as types complete the module; no APDU leads to them.
#pragma once

#include <array>
#include <cstdint>

#include "engine/asn1/syntax.h"

namespace kesta::presentation {

namespace acs {
/// The rows of the ACSE syntax.
enum Row : std::uint32_t {
    header = 0,
    direct_reference = 1,
    indirect_reference = 2,
    graphic_string_type = 3,
    object_descriptor_type = 4,
    data_value_descriptor = 5,
    single_asn1_any = 6,
    single_asn1_type = 7,
    octet_aligned = 8,
    arbitrary = 9,
    encoding = 10,
    external_type_11 = 11,
    external_type_12 = 12,
    external = 13,
    association_information_type = 14,
    bit_string_type = 15,
    integer_16 = 16,
    service_user_value = 17,
    acse_service_user = 18,
    service_provider_value = 19,
    acse_service_provider = 20,
    associate_source_diagnostic_type = 21,
    integer_22 = 22,
    integer_23 = 23,
    integer_24 = 24,
    aarq_protocol_version = 25,
    aarq_context_name_value = 26,
    aarq_application_context_name = 27,
    aarq_called_ap_title_value = 28,
    aarq_called_ap_title = 29,
    aarq_called_ae_qualifier_value = 30,
    aarq_called_ae_qualifier = 31,
    aarq_called_ap_invocation_value = 32,
    aarq_called_ap_invocation_identifier = 33,
    aarq_called_ae_invocation_value = 34,
    aarq_called_ae_invocation_identifier = 35,
    aarq_calling_ap_title_value = 36,
    aarq_calling_ap_title = 37,
    aarq_calling_ae_qualifier_value = 38,
    aarq_calling_ae_qualifier = 39,
    aarq_calling_ap_invocation_value = 40,
    aarq_calling_ap_invocation_identifier = 41,
    aarq_calling_ae_invocation_value = 42,
    aarq_calling_ae_invocation_identifier = 43,
    aarq_implementation_information = 44,
    aarq_user_information = 45,
    aarq_apdu = 46,
    aare_protocol_version = 47,
    aare_context_name_value = 48,
    aare_application_context_name = 49,
    aare_result_value = 50,
    aare_result = 51,
    aare_source_diagnostic_value = 52,
    aare_result_source_diagnostic = 53,
    aare_responding_ap_title_value = 54,
    aare_responding_ap_title = 55,
    aare_responding_ae_qualifier_value = 56,
    aare_responding_ae_qualifier = 57,
    aare_responding_ap_invocation_value = 58,
    aare_responding_ap_invocation_identifier = 59,
    aare_responding_ae_invocation_value = 60,
    aare_responding_ae_invocation_identifier = 61,
    aare_implementation_information = 62,
    aare_user_information = 63,
    aare_apdu = 64,
    rlrq_reason = 65,
    rlrq_user_information = 66,
    rlrq_apdu = 67,
    rlre_reason = 68,
    rlre_user_information = 69,
    rlre_apdu = 70,
    abrt_abort_source = 71,
    abrt_user_information = 72,
    abrt_apdu = 73,
    acse_apdu_aarq = 74,
    acse_apdu_aare = 75,
    acse_apdu_rlrq = 76,
    acse_apdu_rlre = 77,
    acse_apdu_abrt = 78,
    acse_apdu_type = 79,
    end = 80,
};
}  // namespace acs

/// The exits of the ACSE rows.
namespace acse_exit {
inline constexpr std::uint32_t invocation_identifier = 10;  ///< Refuses 0x7fffffff and 0x80000000.
inline constexpr std::uint32_t small_value = 11;            ///< Refuses values above 254.
}  // namespace acse_exit

/// `acsdef`: the DEFAULT encodings of the decoding matrix: protocol-version {version1} of AARQ, then of AARE.
inline constexpr std::uint8_t acsdef[8] = {0x80, 0x02, 0x07, 0x80, 0x80, 0x02, 0x07, 0x80};

constexpr OctetSpan acsdef_at(std::size_t offset, std::size_t size) {
    return OctetSpan{acsdef}.subspan(offset, size);
}

/// `acsesyx` and `asn1tsx`: the ACSE abstract syntax 2.2.1.0.1 and the basic-encoding transfer syntax 2.1.1, each
/// as a length octet and the OBJECT IDENTIFIER contents.
inline constexpr std::uint8_t acsesyx[] = {0x04, 0x52, 0x01, 0x00, 0x01};
inline constexpr std::uint8_t asn1tsx[] = {0x02, 0x51, 0x01};

/// The ACSE syntax: decoded in the pointer form, coded with lengths and references (stack format 1).
// clang-format off
inline constexpr std::array<asn1::SyntaxRow, acs::end + 1> acse_syntax = [] {
    using namespace asn1;
    using namespace acs;
    return std::array<SyntaxRow, end + 1>{{
    header_row(OutputForm::pointers, StackFormat::counted),  // header
    {.row = direct_reference, .kind = DecodingKind::object_identifier_chain, .tag = universal(6), .optional = true, .next = indirect_reference, .slot = 1},  // direct-reference OID
    {.row = indirect_reference, .kind = DecodingKind::integer, .tag = universal(2), .optional = true, .next = data_value_descriptor, .slot = 3},  // indirect-reference INTEGER
    {.row = graphic_string_type, .kind = DecodingKind::octet_string_chain, .tag = universal(25), .next = object_descriptor_type, .size = 1},  // type: GraphicString
    {.row = object_descriptor_type, .kind = DecodingKind::octet_string_chain, .tag = universal(7), .next = external_type_11, .size = 1},  // type: ObjectDescriptor
    {.row = data_value_descriptor, .kind = DecodingKind::octet_string_chain, .tag = universal(7), .optional = true, .next = encoding, .size = 1, .shift = 5},  // data-value-descriptor
    {.row = single_asn1_any, .kind = DecodingKind::any, .slot = 7},  // ANY (inside row 7)
    {.row = single_asn1_type, .kind = DecodingKind::explicit_tag, .tag = context(0), .first = single_asn1_any, .next = octet_aligned, .slot = 7},  // single-ASN1-type [0]
    {.row = octet_aligned, .kind = DecodingKind::octet_string_chain, .tag = context(1), .next = arbitrary, .slot = 8},  // octet-aligned [1]
    {.row = arbitrary, .kind = DecodingKind::bit_string_chain, .tag = context(2), .slot = 9},  // arbitrary [2]
    {.row = encoding, .kind = DecodingKind::choice, .first = single_asn1_type, .slot = 6},  // encoding
    {.row = external_type_11, .kind = DecodingKind::sequence, .tag = universal(8), .first = direct_reference, .next = external_type_12, .size = 10},  // type: EXTERNAL
    {.row = external_type_12, .kind = DecodingKind::sequence, .tag = universal(8), .first = direct_reference, .next = association_information_type},  // type: EXTERNAL
    {.row = external, .kind = DecodingKind::sequence, .tag = universal(8), .first = direct_reference, .size = 10},  // EXTERNAL (element of user-information)
    {.row = association_information_type, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = external, .next = bit_string_type, .size = 1},  // type: Association-information
    {.row = bit_string_type, .kind = DecodingKind::bit_string_array, .tag = universal(3), .next = integer_16, .bound = 2, .size = 3},  // type: BIT STRING
    {.row = integer_16, .kind = DecodingKind::integer, .tag = universal(2), .next = associate_source_diagnostic_type, .exit = 11, .size = 1},  // type: INTEGER
    {.row = service_user_value, .kind = DecodingKind::integer, .tag = universal(2), .exit = 11, .slot = 1},  // INTEGER (inside row 18)
    {.row = acse_service_user, .kind = DecodingKind::explicit_tag, .tag = context(1), .first = service_user_value, .next = acse_service_provider, .slot = 1},  // acse-service-user [1]
    {.row = service_provider_value, .kind = DecodingKind::integer, .tag = universal(2), .exit = 11, .slot = 2},  // INTEGER (inside row 20)
    {.row = acse_service_provider, .kind = DecodingKind::explicit_tag, .tag = context(2), .first = service_provider_value, .slot = 2},  // acse-service-provider [2]
    {.row = associate_source_diagnostic_type, .kind = DecodingKind::choice, .first = acse_service_user, .next = integer_22, .size = 3},  // type: Associate-source-diagnostic
    {.row = integer_22, .kind = DecodingKind::integer, .tag = universal(2), .next = integer_23, .exit = 11, .size = 1},  // type: INTEGER
    {.row = integer_23, .kind = DecodingKind::integer, .tag = universal(2), .next = integer_24, .exit = 11, .size = 1},  // type: INTEGER
    {.row = integer_24, .kind = DecodingKind::integer, .tag = universal(2), .next = aarq_apdu, .exit = 11, .size = 1},  // type: INTEGER
    {.row = aarq_protocol_version, .kind = DecodingKind::bit_string_array, .tag = context(0), .optional = true, .default_encoding = acsdef_at(0, 4), .next = aarq_application_context_name, .bound = 2, .size = 3},  // AARQ protocol-version [0]
    {.row = aarq_context_name_value, .kind = DecodingKind::object_identifier_chain, .tag = universal(6), .slot = 3},  // OID (inside row 27)
    {.row = aarq_application_context_name, .kind = DecodingKind::explicit_tag, .tag = context(1), .first = aarq_context_name_value, .next = aarq_called_ap_title, .slot = 3},  // AARQ application-context-name [1]
    {.row = aarq_called_ap_title_value, .kind = DecodingKind::any, .slot = 5},  // ANY (inside row 29)
    {.row = aarq_called_ap_title, .kind = DecodingKind::explicit_tag, .tag = context(2), .optional = true, .first = aarq_called_ap_title_value, .next = aarq_called_ae_qualifier, .slot = 5},  // AARQ called-AP-title [2]
    {.row = aarq_called_ae_qualifier_value, .kind = DecodingKind::any, .slot = 7},  // ANY (inside row 31)
    {.row = aarq_called_ae_qualifier, .kind = DecodingKind::explicit_tag, .tag = context(3), .optional = true, .first = aarq_called_ae_qualifier_value, .next = aarq_called_ap_invocation_identifier, .slot = 7},  // AARQ called-AE-qualifier [3]
    {.row = aarq_called_ap_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 9},  // INTEGER (inside row 33)
    {.row = aarq_called_ap_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(4), .optional = true, .first = aarq_called_ap_invocation_value, .next = aarq_called_ae_invocation_identifier, .exit = 10, .slot = 9},  // AARQ called-AP-invocation-identifier [4]
    {.row = aarq_called_ae_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 11},  // INTEGER (inside row 35)
    {.row = aarq_called_ae_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(5), .optional = true, .first = aarq_called_ae_invocation_value, .next = aarq_calling_ap_title, .exit = 10, .slot = 11},  // AARQ called-AE-invocation-identifier [5]
    {.row = aarq_calling_ap_title_value, .kind = DecodingKind::any, .slot = 13},  // ANY (inside row 37)
    {.row = aarq_calling_ap_title, .kind = DecodingKind::explicit_tag, .tag = context(6), .optional = true, .first = aarq_calling_ap_title_value, .next = aarq_calling_ae_qualifier, .slot = 13},  // AARQ calling-AP-title [6]
    {.row = aarq_calling_ae_qualifier_value, .kind = DecodingKind::any, .slot = 15},  // ANY (inside row 39)
    {.row = aarq_calling_ae_qualifier, .kind = DecodingKind::explicit_tag, .tag = context(7), .optional = true, .first = aarq_calling_ae_qualifier_value, .next = aarq_calling_ap_invocation_identifier, .slot = 15},  // AARQ calling-AE-qualifier [7]
    {.row = aarq_calling_ap_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 17},  // INTEGER (inside row 41)
    {.row = aarq_calling_ap_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(8), .optional = true, .first = aarq_calling_ap_invocation_value, .next = aarq_calling_ae_invocation_identifier, .exit = 10, .slot = 17},  // AARQ calling-AP-invocation-identifier [8]
    {.row = aarq_calling_ae_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 19},  // INTEGER (inside row 43)
    {.row = aarq_calling_ae_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(9), .optional = true, .first = aarq_calling_ae_invocation_value, .next = aarq_implementation_information, .exit = 10, .slot = 19},  // AARQ calling-AE-invocation-identifier [9]
    {.row = aarq_implementation_information, .kind = DecodingKind::octet_string_chain, .tag = context(29), .optional = true, .next = aarq_user_information, .size = 1, .shift = 21},  // AARQ implementation-information [29]
    {.row = aarq_user_information, .kind = DecodingKind::sequence_of_linked, .tag = context(30), .optional = true, .first = external, .size = 1, .shift = 23},  // AARQ user-information [30]
    {.row = aarq_apdu, .kind = DecodingKind::permissive_sequence, .tag = application(0), .first = aarq_protocol_version, .next = aare_apdu, .size = 24},  // AARQ-apdu [APPLICATION 0]
    {.row = aare_protocol_version, .kind = DecodingKind::bit_string_array, .tag = context(0), .optional = true, .default_encoding = acsdef_at(4, 4), .next = aare_application_context_name, .bound = 2, .size = 3},  // AARE protocol-version [0]
    {.row = aare_context_name_value, .kind = DecodingKind::object_identifier_chain, .tag = universal(6), .slot = 3},  // OID (inside row 49)
    {.row = aare_application_context_name, .kind = DecodingKind::explicit_tag, .tag = context(1), .first = aare_context_name_value, .next = aare_result, .slot = 3},  // AARE application-context-name [1]
    {.row = aare_result_value, .kind = DecodingKind::integer, .tag = universal(2), .exit = 11, .size = 1, .shift = 4},  // INTEGER (inside row 51)
    {.row = aare_result, .kind = DecodingKind::explicit_tag, .tag = context(2), .first = aare_result_value, .next = aare_result_source_diagnostic, .slot = 4},  // AARE result [2]
    {.row = aare_source_diagnostic_value, .kind = DecodingKind::choice, .first = acse_service_user, .size = 3, .shift = 5},  // Associate-source-diagnostic (inside row 53)
    {.row = aare_result_source_diagnostic, .kind = DecodingKind::explicit_tag, .tag = context(3), .first = aare_source_diagnostic_value, .next = aare_responding_ap_title, .slot = 5},  // AARE result-source-diagnostic [3]
    {.row = aare_responding_ap_title_value, .kind = DecodingKind::any, .slot = 9},  // ANY (inside row 55)
    {.row = aare_responding_ap_title, .kind = DecodingKind::explicit_tag, .tag = context(4), .optional = true, .first = aare_responding_ap_title_value, .next = aare_responding_ae_qualifier, .slot = 9},  // AARE responding-AP-title [4]
    {.row = aare_responding_ae_qualifier_value, .kind = DecodingKind::any, .slot = 11},  // ANY (inside row 57)
    {.row = aare_responding_ae_qualifier, .kind = DecodingKind::explicit_tag, .tag = context(5), .optional = true, .first = aare_responding_ae_qualifier_value, .next = aare_responding_ap_invocation_identifier, .slot = 11},  // AARE responding-AE-qualifier [5]
    {.row = aare_responding_ap_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 13},  // INTEGER (inside row 59)
    {.row = aare_responding_ap_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(6), .optional = true, .first = aare_responding_ap_invocation_value, .next = aare_responding_ae_invocation_identifier, .exit = 10, .slot = 13},  // AARE responding-AP-invocation-identifier [6]
    {.row = aare_responding_ae_invocation_value, .kind = DecodingKind::integer, .tag = universal(2), .slot = 15},  // INTEGER (inside row 61)
    {.row = aare_responding_ae_invocation_identifier, .kind = DecodingKind::explicit_tag, .tag = context(7), .optional = true, .first = aare_responding_ae_invocation_value, .next = aare_implementation_information, .exit = 10, .slot = 15},  // AARE responding-AE-invocation-identifier [7]
    {.row = aare_implementation_information, .kind = DecodingKind::octet_string_chain, .tag = context(29), .optional = true, .next = aare_user_information, .size = 1, .shift = 17},  // AARE implementation-information [29]
    {.row = aare_user_information, .kind = DecodingKind::sequence_of_linked, .tag = context(30), .optional = true, .first = external, .size = 1, .shift = 19},  // AARE user-information [30]
    {.row = aare_apdu, .kind = DecodingKind::sequence, .tag = application(1), .first = aare_protocol_version, .next = rlrq_apdu, .size = 20},  // AARE-apdu [APPLICATION 1]
    {.row = rlrq_reason, .kind = DecodingKind::integer, .tag = context(0), .optional = true, .next = rlrq_user_information, .exit = 11, .size = 1, .shift = 1},  // RLRQ reason [0]
    {.row = rlrq_user_information, .kind = DecodingKind::sequence_of_linked, .tag = context(30), .optional = true, .first = external, .size = 1, .shift = 3},  // RLRQ user-information [30]
    {.row = rlrq_apdu, .kind = DecodingKind::sequence, .tag = application(2), .first = rlrq_reason, .next = rlre_apdu, .size = 4},  // RLRQ-apdu [APPLICATION 2]
    {.row = rlre_reason, .kind = DecodingKind::integer, .tag = context(0), .optional = true, .next = rlre_user_information, .exit = 11, .size = 1, .shift = 1},  // RLRE reason [0]
    {.row = rlre_user_information, .kind = DecodingKind::sequence_of_linked, .tag = context(30), .optional = true, .first = external, .size = 1, .shift = 3},  // RLRE user-information [30]
    {.row = rlre_apdu, .kind = DecodingKind::sequence, .tag = application(3), .first = rlre_reason, .next = abrt_apdu, .size = 4},  // RLRE-apdu [APPLICATION 3]
    {.row = abrt_abort_source, .kind = DecodingKind::integer, .tag = context(0), .next = abrt_user_information, .exit = 11, .size = 1},  // ABRT abort-source [0]
    {.row = abrt_user_information, .kind = DecodingKind::sequence_of_linked, .tag = context(30), .optional = true, .first = external, .size = 1, .shift = 2},  // ABRT user-information [30]
    {.row = abrt_apdu, .kind = DecodingKind::sequence, .tag = application(4), .first = abrt_abort_source, .next = acse_apdu_type, .size = 3},  // ABRT-apdu [APPLICATION 4]
    {.row = acse_apdu_aarq, .kind = DecodingKind::sequence, .tag = application(0), .first = aarq_protocol_version, .next = acse_apdu_aare, .size = 24},  // ACSE-apdu aarq
    {.row = acse_apdu_aare, .kind = DecodingKind::sequence, .tag = application(1), .first = aare_protocol_version, .next = acse_apdu_rlrq, .size = 20},  // ACSE-apdu aare
    {.row = acse_apdu_rlrq, .kind = DecodingKind::sequence, .tag = application(2), .first = rlrq_reason, .next = acse_apdu_rlre, .size = 4},  // ACSE-apdu rlrq
    {.row = acse_apdu_rlre, .kind = DecodingKind::sequence, .tag = application(3), .first = rlre_reason, .next = acse_apdu_abrt, .size = 4},  // ACSE-apdu rlre
    {.row = acse_apdu_abrt, .kind = DecodingKind::sequence, .tag = application(4), .first = abrt_abort_source, .size = 3},  // ACSE-apdu abrt
    {.row = acse_apdu_type, .kind = DecodingKind::choice, .first = acse_apdu_aarq},  // type: ACSE-apdu
    end_row(end),
    }};
}();
// clang-format on
static_assert(asn1::well_formed(acse_syntax));

/// The matrices the coders use; a coder patches rows of them for the length of one call.
inline constinit std::array<asn1::CsmRow, acs::end + 1> acscsm = asn1::coding_matrix(acse_syntax);
inline constinit std::array<asn1::DsmRow, acs::end + 1> acsdsm = asn1::decoding_matrix(acse_syntax);

}  // namespace kesta::presentation
