// The syntax tables of CMIP (ISO 9596-1 clause 7) in ROSE PDUs (ISO 9072-2), and of its user information in
// A-ASSOCIATE and A-ABORT, with the hooks that choose a parameter's table by the operation or error code.
#include <algorithm>

#include "lib/printers/syntax.h"

namespace kesta::printers {

namespace {

using namespace universal_tag;

// Describes CMIP PDUs as constant tables that the syntax printer follows from three roots:
// a_cmip_pdu for the ROSE PDUs, and one table each for the user information of A-ASSOCIATE and
// A-ABORT. A row gives a tag and a name, and may lead to a table for its contents, pull in another
// table's rows, or carry a hook that handles the value. Where the syntax depends on an operation
// or error code, a hook on the code's row stores it in the call's memory, and a later
// syntax_for_id row uses it to pick a table. Rows that read the code must therefore come before
// rows that use it.
constexpr NamedValue cmip_error_status[]{
    {0, "noSuchObjectClass"},      {1, "noSuchObjectInstance"},   {2, "accessDenied"},
    {3, "syncNotSupported"},       {4, "invalidFilter"},          {5, "noSuchAttribute"},
    {6, "invalidAttributeValue"},  {7, "getListError"},           {8, "setListError"},
    {9, "noSuchAction"},           {10, "processingFailure"},     {11, "duplicateManagedObjectInstance"},
    {12, "noSuchReferenceObject"}, {13, "noSuchEventType"},       {14, "noSuchArgument"},
    {15, "invalidArgumentValue"},  {16, "invalidScope"},          {17, "invalidObjectInstance"},
    {18, "missingAttributeValue"}, {19, "classInstanceConflict"}, {20, "complexityLimitation"},
    {21, "mistypedOperation"},     {22, "noSuchInvokeId"},        {23, "operationCancelled"},
    {24, "invalidOperation"},      {25, "invalidOperator"},
};
// The same numbers key cmip_arguments and cmip_results, so an operation added here usually needs
// rows there as well.
constexpr NamedValue cmip_name_table[]{
    {0, "M-Event-Report"}, {1, "M-Event-Report-Confirmed"},
    {2, "M-Linked-Reply"}, {3, "M-Get"},
    {4, "M-Set"},          {5, "M-Set-Confirmed"},
    {6, "M-Action"},       {7, "M-Action-Confirmed"},
    {8, "M-Create"},       {9, "M-Delete"},
    {10, "M-Cancel-Get"},
};
// The numbers here and in cmip_func_units are bit positions, because both lists are printed by
// pretty_print_bitstr. In a BIT STRING bit 0 is the leading bit, so a first content octet of 0xC0
// sets bits 0 and 1, version1 and version2.
constexpr NamedValue cmip_prot_version[]{{0, "version1"}, {1, "version2"}};
constexpr NamedValue cmip_func_units[]{
    {0, "multipleObjectSelection"}, {1, "filter"}, {2, "multipleReply"}, {3, "extendedService"}, {4, "cancelGet"},
};
constexpr NamedValue cmip_abort_source[]{{0, "cmiseServiceUser"}, {1, "cmiseServiceProvider"}};
constexpr NamedValue cmip_modify_operator[]{{0, "replace"}, {1, "addValues"}, {2, "removeValues"}, {3, "setToDefault"}};
constexpr NamedValue cmip_scope[]{{0, "baseObject"}, {1, "firstLevelOnly"}, {2, "wholeSubtree"}};
constexpr NamedValue cmip_sync[]{{0, "bestEffort"}, {1, "atomic"}};
constexpr NamedValue cmip_general_problem[]{{0, "unrecognizedAPDU"}, {1, "mistypedAPDU"}, {2, "badlyStructuredAPDU"}};
constexpr NamedValue cmip_invoke_problem[]{
    {0, "duplicateInvocation"},
    {1, "unrecognizedOperation"},
    {2, "mistypedArgument"},
    {3, "resourceLimitation"},
};
constexpr NamedValue cmip_return_result_problem[]{
    {0, "unrecognizedInvocation"},
    {1, "resultResponseUnexpected"},
    {2, "mistypedResult"},
};
constexpr NamedValue cmip_return_error_problem[]{
    {0, "unrecognizedInvocation"}, {1, "errorResponseUnexpected"}, {2, "unrecognizedError"},
    {3, "unexpectedError"},        {4, "mistypedParameter"},
};

// Distinguished names (ISO 9594-2 clause 9).
constexpr SyntaxElement a_ds_ava[]{universal(oid, "Attribute-id").with(is_oid), end_of_table};
// The assertion's value has no row in a_ds_ava, since its type depends on the attribute that the
// identifier names.
constexpr SyntaxElement a_ds_ava_set[]{universal(sequence, "Attribute-value-assertion").to(a_ds_ava), end_of_table};
// Starts at the SET of each name component, without the SEQUENCE around them: in
// a_cmip_object_instance the context tag 2 or 4 stands in that SEQUENCE's place.
constexpr SyntaxElement a_ds_dist_name[]{universal(set, "Relative-distinguished-name").to(a_ds_ava_set), end_of_table};

// Tags 2 and 3 are also those of an object instance, so this table can be included beside
// a_cmip_object_class, which uses 0 and 1, but not beside a_cmip_object_instance.
constexpr SyntaxElement a_cmip_action_type_id[]{
    context(2, "Action-type-id (oid)").with(is_oid),
    context(3, "Action-type-id (int)").with(is_integer),
    end_of_table,
};
// Tags 6 and 7 are clear of the class and instance tags 0 to 4, which lets
// a_cmip_event_report_argument include all three tables at one level.
constexpr SyntaxElement a_cmip_event_type_id[]{
    context(6, "Event-id (oid)").with(is_oid),
    context(7, "Event-id (int)").with(is_integer),
    end_of_table,
};
constexpr SyntaxElement a_cmip_object_class[]{
    context(0, "Object-class (oid)").with(is_oid),
    context(1, "Object-class (int)").with(is_integer),
    end_of_table,
};
constexpr SyntaxElement a_cmip_object_instance[]{
    context(2, "Object-instance (distinguished-name)").to(a_ds_dist_name),
    context(3, "Object-instance (non-specific form)"),
    context(4, "Object-instance (local-distinguished-name)").to(a_ds_dist_name),
    end_of_table,
};
// The two rows are the two forms of one identifier, and choice(2) ties them together. The
// attribute's value follows the identifier and has no row, as its type depends on the attribute.
constexpr SyntaxElement a_cmip_attribute[]{
    context(0, "Attribute-id (oid)").choice(2).with(is_oid),
    context(1, "Attribute-id (int)").choice(2).with(is_integer),
    end_of_table,
};
// The rows are those of a_cmip_attribute without choice(2), because a list may hold many
// identifiers and mix both forms.
constexpr SyntaxElement a_cmip_attr_id_list[]{
    context(0, "Attribute-id (oid)").with(is_oid),
    context(1, "Attribute-id (int)").with(is_integer),
    end_of_table,
};
constexpr SyntaxElement a_cmip_attr_set[]{universal(sequence, "Attribute").to(a_cmip_attribute), end_of_table};
constexpr SyntaxElement a_cmip_no_such_action[]{
    include(a_cmip_object_class),
    include(a_cmip_action_type_id),
    end_of_table,
};
constexpr SyntaxElement a_cmip_no_such_event_type[]{
    include(a_cmip_object_class),
    include(a_cmip_event_type_id),
    end_of_table,
};
constexpr SyntaxElement a_cmip_no_such_arg[]{
    context(0, "Action-id").to(a_cmip_no_such_action),
    context(1, "Event-id").to(a_cmip_no_such_event_type),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_info[]{
    include(a_cmip_action_type_id),
    context(4, "Action-info-arg"),
    end_of_table,
};
constexpr SyntaxElement a_cmip_event_info[]{
    include(a_cmip_event_type_id),
    context(8, "Event-info"),
    end_of_table,
};
constexpr SyntaxElement a_cmip_invalid_arg_value[]{
    context(0, "Action-value").to(a_cmip_action_info),
    context(1, "Event-value").to(a_cmip_event_info),
    end_of_table,
};
// The status comes first, then the action type with tags 2 or 3, then the detail with tag 0 or 1;
// the tags do not overlap, so the include is unambiguous.
constexpr SyntaxElement a_cmip_action_error_info[]{
    universal(enumerated, "Error-status").with(pretty_print_int, names(cmip_error_status)),
    include(a_cmip_action_type_id),
    context(0, "Action-argument").to(a_cmip_no_such_arg),
    context(1, "Argument-value").to(a_cmip_invalid_arg_value),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_error_info_seq[]{
    universal(sequence, "SEQUENCE").to(a_cmip_action_error_info),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_reply[]{
    include(a_cmip_action_type_id),
    context(4, "Action-reply-info"),
    end_of_table,
};
constexpr SyntaxElement a_cmip_event_reply[]{
    include(a_cmip_event_type_id),
    context(8, "Event-reply-info"),
    end_of_table,
};
// Tag 2 is free for the operator because the attribute rows included after it use only 0 and 1.
// a_cmip_modification relies on the same split.
constexpr SyntaxElement a_cmip_attribute_error[]{
    universal(enumerated, "Error-status").ordered().with(pretty_print_int, names(cmip_error_status)),
    context(2, "Modify-operator").ordered().with(pretty_print_int, names(cmip_modify_operator)),
    include(a_cmip_attribute),
    end_of_table,
};
constexpr SyntaxElement a_cmip_attr_id_error[]{
    universal(enumerated, "Error-status").ordered().with(pretty_print_int, names(cmip_error_status)),
    include(a_cmip_attribute),
    end_of_table,
};
// Together the two includes take context tags 0 to 4. Tables that include this one number their
// own fields from 5 upwards.
constexpr SyntaxElement a_cmip_base_managed_oid[]{
    include(a_cmip_object_class),
    include(a_cmip_object_instance),
    end_of_table,
};
constexpr SyntaxElement a_cmip_filter_substrings[]{
    context(0, "Initial-string").to(a_cmip_attribute),
    context(1, "Any-string").to(a_cmip_attribute),
    context(2, "Final-string").to(a_cmip_attribute),
    end_of_table,
};
// Each kind of test except substrings compares with one attribute, so those rows share
// a_cmip_attribute and differ only in tag and name.
constexpr SyntaxElement a_cmip_filter_item[]{
    context(0, "Equality").to(a_cmip_attribute),
    context(1, "Substrings").to(a_cmip_filter_substrings),
    context(2, "Greater-or-equal").to(a_cmip_attribute),
    context(3, "Less-or-equal").to(a_cmip_attribute),
    context(4, "Present").to(a_cmip_attribute),
    context(5, "Subset-of").to(a_cmip_attribute),
    context(6, "Superset-of").to(a_cmip_attribute),
    context(7, "Non-null-set-intersection").to(a_cmip_attribute),
    end_of_table,
};

}  // namespace

// A filter holds filters (ISO 9596-1 clause 7.5, CMISFilter).
extern const SyntaxElement a_cmip_cmis_filter[];
// The and, or and not rows point back to this table, so a filter may nest to any depth the PDU
// gives it. An "and" of two comparisons is tag 9 holding two elements of tag 8. The tags 8 to 11
// are chosen clear of the other fields of a_cmip_common_arg, which includes this table.
constexpr SyntaxElement a_cmip_cmis_filter[]{
    context(8, "Filter-item").to(a_cmip_filter_item),
    context(9, "Filter (and)").to(a_cmip_cmis_filter),
    context(10, "Filter (or)").to(a_cmip_cmis_filter),
    context(11, "Filter (not)").to(a_cmip_cmis_filter),
    end_of_table,
};

namespace {

constexpr SyntaxElement a_cmip_cmis_sync[]{
    universal(enumerated, "ENUMERATED").with(pretty_print_int, names(cmip_sync)),
    end_of_table,
};
// The tag tells a named scope from a number of levels. A plain INTEGER 2 is wholeSubtree, while
// context tag 2 with the value 2 means the base object down to the second level.
constexpr SyntaxElement a_cmip_scope[]{
    universal(integer, "INTEGER").with(pretty_print_int, names(cmip_scope)),
    context(1, "Individual-levels").with(is_integer),
    context(2, "Base-to-Nth-level").with(is_integer),
    end_of_table,
};
constexpr SyntaxElement a_cmip_complexity_limitation[]{
    context(0, "Scope").to(a_cmip_scope),
    context(1, "Filter").to(a_cmip_cmis_filter),
    context(2, "Sync").to(a_cmip_cmis_sync),
    end_of_table,
};
constexpr SyntaxElement a_cmip_get_info_status[]{
    context(0, "Attribute-id-error").to(a_cmip_attr_id_error),
    context(1, "Attribute").to(a_cmip_attribute),
    end_of_table,
};
constexpr SyntaxElement a_cmip_modification[]{
    context(2, "Modify-operator").ordered().with(pretty_print_int, names(cmip_modify_operator)),
    include(a_cmip_attribute),
    end_of_table,
};
// The list's own tag is on the row that leads here, so this table starts with its repeated
// element, one SEQUENCE for each modification.
constexpr SyntaxElement a_cmip_modif_list[]{universal(sequence, "Modification").to(a_cmip_modification), end_of_table};
// Only the identifier has a row; the information after it has a type that the identifier decides.
constexpr SyntaxElement a_cmip_specific_error[]{universal(oid, "Error-id").ordered(), end_of_table};
constexpr SyntaxElement a_cmip_specific_error_info[]{
    universal(sequence, "SEQUENCE").to(a_cmip_specific_error),
    end_of_table,
};
// Has the object class and instance but no time: tag 5 is the error information here, and the
// current time in a_cmip_common_result, so that table cannot be included instead.
constexpr SyntaxElement a_cmip_processing_failure[]{
    include(a_cmip_base_managed_oid),
    context(5, "Specific-error-info").to(a_cmip_specific_error_info),
    end_of_table,
};
constexpr SyntaxElement a_cmip_set_info_status[]{
    context(0, "Attribute-error").to(a_cmip_attribute_error),
    context(1, "Attribute").to(a_cmip_attribute),
    end_of_table,
};
// Takes tags 0 to 11, the last four through the filter. The get, set and action arguments include
// it and add their own field as tag 12, the first one free. A delete has no further field and uses
// this table as it is.
constexpr SyntaxElement a_cmip_common_arg[]{
    include(a_cmip_base_managed_oid),
    context(5, "Access-control"),
    context(6, "Synchronization").with(pretty_print_int, names(cmip_sync)),
    context(7, "Scope").to(a_cmip_scope),
    include(a_cmip_cmis_filter),
    end_of_table,
};
// Takes tags 0 to 5, so the results and errors built on it put their own part at tag 6. The name
// of that tag therefore differs from table to table, and means nothing without the operation.
constexpr SyntaxElement a_cmip_common_result[]{
    include(a_cmip_base_managed_oid),
    context(5, "Current-time"),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_argument[]{
    include(a_cmip_common_arg),
    context(12, "Action-info").to(a_cmip_action_info),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_error[]{
    include(a_cmip_common_result),
    context(6, "Action-error-info").to(a_cmip_action_error_info_seq),
    end_of_table,
};
constexpr SyntaxElement a_cmip_action_result[]{
    include(a_cmip_common_result),
    context(6, "Action-reply").to(a_cmip_action_reply),
    end_of_table,
};
// Does not include a_cmip_common_arg, because tags 6, 7 and 8 mean other things here: reference
// object, attribute list and superior object instead of synchronization, scope and filter item.
constexpr SyntaxElement a_cmip_create_argument[]{
    include(a_cmip_base_managed_oid),
    context(8, "Superior-object-instance").to(a_cmip_object_instance),
    context(5, "Access-control"),
    context(6, "Reference-object-instance").to(a_cmip_object_instance),
    context(7, "Attribute-list").to(a_cmip_attr_set),
    end_of_table,
};
constexpr SyntaxElement a_cmip_create_result[]{
    include(a_cmip_common_result),
    context(6, "Attribute-list").to(a_cmip_attr_set),
    end_of_table,
};
constexpr SyntaxElement a_cmip_delete_error_enum[]{
    universal(enumerated, "ENUMERATED").with(pretty_print_int, names(cmip_error_status)),
    end_of_table,
};
constexpr SyntaxElement a_cmip_delete_error[]{
    include(a_cmip_common_result),
    context(6, "Delete-error-info").to(a_cmip_delete_error_enum),
    end_of_table,
};
constexpr SyntaxElement a_cmip_event_report_argument[]{
    include(a_cmip_base_managed_oid),
    context(5, "Event-time"),
    include(a_cmip_event_type_id),
    context(8, "Event-info"),
    end_of_table,
};
// The reply is a plain SEQUENCE and not a field with tag 6, so this table cannot be laid out like
// the other results, though its first rows equal a_cmip_common_result.
constexpr SyntaxElement a_cmip_event_report_result[]{
    include(a_cmip_base_managed_oid),
    context(5, "Current-time"),
    universal(sequence, "Event-reply").to(a_cmip_event_reply),
    end_of_table,
};
constexpr SyntaxElement a_cmip_get_argument[]{
    include(a_cmip_common_arg),
    context(12, "Attribute-id-list").to(a_cmip_attr_id_list),
    end_of_table,
};
constexpr SyntaxElement a_cmip_get_list_error[]{
    include(a_cmip_common_result),
    context(6, "Get-info-list").to(a_cmip_get_info_status),
    end_of_table,
};
constexpr SyntaxElement a_cmip_get_result[]{
    include(a_cmip_common_result),
    context(6, "Attribute-list").to(a_cmip_attr_set),
    end_of_table,
};
constexpr SyntaxElement a_cmip_set_argument[]{
    include(a_cmip_common_arg),
    context(12, "Modification-list").to(a_cmip_modif_list),
    end_of_table,
};
constexpr SyntaxElement a_cmip_set_list_error[]{
    include(a_cmip_common_result),
    context(6, "Set-info-list").to(a_cmip_set_info_status),
    end_of_table,
};
constexpr SyntaxElement a_cmip_set_result[]{
    include(a_cmip_common_result),
    context(6, "Attribute-list").to(a_cmip_attr_set),
    end_of_table,
};
// The tag alone selects the kind of reply, so no identifier is looked up. "Get-result" is ordered
// because its tag 0 is also the tag of "Linked-id" in a_cmip_roiv_apdu, which includes this table.
constexpr SyntaxElement a_cmip_linked_reply_argument[]{
    context(0, "Get-result").to(a_cmip_get_result).ordered(),
    context(1, "Get-list-error").to(a_cmip_get_list_error),
    context(2, "Set-result").to(a_cmip_set_result),
    context(3, "Set-list-error").to(a_cmip_set_list_error),
    context(4, "Action-result").to(a_cmip_action_result),
    context(5, "Processing-failure").to(a_cmip_processing_failure),
    context(6, "Delete-result").to(a_cmip_common_result),
    context(7, "Action-error").to(a_cmip_action_error),
    context(8, "Delete-error").to(a_cmip_delete_error),
    end_of_table,
};

// Parameters that are not wrapped in a universal SEQUENCE or SET. read_error consults this table
// first; cmip_seq_errors and cmip_set_errors serve the wrapped ones. No code is in more than one
// of the three, and a new code should go into just one.
constexpr IdSyntaxRow cmip_other_errors[]{
    {0, a_cmip_object_class},       {1, a_cmip_object_instance},  {5, a_cmip_attribute},
    {11, a_cmip_object_instance},   {12, a_cmip_object_instance}, {14, a_cmip_no_such_arg},
    {15, a_cmip_invalid_arg_value}, {16, a_cmip_scope},           {17, a_cmip_object_instance},
};
// M-Linked-Reply (2) and M-Cancel-Get (10) have no row because their arguments are no SEQUENCE:
// a_cmip_roiv_apdu covers them by its include of the linked replies and by its last INTEGER row.
constexpr IdSyntaxRow cmip_arguments[]{
    {0, a_cmip_event_report_argument}, {1, a_cmip_event_report_argument}, {3, a_cmip_get_argument},
    {4, a_cmip_set_argument},          {5, a_cmip_set_argument},          {6, a_cmip_action_argument},
    {7, a_cmip_action_argument},       {8, a_cmip_create_argument},       {9, a_cmip_common_arg},
};
// Operations 0, 4 and 6 are the unconfirmed forms and return nothing, so only their confirmed
// partners 1, 5 and 7 are listed.
constexpr IdSyntaxRow cmip_results[]{
    {1, a_cmip_event_report_result}, {3, a_cmip_get_result},    {5, a_cmip_set_result},
    {7, a_cmip_action_result},       {8, a_cmip_create_result}, {9, a_cmip_common_result},
};
constexpr IdSyntaxRow cmip_seq_errors[]{
    {6, a_cmip_attribute},         {7, a_cmip_get_list_error},      {8, a_cmip_set_list_error},
    {9, a_cmip_no_such_action},    {10, a_cmip_processing_failure}, {13, a_cmip_no_such_event_type},
    {19, a_cmip_base_managed_oid},
};
constexpr IdSyntaxRow cmip_set_errors[]{{18, a_cmip_attr_id_list}, {20, a_cmip_complexity_limitation}};

// INTEGER appears three times and context tag 0 twice, so position has to tell them apart, and
// those rows are ordered. For an M-Get, read_id keeps the operation 3, and the SEQUENCE after it
// is then read with a_cmip_get_argument. Moving the SEQUENCE row before "Operation" would leave
// syntax_for_id without its identifier.
constexpr SyntaxElement a_cmip_roiv_apdu[]{
    universal(integer, "Invoke-id").ordered(),
    context(0, "Linked-id").ordered().with(is_integer),
    universal(integer, "Operation").ordered().with(read_id, names(cmip_name_table)),
    universal(sequence, "SEQUENCE").ordered().with(syntax_for_id, identifiers(cmip_arguments)),
    include(a_cmip_linked_reply_argument),
    universal(integer, "Argument").ordered(),
    end_of_table,
};
// The operation is repeated in a result, so its table can be chosen without knowing the invocation
// that it answers.
constexpr SyntaxElement a_cmip_rors_seq[]{
    universal(integer, "Operation").with(read_id, names(cmip_name_table)),
    universal(sequence, "SEQUENCE").with(syntax_for_id, identifiers(cmip_results)),
    end_of_table,
};
constexpr SyntaxElement a_cmip_rors_apdu[]{
    universal(integer, "Invoke-id"),
    universal(sequence, "SEQUENCE").to(a_cmip_rors_seq),
    end_of_table,
};
// The include after "Error-value" is a slot: read_error may give it another table, so nothing may
// be put between the two rows. For invalidScope (16) the slot becomes a_cmip_scope. For
// classInstanceConflict (19) the SEQUENCE row chooses a_cmip_base_managed_oid, and for
// missingAttributeValue (18) the SET row chooses a_cmip_attr_id_list. Codes 3 and 4 are in none of
// the error tables; the sync and filter includes at the end describe their parameters.
constexpr SyntaxElement a_cmip_roer_apdu[]{
    universal(integer, "Invoke-id").ordered(),
    universal(integer, "Error-value").ordered().with(read_error),
    include(a_cmip_object_class),
    universal(sequence, "SEQUENCE").with(syntax_for_id, identifiers(cmip_seq_errors)),
    universal(set, "SET").with(syntax_for_id, identifiers(cmip_set_errors)),
    universal(integer, "Parameter"),
    include(a_cmip_cmis_filter),
    include(a_cmip_cmis_sync),
    end_of_table,
};
// The tag gives the kind of problem, and a number has meaning only within its kind: 2 is
// badlyStructuredAPDU under tag 0, mistypedArgument under 1, mistypedResult under 2 and
// unrecognizedError under 3.
constexpr SyntaxElement a_cmip_rorj_apdu[]{
    universal(integer, "Invoke-id"),
    context(0, "General-problem").with(pretty_print_int, names(cmip_general_problem)),
    context(1, "Invoke-problem").with(pretty_print_int, names(cmip_invoke_problem)),
    context(2, "Return-result-problem").with(pretty_print_int, names(cmip_return_result_problem)),
    context(3, "Return-error-problem").with(pretty_print_int, names(cmip_return_error_problem)),
    end_of_table,
};
constexpr SyntaxElement a_cmip_assoc_user_info_seq[]{
    context(0, "Protocol-version").with(pretty_print_bitstr, names(cmip_prot_version)),
    context(1, "Functional-units").with(pretty_print_bitstr, names(cmip_func_units)),
    context(2, "Access-control"),
    context(3, "User-info"),
    end_of_table,
};
constexpr SyntaxElement a_cmip_abort_user_info_seq[]{
    context(0, "Abort-source").with(pretty_print_int, names(cmip_abort_source)),
    context(1, "User-info"),
    end_of_table,
};

}  // namespace

// The root tables come last because a row can only lead to a table that is already declared. The
// tag tells the four PDU kinds apart, and each kind has its own way to find its parameter's table.
constexpr SyntaxElement a_cmip_pdu[]{
    context(1, "CMIP ROSE Invoke PDU (ROIV)").to(a_cmip_roiv_apdu),
    context(2, "CMIP ROSE Result PDU (RORS)").to(a_cmip_rors_apdu),
    context(3, "CMIP ROSE Error PDU (ROER)").to(a_cmip_roer_apdu),
    context(4, "CMIP ROSE Reject PDU (RORJ)").to(a_cmip_rorj_apdu),
    end_of_table,
};
constexpr SyntaxElement a_cmip_assoc_user_info[]{
    universal(sequence, "CMIP-user-info (in A-ASSOCIATE)").to(a_cmip_assoc_user_info_seq),
    end_of_table,
};
constexpr SyntaxElement a_cmip_abort_user_info[]{
    universal(sequence, "CMIP-abort-info (in A-ABORT)").to(a_cmip_abort_user_info_seq),
    end_of_table,
};

/// The error code names itself; a parameter table known for it is given to the include row after "Error-value",
/// and otherwise the SEQUENCE or SET that follows chooses its table by the code.
void read_error(HookCall& call, const HookData&) {
    read_id(call, names(cmip_error_status));
    // Kept before the lookup, which is not relied on to leave the identifier as it was.
    int code = call.memory.current_identifier;
    syntax_for_id(call, identifiers(cmip_other_errors));
    // Set when cmip_other_errors has a row for the code. The chosen table describes the element
    // after the error value, not the contents of this INTEGER, so the switch is turned into a
    // table for the next include.
    if (call.result.switch_syntax) {
        call.result.switch_syntax = false;
        call.result.give_next_include = true;
    } else {
        // Without this the SEQUENCE and SET rows of a_cmip_roer_apdu could not rely on finding the
        // code. For getListError (7), absent from cmip_other_errors, the restored 7 lets the
        // SEQUENCE row pick a_cmip_get_list_error.
        call.memory.current_identifier = code;
    }
}

}  // namespace kesta::printers
