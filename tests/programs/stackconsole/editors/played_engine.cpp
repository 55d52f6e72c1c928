/*
 * Stands in for the engine by answering what the command library writes to scripted streams. The
 * constructor installs the responder before it connects, since the connection's registration
 * message already needs an answer. After that each operator text is recorded and passed to the
 * test's answer function, whose records are queued on the stream the text came from.
 */
#include "played_engine.h"

#include <gtest/gtest.h>

#include "base/octet_writer.h"

namespace kesta::console::test {
namespace {

/// What the engine answers when the library closes a command's answer.
const Octets end_of_answer{0, 0, 0, 'c', 'c', 0x80, '2', 0x40, 0};
constexpr std::uint16_t registration_accepted = 0x8263;
constexpr std::uint16_t report_records = 0x826D;

}  // namespace

Octets number(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Each item is a 16-bit tag, a length octet and the value, so a value may have at most 255 octets.
// The result item packs the error into the high octet: error 3 with code 5 gives 03 05.
Octets e2i_record(int code, int error, const std::vector<std::pair<std::uint16_t, Octets>>& items) {
    Octets record{0, 0, 0, 41, 41, 1, 13, 0x80};
    OctetWriter{record}.u16(0x109).u8(2).octets(number(static_cast<std::uint16_t>(error << 8 | code)));
    for (const auto& [tag, value] : items)
        OctetWriter{record}.u16(tag).u8(static_cast<std::uint8_t>(value.size())).octets(value);
    record.push_back(0);
    return record;
}

Octets e2i_record(int code, int error, std::initializer_list<std::pair<std::uint16_t, Octets>> items) {
    return e2i_record(code, error, std::vector<std::pair<std::uint16_t, Octets>>(items));
}

PlayedEngine::PlayedEngine(std::function<std::vector<Octets>(const std::string& text)> answer)
    : answer_(std::move(answer)) {
    // The responder captures this, so the object must stay where it was built.
    streams_.responder = [this](kesta::test::ScriptedStreams& streams, const kesta::test::PutMessage& put) {
        auto& head = streams.heads[put.descriptor];
        // The size is tested first because shorter control parts have no third octet.
        if (put.control.size() >= 4 && put.control[2] == 0x41) {
            head.push_back(kesta::test::ScriptedStreams::operator_answer(registration_accepted));
            return;
        }
        // The last octet is left out of the text, so the data must not be empty.
        std::string text(put.data->begin(), put.data->end() - 1);
        // The library's own closing query is answered here and kept out of texts, which then holds
        // just the commands under test.
        if (text == "sh used 99") {
            head.push_back(kesta::test::ScriptedStreams::operator_answer(report_records, end_of_answer));
            return;
        }
        texts.push_back(text);
        for (auto& record : answer_(text))
            head.push_back(kesta::test::ScriptedStreams::operator_answer(report_records, record));
    };
    EXPECT_EQ(cmd::kesta_init(cmd::transport_kind::device, nullptr), 0);
    EXPECT_EQ(cmd::kesta_connect("/dev/stackmux", nullptr, &ctx, nullptr), 0);
}

PlayedEngine::~PlayedEngine() {
    cmd::kesta_disconnect(ctx, nullptr);
}

}  // namespace kesta::console::test
