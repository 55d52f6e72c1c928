// Plays an arbitrary peer and user against one circuit: each record of the input is a packet from the peer, a
// request of the user or a tick of the clock. Whatever comes, the circuit's window and states stay within bounds
// and every packet it sends decodes.
#include <cstdlib>

#include "base/octet_reader.h"
#include "platform/drivers/x25/circuit.h"

using namespace kesta;
using namespace kesta::xot;

namespace {

void check(Circuit& circuit) {
    for (const Packet& packet : circuit.take_packets())
        if (!decode_packet(encode_packet(packet))) std::abort();
    circuit.take_events();
    if (circuit.queued_packets() > 1024) std::abort();
}

void user_request(Circuit& circuit, std::uint8_t request, OctetSpan data, Tenths& now) {
    switch (request % 12) {
    case 0: circuit.call({}); break;
    case 1: circuit.accept({}); break;
    case 2: circuit.clear(0, request, to_octets(data.first(std::min<std::size_t>(data.size(), 16)))); break;
    case 3: circuit.send_data(data, request & 0x10, request & 0x20, request & 0x40); break;
    case 4: circuit.interrupt(to_octets(data)); break;
    case 5: circuit.confirm_interrupt(); break;
    case 6: circuit.reset(0, request); break;
    case 7: circuit.confirm_reset(); break;
    case 8: circuit.acknowledge_data(); break;
    case 9: circuit.set_receiver_busy(request & 0x10); break;
    case 10: circuit.connection_lost(); break;
    default: now += 10 * (request >> 4); circuit.tick(now);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{OctetSpan{data, size}};
    const auto first = in.u8();
    if (!first) return 0;
    CircuitSettings settings;
    settings.modulo = (*first & 1) ? Modulo::one_twenty_eight : Modulo::eight;
    settings.window = static_cast<std::uint8_t>(1 + (*first >> 1) % 7);
    settings.packet_size = 16;
    Circuit circuit{1, settings};
    Tenths now = 0;
    while (!in.empty()) {
        const auto kind = in.u8();
        const auto length = in.u8();
        if (!kind || !length) break;
        const OctetSpan body = in.take_up_to(*length % 40);
        if (*kind & 0x80) {
            circuit.received(body);
        } else {
            user_request(circuit, *kind, body, now);
        }
        check(circuit);
    }
    return 0;
}
