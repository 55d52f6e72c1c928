#include "lib/printers/trace.h"

#include <algorithm>

namespace kesta::printers {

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
    if (on) print("%s%-5.5s ", time_text, std::string{name});
}

void Trace::new_line_head(bool on, std::string_view name) {
    if (on) print("\n%s%-5.5s ", time_text, std::string{name});
}

void Trace::dump(OctetSpan octets) {
    constexpr std::size_t per_line = 16;
    std::string text;
    for (std::size_t start = 0; start < octets.size(); start += per_line) {
        std::string characters(per_line, ' ');
        for (std::size_t place = 0; place < per_line; ++place) {
            if (start + place < octets.size()) {
                auto octet = octets[start + place];
                text += fmt::sprintf("%02x ", octet);
                auto low = static_cast<char>(octet & 0x7F);
                if (low >= 0x20 && low < 0x7F) characters[place] = low;
            } else {
                text += "   ";
            }
            if (place == 7) text += "   ";
        }
        text += "    *" + characters + "*\n";
    }
    dumps_.write(text);
    // A dump on another sink must not stand before the lines printed ahead of it.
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
