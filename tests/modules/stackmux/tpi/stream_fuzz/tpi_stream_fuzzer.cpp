// Feeds arbitrary TPI messages to the multiplexer's transport provider, as unprivileged users would write them: on a
// bound listener and a bound acceptor of the connection-mode node, a bound stream of the connectionless node and a
// fresh stream of the node with orderly release. An acceptor id or sequence number below 16 in a connect response or
// disconnect request stands for one that a stream reported or an indication carried. Below, the input plays the peer
// transport entity: it connects to the listener, sends on the connections it holds, answers a connect request, or sends
// a datagram. Whatever comes, the engine stays up; once the streams have closed and the peer has ended what it still
// held, the engine holds no memory, context, channel or buffer more than before, and every message block is back.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tpi_fixture.h"
#include "base/octet_reader.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/service/transport_primitives.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::test {
namespace {

namespace primitive = service::transport_primitive;

const Octets listening_address = hex("01 62 04 4B 53 54 41");
const Octets datagram_address = hex("01 75 04 4B 53 54 41");

/// What the engine holds: memory segments in use besides the channel and context each entity keeps reserved for its
/// next test-then-take, buffers in use and spare, and each entity's free channels and contexts.
struct Holdings {
    std::size_t segments = 0;
    std::size_t buffers_in_use = 0;
    std::int32_t spare_buffers = 0;
    std::vector<std::int16_t> free_slots;
    friend bool operator==(const Holdings&, const Holdings&) = default;
};

Holdings holdings() {
    Holdings now{kernel::segment_census().used_segments, 0, kernel::GCBM.buffer_count, {}};
    for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++now.buffers_in_use;
    for (const kernel::lecb* entity = kernel::GCB.first_entity; entity; entity = entity->next) {
        now.free_slots.push_back(entity->free_channels);
        now.free_slots.push_back(entity->free_contexts);
        for (const kernel::Slot* table : {entity->channel_table, entity->context_table})
            if (table != nullptr && table[0].pointer != nullptr) --now.segments;
    }
    return now;
}

/// What the peer sends on a connection it holds, by the input's choice.
constexpr kernel::CodeWord peer_codes[] = {primitive::data_indication, primitive::expedited_indication,
                                           primitive::ready_indication, primitive::expedited_ready_indication,
                                           primitive::disconnect_indication};

class Harness : public TpiTest {
public:
    void TestBody() override {}

    void feed(OctetSpan input) {
        const Holdings before = holdings();
        open_streams();
        OctetReader in{input};
        while (!in.empty()) {
            const auto head = in.u8();
            const auto control = in.length_prefixed();
            const auto data = in.length_prefixed();
            if (!head || !control) break;
            if (*head & 0x80)
                peer_acts(*control, data.value_or(OctetSpan{}));
            else
                user_sends(*head, *control, data);
            if (*head & 0x40) harness.advance(1 + (*head & 0x0F) * 10);
        }
        if (logged("KESTA CRASH") != 0 || !kernel::engine_started()) std::abort();
        for (UserStream& stream : streams_) stream.close();
        streams_.clear();
        peer_ends_everything();
        harness.advance(600);
        if (holdings() != before) std::abort();
    }

private:
    static constexpr const char* nodes[] = {"vcdev", "vcdev", "cltsdev", "itotdev"};

    UserStream reopen(std::size_t which) {
        UserStream stream = open(nodes[which]);
        if (which == 0) bind(stream, listening_address, 2);
        if (which == 1) bind(stream, {});
        if (which == 2) bind(stream, datagram_address);
        drain(stream);
        acceptor_ids_[which] = acceptor_id(stream);
        return stream;
    }

    static std::int32_t word_at(OctetSpan control, std::size_t index) {
        OctetReader in{control};
        in.skip(4 * index);
        return static_cast<std::int32_t>(in.u32().value_or(0));
    }
    static void set_word(Octets& control, std::size_t index, std::int32_t value) {
        for (std::size_t octet = 0; octet < 4; ++octet)
            control[4 * index + octet] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (24 - 8 * octet));
    }

    std::int32_t acceptor_id(UserStream& stream) {
        if (stream.put(words({tpi::T_CAPABILITY_REQ, tpi::TC1_ACCEPTOR_ID}), std::nullopt, true) != 0) return 0;
        const auto answer = stream.get();
        drain(stream);
        return answer.control && answer.control->size() >= 56 ? word_at(*answer.control, 13) : 0;
    }

    /// Takes what waits at a stream head, keeping the sequence numbers of connect indications.
    void drain(UserStream& stream) {
        for (auto message = stream.get(); message.error == 0 && !ends_stream(message); message = stream.get()) {
            if (!message.control || message.control->size() < 24) continue;
            if (word_at(*message.control, 0) == tpi::T_CONN_IND) sequences_.push_back(word_at(*message.control, 5));
        }
    }

