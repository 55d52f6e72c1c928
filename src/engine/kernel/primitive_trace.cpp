#include "engine/kernel/primitive_trace.h"

#include <fmt/printf.h>

#include <algorithm>
#include <string>

#include "base/octet_reader.h"
#include "base/scope.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"

namespace kesta::kernel {

std::array<TraceFunction, trace_function_count> tabitf{};

namespace {

constexpr int parameters_code = 73;
constexpr int text_tag = 0x8206;
constexpr int label_tag = 0x0207;
constexpr int octets_tag = 0x8606;
constexpr int word_tag = 0x8608;
constexpr std::size_t octet_item_limit = 16;
constexpr const char* continuation_label = "..";

/// `buffer`: the text area of the record being written.
constexpr std::size_t text_area_size = 200;

/// The octets a field takes in a parameter area: a word's own size, otherwise the size its kind word declares.
int field_octets(std::int16_t kind) {
    const int display = field_kind(kind);
    if (display <= display_kind::word32_too) return 4;
    if (display == display_kind::word16) return 2;
    return field_size(kind);
}

/// The low `octets` octets of `value`, most significant first, as one octet item under `tag`.
void word_item(int tag, std::uint32_t value, int octets) {
    std::array<std::uint8_t, 4> form{};
    for (int i = 0; i < octets; ++i)
        form[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (octets - 1 - i)));
    osibbstr(tag, OctetSpan{form.data(), static_cast<std::size_t>(octets)});
}

void write_octets(OctetSpan octets) {
    for (std::size_t at = 0; at < octets.size(); at += octet_item_limit) {
        osibbstr(octets_tag, octets.subspan(at, std::min(octet_item_limit, octets.size() - at)));
    }
}

void write_text(std::string text) {
    if (text.size() >= text_area_size) text.resize(text_area_size - 1);
    osibcstr(text_tag, text);
}

/// The parameter words of every buffer of a chain, the first under its label.
void write_words(const char* label, const bcb* first, std::int32_t bcb::*word) {
    osibcstr(label_tag, label);
    print_4(static_cast<std::uint32_t>(first->*word), 4);
    for (const bcb* buffer = first->next; buffer != nullptr; buffer = buffer->next) {
        print_pri(static_cast<std::uint32_t>(buffer->*word));
    }
}

}  // namespace

void print_4(std::uint32_t value, int octets) {
    word_item(octets_tag, value, octets);
}

void print_pri(std::uint32_t value) {
    word_item(word_tag, value, 4);
}

namespace {

/// Writes one field, which lies in `area`; octets it declares beyond the area are not read.
void print_field(std::int16_t kind, OctetSpan area, const char* label) {
    osibcstr(label_tag, label);
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(field_size(kind)), area.size());
    int display = field_kind(kind);
    for (;;) {
        switch (display) {
        case display_kind::word32:
        case display_kind::word32_too:
            if (auto word = OctetReader{area}.u32()) print_4(*word, 4);
            return;
        case display_kind::word16:
            if (auto word = OctetReader{area}.u16()) print_4(*word, 2);
            return;
        case display_kind::raw: return write_octets(area.first(size));
        default: break;
        }
        if (size == 0) return;
        const std::size_t length = area[0];
        if (length + 1 > size) {
            std::array<char, 3> digits{};
            hconv(digits.data(), static_cast<std::uint8_t>(length));
            return write_text(fmt::sprintf("%sInv Len", digits.data()));
        }
        write_octets(area.first(length + 1));
        if (display <= display_kind::prefixed) return;
        // The rest of an address is the address of the layer below.
        area = area.subspan(length + 1);
        size -= length + 1;
        display -= 1;
        osibcstr(label_tag, continuation_label);
    }
}

}  // namespace

void print_parm(std::int16_t kind, const std::uint8_t* field, const char* label) {
    print_field(kind, {field, static_cast<std::size_t>(field_octets(kind))}, label);
}

void itf_buf(int chain_number, const char* label, const bcb* first, int flags) {
    if (label == nullptr) return;
    write_text(fmt::sprintf(" Buffer%d is %s", chain_number, label));
    if (first == nullptr) return;
    if ((flags & row_flag::chain1_pri1) != 0) write_words("pri1", first, &bcb::pri1);
    if ((flags & row_flag::chain1_pri2) != 0) write_words("pri2", first, &bcb::pri2);
}

std::int16_t comp_off(std::int16_t offset, std::int16_t kind, std::int16_t next_kind) {
    int next = offset + field_octets(kind);
    const int next_display = field_kind(next_kind);
    if (next_display <= display_kind::word32_too) next = (next + 3) & ~3;
    if (next_display == display_kind::word16) next = (next + 1) & ~1;
    return static_cast<std::int16_t>(next);
}

namespace {

/// The name of the row `itf_display` was last given, and the service a name lookup asks about.
std::string itf_name;
std::uint8_t looked_up_service = service::none;

}  // namespace

void itf_display(const itf_row& row) {
    itf_name = row.name;
    if (itf_mode) return;
    const intcb& interaction = *GIP;
    osibhdr(kernel_reporter, kernel_reporter, 0, parameters_code);
    write_text(row.name);
    itf_buf(1, row.chain1_label, interaction.chain1.get(), row.flags);
    itf_buf(2, row.chain2_label, interaction.chain2.get(), row.flags >> 2);
    int offset = 0;
    for (const ParameterDescriptor* field = row.parameters; field != nullptr; field = field->next) {
        if (offset < 0 || static_cast<std::size_t>(offset) >= interaction.parameters.size()) break;
        if (field->label != nullptr) {
            print_field(field->kind_word, OctetSpan{interaction.parameters}.subspan(static_cast<std::size_t>(offset)),
                        field->label);
        }
        if (field->next != nullptr)
            offset = comp_off(static_cast<std::int16_t>(offset), field->kind_word, field->next->kind_word);
    }
    osibflush(0);
}

std::uint8_t itf_service() {
    if (itf_mode) return looked_up_service;
    const SapEntry* sap = sap_at(GSAP);
    return sap != nullptr ? sap->service : service::none;
}

std::string osievtname(std::uint16_t code, std::uint8_t service) {
    if (service >= tabitf.size() || tabitf[service] == nullptr) return fmt::sprintf("0x%x", code);
    intcb probe;
    probe.magic = interaction_magic;
    probe.code_word() = code;
    itf_name.clear();
    {
        ScopedValue lookup{itf_mode, true};
        ScopedValue asked{looked_up_service, service};
        ScopedValue current{GIP, &probe};
        tabitf[service]();
    }
    if (itf_name.empty()) return fmt::sprintf("0x%x", code);
    return itf_name;
}

}  // namespace kesta::kernel
