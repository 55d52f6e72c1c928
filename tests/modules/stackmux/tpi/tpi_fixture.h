// The multiplexer with its transport provider, the three transport nodes, and below them a test access method that
// records what leaves the engine downward and through which the test plays the peer transport entity.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../multiplexer_fixture.h"
#include "base/octet_writer.h"
#include "engine/kernel/transfer.h"
#include "messages/tpi.h"

namespace kesta::test {

/// The NSAP of the network SAP the transport SAP lies under.
inline const Octets test_nsap = hex("4B 53 54 41");

/// What went down to the peer.
struct SentDown {
    kernel::CodeWord code = 0;
    Octets parameters;
    Octets data;
    kernel::chcb* channel = nullptr;
};

/// Data for the engine, as a peer's interaction carries it.
kernel::BufferChain chain_of(const Octets& data);

/// TPI words, big-endian.
Octets words(std::initializer_list<std::int32_t> values);
std::string shown_words(std::initializer_list<std::int32_t> values);

class TpiTest : public MultiplexerTest {
protected:
    TpiTest();
    ~TpiTest() override;

    UserStream open(const char* node, streams::Credentials credentials = StreamsHarness::user);
    /// Sends a primitive (and data) and returns what comes back.
    std::vector<std::string> request(UserStream& stream, const Octets& primitive,
                                     std::optional<Octets> data = std::nullopt, bool high_priority = false);
    std::vector<std::string> bind(UserStream& stream, const Octets& address, std::int32_t backlog = 0);
    static std::string error_ack(std::int32_t primitive, std::int32_t error);
    static std::string ok_ack(std::int32_t primitive);

    /// Runs `work` as the peer below the engine (`LE_0`), then the engine.
    void as_peer(const std::function<void()>& work);
    /// The peer opens a connection to the called TSEL from the calling TSEL; its channel.
    kernel::chcb* peer_connects(const Octets& calling_tsel, const Octets& called_tsel, std::optional<Octets> data = {},
                                std::uint8_t class_options = 0xA1);
    /// The peer sends a one-octet interaction, with data, on a channel.
    void peer_sends(kernel::chcb* channel, kernel::CodeWord code, std::uint8_t value = 0, const Octets& data = {});
    /// What went down since the last call.
    std::vector<SentDown> sent_down();

    std::vector<SentDown> down;
    std::optional<UserStream> operator_stream;

    static constexpr const char* shell_nodes[] = {"vcdev", "itotdev", "cltsdev"};
};

}  // namespace kesta::test
