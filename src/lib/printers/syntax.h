// The ASN.1 syntax tables with which the BER printer names the elements of presentation (ISO 8823), ACSE (ISO 8650)
// and CMIP (ISO 9596) PDUs, and decides how to print their values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/octets.h"
#include "lib/printers/presentation_memory.h"

namespace kesta::printers {

/// The class of a BER identifier (ISO 8825 clause 8.1.2.2), and the two classes that only a table row has.
enum class TagClass : std::uint8_t {
    universal = 0,
    application = 1,
    context = 2,
    private_use = 3,
    include = 4,
    end = 99
};

enum class RowKind : std::uint8_t {
    plain,        // a primitive value, or constructed contents walked without names unless a hook gives a table
    constructed,  // constructed contents walked with the row's sub-table
    include,      // the rows of the sub-table are searched as if they stood in place of this row
};

/// How a row takes part in the search: anywhere, in table order, or as one member of a choice group.
inline constexpr int no_group = 0;
inline constexpr int in_order = 1;

/// A name for each single-octet value of an INTEGER or ENUMERATED, or for each bit of a BIT STRING, first bit first.
struct NamedValue {
    int value;
    std::string_view name;
};
using NamedValueTable = std::span<const NamedValue>;

struct SyntaxElement;

/// The table of a single-ASN.1-type's contents, for each protocol that a presentation context can name.
struct ProtocolSyntaxRow {
    Protocol protocol;
    const SyntaxElement* syntax;
};

/// The table of an argument, result or error parameter, by the operation or error code.
struct IdSyntaxRow {
    int identifier;
    const SyntaxElement* syntax;
};

/// What a row's hook asks of the walker for the element it matched.
struct ElementResult {
    bool switch_syntax = false;  // walk the contents with `protocol` and `syntax`
    Protocol protocol = Protocol::none;
    const SyntaxElement* syntax = nullptr;
    bool print_as = false;  // print the value as this universal type
    TagClass print_class = TagClass::universal;
    int print_tag = 0;
    std::string_view name;    // printed after the value, when not empty
    bool names_bits = false;  // `bit_names` names the bits of a BIT STRING value
    NamedValueTable bit_names;
    bool give_next_include = false;  // the row's next include row takes `syntax`
};

/// What a hook sees of the element that it was called for.
struct HookCall {
    PresentationMemory& memory;
    std::uint32_t connection;  // the transport reference of the frame
    OctetSpan contents;
    ElementResult& result;
};

/// The data that a row hands its hook: names of values, or tables chosen by protocol or by identifier.
struct HookData {
    NamedValueTable names;
    std::span<const ProtocolSyntaxRow> protocols;
    std::span<const IdSyntaxRow> ids;
};

using Hook = void (*)(HookCall& call, const HookData& data);

/// One row of a table; a table is an array of rows that ends with a row of class `end`.
struct SyntaxElement {
    TagClass tag_class;
    int tag = 0;
    std::string_view name;
    RowKind kind = RowKind::plain;
    int group = no_group;
    const SyntaxElement* sub_table = nullptr;
    Hook hook = nullptr;
    HookData hook_data;

