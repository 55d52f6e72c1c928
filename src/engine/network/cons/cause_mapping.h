// The mapping between the reasons of N-DISCONNECT and N-RESET and the causes and diagnostics of X.25 clearing and
// resetting (ISO 8878 clause 8.1.3 and tables 5 to 8; diagnostics 0xE0 to 0xFF of ISO 8208 annex E).
#pragma once

#include <cstdint>

namespace kesta::cons {

/// Reasons of N-DISCONNECT and N-RESET (ITU-T X.213). The reasons of the OSI network service
/// diagnostics 0xE0 to 0xFA (ISO 8208 annex E) are the diagnostics' low five bits; reasons with bit 0x20 are the
/// entity's own.
namespace reason {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t data_phase_release = 1;  ///< Disconnection, transient condition.
inline constexpr std::uint8_t disconnection_permanent = 2;
inline constexpr std::uint8_t set_up_failure = 3;  ///< Connection rejection, reason unspecified, transient.
inline constexpr std::uint8_t rejection_unspecified_permanent = 4;
inline constexpr std::uint8_t nsap_unreachable_transient = 7;
inline constexpr std::uint8_t nsap_unreachable_permanent = 8;
inline constexpr std::uint8_t reset_unspecified = 9;
inline constexpr std::uint8_t reset_congestion = 10;
inline constexpr std::uint8_t user_resynchronization = 26;
/// The bit of the reasons that come from the NS user (diagnostics 0xF0 to 0xFF).
inline constexpr std::uint8_t user_originated = 0x10;
inline constexpr std::uint8_t provider_unspecified = 0x20;
inline constexpr std::uint8_t bad_nsap = 33;
inline constexpr std::uint8_t protocol_error = 34;
inline constexpr std::uint8_t not_allowed = 35;
inline constexpr std::uint8_t no_room = 36;
}  // namespace reason

/// X.25 diagnostic codes (ISO 8208 annex E).
namespace diagnostic_code {
inline constexpr std::uint8_t none = 0x00;
inline constexpr std::uint8_t international_problem = 0x70;
inline constexpr std::uint8_t remote_network_problem = 0x71;
inline constexpr std::uint8_t international_link_out_of_order = 0x73;
inline constexpr std::uint8_t temporary_routing_problem = 0x78;
inline constexpr std::uint8_t unknown_called_dnic = 0x79;
inline constexpr std::uint8_t maintenance_action = 0x7A;
inline constexpr std::uint8_t dte_not_operational = 0xA2;
inline constexpr std::uint8_t dte_resource_constraint = 0xA3;
inline constexpr std::uint8_t fast_select_not_subscribed = 0xA4;
/// 0xE0 | r carries network service reason r.
inline constexpr std::uint8_t osi_network_service = 0xE0;
inline constexpr std::uint8_t disconnection_transient = 0xE1;
inline constexpr std::uint8_t rejection_unspecified_transient = 0xE3;
inline constexpr std::uint8_t reset_congestion = 0xEA;
inline constexpr std::uint8_t nsap_address_unknown = 0xEB;
/// 0xF0 to 0xFF come from the NS user.
inline constexpr std::uint8_t higher_layer_initiated = 0xF0;
inline constexpr std::uint8_t normal_release = 0xF1;  ///< Disconnection, normal (ISO 8878 table 7).
inline constexpr std::uint8_t incompatible_user_data = 0xF3;
inline constexpr std::uint8_t rejection_incompatible_user_data = 0xF8;
inline constexpr std::uint8_t unrecognized_protocol_identifier = 0xF9;
inline constexpr std::uint8_t user_resynchronization = 0xFA;
/// The last code, which ISO 8208 leaves unassigned: with the network congestion cause it is read as a transient
/// failure, in set-up and in data transfer alike.
inline constexpr std::uint8_t transient_failure_mark = 0xFF;
}  // namespace diagnostic_code

struct CauseAndDiagnostic {
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
};

enum class Phase { set_up, data };

/// `ner2cd` for a clearing: the cause is always 0 (DTE originated).
CauseAndDiagnostic clearing_for(std::uint8_t why);
/// `ner2cd` for a reset.
CauseAndDiagnostic resetting_for(std::uint8_t why);
/// `ncd2er` for a clearing received in that phase.
std::uint8_t reason_of_clearing(CauseAndDiagnostic received, Phase phase);
/// `ncd2er` for a reset.
std::uint8_t reason_of_resetting(CauseAndDiagnostic received);

}  // namespace kesta::cons
