/*
 * Connects the decoder's callbacks to the one global `entity` that tests program and inspect.
 * Constructing the fixture resets `entity`, makes its record current and installs two hooks:
 * `answer` serves exits and memory requests from the settings in `entity`, and `keep_lines` turns
 * report messages into `entity.lines`. Destruction withdraws the record and the report hook again.
 */
#include "asn1_fixture.h"

#include <cstring>

#include "base/octet_reader.h"
#include "engine/asn1/decoder_trace.h"
#include "engine/kernel/report_writer.h"

namespace kesta::asn1 {

namespace test {

TestEntity entity;

namespace {

Octets lent(kernel::report_buffer_size);

/// Takes the text item of each trace record of a report message.
void keep_lines(OctetSpan message) {
    OctetReader reader{message};
    while (reader.remaining() >= kernel::record_header_size) {
        reader.skip(kernel::record_header_size);
        // A group mark is a lone octet, while other items are two tag octets and a length-prefixed
        // value, so marks have to be passed over before a second tag octet is read.
        while (auto tag_high = reader.u8()) {
            if (*tag_high == kernel::end_of_items) break;
            if (*tag_high == kernel::group_mark) continue;
            auto tag_low = reader.u8();
            auto value = reader.length_prefixed();
            if (!tag_low || !value) return;
            if ((*tag_high << 8 | *tag_low) == trace_record::text_tag) {
                auto text = as_text(*value);
                entity.lines.emplace_back(text.substr(0, text.find('\0')));
            }
        }
    }
    // The buffer is lent again once a message is taken, so that the next one has somewhere to be
    // written.
    kernel::lend_report_buffer(lent);
}

/// The spec hook of the entity the decoder runs for: exits and memory requests as `entity` says.
int answer(int code, void* argument) {
    auto& block = *static_cast<AsnSpecBlock*>(argument);
    // Codes above `memory_request` carry the exit number as the difference.
    if (code > memory_request) {
        block.sbanswer =
            entity.exit ? entity.exit(static_cast<std::uint32_t>(code - memory_request), block.sbdata, block.sbnumber)
                        : 0;
    } else if (code == memory_request) {
        if (entity.refuses_memory) {
            block.sbanswer = 1;
        } else {
            auto& memory = entity.memory.emplace_back(std::make_unique<std::uint8_t[]>(block.sbnumber));
            std::memset(memory.get(), 0, block.sbnumber);
            *static_cast<void**>(block.sbdata) = memory.get();
        }
    }
    return 0;
}

}  // namespace

void TestEntity::trace(bool on) {
    record.trace = on ? 1 : 0;
}

Asn1Test::Asn1Test() {
    entity = {};
    entity.record.spec = answer;
    kernel::GLP = &entity.record;
    kernel::bmr = {};
    kernel::bmr.binexit = keep_lines;
    kernel::lend_report_buffer(lent);
}

Asn1Test::~Asn1Test() {
    kernel::GLP = nullptr;
    kernel::bmr = {};
}

}  // namespace test

}  // namespace kesta::asn1
