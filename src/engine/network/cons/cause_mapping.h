// The mapping between the reasons of N-DISCONNECT and N-RESET and the causes and diagnostics of X.25 clearing and
// resetting (ISO 8878 clause 8.1.3 and tables 5 to 8; diagnostics 0xE0 to 0xFF of ISO 8208 annex E).
#pragma once

#include <cstdint>

namespace kesta::cons {

struct CauseAndDiagnostic {
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
};

enum class Phase { set_up, data };

/// `ner2cd` for a clearing: the cause is always 0 (DTE originated).
CauseAndDiagnostic clearing_for(std::uint8_t reason);
/// `ner2cd` for a reset.
CauseAndDiagnostic resetting_for(std::uint8_t reason);
/// `ncd2er` for a clearing received in that phase.
std::uint8_t reason_of_clearing(CauseAndDiagnostic received, Phase phase);
/// `ncd2er` for a reset.
std::uint8_t reason_of_resetting(CauseAndDiagnostic received);

}  // namespace kesta::cons
