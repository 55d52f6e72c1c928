/*
 * Cuts the octets of a TCP stream into TPKTs and passes each TPDU to the transport printer. Each
 * segment goes through the reassembly queue first, so the loop sees it joined to what waited for
 * it. An incomplete tail goes back to the queue and counts as success, while a bad header or a
 * transport failure ends the segment.
 */
#include "lib/printers/tpkt.h"

#include "base/octet_reader.h"
#include "lib/printers/transport.h"

namespace kesta::printers {

namespace {

constexpr std::uint8_t tpkt_version = 3;
// Version, reserved octet and a 16-bit length that counts these four octets too.
constexpr std::size_t tpkt_header = 4;

/// Waits for the rest of a TPKT under the stream offset where the held octets end.
void hold(Trace& trace, std::uint32_t stream, std::uint32_t end, OctetSpan held, std::size_t missing) {
    trace.print("need %d more bytes\n", missing);
    trace.print_text(trace.queues.enqueue(stream, end, end, held));
    trace.print_text("\n");
}

}  // namespace

bool print_tpkt(Trace& trace, OctetSpan segment, std::uint32_t stream, std::uint32_t start) {
    // The tap counts a stream's octets modulo 2^32 − 1, not 2^32: the segment that follows starts there.
    constexpr std::uint64_t stream_offsets = 0xFFFFFFFF;
    // The sum is taken in 64 bits so that it can't wrap before the modulo: start 0xFFFFFFFE plus 3
    // octets gives 2.
    const auto end = static_cast<std::uint32_t>((std::uint64_t{start} + segment.size()) % stream_offsets);
    trace.print_text(trace.queues.enqueue(stream, end, start, segment));
    Octets held = trace.queues.dequeue(stream, end).value_or(Octets{});
    OctetSpan rest = held;

    while (true) {
        trace.line_head(true, "1006");
        if (rest.size() < tpkt_header) {
            hold(trace, stream, end, rest, tpkt_header - rest.size());
            return true;
        }
        // The size check above guarantees four octets, so the reads can be dereferenced unchecked.
        OctetReader in{rest};
        auto version = *in.u8();
        auto reserved = *in.u8();
        auto length = *in.u16();
        if (version != tpkt_version) {
            trace.print("** Bad version number: %d\n", version);
            return false;
        }
        trace.print("version %d, ", version);
        if (reserved != 0) {
            trace.print("** Bad reserved byte 0x%x\n", reserved);
            return false;
        }
        trace.print("%s%d bytes, ", trace.frame.direction_text, length);
        if (length < tpkt_header) {
            // Such a TPKT frames nothing, and nothing behind it can be found.
            trace.print("** Bad packet length %d, %d octets dropped\n", length, rest.size());
            return false;
        }
        if (length > rest.size()) {
            // The header is held along with the data, since the next call parses this TPKT again
            // from its first octet.
            hold(trace, stream, end, rest, length - rest.size());
            return true;
        }
        if (length < rest.size()) {
            trace.print("have %d bytes of the next fragment ", rest.size() - length);
            trace.new_line_head(true, "1006");
        }
        // Length now lies between 4 and the size of `rest`, so neither bound underflows or
        // overruns.
        auto tpdu = rest.subspan(tpkt_header, length - tpkt_header);
        if (tpdu.empty()) {
            trace.print_text("\n\n");
        } else {
            trace.print("%d bytes user data:\n", tpdu.size());
            if (trace.shows(above_network)) {
                if (!print_transport(trace, tpdu)) {
                    trace.refused("** TP interpretation failed\n", tpdu);
                    return false;
                }
            } else {
                if (trace.display.user_data_dump) trace.dump(tpdu);
                trace.print_text("\n");
            }
        }
        // Moves on by at least four octets, so the loop ends. With 10 octets and length 7, three
        // remain, and the next round holds them and asks for 1 more.
        rest = rest.subspan(length);
        if (rest.empty()) return true;
        trace.line_head(true, "1006");
        trace.print("%d bytes of the next fragment\n", rest.size());
    }
}

}  // namespace kesta::printers
