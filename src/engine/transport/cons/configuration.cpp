/*
 * Builds the entity's configuration record from three constant tables: labels with their ranges,
 * starting values and cleared flags. Labels and values are matched by position with the indexes in
 * `setting`, so a row added or moved in one table must be added or moved in all three places.
 */
#include "engine/transport/cons/configuration.h"

namespace kesta::transport::cons {
namespace {

/// Times counted in ten-second units, and the class 4 period counted in seconds.
constexpr std::uint16_t tens = 100;
constexpr std::uint16_t seconds = 10;

constexpr TransportConfiguration::Labels labels{{
    {"Maxmux(o)", 1, 126},
    {"Maxcred", 1, 15},
    {"PDU size (128*2**n)", 0, 6},
    {"Time-out (*10)", 3, 12, tens},
    {"Maxmux(i)", 1, 126},
    {"Quantum size (128*2**n)", 0, 6},
    {"IDU size (512*n+1100)", 0, 61},
    {"Long net T.O.(*10)", 3, 48, tens},
    {"Short net T.O.(*10)", 3, 6, tens},
    {"QOS threshold/nfc", 0, 8},
    {"QOS threshold/mpx", 0, 8},
    {"Default QOS", 0, 8},
    {"Max size/nofc", 1, 100},
    {"TTR Time-out", 3, 12, tens},
    {"TWR Increment", 1, 11, tens},
    {"Retrans Timer", 30, 120, seconds},
    {"Max Retrans", 2, 20},
}};

// Entry 3 is 6 in ten-second units, which `tens_of_seconds` turns into 600 tenths of a second, one
// minute.
constexpr TransportConfiguration::Values defaults{5, 5, 2, 6, 10, 2, 0, 24, 3, 0, 1, 0, 4, 6, 2, 30, 3};
/// No flag is set as shipped.
constexpr TransportConfiguration::Flags no_flags{};

}  // namespace

TransportConfiguration CD_40;
bool send_priority = true;

TransportConfiguration::TransportConfiguration() : ConfigurationRecord(labels, defaults, no_flags) {}

}  // namespace kesta::transport::cons
