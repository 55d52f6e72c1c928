// The attributes of an endpoint's environment: names, the states each may be written in, and the forms of their
// values, which the trace prints.
#pragma once

#include <kesta/assoc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace kesta::assoc {

/// The forms of attribute values, as the trace prints them.
enum class ValueKind : int {
    // Values from 1 to 11 appear in the table as forms the application gives, and values above 100
    // as forms the environment keeps. long_value and id_value stand in both columns, so the number
    // alone does not tell which side a value comes from.
    long_value = 1,
    id_value = 2,
    object_identifier = 3,
    title = 4,
    presentation_address = 5,
    default_context = 6,
    context_set = 7,
    definition_list = 8,
    result_list = 9,
    connection_id = 10,
    quality = 11,
    stored_octets = 101,
    stored_address = 102,
    stored_units = 104,
    stored_priority = 106,
    unchanged = 0,  ///< no stored form
};

/// The states an attribute may be written in, one bit a state; `any_state` for no list.
constexpr unsigned states(std::initializer_list<long> list) {
    // An empty list leaves the mask at 0, which is the same value as read_only.
    unsigned mask = 0;
    // Each state is a bit position, so it must lie between 0 and the width of unsigned less one;
    // in a constant expression a state outside that range does not compile. States 0 and 2, for
    // example, give 0x5, and naming a state twice changes nothing.
    for (long state : list) mask |= 1u << state;
    return mask;
}
// All bits are set, so a test of whichever state's bit succeeds without the states being listed.
inline constexpr unsigned any_state = ~0u;
// No bit is set, so a test for a state's bit fails in whatever state the endpoint is.
inline constexpr unsigned read_only = 0;

// One row of the table. The two forms differ where the environment converts a value, as for a
// title kept as octets, and are equal where the value is kept as given.
struct Attribute {
    unsigned long id;
    const char* name;
    unsigned writable;  ///< states it may be written in
    ValueKind given;    ///< the form the application gives and receives
    ValueKind stored;   ///< the form the environment keeps
};

// Both masks are shared by many rows below, so a change here changes the write permission of all
// of them at once.
inline constexpr unsigned setup = states({AP_UNBOUND, AP_IDLE});
// Adds the state in which a response is awaited, for the values a responder may still settle
// before it answers.
inline constexpr unsigned setup_or_answer = states({AP_UNBOUND, AP_IDLE, AP_WAIT_ASSOC_RSP});

