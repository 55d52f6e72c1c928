// The probe itself: register on the engine's operator channel through libcmd's device transport, send the
// network layer's "Ping" every two seconds for at most ten cycles, and settle the outcome from the answer
// records of the CLNP entity.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "programs/echoprobe/command_line.h"

namespace kesta::echoprobe {

/// Exit statuses.
namespace outcome {
inline constexpr int alive = 0;
inline constexpr int fault = 1;
inline constexpr int no_route = 2;
inline constexpr int no_answer = 3;
inline constexpr int error_reports = 4;
}  // namespace outcome

/// The seconds of the clock the cycles are timed by.
using Clock = std::function<std::time_t()>;

/// The operator text of the probe. The engine's "Destination Nsap" takes hexadecimal digit pairs alone, so an
/// NSAP typed as characters goes as the same octets in hexadecimal; no character of it can then split, quote or
/// escape the command's parameters.
std::string ping_command(const ProbeRequest& request);

/// The text of the reason-for-discard code of an error report (ISO 8473 clause 7.9.5).
const char* reason_text(unsigned code);

/// Runs the probe and answers its exit status, with its lines on standard output and its faults on standard
/// error.
int probe(const ProbeRequest& request, const Clock& clock);

}  // namespace kesta::echoprobe
