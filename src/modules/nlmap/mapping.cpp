/*
 * Translates throughputs, originators and reason codes between X.25 octets and NPI values by
 * scanning constant tables. Octets become NPI reasons through a table chosen by originator, while
 * NPI reasons become octets through a table of their own. The two directions are therefore not
 * inverses: 0x404 maps to 240, but a user's 240 maps back to 0x200. Input without a row gets a
 * fallback value rather than an error.
 */
#include "modules/nlmap/mapping.h"

#include <array>

namespace kesta::nlmap {
namespace {

struct ReasonRow {
    std::uint8_t reason;
    std::int32_t npi;
};

/// `p_to_npi` and `pvc_to_npi`: reasons the network gives, the last three for a permanent circuit it ended.
constexpr std::array<ReasonRow, 15> provider_reasons{{
    {224, 0x200},
    {225, 0x301},
    {226, 0x300},
    {227, 0x307},
    {228, 0x307},
    {229, 0x306},
    {230, 0x305},
    {231, 0x304},
    {232, 0x303},
    {233, 0x501},
    {234, 0x500},
    {235, 0x302},
    {10, 0x700},
    {11, 0x701},
    {12, 0x702},
}};

/// `u_to_npi`: reasons a user gives.
constexpr std::array<ReasonRow, 11> user_reasons{{
    {240, 0x200},
    {243, 0x200},
    {249, 0x200},
    {241, 0x400},
    {242, 0x401},
    {244, 0x403},
    {245, 0x402},
    {246, 0x306},
    {247, 0x305},
    {248, 0x406},
    {250, 0x600},
}};

/// `u_to_nli_a` and `u_to_nli_b`.
constexpr std::array<ReasonRow, 10> diagnostics{{
    {241, 0x400},
    {242, 0x401},
    {245, 0x402},
    {244, 0x403},
    {240, 0x404},
    {240, 0x405},
    {248, 0x406},
    {247, 0x305},
    {246, 0x306},
    {250, 0x600},
}};
constexpr std::uint8_t undefined_diagnostic = 240;
constexpr std::int32_t undefined_reason = 0x200;

template <std::size_t Size>
std::int32_t npi_of(const std::array<ReasonRow, Size>& rows, std::uint8_t reason) {
    for (const ReasonRow& row : rows)
        if (row.reason == reason) return row.npi;
    return undefined_reason;
}

}  // namespace

std::uint8_t map_to_thclass(std::int32_t value) {
    constexpr std::uint8_t lowest = 3;
    constexpr std::uint8_t highest_exact = 11;
    constexpr std::uint8_t above = 12;
    // Must come before the loop, which would give -1 the lowest class, 3.
    if (value == -1) return 0;
    // Picks the lowest class that is not slower than the value: 1000 gives 7 (1200 bit/s), 9600
    // gives exactly 10, and 20000 passes the loop and gives 12.
    for (std::uint8_t code = lowest; code <= highest_exact; ++code)
        if (thclass[code] >= value) return code;
    return above;
}

std::int32_t map_origin(std::uint8_t originator) {
    switch (originator) {
    case 2: return N_PROVIDER;
    case 1: return N_USER;
    default: return N_UNDEFINED;
    }
}

// The originator matters as much as the octet: 241 is 0x400 from a user, but has no provider row
// and so gives 0x200.
std::int32_t map_to_npi(std::uint8_t reason, std::uint8_t originator) {
    if (originator == 2) return npi_of(provider_reasons, reason);
    if (originator == 1) return npi_of(user_reasons, reason);
    return undefined_reason;
}

std::uint8_t map_to_nli(std::int32_t reason) {
    // The upper half is ignored: 0x20305 is looked up as 0x305 and gives 247.
    const std::int32_t kind = reason & 0xFFFF;
    for (const ReasonRow& row : diagnostics)
        if (row.npi == kind) return row.reason;
    return undefined_diagnostic;
}

}  // namespace kesta::nlmap