    /// The control part with a small acceptor id or sequence number made one the streams know.
    Octets known_numbers(OctetSpan control) const {
        Octets message(control.begin(), control.end());
        const auto stands_for = [&](std::size_t index, const auto& known) {
            if (message.size() < 4 * (index + 1) || known.empty()) return;
            const std::int32_t value = word_at(message, index);
            if (value >= 0 && value < 16)
                set_word(message, index, known[static_cast<std::size_t>(value) % known.size()]);
        };
        if (message.size() < 4) return message;
        switch (word_at(message, 0)) {
        case tpi::T_CONN_RES:
        case tpi::O_T_CONN_RES:
            stands_for(1, acceptor_ids_);
            stands_for(4, sequences_);
            break;
        case tpi::T_DISCON_REQ: stands_for(1, sequences_); break;
        default: break;
        }
        return message;
    }

    void open_streams() {
        for (std::size_t which = 0; which < std::size(nodes); ++which) streams_.push_back(reopen(which));
    }

    /// A user's message: bits 0-1 of `head` choose the stream, bit 4 high priority, bit 5 that a data part goes
    /// with it. A stream its user broke is closed and opened again.
    void user_sends(std::uint8_t head, OctetSpan control, std::optional<OctetSpan> data) {
        const std::size_t which = head % std::size(nodes);
        std::optional<Octets> data_part;
        if (data && (head & 0x20)) data_part = Octets(data->begin(), data->end());
        UserStream& stream = streams_[which];
        if (stream.put(known_numbers(control), data_part, (head & 0x10) != 0) != 0) {
            stream.close();
            stream = reopen(which);
            return;
        }
        drain(stream);
    }

    /// The peer's turn: the first octet of `control` chooses what it does, the second which connection.
    void peer_acts(OctetSpan control, OctetSpan data) {
        if (control.size() < 2) return;
        const std::uint8_t what = control[0];
        const std::uint8_t which = control[1];
        const OctetSpan rest = control.subspan(2);
        switch (what % 4) {
        case 0: {
            // The calling TSEL as a transport entity would indicate it: no longer than a TSEL may be.
            const OctetSpan calling = rest.first(std::min(rest.size(), service::tsel_limit));
            peer_connects(Octets(calling.begin(), calling.end()), hex("62"), Octets(data.begin(), data.end()),
                          static_cast<std::uint8_t>(what >> 2 | 0x01));
            break;
        }
        case 1:
            if (kernel::chcb* channel = peer_channel(which)) {
                const kernel::CodeWord code = peer_codes[(what >> 2) % std::size(peer_codes)];
                peer_sends(channel, code, rest.empty() ? 0 : rest[0], Octets(data.begin(), data.end()));
            }
            break;
        case 2: answer_connect_request(what, which, data); break;
        default: send_datagram(rest, data); break;
        }
        for (UserStream& stream : streams_) drain(stream);
    }

    /// The peer's channels that are still open.
    std::vector<kernel::chcb*> peer_channels() const {
        std::vector<kernel::chcb*> open;
        for (kernel::chcb* at = kernel::GCB.first_entity->first_channel; at; at = at->next_channel)
            if (at->state() != kernel::ChannelState::released) open.push_back(at);
        return open;
    }
    kernel::chcb* peer_channel(std::uint8_t which) const {
        const auto open = peer_channels();
        return open.empty() ? nullptr : open[which % open.size()];
    }

    /// Confirms or refuses a connect request that came down, with the class and options the input gives.
    void answer_connect_request(std::uint8_t what, std::uint8_t which, OctetSpan data) {
        std::vector<kernel::chcb*> requests;
        const auto open = peer_channels();
        for (const SentDown& sent : sent_down())
            if (sent.code == primitive::connect_request && std::ranges::find(open, sent.channel) != open.end())
                requests.push_back(sent.channel);
        if (requests.empty()) return;
        kernel::chcb* channel = requests[which % requests.size()];
        as_peer([&] {
            if (what & 0x80)
                kernel::xferb(channel, {}, {}, what, primitive::disconnect_indication);
            else
                service::xtacc(channel, what, 128u << (what >> 4 & 0x07), chain(data), primitive::connect_confirm);
        });
    }

    /// A datagram to the connectionless stream, from the TSEL the input gives.
    void send_datagram(OctetSpan calling, OctetSpan data) {
        const auto remote =
            service::unitdata_address(calling.first(std::min<std::size_t>(calling.size(), 32)), hex("7F 00 00 01"));
        if (!remote) return;
        as_peer([&] {
            CountedOctets<32> called;
            called.assign(hex("75"));
            service::xtudta(101, *remote, called, {}, chain(data), primitive::unitdata_indication);
        });
    }

    void peer_ends_everything() {
        for (kernel::chcb* channel : peer_channels())
            as_peer([&] { kernel::xferb(channel, {}, {}, 0, primitive::disconnect_indication); });
        sent_down();
    }

    static kernel::BufferChain chain(OctetSpan data) {
        if (data.empty()) return {};
        auto message = streams::allocb(data.size());
        message->b_wptr = std::ranges::copy(data, message->b_wptr).out;
        return kernel::osimkb(message);
    }

    std::vector<UserStream> streams_;
    std::array<std::int32_t, std::size(nodes)> acceptor_ids_{};
    std::vector<std::int32_t> sequences_;
};

}  // namespace
}  // namespace kesta::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::test::Harness harness;
    harness.feed({data, size});
    return 0;
}