    /// The contents are walked with `table`.
    constexpr SyntaxElement to(const SyntaxElement* table) const {
        auto row = *this;
        row.kind = RowKind::constructed;
        row.sub_table = table;
        return row;
    }
    constexpr SyntaxElement ordered() const {
        auto row = *this;
        row.group = in_order;
        return row;
    }
    constexpr SyntaxElement choice(int group) const {
        auto row = *this;
        row.group = group;
        return row;
    }
    constexpr SyntaxElement with(Hook row_hook, HookData data = {}) const {
        auto row = *this;
        row.hook = row_hook;
        row.hook_data = data;
        return row;
    }
};

/// Rows as the tables are written: a tag of a class and a name, or an include row.
constexpr SyntaxElement universal(int tag, std::string_view name) {
    return {TagClass::universal, tag, name};
}
constexpr SyntaxElement application(int tag, std::string_view name) {
    return {TagClass::application, tag, name};
}
constexpr SyntaxElement context(int tag, std::string_view name) {
    return {TagClass::context, tag, name};
}
constexpr SyntaxElement include(const SyntaxElement* table) {
    return {TagClass::include, 0, {}, RowKind::include, no_group, table};
}
constexpr HookData names(NamedValueTable table) {
    return {table, {}, {}};
}
constexpr HookData protocols(std::span<const ProtocolSyntaxRow> table) {
    return {{}, table, {}};
}
constexpr HookData identifiers(std::span<const IdSyntaxRow> table) {
    return {{}, {}, table};
}

/// The universal tags that the tables name (ISO 8824 clause 8.4).
namespace universal_tag {
inline constexpr int integer = 2;
inline constexpr int bit_string = 3;
inline constexpr int oid = 6;
inline constexpr int external = 8;
inline constexpr int enumerated = 10;
inline constexpr int sequence = 16;
inline constexpr int set = 17;
}  // namespace universal_tag

inline constexpr SyntaxElement end_of_table{TagClass::end};

/// A known abstract or transfer syntax, by the content octets of its object identifier.
struct OidEntry {
    OctetSpan octets;
    std::string_view name;
    Protocol protocol;
};

const OidEntry* find_oid(OctetSpan octets);
std::string_view find_oid_name(OctetSpan octets);

/// The rows of one level that no longer match: rows in order that an element after them has matched, and the other
/// members of a choice group that one member has matched. A level starts with no marks.
class Marks {
public:
    bool marked(const SyntaxElement* row) const;
    /// Marks every row of `table` up to `row`, and every row of the include tables passed on the way.
    void set_marks(const PresentationMemory& memory, const SyntaxElement* table, const SyntaxElement* row);
    /// Marks every row of `table`, include tables too, of `group`.
    void set_choice_marks(const PresentationMemory& memory, const SyntaxElement* table, int group);

private:
    bool mark_through(const PresentationMemory& memory, const SyntaxElement* table, const SyntaxElement* row);
    std::vector<const SyntaxElement*> marked_;
};

/// The row that names an element of `tag_class` and `tag`, or null (also for no table); matching a row in order or
/// in a choice group marks rows.
const SyntaxElement* find_element(const PresentationMemory& memory, Marks& marks, const SyntaxElement* table,
                                  TagClass tag_class, int tag);

/// Gives `table` to the first include row after `row` in its table, for this and later PDUs.
void include_new_syntax(PresentationMemory& memory, const SyntaxElement* row, const SyntaxElement* table);

/// Value hooks that rows carry.
void pretty_print_int(HookCall& call, const HookData& data);
void pretty_print_bitstr(HookCall& call, const HookData& data);
void is_integer(HookCall& call, const HookData& data);
void is_bit_string(HookCall& call, const HookData& data);
void is_oid(HookCall& call, const HookData& data);

/// Context hooks, which follow the presentation contexts of a connection.
void read_pci(HookCall& call, const HookData& data);
void create_pci_list_entry(HookCall& call, const HookData& data);
void find_pci(HookCall& call, const HookData& data);
void set_new_proto(HookCall& call, const HookData& data);
void delete_pci_list_entries(HookCall& call, const HookData& data);

/// CMIP hooks, which choose the table of an argument, result or error parameter by the code read before it.
void read_id(HookCall& call, const HookData& data);
void syntax_for_id(HookCall& call, const HookData& data);
void read_error(HookCall& call, const HookData& data);

// The top tables of the presentation printer, chosen by the SPDU that carries the data.
extern const SyntaxElement a_pres_cp_type[];
extern const SyntaxElement a_pres_abort_type[];
extern const SyntaxElement a_pres_typed_data[];
extern const SyntaxElement a_pres_user_data[];
// The top tables of CMIP: a ROSE PDU, and the user information of A-ASSOCIATE and A-ABORT.
extern const SyntaxElement a_cmip_pdu[];
extern const SyntaxElement a_cmip_assoc_user_info[];
extern const SyntaxElement a_cmip_abort_user_info[];

}  // namespace kesta::printers
