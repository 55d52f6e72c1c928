// Feeds framewatch's filter with expressions and trace records of any content: the first line is the expression,
// then come records, each a control part and a data part behind their lengths in two octets.
#include <string>
#include <utility>
#include <vector>

#include "base/octet_reader.h"
#include "programs/framewatch/expression.h"
#include "programs/framewatch/predicates.h"
#include "programs/framewatch/trace_record.h"

namespace {

using namespace kesta;

// Splits at blanks alone; leading, trailing and repeated blanks make no empty words.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            // The exchange also empties `word` for the next one.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word += c;
        }
    }
    // The last word has no blank behind it to push it.
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{{data, size}};
    std::string line;
    while (auto c = in.u8()) {
        if (*c == '\n') break;
        line += static_cast<char>(*c);
    }
    auto words = words_of(line);
    // The views point into `words`, which must stay unchanged while they are in use.
    std::vector<std::string_view> views{words.begin(), words.end()};
    printers::Display display;
    framewatch::Expression expression;
    try {
        expression = framewatch::Expression::parse(views, display);
    } catch (const framewatch::ParseError&) {
        return 0;
    }
    // One builder and one sequence check serve the whole input, so what they keep from one record
    // meets the next.
    framewatch::FrameBuilder builder;
    framewatch::SequenceCheck sequence;
    while (!in.empty()) {
        auto control_length = in.u16();
        auto control = control_length ? in.take(*control_length) : std::nullopt;
        auto payload_length = in.u16();
        auto payload = payload_length ? in.take(*payload_length) : std::nullopt;
        // A length that is cut off, or larger than what is left, ends the input.
        if (!control || !payload) break;
        auto header = framewatch::RecordHeader::read(*control);
        // Both parts are already consumed here, so skipping the record leaves the reader at the
        // next one.
        if (!header) continue;
        if (header->type == framewatch::RecordType::rfc1006) {
            // Only the low 16 bits of the link serve as the sequence number.
            sequence.next(static_cast<std::uint16_t>(header->link));
            (void)framewatch::rfc1006_record(*header, *payload);
            continue;
        }
        framewatch::selects(expression, builder.build(*header, *payload));
    }
    return 0;
}
