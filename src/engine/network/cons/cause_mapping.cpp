#include "engine/network/cons/cause_mapping.h"

#include <algorithm>
#include <array>

namespace kesta::cons {
namespace {

/// Diagnostic 0xF1: normal release by the NS user (ISO 8878 table 7); 0xE0 | r carries reason r.
constexpr std::uint8_t normal_release = 0xF1;
constexpr std::uint8_t reason_diagnostics = 0xE0;
/// Reasons with bit 0x20 are the provider's own and clear with diagnostic 0.
constexpr std::uint8_t provider_reason = 0x20;

template <std::size_t N>
bool one_of(std::uint8_t value, const std::array<std::uint8_t, N>& values) {
    return std::ranges::find(values, value) != values.end();
}

constexpr std::array<std::uint8_t, 4> congestion_causes{0x15, 0x11, 0x13, 0x09};
constexpr std::array<std::uint8_t, 9> unreachable_causes{0x0B, 0x29, 0x21, 0x03, 0x09, 0x13, 0x11, 0x19, 0x15};

}  // namespace

CauseAndDiagnostic clearing_for(std::uint8_t reason) {
    if (reason == 0) return {0, normal_release};
    if ((reason & provider_reason) != 0) return {0, 0};
    return {0, static_cast<std::uint8_t>(reason_diagnostics | reason)};
}

CauseAndDiagnostic resetting_for(std::uint8_t reason) {
    return {0, static_cast<std::uint8_t>(reason_diagnostics | reason)};
}

std::uint8_t reason_of_resetting(CauseAndDiagnostic received) {
    const auto [cause, diagnostic] = received;
    if (cause == 0 && diagnostic == 0xFA) return 26;
    if (cause == 7 || (cause == 0 && diagnostic == 0xEA)) return 10;
    if (cause == 0 || cause == 0x80) return 32;
    return 9;
}

std::uint8_t reason_of_clearing(CauseAndDiagnostic received, Phase phase) {
    const auto [cause, diagnostic] = received;
    const bool set_up = phase == Phase::set_up;
    if (cause == 5 && diagnostic == 0xFF) return set_up ? 3 : 1;
    const bool user_diagnostic = cause == 0 && diagnostic >= 0xF1 && diagnostic <= 0xF8 && diagnostic != 0xF3;
    if (user_diagnostic || (diagnostic >= 0xE1 && diagnostic <= 0xEB))
        return diagnostic == normal_release ? 0 : diagnostic & 0x1F;
    if (!set_up) {
        if (diagnostic == 0x7A || one_of(cause, congestion_causes)) return 2;
        if (cause == 5 || diagnostic == 0x71 || diagnostic == 0x73 ||
            (cause == 0 && (diagnostic == 0xA2 || diagnostic == 0xA3))) {
            return 1;
        }
        return 32;
    }
    if (cause == 0x0D || cause == 0x39) return 8;
    if (one_of(cause, unreachable_causes) || diagnostic == 0x79 || diagnostic == 0x7A ||
        (cause == 0 && diagnostic == 0xA4)) {
        return 4;
    }
    if (cause == 5 || (diagnostic >= 0x70 && diagnostic <= 0x78)) return 3;
    if (cause == 1) return 7;
    return 32;
}

}  // namespace kesta::cons
