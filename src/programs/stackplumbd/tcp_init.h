// A TCP stream for ISO transport over TCP (RFC 1006): the provider's TIDU size, asked once a run, and for a stream
// that accepts connections a bind to port 102 (RFC 1006 section 5) on every local address.
#pragma once

#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

inline constexpr std::uint16_t rfc1006_port = 102;

class TcpInitialiser {
public:
    explicit TcpInitialiser(Plumbing& plumbing) : plumbing_(plumbing) {}

    /// `rK6init`: ends the daemon on any failure.
    void initialise(DeviceEntry& entry);

private:
    std::uint32_t ask_tidu_size(DeviceEntry& entry);
    void bind(DeviceEntry& entry);
    [[noreturn]] void fail(DeviceEntry& entry, const std::string& message);
    void report_values(const DeviceEntry& entry);

    Plumbing& plumbing_;
    std::optional<std::uint32_t> tidu_size_;  ///< from the first `ositcp` device, for every later one
};

}  // namespace kesta::plumb