// The order of the rows is free, because lookups go through attribute_entries and not by position.
// The array's size is deduced from the list, so a new row needs no count changed. Identifiers must
// be distinct, and the number of rows must fit in a short.
inline constexpr std::array attributes{
    Attribute{AP_LIB_AVAIL, "AP_LIB_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_LIB_SEL, "AP_LIB_SEL", states({AP_UNBOUND}), ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_ACSE_AVAIL, "AP_ACSE_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_ACSE_SEL, "AP_ACSE_SEL", setup, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_ROLE_ALLOWED, "AP_ROLE_ALLOWED", any_state, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_CNTX_NAME, "AP_CNTX_NAME", setup_or_answer, ValueKind::object_identifier, ValueKind::stored_octets},
    Attribute{AP_BIND_PADDR, "AP_BIND_PADDR", setup, ValueKind::presentation_address, ValueKind::stored_address},
    Attribute{AP_CLD_AEID, "AP_CLD_AEID", setup, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_CLD_AEQ, "AP_CLD_AEQ", setup, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_CLD_APID, "AP_CLD_APID", setup, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_CLD_APT, "AP_CLD_APT", setup, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_CLG_AEID, "AP_CLG_AEID", setup, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_CLG_AEQ, "AP_CLG_AEQ", setup, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_CLG_APID, "AP_CLG_APID", setup, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_CLG_APT, "AP_CLG_APT", setup, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_DPCN, "AP_DPCN", setup, ValueKind::default_context, ValueKind::stored_octets},
    Attribute{AP_DPCR, "AP_DPCR", states({AP_WAIT_ASSOC_RSP}), ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_DCS, "AP_DCS", read_only, ValueKind::context_set, ValueKind::unchanged},
    Attribute{AP_LCL_PADDR, "AP_LCL_PADDR", read_only, ValueKind::presentation_address, ValueKind::stored_address},
    Attribute{AP_MODE_AVAIL, "AP_MODE_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_MODE_SEL, "AP_MODE_SEL", setup, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_PCDL, "AP_PCDL", states({AP_IDLE}), ValueKind::definition_list, ValueKind::stored_octets},
    Attribute{AP_PCDRL, "AP_PCDRL", states({AP_WAIT_ASSOC_RSP}), ValueKind::result_list, ValueKind::stored_octets},
    Attribute{AP_PFU_AVAIL, "AP_PFU_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_PFU_SEL, "AP_PFU_SEL", setup_or_answer, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_PRES_AVAIL, "AP_PRES_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_PRES_SEL, "AP_PRES_SEL", setup, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_REM_PADDR, "AP_REM_PADDR", setup, ValueKind::presentation_address, ValueKind::stored_address},
    Attribute{AP_RSP_AEID, "AP_RSP_AEID", setup_or_answer, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_RSP_AEQ, "AP_RSP_AEQ", setup_or_answer, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_RSP_APID, "AP_RSP_APID", setup_or_answer, ValueKind::id_value, ValueKind::id_value},
    Attribute{AP_RSP_APT, "AP_RSP_APT", setup_or_answer, ValueKind::title, ValueKind::stored_octets},
    Attribute{AP_ROLE_CURRENT, "AP_ROLE_CURRENT", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_SESS_AVAIL, "AP_SESS_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_SESS_SEL, "AP_SESS_SEL", setup_or_answer, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_INIT_SYNC_PT, "AP_INIT_SYNC_PT", setup_or_answer, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_SFU_AVAIL, "AP_SFU_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_SFU_SEL, "AP_SFU_SEL", setup_or_answer, ValueKind::long_value, ValueKind::stored_units},
    Attribute{AP_STATE, "AP_STATE", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_STREAM_FLAGS, "AP_STREAM_FLAGS", any_state, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_TOKENS_AVAIL, "AP_TOKENS_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_TOKENS_OWNED, "AP_TOKENS_OWNED", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_MSTATE, "AP_MSTATE", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_CLG_CONN_ID, "AP_CLG_CONN_ID", setup, ValueKind::connection_id, ValueKind::stored_octets},
    Attribute{AP_CLD_CONN_ID, "AP_CLD_CONN_ID", setup_or_answer, ValueKind::connection_id, ValueKind::stored_octets},
    Attribute{AP_SESS_OPT_AVAIL, "AP_SESS_OPT_AVAIL", read_only, ValueKind::long_value, ValueKind::long_value},
    Attribute{AP_QOS, "AP_QOS", setup_or_answer, ValueKind::quality, ValueKind::stored_priority},
};

/// The attributes' identifiers lie close together above this one: each finds its entry through one index.
inline constexpr unsigned long attribute_id_base = std::ranges::min(attributes, {}, &Attribute::id).id;
// Counts both ends: if the smallest identifier were 5 and the largest 9, the span would be 5, with
// slots 0 to 4. One identifier far from the rest would enlarge the index by the whole gap.
inline constexpr std::size_t attribute_id_span =
    std::ranges::max(attributes, {}, &Attribute::id).id - attribute_id_base + 1;
// Inverts the table at compile time, from identifier offset to row position, so no initialization
// runs at start-up and the index cannot fall out of step with the rows.
inline constexpr auto attribute_entries = [] {
    std::array<short, attribute_id_span> entries{};
    // Offsets that belong to no attribute must be told apart from row 0, which is a valid
    // position, so the filler is -1 and not the zero of the initializer.
    entries.fill(-1);
    // If two rows had the same identifier, the later one would take the slot and the earlier would
    // become unreachable by lookup.
    for (std::size_t i = 0; i < attributes.size(); ++i)
        entries[attributes[i].id - attribute_id_base] = static_cast<short>(i);
    return entries;
}();

// Looks an attribute up in constant time and returns null for an unknown identifier, so callers
// must test the result. The pointer refers to the constant table: it stays valid for the whole run
// and must not be freed.
inline const Attribute* find_attribute(unsigned long id) {
    // The lower bound is tested first because the subtraction is unsigned and would wrap for a
    // smaller identifier. Past this line the offset is within the index.
    if (id < attribute_id_base || id - attribute_id_base >= attribute_id_span) return nullptr;
    const short entry = attribute_entries[id - attribute_id_base];
    // An identifier inside the span may still be a gap between attributes; its slot holds -1 and
    // yields null, just as one outside the span does.
    return entry < 0 ? nullptr : &attributes[static_cast<std::size_t>(entry)];
}

}  // namespace kesta::assoc
