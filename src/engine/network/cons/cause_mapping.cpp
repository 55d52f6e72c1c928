/*
 * Translates network service reasons into X.25 causes and diagnostics for sending, and received
 * pairs back into reasons. Outgoing pairs always say DTE originated and put the reason into the
 * diagnostic. For a received clearing, a reason carried in the diagnostic wins; otherwise cause
 * and diagnostic are weighed by rules that differ between set-up and data transfer. The tests run
 * from specific to general, so their order decides which reason a pair gets.
 */
#include "engine/network/cons/cause_mapping.h"

#include <algorithm>
#include <array>

namespace kesta::cons {
namespace {

/// The bits of a diagnostic in the OSI network service range that carry its reason.
constexpr std::uint8_t reason_bits = 0x1F;

/// Clearing causes (ITU-T X.25, ISO 8208).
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

/// Resetting causes (ITU-T X.25, ISO 8208).
namespace resetting_cause {
inline constexpr std::uint8_t dte_originated = 0x00;
inline constexpr std::uint8_t network_congestion = 0x07;
/// A DTE-originated cause from a DTE that sets the high bit.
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
    // Diagnostics from the NS user count only when the cause says that a DTE cleared, whereas 0xE1
    // to 0xEB are believed with any cause. 0xF3 is left out and goes on to the rules of the phase.
    const bool user_diagnostic = cause == dte_originated &&
                                 within(diagnostic, d::normal_release, d::rejection_incompatible_user_data) &&
                                 diagnostic != d::incompatible_user_data;
    return user_diagnostic || within(diagnostic, d::disconnection_transient, d::nsap_address_unknown);
}

std::uint8_t reason_in_data_phase(std::uint8_t cause, std::uint8_t diagnostic) {
    namespace d = diagnostic_code;
    // Permanent conditions are tested first: diagnostic 0x7A with the network congestion cause
    // still gives the permanent reason, not the transient one below.
    if (diagnostic == d::maintenance_action || one_of(cause, permanent_causes)) return reason::disconnection_permanent;
    // These two diagnostics speak about the DTE, so they count only together with the
    // DTE-originated cause.
    const bool dte_unable = diagnostic == d::dte_not_operational || diagnostic == d::dte_resource_constraint;
    if (cause == network_congestion || diagnostic == d::remote_network_problem ||
        diagnostic == d::international_link_out_of_order || (cause == dte_originated && dte_unable)) {
        return reason::data_phase_release;
    }
    return reason::provider_unspecified;
}

std::uint8_t reason_in_set_up(std::uint8_t cause, std::uint8_t diagnostic) {
    namespace d = diagnostic_code;
    // The cause alone settles these cases, whatever the diagnostic says.
    if (cause == not_obtainable || cause == ship_absent) return reason::nsap_unreachable_permanent;
    if (one_of(cause, refusing_causes) || diagnostic == d::unknown_called_dnic || diagnostic == d::maintenance_action ||
        (cause == dte_originated && diagnostic == d::fast_select_not_subscribed)) {
        return reason::rejection_unspecified_permanent;
    }
    // The range runs from 0x70 to 0x78. 0x79 and 0x7A lie just above it and were already taken as
    // permanent refusals.
    if (cause == network_congestion || within(diagnostic, d::international_problem, d::temporary_routing_problem))
        return reason::set_up_failure;
    // Comes after the diagnostic range, so a busy number with diagnostic 0x71 is reported as a
    // set-up failure.
    if (cause == number_busy) return reason::nsap_unreachable_transient;
    return reason::provider_unspecified;
}

}  // namespace

CauseAndDiagnostic clearing_for(std::uint8_t why) {
    // Normal release has a code of its own, 0xF1; the general rule below would turn reason 0 into
    // 0xE0.
    if (why == reason::normal) return {dte_originated, diagnostic_code::normal_release};
    // Reasons with bit 0x20 are local to the entity and have no diagnostic. Without this test
    // reason 33 (0x21) would go out as 0xE1 and be read as a transient disconnection.
    if ((why & reason::provider_unspecified) != 0) return {dte_originated, diagnostic_code::none};
    return {dte_originated, static_cast<std::uint8_t>(diagnostic_code::osi_network_service | why)};
}

CauseAndDiagnostic resetting_for(std::uint8_t why) {
    // Reason 10 becomes 0xEA and reason 26 becomes 0xFA, the two diagnostics that
    // `reason_of_resetting` recognises from a DTE. Bit 0x20 is already set in 0xE0, so the
    // provider's unspecified reason goes out as plain 0xE0.
    return {resetting_cause::dte_originated, static_cast<std::uint8_t>(diagnostic_code::osi_network_service | why)};
}

std::uint8_t reason_of_resetting(CauseAndDiagnostic received) {
    const auto [cause, diagnostic] = received;
    const bool from_dte = cause == resetting_cause::dte_originated;
    // The particular diagnostics must be tested before the general DTE case below, which would
    // otherwise swallow them.
    if (from_dte && diagnostic == diagnostic_code::user_resynchronization) return reason::user_resynchronization;
    if (cause == resetting_cause::network_congestion || (from_dte && diagnostic == diagnostic_code::reset_congestion))
        return reason::reset_congestion;
    // A marked DTE cause (0x80) gets the unspecified reason whatever its diagnostic, because
    // `from_dte` holds for cause 0 alone.
    if (from_dte || cause == resetting_cause::dte_originated_marked) return reason::provider_unspecified;
    return reason::reset_unspecified;
}

std::uint8_t reason_of_clearing(CauseAndDiagnostic received, Phase phase) {
    const auto [cause, diagnostic] = received;
    const bool set_up = phase == Phase::set_up;
    if (cause == network_congestion && diagnostic == diagnostic_code::transient_failure_mark)
        return set_up ? reason::set_up_failure : reason::data_phase_release;
    // The low five bits are the reason: 0xE8 gives 8. Normal release is the exception, since 0xF1
    // would give 17 instead of 0.
    if (carries_reason(cause, diagnostic))
        return diagnostic == diagnostic_code::normal_release ? reason::normal : diagnostic & reason_bits;
    return set_up ? reason_in_set_up(cause, diagnostic) : reason_in_data_phase(cause, diagnostic);
}

}  // namespace kesta::cons
