#include "engine/network/cons/cause_mapping.h"

#include <algorithm>
#include <array>

namespace kesta::cons {
namespace {

/// Reasons of N-DISCONNECT and N-RESET. The reasons of the OSI network service diagnostics 0xE0 to 0xFA (ISO 8208
/// annex E) are the diagnostics' low five bits; reasons with bit 0x20 are the provider's own.
namespace ns_reason {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t disconnection_transient = 1;
inline constexpr std::uint8_t disconnection_permanent = 2;
inline constexpr std::uint8_t rejection_unspecified_transient = 3;
inline constexpr std::uint8_t rejection_unspecified_permanent = 4;
inline constexpr std::uint8_t nsap_unreachable_transient = 7;
inline constexpr std::uint8_t nsap_unreachable_permanent = 8;
inline constexpr std::uint8_t reset_unspecified = 9;
inline constexpr std::uint8_t reset_congestion = 10;
inline constexpr std::uint8_t user_resynchronization = 26;
inline constexpr std::uint8_t provider_unspecified = 0x20;
}  // namespace ns_reason

/// The bits of a diagnostic in the OSI network service range that carry its reason.
constexpr std::uint8_t reason_bits = 0x1F;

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
inline constexpr std::uint8_t reset_congestion = 0xEA;
inline constexpr std::uint8_t nsap_address_unknown = 0xEB;
inline constexpr std::uint8_t normal_release = 0xF1;  ///< Disconnection, normal (ISO 8878 table 7).
inline constexpr std::uint8_t incompatible_user_data = 0xF3;
inline constexpr std::uint8_t rejection_incompatible_user_data = 0xF8;
inline constexpr std::uint8_t user_resynchronization = 0xFA;
/// The last code, which ISO 8208 leaves unassigned: with the network congestion cause it is read as a transient
/// failure, in set-up and in data transfer alike.
inline constexpr std::uint8_t transient_failure_mark = 0xFF;
}  // namespace diagnostic_code

/// X.25 clearing causes (ISO 8208 clause 12.2.3.1.1).
namespace clearing_cause {
inline constexpr std::uint8_t dte_originated = 0x00;
inline constexpr std::uint8_t number_busy = 0x01;
inline constexpr std::uint8_t invalid_facility_request = 0x03;
inline constexpr std::uint8_t network_congestion = 0x05;
inline constexpr std::uint8_t out_of_order = 0x09;
inline constexpr std::uint8_t access_barred = 0x0B;
inline constexpr std::uint8_t not_obtainable = 0x0D;
inline constexpr std::uint8_t remote_procedure_error = 0x11;
inline constexpr std::uint8_t local_procedure_error = 0x13;
inline constexpr std::uint8_t rpoa_out_of_order = 0x15;
inline constexpr std::uint8_t reverse_charging_not_subscribed = 0x19;
inline constexpr std::uint8_t incompatible_destination = 0x21;
inline constexpr std::uint8_t fast_select_not_subscribed = 0x29;
inline constexpr std::uint8_t ship_absent = 0x39;
}  // namespace clearing_cause

/// X.25 resetting causes (ISO 8208 clause 12.2.3.1.2).
namespace resetting_cause {
inline constexpr std::uint8_t dte_originated = 0x00;
inline constexpr std::uint8_t network_congestion = 0x07;
/// A DTE-originated cause from a DTE that sets the high bit (ISO 8208 clause 12.2.3.1.2).
inline constexpr std::uint8_t dte_originated_marked = 0x80;
}  // namespace resetting_cause

template <std::size_t N>
bool one_of(std::uint8_t value, const std::array<std::uint8_t, N>& values) {
    return std::ranges::find(values, value) != values.end();
}

constexpr bool within(std::uint8_t value, std::uint8_t low, std::uint8_t high) {
    return value >= low && value <= high;
}

using namespace clearing_cause;

/// Causes that end a connection in data transfer for good.
constexpr std::array<std::uint8_t, 4> permanent_causes{rpoa_out_of_order, remote_procedure_error, local_procedure_error,
                                                       out_of_order};
/// Causes that refuse a call for good, for a reason other than the NSAP.
constexpr std::array<std::uint8_t, 9> refusing_causes{
    access_barred,    fast_select_not_subscribed, incompatible_destination, invalid_facility_request,
    out_of_order,     local_procedure_error,      remote_procedure_error,   reverse_charging_not_subscribed,
    rpoa_out_of_order};

/// A network service reason that the peer's user or provider put into the diagnostic.
bool carries_reason(std::uint8_t cause, std::uint8_t diagnostic) {
    namespace d = diagnostic_code;
    const bool user_diagnostic = cause == dte_originated &&
                                 within(diagnostic, d::normal_release, d::rejection_incompatible_user_data) &&
                                 diagnostic != d::incompatible_user_data;
    return user_diagnostic || within(diagnostic, d::disconnection_transient, d::nsap_address_unknown);
}

std::uint8_t reason_in_data_phase(std::uint8_t cause, std::uint8_t diagnostic) {
    namespace d = diagnostic_code;
    if (diagnostic == d::maintenance_action || one_of(cause, permanent_causes))
        return ns_reason::disconnection_permanent;
    const bool dte_unable = diagnostic == d::dte_not_operational || diagnostic == d::dte_resource_constraint;
    if (cause == network_congestion || diagnostic == d::remote_network_problem ||
        diagnostic == d::international_link_out_of_order || (cause == dte_originated && dte_unable)) {
        return ns_reason::disconnection_transient;
    }
    return ns_reason::provider_unspecified;
}

std::uint8_t reason_in_set_up(std::uint8_t cause, std::uint8_t diagnostic) {
    namespace d = diagnostic_code;
    if (cause == not_obtainable || cause == ship_absent) return ns_reason::nsap_unreachable_permanent;
    if (one_of(cause, refusing_causes) || diagnostic == d::unknown_called_dnic || diagnostic == d::maintenance_action ||
        (cause == dte_originated && diagnostic == d::fast_select_not_subscribed)) {
        return ns_reason::rejection_unspecified_permanent;
    }
    if (cause == network_congestion || within(diagnostic, d::international_problem, d::temporary_routing_problem))
        return ns_reason::rejection_unspecified_transient;
    if (cause == number_busy) return ns_reason::nsap_unreachable_transient;
    return ns_reason::provider_unspecified;
}

}  // namespace

