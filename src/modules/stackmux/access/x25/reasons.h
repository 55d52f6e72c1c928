// How the X.25 method maps clearing and reset reasons between the SN- primitives (an X.25 cause and diagnostic,
// ITU-T X.25 clauses 5.2.3 and 5.5.3, with the diagnostic codes of Annex E) and the NPI reasons.
#pragma once

#include <cstdint>

namespace kesta::x25 {

/// NPI DISCON_reason and RESET_reason values the method uses.
namespace npi_reason {
inline constexpr std::int32_t unspecified_provider = 0x0300;
inline constexpr std::int32_t transient_refusal = 0x0305;  ///< Connection refused: transient condition.
inline constexpr std::int32_t permanent_refusal = 0x0306;  ///< Connection refused: permanent condition.
inline constexpr std::int32_t unspecified_rejection = 0x0307;
inline constexpr std::int32_t normal_disconnect = 0x0400;
inline constexpr std::int32_t abnormal_disconnect = 0x0401;
inline constexpr std::int32_t unreachable_address = 0x0402;  ///< No SN-SAP for the called address.
inline constexpr std::int32_t no_resources = 0x0403;
inline constexpr std::int32_t incompatible_information = 0x0406;
inline constexpr std::int32_t congestion = 0x0500;  ///< A reset by the provider for congestion.
inline constexpr std::int32_t user_resynchronization = 0x0600;
}  // namespace npi_reason

/// RESET_orig values.
namespace npi_origin {
inline constexpr std::int32_t provider = 0x0100;
inline constexpr std::int32_t user = 0x0101;
}  // namespace npi_origin

/// Diagnostics the engine's users give in an SN-DISCONNECT request.
namespace user_diagnostic {
inline constexpr std::uint8_t normal = 241;
inline constexpr std::uint8_t abnormal = 242;
inline constexpr std::uint8_t no_resources = 244;
inline constexpr std::uint8_t unreachable = 245;
inline constexpr std::uint8_t permanent = 246;
inline constexpr std::uint8_t transient = 247;
inline constexpr std::uint8_t incompatible = 248;
}  // namespace user_diagnostic

struct CauseAndDiagnostic {
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
    friend bool operator==(const CauseAndDiagnostic&, const CauseAndDiagnostic&) = default;
};

/// `npicddreas`: the NPI reason of an SN-DISCONNECT request's diagnostic; `unaccepted_call` when the context
/// answers an incoming call not yet accepted.
constexpr std::int32_t npicddreas(std::uint8_t diagnostic, bool unaccepted_call) {
    switch (diagnostic) {
    case user_diagnostic::normal: return npi_reason::normal_disconnect;
    case user_diagnostic::abnormal: return npi_reason::abnormal_disconnect;
    case user_diagnostic::no_resources: return npi_reason::no_resources;
    case user_diagnostic::unreachable: return npi_reason::unreachable_address;
    case user_diagnostic::permanent: return npi_reason::permanent_refusal;
    case user_diagnostic::transient: return npi_reason::transient_refusal;
    case user_diagnostic::incompatible: return npi_reason::incompatible_information;
    default: return unaccepted_call ? npi_reason::unspecified_rejection : npi_reason::abnormal_disconnect;
    }
}

/// `npicdrreas`: every SN-RESET request is a resynchronization by the user.
constexpr std::int32_t npicdrreas() {
    return npi_reason::user_resynchronization;
}

/// `npidcdreas`: the provider carries the X.25 cause and diagnostic in the top two octets of the reason.
constexpr CauseAndDiagnostic npidcdreas(std::int32_t reason) {
    const auto bits = static_cast<std::uint32_t>(reason);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16)};
}

/// `npidcrreas`: a provider's reset is cause 7 (ITU-T X.25 clause 5.5.3: network congestion), a user's
/// resynchronization diagnostic 250; any other reset keeps the cause and diagnostic the provider put in the top
/// octets, as a clear does.
constexpr CauseAndDiagnostic npidcrreas(std::int32_t reason, std::int32_t origin) {
    constexpr std::uint8_t congestion = 7;
    constexpr std::uint8_t resynchronization = 250;
    const std::int32_t kind = reason & 0xFFFF;
    if (kind == npi_reason::congestion && origin == npi_origin::provider) return {congestion, 0};
    if (kind == npi_reason::user_resynchronization && origin == npi_origin::user) return {0, resynchronization};
    return npidcdreas(reason);
}

}  // namespace kesta::x25
