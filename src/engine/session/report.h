// The session connection report: the record that tells the operator of a connection established, refused or
// ended, and the show record of a connection.
#pragma once

#include <cstdint>

#include "base/octets.h"

namespace kesta::session {

/// The identifying items of a session connection report (`smbid`).
struct ConnectionItems {
    std::int32_t connection = 0;
    std::int32_t channel = 0;
    std::int32_t session_sap = 0;
    const std::uint8_t* local_selector = nullptr;   ///< Length-prefixed; null: empty.
    const std::uint8_t* remote_selector = nullptr;  ///< Length-prefixed; null: empty.
    std::int32_t transport_sap = 0;
    const std::uint8_t* remote_tsel = nullptr;
    const std::uint8_t* remote_nsap = nullptr;
    std::int32_t transport_channel = 0;
    std::uint32_t attr1 = 0;
    std::uint32_t attr2 = 0;
};

/// Report classes and codes of the session's connection events.
namespace connection_report {
inline constexpr int entity_kind = 10;
inline constexpr int normal = 193;
inline constexpr int abnormal = 194;
inline constexpr int show_code = 1;
inline constexpr int established = 7;
inline constexpr int refused = 8;
inline constexpr int released = 9;
inline constexpr int aborted = 10;
}  // namespace connection_report

void smbid(const ConnectionItems& items);
/// The quality octet of the T-CONNECT as the reports carry it in their second attribute word.
std::uint32_t quality_bits(std::uint8_t quality);
/// The result or reason word.
void smbdi(std::int32_t reason);

}  // namespace kesta::session
