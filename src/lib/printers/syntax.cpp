/*
 * Looks up the row that names a BER element in the syntax tables, and supplies the hooks by which
 * rows steer the printing of their values. A lookup walks a table and its include tables in order
 * and records in the level's marks which grouped rows are used up. Hooks answer through the call's
 * result and pass state to one another through PresentationMemory, so their order counts: read_pci
 * before create_pci_list_entry, find_pci before set_new_proto, read_id before syntax_for_id.
 */
#include "lib/printers/syntax.h"

#include <algorithm>
#include <array>

namespace kesta::printers {

namespace {

// Content octets only, without tag and length. The first octet packs two arcs as 40 × first +
// second: 0x51 is 81, hence 2.1.
constexpr std::uint8_t basic_encoding[]{0x51, 0x01};                    // 2.1.1, ISO 8825
constexpr std::uint8_t acse_abstract_syntax[]{0x52, 0x01, 0x00, 0x01};  // 2.2.1.0.1, ISO 8650
constexpr std::uint8_t cmip_abstract_syntax[]{0x59, 0x01, 0x01, 0x04};  // 2.9.1.1.4, ISO 9596
constexpr std::uint8_t systems_management[]{0x59, 0x00, 0x00, 0x02};    // 2.9.0.0.2, ISO 10040

// An entry with Protocol::none still gives its context a name, but set_new_proto then reports the
// protocol as unknown.
constexpr OidEntry oid_table[]{
    {basic_encoding, "BER", Protocol::none},
    {acse_abstract_syntax, "ACSE", Protocol::acse},
    {cmip_abstract_syntax, "CMIP", Protocol::cmip},
    {systems_management, "ISO 10040 SYS MGMT", Protocol::none},
};

// A table given at run time by include_new_syntax takes precedence over the row's own sub-table.
const SyntaxElement* included_table(const PresentationMemory& memory, const SyntaxElement* row) {
    auto rewired = memory.rewired_includes.find(row);
    return rewired == memory.rewired_includes.end() ? row->sub_table : rewired->second;
}

bool same_tag(const SyntaxElement& row, TagClass tag_class, int tag) {
    return row.tag_class == tag_class && row.tag == tag;
}

// Depth first, and the first match wins. `top` stays the level's outermost table through the
// recursion, because marking from an included table alone would miss the rows before its include
// row.
const SyntaxElement* search(const PresentationMemory& memory, Marks& marks, const SyntaxElement* top,
                            const SyntaxElement* table, TagClass tag_class, int tag) {
    for (auto row = table; row && row->tag_class != TagClass::end; ++row) {
        if (row->kind == RowKind::include) {
            if (auto found = search(memory, marks, top, included_table(memory, row), tag_class, tag)) return found;
            continue;
        }
        if (!same_tag(*row, tag_class, tag)) continue;
        // Rows without a group ignore marks and can match repeatedly.
        if (row->group == no_group) return row;
        // Skipping a used row lets a later one with the same tag match: of two ordered INTEGER
        // rows, the first element takes the first row and the second element the other.
        if (marks.marked(row)) continue;
        if (row->group == in_order)
            marks.set_marks(memory, top, row);
        else
            marks.set_choice_marks(memory, top, row->group);
        return row;
    }
    return nullptr;
}

}  // namespace

const OidEntry* find_oid(OctetSpan octets) {
    auto found =
        std::ranges::find_if(oid_table, [&](const OidEntry& entry) { return same_octets(entry.octets, octets); });
    return found == std::end(oid_table) ? nullptr : found;
}

std::string_view find_oid_name(OctetSpan octets) {
    auto entry = find_oid(octets);
    return entry ? entry->name : std::string_view{};
}

// Rows are compared by address, so a table included twice in one level shares its marks.
bool Marks::marked(const SyntaxElement* row) const {
    return std::ranges::find(marked_, row) != marked_.end();
}

void Marks::set_marks(const PresentationMemory& memory, const SyntaxElement* table, const SyntaxElement* row) {
    mark_through(memory, table, row);
}

// True once `row` is reached, which stops the outer calls too. With rows a, include {b, c}, d,
// reaching c marks a, b and c but leaves d open.
bool Marks::mark_through(const PresentationMemory& memory, const SyntaxElement* table, const SyntaxElement* row) {
    for (auto at = table; at && at->tag_class != TagClass::end; ++at) {
        if (at->kind == RowKind::include) {
            if (mark_through(memory, included_table(memory, at), row)) return true;
            continue;
        }
        marked_.push_back(at);
        if (at == row) return true;
    }
    return false;
}

// Covers the whole level without stopping at the match, so included tables that use the same group
// number exclude each other's members.
void Marks::set_choice_marks(const PresentationMemory& memory, const SyntaxElement* table, int group) {
    for (auto at = table; at && at->tag_class != TagClass::end; ++at) {
        if (at->kind == RowKind::include)
            set_choice_marks(memory, included_table(memory, at), group);
        else if (at->group == group)
            marked_.push_back(at);
    }
}

const SyntaxElement* find_element(const PresentationMemory& memory, Marks& marks, const SyntaxElement* table,
                                  TagClass tag_class, int tag) {
    return search(memory, marks, table, table, tag_class, tag);
}

// `row` must be a real row of a table closed by an end row, as the scan starts just behind it. The
// tables stay constant; only the map entry keyed by the include row's address changes, and a later
// call replaces it.
void include_new_syntax(PresentationMemory& memory, const SyntaxElement* row, const SyntaxElement* table) {
    for (auto at = row + 1; at->tag_class != TagClass::end; ++at) {
        if (at->kind == RowKind::include) {
            memory.rewired_includes[at] = table;
            return;
        }
    }
}

namespace {

void print_as(ElementResult& result, int tag) {
    result.print_as = true;
    result.print_class = TagClass::universal;
    result.print_tag = tag;
}

constexpr int integer_tag = 2;
constexpr int bit_string_tag = 3;
constexpr int oid_tag = 6;

}  // namespace

void pretty_print_int(HookCall& call, const HookData& data) {
    print_as(call.result, integer_tag);
    // Only single-octet values are named: 300 is encoded in two octets and prints as an integer
    // without a name.
    if (call.contents.size() != 1) return;
    auto named = std::ranges::find(data.names, int{call.contents[0]}, &NamedValue::value);
    if (named != data.names.end()) call.result.name = named->name;
}

void pretty_print_bitstr(HookCall& call, const HookData& data) {
    print_as(call.result, bit_string_tag);
    call.result.names_bits = true;
    call.result.bit_names = data.names;
}

void is_integer(HookCall& call, const HookData&) {
    print_as(call.result, integer_tag);
}

void is_bit_string(HookCall& call, const HookData&) {
    print_as(call.result, bit_string_tag);
}

void is_oid(HookCall& call, const HookData&) {
    print_as(call.result, oid_tag);
}

void read_pci(HookCall& call, const HookData&) {
    // 0 stands for no usable context, which create_pci_list_entry ignores.
    call.memory.current_context = call.contents.size() == 1 ? call.contents[0] : 0;
}

void create_pci_list_entry(HookCall& call, const HookData&) {
    auto& memory = call.memory;
    auto known = find_oid(call.contents);
    if (memory.current_context <= 0 || !known) return;
    memory.remember({call.connection, memory.current_context, known->protocol, known->name});
    // Uses up the identifier, so another known object identifier before the next read_pci records
    // nothing.
    memory.current_context = 0;
}

void find_pci(HookCall& call, const HookData&) {
    if (call.contents.size() != 1) return;
    auto& memory = call.memory;
    // Any connection's context of that number will do, as a trace of one association at a time needs nothing more.
    auto found = std::ranges::find(memory.contexts, int{call.contents[0]}, &ContextEntry::identifier);
    if (found == memory.contexts.end()) {
        // Clears what an earlier element left, so set_new_proto doesn't apply that element's
        // protocol to an unlisted context.
        memory.current_protocol = Protocol::none;
        return;
    }
    memory.current_protocol = found->protocol;
    call.result.name = found->abstract_syntax;
}

// The contents are switched in every case. Without a protocol it is reported as unknown; a
// protocol without a row in the hook's data keeps its name in the result but has a null table, in
// which no element finds a name.
void set_new_proto(HookCall& call, const HookData& data) {
    auto& memory = call.memory;
    auto& result = call.result;
    result.switch_syntax = true;
    result.syntax = nullptr;
    if (memory.current_protocol == Protocol::none) {
        result.protocol = Protocol::unknown;
        return;
    }
    result.protocol = memory.current_protocol;
    auto listed = std::ranges::find(data.protocols, memory.current_protocol, &ProtocolSyntaxRow::protocol);
    if (listed == data.protocols.end())
        memory.current_protocol = Protocol::none;
    else
        result.syntax = listed->syntax;
}

void delete_pci_list_entries(HookCall& call, const HookData&) {
    // The abort's own user data may still name the contexts; they go once the block is printed.
    call.memory.forget_connection = true;
}

void read_id(HookCall& call, const HookData& data) {
    auto& memory = call.memory;
    // Here 0 is a valid code, so -1 marks contents that aren't one octet long; syntax_for_id then
    // leaves the result untouched.
    memory.current_identifier = call.contents.size() == 1 ? call.contents[0] : -1;
    if (memory.current_identifier >= 0) pretty_print_int(call, data);
}

void syntax_for_id(HookCall& call, const HookData& data) {
    auto& memory = call.memory;
    if (memory.current_identifier < 0) return;
    auto found = std::ranges::find(data.ids, memory.current_identifier, &IdSyntaxRow::identifier);
    if (found == data.ids.end()) {
        memory.current_identifier = 0;
        return;
    }
    call.result.switch_syntax = true;
    call.result.protocol = Protocol::cmip;
    call.result.syntax = found->syntax;
}

}  // namespace kesta::printers
