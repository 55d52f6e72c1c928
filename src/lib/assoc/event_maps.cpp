/*
 * Translates between engine event codes and interface primitives through one constant table,
 * searched by event in one direction and by primitive in the other. Four association and release
 * answers have two events each, so going from primitive to event also needs the result, while
 * going back loses it: 0x2201 and 0x2804 both give A_ASSOC_RSP. The exported C functions only
 * forward to the two lookups, which keep no state between calls.
 */
#include "lib/assoc/event_maps.h"

#include <algorithm>
#include <array>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

namespace {

struct EventRow {
    std::uint16_t event;
    unsigned long sptype;
};

/// Up events carry the code 0x1000, down events 0x2000; the second forms of the association and release answers
/// are the refusal (0x804) and the release that ends the association (0x806).
constexpr std::array<EventRow, 22> events{{
    {0x1100, A_ASSOC_IND},     {0x1201, A_ASSOC_CNF},       {0x1804, A_ASSOC_CNF},       {0x1202, P_DATA_IND},
    {0x1205, A_RELEASE_IND},   {0x120A, P_TOKENGIVE_IND},   {0x120B, P_TOKENPLEASE_IND}, {0x121D, A_RELEASE_CNF},
    {0x1806, A_RELEASE_CNF},   {0x1403, A_ABORT_IND},       {0x1407, A_PABORT_IND},      {0x2100, A_ASSOC_REQ},
    {0x2201, A_ASSOC_RSP},     {0x2804, A_ASSOC_RSP},       {0x2202, P_DATA_REQ},        {0x2205, A_RELEASE_REQ},
    {0x2207, P_TOKENGIVE_REQ}, {0x2208, P_TOKENPLEASE_REQ}, {0x221C, A_RELEASE_RSP},     {0x2806, A_RELEASE_RSP},
    {0x2403, A_ABORT_REQ},     {0x2420, A_PABORT_REQ},
}};

}  // namespace

unsigned long event_ota(long event) {
    CallTrace trace("ai_event_ota", false);
    // Higher bits are dropped before the search, so 0x12201 is looked up as 0x2201 and gives
    // A_ASSOC_RSP.
    auto code = static_cast<std::uint16_t>(event);
    trace.on_entry("event = 0x%X", code);
    auto row = std::ranges::find(events, code, &EventRow::event);
    unsigned long sptype = row == events.end() ? 0 : row->sptype;
    trace.exit_hex(static_cast<int>(sptype));
    return sptype;
}

std::uint16_t event_ato(unsigned long sptype, long res) {
    CallTrace trace("ai_event_ato", false);
    trace.on_entry("sptype = 0x%X", sptype);
    constexpr long accepted = 0;
    // The two pairs test different values: an association answer takes its first form on 0, a
    // release answer its second form on 1. A_RELEASE_RSP with res 1 therefore gives 0x2806, and
    // with 0 or another value 0x221C.
    constexpr long affirmative = 1;
    std::uint16_t event = 0;
    switch (sptype) {
    case A_ASSOC_RSP:
        trace.on_entry("res = 0x%X", res);
        event = res == accepted ? 0x2201 : 0x2804;
        break;
    case A_ASSOC_CNF:
        trace.on_entry("res = 0x%X", res);
        event = res == accepted ? 0x1201 : 0x1804;
        break;
    case A_RELEASE_RSP:
        trace.on_entry("res = 0x%X", res);
        event = res == affirmative ? 0x2806 : 0x221C;
        break;
    case A_RELEASE_CNF:
        trace.on_entry("res = 0x%X", res);
        event = res == affirmative ? 0x1806 : 0x121D;
        break;
    default: {
        // The first row of a primitive is its only form, or the accepting one.
        auto row = std::ranges::find(events, sptype, &EventRow::sptype);
        // The result plays no part here. A primitive given a second row in the table also needs a
        // case above, or that row's event would never be returned.
        if (row != events.end()) event = row->event;
        break;
    }
    }
    trace.exit_hex(event);
    return event;
}

}  // namespace kesta::assoc

extern "C" KESTA_ASSOC_EXPORT unsigned short ai_event_ato(unsigned long sptype, long res) {
    return kesta::assoc::event_ato(sptype, res);
}

extern "C" KESTA_ASSOC_EXPORT unsigned long ai_event_ota(long event) {
    return kesta::assoc::event_ota(event);
}
