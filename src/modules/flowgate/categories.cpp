/*
 * Sorts an event code into its flow-control category by a binary search over a constant table of
 * code ranges. `classify` calls the lookup for each message header it can read, and the read side
 * picks its handler by the result. A code that falls in no range comes out as `other`.
 */
#include "modules/flowgate/categories.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kesta::flowgate {
namespace {

using enum FcCategory;

/// A run of event codes, first and last included, and their category.
struct CodeRange {
    kesta::opi::EventCode first;
    kesta::opi::EventCode last;
    FcCategory category;
};

// The session and presentation primitives (ISO 8326, 8822) as the engine numbers them, and the management events.
constexpr CodeRange ranges[] = {
    {0x1100, 0x1100, immediate},    {0x1201, 0x1201, immediate},       {0x1202, 0x1202, paced_data},
    {0x1205, 0x1205, ordered},      {0x1208, 0x1208, ordered},         {0x120A, 0x120A, ordered},
    {0x120B, 0x120B, paced_data},   {0x120C, 0x120E, ordered},         {0x120F, 0x1210, paced_data},
    {0x1211, 0x1218, ordered},      {0x1219, 0x1219, paced_data},      {0x121A, 0x121A, ready},
    {0x121B, 0x121B, expedited},    {0x121C, 0x121C, expedited_ready}, {0x121D, 0x121D, ordered},
    {0x1403, 0x1403, abort},        {0x1407, 0x1407, abort},           {0x1804, 0x1804, immediate},
    {0x1806, 0x1806, ordered},      {0x2100, 0x2100, immediate},       {0x2201, 0x2201, accept_response},
    {0x2202, 0x2202, paced_data},   {0x2205, 0x2205, ordered},         {0x2207, 0x2207, ordered},
    {0x2208, 0x2208, paced_data},   {0x2209, 0x220C, ordered},         {0x220D, 0x220F, paced_data},
    {0x2210, 0x2217, ordered},      {0x2218, 0x2218, immediate},       {0x2219, 0x2219, ordered},
    {0x221A, 0x221B, expedited},    {0x221C, 0x221C, ordered},         {0x2403, 0x2403, abort},
    {0x2420, 0x2420, abort},        {0x2804, 0x2804, immediate},       {0x2806, 0x2806, ordered},
    {0x4141, 0x4141, immediate},    {0x4242, 0x4243, cancellation},    {0x4421, 0x4421, deregistration},
    {0x8223, 0x8223, immediate},    {0x8243, 0x8243, immediate},       {0x8246, 0x8246, cancellation},
    {0x8422, 0x8422, error_answer}, {0x8424, 0x8424, immediate},       {0x8441, 0x8441, cancellation},
    {0x8842, 0x8842, immediate},
};

// The search in `fc_cat` needs ascending first codes, so an entry put in the wrong place stops the
// build. Overlaps are not tested here.
static_assert(std::ranges::is_sorted(ranges, {}, &CodeRange::first));

}  // namespace

FcCategory fc_cat(kesta::opi::EventCode event) {
    // Finds the first range that starts above the event, so the one before it is the only
    // candidate. A code below 0x1100 has none before it.
    auto after = std::ranges::upper_bound(ranges, event, {}, &CodeRange::first);
    if (after == std::begin(ranges)) return other;
    auto range = std::prev(after);
    // For 0x120D the candidate is 0x120C to 0x120E, giving `ordered`; for 0x1203 it is 0x1202
    // alone, which ends too early, giving `other`.
    return event <= range->last ? range->category : other;
}

}  // namespace kesta::flowgate
