// Plays arbitrary streams and an arbitrary peer against a packet layer of two links, each numbered modulo 8 or 128
// as the first octet says: each further record of the input is a message of one of four streams, octets from the
// network on one of two connections, a connection that opens (on either link) or closes, or a tick. Whatever comes,
// every message sent up has a whole header, and every packet sent is framed, decodes, and is traced as it is sent.
#include <cstdlib>

#include "base/octet_reader.h"
#include "platform/drivers/x25/packet_layer.h"

using namespace kesta;
using namespace kesta::xot;

namespace {

struct Host : PacketLayerHost {
    std::optional<ConnectionId> connect(const std::string&) override { return next++; }
    void send(ConnectionId, OctetSpan octets) override {
        XotReader reader;
        reader.add(octets);
        Octets packet;
        if (reader.next(packet) != XotReader::Status::packet || !decode_packet(packet)) std::abort();
    }
    void close(ConnectionId) override {}
    void up(UnitId, DriverMessage message) override {
        if (message.control.size() < 2) std::abort();
    }
    void trace(std::int32_t, bool received, OctetSpan packet) override {
        if (!received && !decode_packet(packet)) std::abort();
    }
    ConnectionId next = 100;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{OctetSpan{data, size}};
    const auto numbering = in.u8();
    if (!numbering) return 0;
    Host host;
    const auto modulo = [&](int bit) { return (*numbering >> bit & 1) ? Modulo::one_twenty_eight : Modulo::eight; };
    PacketLayer layer{
        {{0, {{"5", "127.0.0.1:1998"}}, {.modulo = modulo(0)}}, {1, {{"6", "127.0.0.1:1999"}}, {.modulo = modulo(1)}}},
        host};
    Tenths now = 0;
    while (!in.empty()) {
        const auto kind = in.u8();
        const auto length = in.u16();
        if (!kind || !length) break;
        const OctetSpan body = in.take_up_to(*length);
        const int which = *kind & 0x03;
        switch ((*kind >> 2) % 6) {
        case 0:
            layer.from_unit(which, {to_octets(body.first(std::min<std::size_t>(body.size(), 468))),
                                    to_octets(body.subspan(std::min<std::size_t>(body.size(), 468)))});
            break;
        case 1: layer.from_network(which & 1, body); break;
        case 2: layer.connection_opened(which & 1, which >> 1); break;
        case 3: layer.connection_closed(which & 1); break;
        case 4: layer.unit_closed(which); break;
        default: now += 10 * (*kind >> 5) + 1; layer.tick(now);
        }
    }
    return 0;
}
