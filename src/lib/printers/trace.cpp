#include "lib/printers/trace.h"

#include <algorithm>

#include "lib/printers/dumps.h"

namespace kesta::printers {

FileSink::FileSink(std::FILE* file, Buffering buffering) : file_(file), buffering_(buffering) {
    if (buffering_ == Buffering::by_stream) return;
    std::setvbuf(file_, nullptr, _IONBF, 0);
    held_.reserve(block_size + block_size / 4);
}

FileSink::~FileSink() {
    flush();
}

void FileSink::write(std::string_view text) {
    if (buffering_ == Buffering::by_stream) {
        std::fwrite(text.data(), 1, text.size(), file_);
        return;
    }
    held_ += text;
    if (held_.size() >= block_size) write_held();
}

void FileSink::flush() {
    write_held();
    std::fflush(file_);
}

void FileSink::write_held() {
    if (held_.empty()) return;
    std::fwrite(held_.data(), 1, held_.size(), file_);
    held_.clear();
}

MacHeader MacHeader::read(OctetSpan octets) {
    MacHeader header;
    std::array<std::uint8_t, 14> all{};
    std::copy_n(octets.begin(), std::min(octets.size(), all.size()), all.begin());
    std::copy_n(all.begin(), 6, header.destination.begin());
    std::copy_n(all.begin() + 6, 6, header.source.begin());
    header.type = static_cast<std::uint16_t>(all[12] << 8 | all[13]);
    return header;
}

bool MacHeader::all_zero() const {
    auto zero = [](std::uint8_t octet) { return octet == 0; };
    return type == 0 && std::ranges::all_of(destination, zero) && std::ranges::all_of(source, zero);
}

void Trace::line_head(bool on, std::string_view name) {
    if (!on) return;
    // The name in a column of five, cut or padded, and a blank.
    constexpr std::size_t name_column = 5;
    std::string head = time_text;
    head.append(name.substr(0, name_column)).append(name_column + 1 - std::min(name.size(), name_column), ' ');
    print_text(head);
}

void Trace::new_line_head(bool on, std::string_view name) {
    if (!on) return;
    print_text("\n");
    line_head(on, name);
}

void Trace::dump(OctetSpan octets) {
    constexpr std::size_t per_line = 16;
    constexpr std::size_t half = per_line / 2;
    constexpr std::size_t octet_width = 3;
    constexpr std::string_view between_halves = "   ";
    std::string text;
    // Each half of a row is as wide as eight octets, however many it holds.
    auto add_half = [&](OctetSpan octets) {
        append_hex_octets(text, octets);
        text.append(octet_width * (half - octets.size()), ' ');
    };
    for (std::size_t start = 0; start < octets.size(); start += per_line) {
        auto row = octets.subspan(start, std::min(per_line, octets.size() - start));
        add_half(row.first(std::min(half, row.size())));
        text += between_halves;
        add_half(row.subspan(std::min(half, row.size())));
        // The character column shows an octet by its low seven bits.
        text += "    *";
        for (auto octet : row) {
            auto low = static_cast<std::uint8_t>(octet & 0x7F);
            text += printable(low) ? static_cast<char>(low) : ' ';
        }
        text.append(per_line - row.size(), ' ');
        text += "*\n";
    }
    // A dump on another sink must not stand before the lines printed ahead of it.
    if (&dumps_ != &out_) out_.flush();
    dumps_.write(text);
    if (&dumps_ != &out_) dumps_.flush();
}

void Trace::refused(std::string_view line, OctetSpan octets) {
    print_text(line);
    dump(octets);
    print_text("\n");
}

void Trace::start_frame() {
    frame = {};
    output_marked_ = false;
}

void Trace::set_time(std::optional<CaptureTime> time) {
    if (!time) return;
    if (display.time_deltas) {
        if (!time_base_ || time_base_->seconds == 0) time_base_ = time;
        long elapsed =
            (time->seconds - time_base_->seconds) * 1000000 + (time->microseconds - time_base_->microseconds);
        time_text = fmt::sprintf("%9d ", elapsed);
        time_base_ = time;
    } else if (display.time_column) {
        if (!time_base_ || time_base_->seconds == 0) time_base_ = time;
        double elapsed = static_cast<double>(time->seconds - time_base_->seconds) +
                         static_cast<double>(time->microseconds - time_base_->microseconds) / 1000000;
        time_text = fmt::sprintf("%6.2f ", elapsed);
    }
}

}  // namespace kesta::printers
