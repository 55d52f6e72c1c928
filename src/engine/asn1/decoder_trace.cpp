#include "engine/asn1/decoder_trace.h"

#include <algorithm>

#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/report_writer.h"

namespace kesta::asn1 {
namespace {

/// The longest text an item of a report record holds.
constexpr std::size_t longest_item_text = 254;

/// One report record a piece of the line: a line longer than a record's text item goes on in the next record.
void send(std::string_view line) {
    do {
        auto piece = line.substr(0, longest_item_text);
        line.remove_prefix(piece.size());
        kernel::osibhdr(trace_record::reporter, trace_record::reporter, 0, trace_record::code);
        kernel::osibcstr(trace_record::text_tag, piece);
        kernel::osibflush(0);
    } while (!line.empty());
}

}  // namespace

void DecoderTrace::start(std::int64_t position) {
    if (!line_.empty()) return;
    bool reading_default = input_ && input_->reading_default();
    line_ = fmt::sprintf(reading_default ? "%2d$%2d " : "%2d:%2d ", level_, position);
}

void DecoderTrace::append_octet(std::uint8_t value, std::int64_t position) {
    start(position);
    if (line_.size() < trace_columns) line_ += fmt::sprintf("%2x", value);
}

void DecoderTrace::append_octets(OctetSpan octets, std::size_t total) {
    if (!on()) return;
    for (auto octet : octets.first(std::min(octets.size(), shown_octets))) append("%2x", octet);
    if (total > shown_octets) append("...");
}

void DecoderTrace::emit() {
    if (!on()) return;
    send(line_);
    line_.clear();
}

void DecoderTrace::close_line() {
    start(input_ ? input_->position() : 0);
    emit();
}

void DecoderTrace::send_whole_line(std::string_view text) {
    if (!line_.empty()) emit();
    send(text);
}

}  // namespace kesta::asn1