CauseAndDiagnostic clearing_for(std::uint8_t reason) {
    if (reason == ns_reason::normal) return {dte_originated, diagnostic_code::normal_release};
    if ((reason & ns_reason::provider_unspecified) != 0) return {dte_originated, diagnostic_code::none};
    return {dte_originated, static_cast<std::uint8_t>(diagnostic_code::osi_network_service | reason)};
}

CauseAndDiagnostic resetting_for(std::uint8_t reason) {
    return {resetting_cause::dte_originated, static_cast<std::uint8_t>(diagnostic_code::osi_network_service | reason)};
}

std::uint8_t reason_of_resetting(CauseAndDiagnostic received) {
    const auto [cause, diagnostic] = received;
    const bool from_dte = cause == resetting_cause::dte_originated;
    if (from_dte && diagnostic == diagnostic_code::user_resynchronization) return ns_reason::user_resynchronization;
    if (cause == resetting_cause::network_congestion || (from_dte && diagnostic == diagnostic_code::reset_congestion))
        return ns_reason::reset_congestion;
    if (from_dte || cause == resetting_cause::dte_originated_marked) return ns_reason::provider_unspecified;
    return ns_reason::reset_unspecified;
}

std::uint8_t reason_of_clearing(CauseAndDiagnostic received, Phase phase) {
    const auto [cause, diagnostic] = received;
    const bool set_up = phase == Phase::set_up;
    if (cause == network_congestion && diagnostic == diagnostic_code::transient_failure_mark)
        return set_up ? ns_reason::rejection_unspecified_transient : ns_reason::disconnection_transient;
    if (carries_reason(cause, diagnostic))
        return diagnostic == diagnostic_code::normal_release ? ns_reason::normal : diagnostic & reason_bits;
    return set_up ? reason_in_set_up(cause, diagnostic) : reason_in_data_phase(cause, diagnostic);
}

}  // namespace kesta::cons
