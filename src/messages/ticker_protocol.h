// The timer protocol between the timer driver `ticker` and its user (the multiplexer's timer access method): one
// M_PROTO block of at least four octets, a code and a value.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::ticker {

enum class TickerCode : std::uint16_t {
    start = 0x4001,  ///< Down; the value is the period, in runs of the driver's half-second clock.
    stop = 0x4002,
    start_done = 0x8021,  ///< Up; the request's value unchanged.
    stop_done = 0x8023,
    refused = 0x8001,  ///< Up; the value is EINVAL.
    tick = 0x8011,     ///< Up; the value is the number of ticks missed since the last one sent.
};

struct TickerMsg {
    BigEndian<TickerCode> code;
    be16 value;
};
static_assert(WireRecord<TickerMsg> && sizeof(TickerMsg) == 4);

/// The value of a refusal.
inline constexpr std::uint16_t refused_value = 22;  // EINVAL

}  // namespace kesta::ticker
