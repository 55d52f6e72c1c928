// The syntax tables of the presentation protocol (ISO 8823 clause 8) and of ACSE (ISO 8650 clause 9).
#include <array>

#include "lib/printers/syntax.h"

namespace kesta::printers {

namespace {

using namespace universal_tag;

// In this list and the two after it the number is a bit position in a BIT STRING, bit 0 being the
// first and most significant bit; in the other lists it is an INTEGER value.
constexpr NamedValue pres_proto_version[]{{0, "version1"}};
constexpr NamedValue pres_pres_requirements[]{{0, "context-management"}, {1, "restoration"}};
// Several units can be set together. A first content octet of 0x49 has bits 1, 4 and 7 set:
// duplex, major-synchronize and negotiated-release.
constexpr NamedValue pres_user_session_reqs[]{
    {0, "half-duplex"},       {1, "duplex"},        {2, "expedited-data"},      {3, "minor-synchronize"},
    {4, "major-synchronize"}, {5, "resynchronize"}, {6, "activity-management"}, {7, "negotiated-release"},
    {8, "capability-data"},   {9, "exceptions"},    {10, "typed-data"},
};
constexpr NamedValue pres_mode_sel[]{{0, "x410-1984-mode"}, {1, "normal-mode"}};
constexpr NamedValue pres_abort_reason[]{
    {0, "reason-not-specified"},
    {1, "unrecognized-pdu"},
    {2, "unexpected-pdu"},
    {3, "unexpected-session-service-primitive"},
    {4, "unrecognized-ppdu-parameter"},
    {5, "unexpected-ppdu-parameter"},
    {6, "invalid-ppdu-parameter-value"},
};
// One numbering for two kinds of event: 0 to 13 are presentation PDUs, 14 to 32 are session
// service primitives.
constexpr NamedValue pres_event_id[]{
    {0, "cp-PPDU"},
    {1, "cpa-PPDU"},
    {2, "cpr-PPDU"},
    {3, "aru-PPDU"},
    {4, "arp-PPDU"},
    {5, "ac-PPDU"},
    {6, "aca-PPDU"},
    {7, "td-PPDU"},
    {8, "ttd-PPDU"},
    {9, "te-PPDU"},
    {10, "tc-PPDU"},
    {11, "tcc-PPDU"},
    {12, "rs-PPDU"},
    {13, "rsa-PPDU"},
    {14, "s-release-indication"},
    {15, "s-release-confirm"},
    {16, "s-token-give-indication"},
    {17, "s-token-please-indication"},
    {18, "s-control-give-indication"},
    {19, "s-sync-minor-indication"},
    {20, "s-sync-minor-confirm"},
    {21, "s-sync-major-indication"},
    {22, "s-sync-major-confirm"},
    {23, "s-p-exception-report-indication"},
    {24, "s-u-exception-report-indication"},
    {25, "s-activity-start-indication"},
    {26, "s-activity-resume-indication"},
    {27, "s-activity-interrupt-indication"},
    {28, "s-activity-interrupt-confirm"},
    {29, "s-activity-discard-indication"},
    {30, "s-activity-discard-confirm"},
    {31, "s-activity-end-indication"},
    {32, "s-activity-end-confirm"},
};
// Why the provider refused a whole connection. Not to be confused with pres_prv_reason, which
// explains the refusal of a single context: 1 is temporary congestion here and an unsupported
// abstract syntax there.
constexpr NamedValue pres_prov_reason[]{
    {0, "reason-not-specified"},           {1, "temporary-congestion"},
    {2, "local-limit-exceeded"},           {3, "called-presentation-address-unknown"},
    {4, "protocol-version-not-supported"}, {5, "default-context-not-supported"},
    {6, "user-data-not-readable"},         {7, "no-PSAP-available"},
};
// Shared by the result of each proposed context, of each context deletion and of the default
// context.
constexpr NamedValue pres_result[]{{0, "acceptance"}, {1, "user-rejection"}, {2, "provider-rejection"}};
constexpr NamedValue pres_prv_reason[]{
    {0, "reason-not-specified"},
    {1, "abstract-syntax-not-supported"},
    {2, "proposed-transfer-syntaxes-not-supported"},
    {3, "local-limit-on-DCS-exceeded"},
};

constexpr NamedValue acse_abort_source[]{{0, "acse-service-user"}, {1, "acse-service-provider"}};
constexpr NamedValue acse_assoc_result[]{{0, "accepted"}, {1, "rejected-permanent"}, {2, "rejected-transient"}};
// The same number means something else in the provider's list below: 2 is an unsupported
// application context name here and a missing common version there. The tag in
// a_acse_assoc_src_diag decides which list applies.
constexpr NamedValue acse_assoc_src_diag_user[]{
    {0, "null"},
    {1, "no-reason-given"},
    {2, "application-context-name-not-supported"},
    {3, "calling-AP-title-not-recognized"},
    {4, "calling-AP-invocation-identifier-not-recognized"},
    {5, "calling-AE-qualifier-not-recognized"},
    {6, "calling-AE-invocation-identifier-not-recognized"},
    {7, "called-AP-title-not-recognized"},
    {8, "called-AP-invocation-identifier-not-recognized"},
    {9, "called-AE-qualifier-not-recognized"},
    {10, "called-AE-invocation-identifier-not-recognized"},
};
constexpr NamedValue acse_assoc_src_diag_prov[]{{0, "null"}, {1, "no-reason-given"}, {2, "no-common-acse-version"}};
// The values jump from 1 to 30, so an entry has to be found by its number, not by its place in the
// list.
constexpr NamedValue acse_release_req_reason[]{{0, "normal"}, {1, "urgent"}, {30, "user-defined"}};
constexpr NamedValue acse_release_res_reason[]{{0, "normal"}, {1, "not-finished"}, {30, "user-defined"}};

/// The list of a presentation data value (ISO 8823 clause 8.4, PDV-list, and the EXTERNAL of ISO 8825 clause 8.18
/// that ACSE carries), whose single-ASN.1-type takes its table from `contents` by the context's protocol.
constexpr std::array<SyntaxElement, 6> pdv_list(std::span<const ProtocolSyntaxRow> contents) {
    // The identifier precedes the data value in the encoding, so find_pci has dealt with the
    // context before set_new_proto has to choose a table for its protocol. The callers pass
    // different `contents`, because the same protocol needs another table in an association, an
    // abort or plain user data.
    return {
        universal(integer, "Presentation-context-identifier").with(find_pci),
        universal(oid, "Transfer-syntax-name"),
        context(0, "Single-ASN.1-type").with(set_new_proto, protocols(contents)),
        context(1, "Octet-aligned"),
        context(2, "Arbitrary"),
        end_of_table,
    };
}

// ACSE (ISO 8650 clause 9).
constexpr ProtocolSyntaxRow acse_assoc_proto_table[]{{Protocol::cmip, a_cmip_assoc_user_info}};
constexpr ProtocolSyntaxRow acse_abort_proto_table[]{{Protocol::cmip, a_cmip_abort_user_info}};

// pdv_list returns its table by value, so the table needs a named constant with static lifetime:
// the EXTERNAL row below keeps only a pointer to its first element.
constexpr auto a_acse_assoc_pdv_list = pdv_list(acse_assoc_proto_table);
constexpr SyntaxElement a_acse_assoc_user_info[]{
    universal(external, "EXTERNAL").to(a_acse_assoc_pdv_list.data()),
    end_of_table,
};
constexpr auto a_acse_abort_pdv_list = pdv_list(acse_abort_proto_table);
// The result's context tag wraps a complete INTEGER, which therefore needs a table of its own. In
// A2 03 02 01 00 the inner element 02 01 00 holds the value 0, "accepted".
constexpr SyntaxElement a_acse_assoc_result[]{
    universal(integer, "INTEGER").with(pretty_print_int, names(acse_assoc_result)),
    end_of_table,
};
constexpr SyntaxElement a_acse_assoc_diag_user[]{
    universal(integer, "INTEGER").with(pretty_print_int, names(acse_assoc_src_diag_user)),
    end_of_table,
};
constexpr SyntaxElement a_acse_assoc_diag_prov[]{
    universal(integer, "INTEGER").with(pretty_print_int, names(acse_assoc_src_diag_prov)),
    end_of_table,
};
// A choice inside the diagnostic: the tag names who gave it and selects the matching list. A1 03
// 02 01 01 is the service user's value 1, "no-reason-given".
constexpr SyntaxElement a_acse_assoc_src_diag[]{
    context(1, "acse-service-user").to(a_acse_assoc_diag_user),
    context(2, "acse-service-provider").to(a_acse_assoc_diag_prov),
    end_of_table,
};
constexpr SyntaxElement a_acse_abort_user_info[]{
    universal(external, "EXTERNAL").to(a_acse_abort_pdv_list.data()),
    end_of_table,
};
// Rows without a handler or table supply only the name of their element.
constexpr SyntaxElement a_acse_aarq_apdu[]{
    context(0, "Protocol-version").with(pretty_print_bitstr, names(pres_proto_version)),
    context(1, "Application-context-name"),
    context(2, "Called-AP-title"),
    context(3, "Called-AE-qualifier"),
    context(4, "Called-AP-invocation-identifier"),
    context(5, "Called-AE-invocation-identifier"),
    context(6, "Calling-AP-title"),
    context(7, "Calling-AE-qualifier"),
    context(8, "Calling-AP-invocation-identifier"),
    context(9, "Calling-AE-invocation-identifier"),
    context(29, "Implementation-information"),
    context(30, "User-information").to(a_acse_assoc_user_info),
    end_of_table,
};
// Tags from 2 on do not mean the same as in a request: 2 is the result here and the called AP
// title there. The two tables cannot be merged.
constexpr SyntaxElement a_acse_aare_apdu[]{
    context(0, "Protocol-version").with(pretty_print_bitstr, names(pres_proto_version)),
    context(1, "Application-context-name"),
    context(2, "Result").to(a_acse_assoc_result),
    context(3, "Result-source-diagnostic").to(a_acse_assoc_src_diag),
    context(4, "Responding-AP-title"),
    context(5, "Responding-AE-qualifier"),
    context(6, "Responding-AP-invocation-identifier"),
    context(7, "Responding-AE-invocation-identifier"),
    context(29, "Implementation-information"),
    context(30, "User-information").to(a_acse_assoc_user_info),
    end_of_table,
};
// The reason's context tag replaces the INTEGER tag, so it is decoded in place without a table for
// an inner element: 80 01 1E is 30, "user-defined".
constexpr SyntaxElement a_acse_rlrq_apdu[]{
    context(0, "Reason").with(pretty_print_int, names(acse_release_req_reason)),
    context(30, "User-information"),
    end_of_table,
};
constexpr SyntaxElement a_acse_rlre_apdu[]{
    context(0, "Reason").with(pretty_print_int, names(acse_release_res_reason)),
    context(30, "User-information"),
    end_of_table,
};
constexpr SyntaxElement a_acse_abrt_apdu[]{
    context(0, "Abort-source").with(pretty_print_int, names(acse_abort_source)),
    context(30, "User-information").to(a_acse_abort_user_info),
    end_of_table,
};
// These are application tags, so on the wire the constructed PDUs begin with 0x60 for the request
// up to 0x64 for the abort.
constexpr SyntaxElement a_acse_pdu[]{
    application(0, "A-Associate-Request").to(a_acse_aarq_apdu),
    application(1, "A-Associate-Response").to(a_acse_aare_apdu),
    application(2, "A-Release-Request").to(a_acse_rlrq_apdu),
    application(3, "A-Release-Response").to(a_acse_rlre_apdu),
    application(4, "A-Abort").to(a_acse_abrt_apdu),
    end_of_table,
};

// Presentation (ISO 8823 clause 8).
constexpr ProtocolSyntaxRow pres_proto_table[]{{Protocol::acse, a_acse_pdu}, {Protocol::cmip, a_cmip_pdu}};

constexpr SyntaxElement a_pres_mode_selector[]{
    context(0, "INTEGER").with(pretty_print_int, names(pres_mode_sel)),
    end_of_table,
};
// In each entry the identifier comes before the abstract syntax, so read_pci has run by the time
// create_pci_list_entry needs the number of the new context. Later data values can name their
// protocol only through contexts recorded this way.
constexpr SyntaxElement a_pres_ctxt_list[]{
    universal(integer, "Presentation-context-identifier").with(read_pci),
    universal(oid, "Abstract-syntax-name").with(create_pci_list_entry),
    universal(sequence, "Transfer-syntax-names"),
    end_of_table,
};
constexpr SyntaxElement a_pres_context_list[]{
    universal(sequence, "SEQUENCE").to(a_pres_ctxt_list),
    end_of_table,
};
// The identifiers here refer to contexts that exist already. They have neither read_pci nor
// find_pci, so printing this list neither defines a context nor selects one.
constexpr SyntaxElement a_pres_ctxt_id_list[]{
    universal(integer, "Presentation-context-identifier"),
    universal(oid, "Transfer-syntax-name"),
    end_of_table,
};
constexpr SyntaxElement a_pres_context_id_list[]{
    universal(sequence, "SEQUENCE").to(a_pres_ctxt_id_list),
    end_of_table,
};
// Deletion results are bare integers, unlike the sequences of a_pres_rslt_list.
constexpr SyntaxElement a_pres_ctxt_del_result_list[]{
    universal(integer, "INTEGER").with(pretty_print_int, names(pres_result)),
    end_of_table,
};
// The context tags replace the universal OBJECT IDENTIFIER tag, so the encoding no longer shows
// the type; is_oid supplies it.
constexpr SyntaxElement a_pres_default_context_name[]{
    context(0, "Abstract-syntax-name").with(is_oid),
    context(1, "Transfer-syntax-name").with(is_oid),
    end_of_table,
};
// An entry carries no context identifier. Results stand in the order of the proposed contexts, so
// the second entry answers the second proposal.
constexpr SyntaxElement a_pres_rslt_list[]{
    context(0, "Result").with(pretty_print_int, names(pres_result)),
    context(1, "Transfer-syntax-name").with(is_oid),
    context(2, "Provider-Reason").with(pretty_print_int, names(pres_prv_reason)),
    end_of_table,
};
constexpr SyntaxElement a_pres_result_list[]{
    universal(sequence, "SEQUENCE").to(a_pres_rslt_list),
    end_of_table,
};
// Data directly in a presentation PDU can belong to ACSE or CMIP, whereas the ACSE lists above
// have a row for CMIP only. Kept as a named constant for the same reason as they are.
constexpr auto a_pres_pdv_list = pdv_list(pres_proto_table);
constexpr SyntaxElement a_pres_fully_encoded[]{
    universal(sequence, "SEQUENCE").to(a_pres_pdv_list.data()),
    end_of_table,
};

}  // namespace

// Serves as a starting table for pres_print and as a part of the PDU tables below, which is why it
// stands outside the unnamed namespace and before them.
constexpr SyntaxElement a_pres_user_data[]{
    application(0, "Simply-encoded-data"),
    application(1, "Fully-encoded-data").to(a_pres_fully_encoded),
    end_of_table,
};

namespace {

// One table for connect, accept and refuse, which use different parts of it: a connect names the
// calling and called selectors, an answer the responding one, and only a refusal gives a provider
// reason. The included user data has application tags 0 and 1, which do not collide with context
// tags 0 and 1.
constexpr SyntaxElement a_pres_cp_type_sequence[]{
    context(0, "Protocol-version").with(pretty_print_bitstr, names(pres_proto_version)),
    context(1, "Calling-presentation-selector"),
    context(2, "Called-presentation-selector"),
    context(3, "Responding-presentation-selector"),
    context(4, "Presentation-context-definition-list").to(a_pres_context_list),
    context(5, "Presentation-context-definition-result-list").to(a_pres_result_list),
    context(6, "Default-context-name").to(a_pres_default_context_name),
    context(7, "Default-context-result").with(pretty_print_int, names(pres_result)),
    context(8, "Presentation-requirements").with(pretty_print_bitstr, names(pres_pres_requirements)),
    context(9, "User-session-requirements").with(pretty_print_bitstr, names(pres_user_session_reqs)),
    context(10, "Provider-reason").with(pretty_print_int, names(pres_prov_reason)),
    include(a_pres_user_data),
    end_of_table,
};
constexpr SyntaxElement a_pres_cp_type_set[]{
    context(0, "Mode-selector").to(a_pres_mode_selector),
    context(2, "SEQUENCE").to(a_pres_cp_type_sequence),
    end_of_table,
};
constexpr SyntaxElement a_pres_aru_ppdu[]{
    context(0, "Presentation-context-identifier-list").to(a_pres_context_id_list),
    include(a_pres_user_data),
    end_of_table,
};
constexpr SyntaxElement a_pres_arp_ppdu[]{
    context(0, "Abort-reason").with(pretty_print_int, names(pres_abort_reason)),
    context(1, "Event-identifier").with(pretty_print_int, names(pres_event_id)),
    end_of_table,
};
// Contexts added during a connection go through the same list table as those of the connect, so
// they are recorded by the same handlers.
constexpr SyntaxElement a_pres_ac_ppdu[]{
    context(0, "Presentation-context-addition-list").to(a_pres_context_list),
    context(1, "Presentation-context-deletion-list").to(a_pres_ctxt_id_list),
    include(a_pres_user_data),
    end_of_table,
};
constexpr SyntaxElement a_pres_aca_ppdu[]{
    context(0, "Presentation-context-addition-result-list").to(a_pres_result_list),
    context(1, "Presentation-context-deletion-result-list").to(a_pres_ctxt_del_result_list),
    include(a_pres_user_data),
    end_of_table,
};

}  // namespace

// The outer tag tells the forms apart: connect and accept put a mode selector and the parameters
// in a SET, while a refusal is the parameter sequence itself.
constexpr SyntaxElement a_pres_cp_type[]{
    universal(set, "CP-type").to(a_pres_cp_type_set),
    universal(sequence, "CPR-PPDU").to(a_pres_cp_type_sequence),
    end_of_table,
};
// top_syntax does not mark an abort as ending the connection, so both rows rely on
// delete_pci_list_entries for dropping its contexts. A user abort can still carry data that needs
// those contexts while it is printed.
constexpr SyntaxElement a_pres_abort_type[]{
    context(0, "User-abort").to(a_pres_aru_ppdu).with(delete_pci_list_entries),
    universal(sequence, "Provider-abort").to(a_pres_arp_ppdu).with(delete_pci_list_entries),
    end_of_table,
};
// Typed data is either a change of contexts, under a context tag, or ordinary user data, under an
// application tag. The include row covers the second case.
constexpr SyntaxElement a_pres_typed_data[]{
    context(0, "P-Alter-Context request/indication").to(a_pres_ac_ppdu),
    context(1, "P-Alter-Context response/confirm").to(a_pres_aca_ppdu),
    include(a_pres_user_data),
    end_of_table,
};

}  // namespace kesta::printers
