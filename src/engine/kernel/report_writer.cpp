#include "engine/kernel/report_writer.h"

#include <algorithm>
#include <bit>

#include "base/endian.h"
#include "base/hex.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {

ReportWriter bmr;
std::uint8_t kesta_id = 0;
int unsomode = 0;
std::array<char, 512> temp{};

namespace {

// Header octets.
constexpr std::size_t time_at = 0;
constexpr std::size_t engine_id_at = 2;
constexpr std::size_t kind_at = 3;
constexpr std::size_t number_at = 4;
constexpr std::size_t class_at = 5;
constexpr std::size_t code_at = 6;
constexpr std::size_t flags_at = 7;

constexpr std::ptrdiff_t record_cost = record_header_size + 1;
constexpr std::size_t item_head_size = 3;

/// A lent buffer shorter than this could not hold a record, its margin and an item; the writer's own is used then.
constexpr std::size_t shortest_buffer = 128;

MutableOctetSpan buffer() {
    if (bmr.bmrbuf.size() < shortest_buffer) bmr.bmrbuf = bmr.own_buffer;
    return bmr.bmrbuf;
}

std::ptrdiff_t buffer_length() {
    return static_cast<std::ptrdiff_t>(buffer().size());
}

std::uint8_t& at(std::size_t position) {
    return buffer()[position];
}

void set_flag(std::size_t header, RecordFlag flag) {
    at(header + flags_at) |= to_underlying(flag);
}

void write_octet(std::uint8_t octet) {
    at(bmr.bmrtlv++) = octet;
}

void write_octets(OctetSpan octets) {
    std::copy(octets.begin(), octets.end(), buffer().begin() + static_cast<std::ptrdiff_t>(bmr.bmrtlv));
    bmr.bmrtlv += octets.size();
}

void write_stamp(std::size_t header) {
    // Messages carry the engine clock modulo 65536.
    auto time = static_cast<std::uint16_t>(GTIME);
    at(header + time_at) = static_cast<std::uint8_t>(time >> 8);
    at(header + time_at + 1) = static_cast<std::uint8_t>(time);
    at(header + engine_id_at) = kesta_id;
}

/// Opens a fresh message whose first record starts at the beginning of the buffer.
void open_message() {
    bmr.bmrnb = 1;
    bmr.curbmr = 0;
    bmr.bmrf = buffer_length() - record_cost;
    std::fill_n(buffer().begin(), record_header_size, 0);
    write_stamp(0);
    bmr.bmrtlv = record_header_size;
}

/// Places a new record's header: in the open message while more than `margin` octets are free, else in a new one.
void place_record(std::ptrdiff_t margin, bool at_least) {
    bool joins = bmr.bmrnb > 0 && (at_least ? bmr.bmrf >= margin : bmr.bmrf > margin);
    if (!joins) {
        osibflush(0);
        open_message();
        return;
    }
    at(bmr.bmrtlv) = end_of_items;
    set_flag(bmr.curbmr, RecordFlag::more_records);
    bmr.curbmr = bmr.bmrtlv + 1;
    bmr.bmrf -= record_cost;
    ++bmr.bmrnb;
    std::fill_n(buffer().begin() + static_cast<std::ptrdiff_t>(bmr.curbmr), record_header_size, 0);
    bmr.bmrtlv = bmr.curbmr + record_header_size;
}

/// Goes on with the current record in a new message, with room for `size` octets of items (`bmcont`).
void bmcont(std::ptrdiff_t size) {
    std::array<std::uint8_t, record_header_size> header;
    std::copy_n(buffer().begin() + static_cast<std::ptrdiff_t>(bmr.curbmr), header.size(), header.begin());
    header[time_at] = at(time_at);
    header[time_at + 1] = at(time_at + 1);
    set_flag(bmr.curbmr, RecordFlag::continues);
    osibflush(0);

    header[flags_at] = to_underlying(RecordFlag::continued);
    header[engine_id_at] = kesta_id;
    std::copy(header.begin(), header.end(), buffer().begin());
    bmr.curbmr = 0;
    bmr.bmrtlv = record_header_size;
    bmr.bmrnb = 1;
    bmr.bmrf = buffer_length() - size - record_cost;
}

/// Claims room for items of `size` octets, continuing the record in a new message when they do not fit.
void reserve(std::ptrdiff_t size) {
    bmr.bmrf -= size;
    if (bmr.bmrf < 0) bmcont(size);
}

/// Writes an item's tag and length octets into `out`, which has room for them.
void put_item_head(std::uint8_t* out, int tag, std::size_t length) {
    out[0] = static_cast<std::uint8_t>(tag >> 8);
    out[1] = static_cast<std::uint8_t>(tag);
    out[2] = static_cast<std::uint8_t>(length);
}

void write_item_head(int tag, std::size_t length) {
    put_item_head(&at(bmr.bmrtlv), tag, length);
    bmr.bmrtlv += item_head_size;
}

void write_integer(int tag, std::int64_t value) {
    const auto width = static_cast<std::size_t>(minsz(value));
    std::uint8_t* out = &at(bmr.bmrtlv);
    put_item_head(out, tag, width);
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t octet = 0; octet < width; ++octet)
        out[item_head_size + octet] = static_cast<std::uint8_t>(bits >> (8 * (width - 1 - octet)));
    bmr.bmrtlv += item_head_size + width;
}

