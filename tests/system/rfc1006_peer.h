// A raw TCP peer of a stack's RFC 1006 listener, which speaks TPKTs itself, and the TPDUs it sends and looks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/octets.h"
#include "shipped_nodes.h"

namespace kesta::test {

/// A CR (ISO 8073 clause 13.3) in a TPKT (RFC 1006 clause 6) for the TSEL given, from the TSEL "c", proposing
/// TPDUs of 2048 octets.
Octets connect_request(std::string_view called);
/// A DT in a TPKT with the user data given, which ends its TSDU unless told otherwise.
Octets data_tpkt(OctetSpan user_data, bool ends_tsdu = true);

/// The TPDU codes (ISO 8073 clause 13.2.2.2) that a peer looks for.
namespace tpdu_code {
inline constexpr std::uint8_t connection_confirm = 0xD0;
inline constexpr std::uint8_t disconnect_request = 0x80;
inline constexpr std::uint8_t data = 0xF0;
}  // namespace tpdu_code
/// The TPDU code of a TPKT's TPDU, or 0 when it holds none.
std::uint8_t code_of(const Octets& tpkt);

/// A loopback TCP connection to the stack's listener, whose reads wait at most `patience`.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port, std::chrono::milliseconds patience = std::chrono::seconds(2));

    bool connected() const { return connected_; }
    int descriptor() const { return socket_.get(); }
    /// Sends what TCP takes within the patience; how many octets it took.
    std::size_t send(OctetSpan octets);

    /// The next TPKT the stack sends; empty when it closes or stays silent.
    Octets next_tpkt();
    /// Whether the stack ended the connection (an end of file or a reset) within the patience, whatever it sent
    /// before the end.
    bool ended_by_stack();
    /// Ends this side's sending (an orderly release of it) and goes on reading.
    void end_sending();
    /// Ends the connection with a reset rather than an orderly release.
    void reset();

private:
    Octets read(std::size_t size);

    FileDescriptor socket_;
    bool connected_ = false;
};

}  // namespace kesta::test
