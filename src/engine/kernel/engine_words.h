// Engine-wide words that several layers share through the kernel: the transport report words, the network layer's
// call counters and the empty value.
#pragma once

#include <array>
#include <cstdint>

namespace kesta::kernel {

/// The status word of the transport connection being reported (report item 0x0508).
inline std::uint64_t tstatus = 0;
/// The cause word of the transport connection being reported (report item 0x0502).
inline std::uint64_t tcause = 0;

/// Connectionless network requests built (`xnudta`).
inline std::uint32_t MYCOUNTERIPAH = 0;
/// Connectionless network requests that CLNP was asked to send.
inline std::uint32_t MYCOUNTERIP2AH = 0;
/// Network service data units that CLNP sent.
inline std::uint32_t MYCOUNTERTPAH = 0;

/// Ten zero octets: an empty length-prefixed string, or a pair of zero octets, wherever one must be given.
inline constexpr std::array<std::uint8_t, 10> nodata{};

}  // namespace kesta::kernel