std::ptrdiff_t integer_item_size(std::int64_t value) {
    return static_cast<std::ptrdiff_t>(item_head_size) + minsz(value);
}

/// How a string item ends, and what replaces a value too long for a whole buffer.
enum class StringForm {
    octets,        ///< the octets alone; replaced by an empty value
    text,          ///< a text and its NUL; replaced by an empty value
    counted_text,  ///< octets and a NUL; replaced by a lone NUL
};

void write_string(int tag, OctetSpan value, StringForm form) {
    std::size_t nul = form == StringForm::octets ? 0 : 1;
    value = value.first(std::min<std::size_t>(value.size(), UINT8_MAX - nul));
    auto length = value.size() + nul;
    reserve(static_cast<std::ptrdiff_t>(item_head_size + length));
    if (bmr.bmrf < 0) {
        std::size_t kept = form == StringForm::counted_text ? 1 : 0;
        bmr.bmrf += static_cast<std::ptrdiff_t>(length - kept);
        write_item_head(unfittable_tag, kept);
        if (kept) write_octet(0);
        return;
    }
    write_item_head(tag, length);
    write_octets(value);
    if (nul) write_octet(0);
}

}  // namespace

void lend_report_buffer(MutableOctetSpan buffer) {
    bmr.bmrbuf = buffer;
}

std::uint8_t report_class_of(int record_class) {
    auto value = static_cast<std::uint8_t>(record_class);
    if (bmr.bmrmsk == report_class || (value & report_class) == report_class || unsomode != 0)
        return value | report_class;
    return bmr.bmrmsk;
}

int minsz(std::int64_t value) {
    // The value's bits without its sign's repetitions, and one for the sign.
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? ~value : value);
    const auto bits = static_cast<int>(std::bit_width(magnitude)) + 1;
    return (bits + 7) / 8;
}

int osibhdr(int kind, int number, int record_class, int code) {
    place_record(record_margin, false);
    at(bmr.curbmr + kind_at) = static_cast<std::uint8_t>(kind);
    at(bmr.curbmr + number_at) = static_cast<std::uint8_t>(number);
    at(bmr.curbmr + class_at) = report_class_of(record_class);
    at(bmr.curbmr + code_at) = static_cast<std::uint8_t>(code);
    at(bmr.curbmr + flags_at) = 0;
    return kind;
}

int osibeols(int pass) {
    place_record(record_cost, true);
    at(bmr.curbmr + flags_at) = to_underlying(RecordFlag::end_of_list);
    return pass;
}

int osibint(int tag, std::int32_t value) {
    return osiblong(tag, value);
}

int osi2bint(int tag1, std::int32_t value1, int tag2, std::int32_t value2) {
    reserve(integer_item_size(value1) + integer_item_size(value2));
    write_integer(tag1, value1);
    write_integer(tag2, value2);
    return tag1;
}

int osiblong(int tag, std::int64_t value) {
    reserve(integer_item_size(value));
    write_integer(tag, value);
    return tag;
}

int osibchar(int tag, char value) {
    reserve(item_head_size + 1);
    write_item_head(tag, 1);
    write_octet(static_cast<std::uint8_t>(value));
    return tag;
}

int osibcstr(int tag, std::string_view text) {
    write_string(tag, as_octets(text.substr(0, text.find('\0'))), StringForm::text);
    return tag;
}

int osibastr(int tag, OctetSpan octets) {
    write_string(tag, octets, StringForm::counted_text);
    return tag;
}

int osibbstr(int tag, OctetSpan octets) {
    write_string(tag, octets, StringForm::octets);
    return tag;
}

int osibxhdr(int pass) {
    bmr.bmrf -= 1;
    if (bmr.bmrf < record_margin) bmcont(1);
    write_octet(group_mark);
    return pass;
}

int osibflush(int pass) {
    if (bmr.bmrnb == 0) return pass;
    bmr.bmrnb = 0;
    write_octet(end_of_items);
    auto message = OctetSpan{buffer()}.first(bmr.bmrtlv);
    if (bmr.binexit) bmr.binexit(message);
    return pass;
}

void hconv(char* output, std::uint8_t value) {
    output[0] = hex_digit(value >> 4);
    output[1] = hex_digit(value);
}

const char* operconv(OctetSpan octets) {
    if (octets.size() >= 256) osiexit(stop::length_error);
    char* next = temp.data();
    for (auto octet : octets) {
        hconv(next, octet);
        next += 2;
    }
    *next = '\0';
    return temp.data();
}

const char* ope2cur() {
    return temp.data();
}
const char* opercur() {
    return temp.data();
}

void exitoper() {}

OperatorExit operexit(OperatorExit) {
    return exitoper;
}
int operupd(int value) {
    return value;
}
int osigmes(int value) {
    return value;
}
int opernok() {
    return 0;
}

}  // namespace kesta::kernel
