// Feeds arbitrary messages to a stream with the connectionless TPI module pushed on it, from its user above and from
// the multiplexer below: primitives, OPI answers and indications, table answers cut into blocks, flushes, and
// records sent while memory is short. Whatever they hold, nothing may be read outside a message, and once the
// stream closes no block may be left.
#include <cstdlib>

#include "base/octet_reader.h"
#include "modules/dgxport/dgxport.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;
using test::StreamsHarness;
using test::UserStream;

/// The bits of a record's head octet.
constexpr std::uint8_t from_below = 0x80;
constexpr std::uint8_t short_of_memory = 0x40;
constexpr std::uint8_t with_data = 0x20;
constexpr std::uint8_t high_priority = 0x10;
constexpr std::uint8_t type_mask = 0x07;

constexpr streams::MessageType types_from_below[] = {streams::M_PROTO, streams::M_PCPROTO, streams::M_CTL,
                                                     streams::M_DATA, streams::M_FLUSH};
/// Data from below comes in blocks of at most one route entry each.
constexpr std::size_t block_size = 92;

void drain(UserStream& stream) {
    for (auto message = stream.get(); message.error == 0 && (message.control || message.data); message = stream.get()) {
    }
}

streams::Message from_the_multiplexer(std::uint8_t head, OctetSpan control, OctetSpan data) {
    const auto type = types_from_below[(head & type_mask) % std::size(types_from_below)];
    streams::Message message = streams::message_of(type, control);
    for (OctetReader in{data}; message && !in.empty();) {
        streams::Message block = streams::message_of(streams::M_DATA, in.take_up_to(block_size));
        if (!block) return {};
        streams::linkb(message, std::move(block));
    }
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        StreamsHarness harness;
        test::ScriptedDriver below{"clns"};
        harness.add(dgxport::linkage());
        harness.add(below);
        std::optional<UserStream> user{harness.open("clns")};
        if (user->push("dgxport") != 0) std::abort();
        OctetReader in{{data, size}};
        while (!in.empty()) {
            const auto head = in.u8();
            const auto control = in.length_prefixed();
            const auto user_data = in.length_prefixed().value_or(OctetSpan{});
            if (!head || !control) break;
            if (*head & from_below) {
                streams::Message message = from_the_multiplexer(*head, *control, user_data);
                if (*head & short_of_memory) harness.fail_allocb();
                if (message) below.send_up(*below.units().back(), std::move(message));
                harness.run();
            } else {
                std::optional<Octets> sent;
                if (*head & with_data) sent = to_octets(user_data);
                if (*head & short_of_memory) harness.fail_allocb(streams::without_end, 2);
                if (user->put(to_octets(*control), sent, (*head & high_priority) != 0) != 0) {
                    harness.stop_failing();
                    user->close(true);
                    user.emplace(harness.open("clns"));
                    if (user->push("dgxport") != 0) std::abort();
                }
            }
            harness.stop_failing();
            harness.advance(1);
            drain(*user);
            while (below.take(*below.units().back())) {
            }
        }
        user->close(true);
        harness.run();
        if (streams::block_census() != harness.blocks_at_start()) std::abort();
    }
    return 0;
}
