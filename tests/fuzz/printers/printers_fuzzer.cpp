// Feeds every printer with frames of any content, one trace after another, so that reassembly across frames is
// exercised too. The first octets choose where the frames enter and what the display decodes; then come frames,
// each behind its length in two octets.
#include <array>
#include <string_view>

#include "base/octet_reader.h"
#include "lib/printers/frame.h"
#include "lib/printers/levels.h"
#include "lib/printers/rfc1006_record.h"
#include "lib/printers/trace.h"

namespace {

using namespace kesta;
using namespace kesta::printers;

constexpr std::string_view level_words[]{"llc", "net", "cons", "tp", "ses", "pres"};
constexpr std::size_t entries = std::size(level_words) + 2;  // and whole frames, and RFC 1006 records

void print_one(Trace& trace, std::size_t entry, OctetSpan frame) {
    if (entry < std::size(level_words)) {
        const Level* level = find_level(level_words[entry]);
        trace.start_frame();
        if (level->has_mac_header) trace.frame.mac = MacHeader::read(frame);
        level->print(trace, frame);
    } else if (entry == std::size(level_words)) {
        print_frame(trace, frame, CaptureTime{1, 0});
    } else {
        OctetReader in{frame};
        Rfc1006Record record;
        record.kind = static_cast<Rfc1006Kind>(in.u8().value_or(0) % 3);
        record.stream = in.u8().value_or(0);
        record.offset = in.u16().value_or(0);
        record.received = record.stream & 1;
        record.data = in.rest();
        print_rfc1006_record(trace, record);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{OctetSpan{data, size}};
    auto entry = in.u8().value_or(0) % entries;
    auto layers = in.u16().value_or(0);
    auto switches = in.u8().value_or(0);

    StringSink out;
    Trace trace{out};
    trace.display.layers = Layers::from_bits(layers & 0x7F7);
    trace.display.link_lines = switches & 1;
    trace.display.x25_lines = switches >> 1 & 1;
    trace.display.tcp_lines = switches >> 2 & 1;
    trace.display.fast_transport = switches >> 3 & 1;
    trace.display.user_data_dump = switches >> 4 & 1;
    trace.display.raw_dumps = switches >> 5 & 1;
    while (!in.empty()) {
        auto length = in.u16();
        print_one(trace, entry, length ? in.take_up_to(*length) : in.take_rest());
    }
    return 0;
}
