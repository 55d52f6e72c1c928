// Waiting for the engine's acknowledgement of a response, and measuring a session address from the engine.
#pragma once

#include <cstdint>

namespace kesta::assoc {

/// Statuses of the send path that the wait gives.
inline constexpr int abort_held = 240;              ///< an abort indication overtook the answer, held for ap_rcv
inline constexpr int association_dropped = 241;     ///< the library gives the association up
inline constexpr int registration_cancelled = 242;  ///< the engine withdrew the endpoint's registration

/// Blocks until the engine acknowledges the current endpoint's response; 0, or -1 with `*status` set.
int wait_ack(int* status);

/// The lengths within a session address of `sadlen` octets; `otlen` is the part of the transport selector beyond
/// 16 octets. 0, or -1 for an address that does not hold together.
struct SessionAddressLengths {
    std::uint32_t slen = 0, tlen = 0, nlen = 0, otlen = 0;
};
int parse_sad(const unsigned char* psad, std::uint32_t sadlen, SessionAddressLengths* lengths);

}  // namespace kesta::assoc
