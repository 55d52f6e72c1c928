// What two circuits send each other, judged by an outside decoder: every packet of a call's life, modulo 8 and
// modulo 128, written as the XOT segments of one TCP connection; the decoder must find each and nothing malformed.
#include <gtest/gtest.h>

#include "platform/drivers/x25/circuit.h"
#include "support/capture_file.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::xot {
namespace {

/// RFC 1613 clause 2: XOT connections go to port 1998.
constexpr std::uint16_t xot_port = 1998;

/// A caller and a called circuit whose packets cross in memory and are kept as XOT segments.
class Exchange {
public:
    explicit Exchange(Modulo modulo) : caller_{1, {.modulo = modulo}} {}

    void carry() {
        for (bool moved = true; moved;) {
            moved = carry(caller_, called_, true) + carry(called_, caller_, false) > 0;
        }
        caller_.take_events();
        called_.take_events();
    }

    /// A call's whole life: set-up with facilities, data in several packets, an interrupt, resets and a clear.
    std::size_t run_a_call() {
        Packet call;
        call.called = {5, 6, 7, 8};
        call.calling = {1, 2, 3, 4};
        call.facilities = test::hex("42 07 07 43 03 03");
        // No protocol identifier: the decoder shows the data as data (with 0x81 it would read the interrupt's
        // octet as CLNP).
        caller_.call(call);
        carry();
        called_.accept({});
        carry();
        caller_.send_data(test::pattern(300), false, false, false);
        carry();
        called_.send_data(test::pattern(20), false, false, true);
        carry();
        caller_.interrupt(test::hex("07"));
        carry();
        called_.confirm_interrupt();
        carry();
        called_.reset(0, 0);
        carry();
        caller_.confirm_reset();
        carry();
        // A packet the called end does not expect: it resets the call itself, for a local procedure error.
        called_.received(encode_packet(Packet{.type = PacketType::reset_confirmation, .channel = called_.channel()}));
        carry();
        caller_.confirm_reset();
        called_.confirm_reset();
        carry();
        caller_.clear(0, 0xF1);
        carry();
        return packets_;
    }

    void write(const std::string& path) const { segments_.write(path); }

private:
    std::size_t carry(Circuit& from, Circuit& to, bool from_caller) {
        std::size_t moved = 0;
        for (const Packet& packet : from.take_packets()) {
            const Octets octets = encode_packet(packet);
            segments_.add(xot_frame(octets), from_caller);
            to.received(octets);
            ++moved;
        }
        packets_ += moved;
        return moved;
    }

    Circuit caller_;
    Circuit called_{0, {}};
    test::TcpSegments segments_{xot_port};
    std::size_t packets_ = 0;
};

TEST(XotWireJudged, TheOutsideDecoderFindsEveryPacketOfACallInBothNumberingsAndNothingMalformed) {
    for (Modulo modulo : {Modulo::eight, Modulo::one_twenty_eight}) {
        SCOPED_TRACE(static_cast<int>(modulo));
        Exchange exchange{modulo};
        const std::size_t packets = exchange.run_a_call();
        test::TemporaryRoot root;
        const std::string path = root.path("/xot.pcap");
        exchange.write(path);
        const auto all = test::tshark_count(path, "x25");
        if (!all) GTEST_SKIP() << "the outside decoder cannot be run";
        EXPECT_EQ(*all, static_cast<int>(packets));
        EXPECT_EQ(test::tshark_count(path, "xot"), static_cast<int>(packets));
        // (The decoder names the two sequence numbers of a modulo 128 data packet the other way round from the data
        // packet format of ISO 8208, whose order, P(S) in the third octet, we keep; it judges formats, not numbers.)
        const std::string numbering = modulo == Modulo::eight ? "x25.mod == 0x1" : "x25.mod == 0x2";
        EXPECT_EQ(test::tshark_count(path, numbering), static_cast<int>(packets));
        EXPECT_EQ(test::tshark_count(path, "x25.type == 0x0b"), 1) << "call request";
        EXPECT_EQ(test::tshark_count(path, "x25.type == 0x0f"), 1) << "call accepted";
        EXPECT_EQ(test::tshark_count(path, "x25.type == 0x13"), 1) << "clear request";
        EXPECT_EQ(test::tshark_count(path, "x25.type == 0x17"), 1) << "clear confirmation";
        EXPECT_EQ(test::tshark_count(path, "x25.reset_cause == 0x05"), 1) << "the reset for a procedure error";
        EXPECT_EQ(test::tshark_count(path, "_ws.malformed || _ws.expert.severity >= error"), 0);
    }
}

}  // namespace
}  // namespace kesta::xot
