#include "engine/asn1/decoder.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/octets.h"
#include "base/scope.h"
#include "engine/asn1/decoder_exits.h"
#include "engine/asn1/decoder_input.h"
#include "engine/asn1/decoder_trace.h"
#include "engine/asn1/real.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::asn1 {
namespace {

using kernel::BufferChain;
using enum AsnError;

constexpr std::uint8_t end_of_contents = 0x00;
constexpr std::uint8_t indefinite_length = 0x80;
constexpr std::uint8_t long_length = 0x80;
constexpr std::uint8_t more_tag_octets = 0x80;
constexpr std::int64_t largest_length = 0x7FFFFFFF;
constexpr int longest_length_digits = 4;
/// How deep the segments of a constructed string may nest.
constexpr int deepest_segments = 32;

/// First contents octet of a REAL (X.690 clause 8.5.6).
constexpr std::uint8_t real_binary = 0x80;
constexpr std::uint8_t real_special = 0x40;
constexpr std::uint8_t real_negative = 0x40;
constexpr std::uint8_t longer_exponent = 3;
/// Bits of a base digit by the base code; code 3 is reserved.
constexpr std::array<int, 3> digits{1, 3, 4};
constexpr std::size_t longest_mantissa = 20;
constexpr std::int64_t exponent_bias = 1023;

/// The outcome of decoding a value against one row.
enum class Match { decoded, failed, no_match };

struct Length {
    std::int64_t value = 0;
    bool indefinite = false;
};

constexpr std::string_view error_names[] = {
    "",
    "asneWGHEAD",
    "asneWGFORM",
    "asneWGUNDEF_L",
    "asneWGLSUBLENG",
    "asneWGBOOL_LENG",
    "asneWGNULL_LENG",
    "asneWGBSTR_LENG",
    "asneINTERM_BSTR_PADD",
    "asneWGSSUBSTRING",
    "asneMISCOMPON",
    "asneWGCOMPON",
    "asneWGEOC",
    "asneMISEOC",
    "asneWGLEOC_LENG",
    "asneOVRLENGTH",
    "asneOVRBOUND",
    "asneMAX_IMPL",
    "asneWGALLOC",
    "asneWGINT_LENG",
    "asneWGPADD",
    "asneEXIT",
    "asneOVERREAL",
    "asneWGREAL_LENG",
    "asnePRECISION_LOSS",
    "asneDECREAL_NOT_IMP",
    "asneMANTISSA_LENG",
    "asneBAD_MATRIX",
};

std::string_view primitive_title(DecodingKind kind) {
    using enum DecodingKind;
    switch (kind) {
    case boolean: return " =BOOLEAN= ";
    case integer: return " =INTEGER= ";
    case null: return " =NULL=";
    case bit_string_array:
    case bit_string_chain: return " =BITSTRING= ";
    case octet_string_array:
    case octet_string_chain: return " =OCTETSTRING= ";
    case object_identifier_array:
    case object_identifier_chain: return " =OBJECTIDENT= ";
    case real: return " =REAL= ";
    default: return "";
    }
}

std::string_view constructed_title(DecodingKind kind) {
    using enum DecodingKind;
    switch (kind) {
    case bit_string_array:
    case bit_string_chain: return " =BITSTRING=";
    case octet_string_array:
    case octet_string_chain: return " =OCTETSTRING=";
    case explicit_tag: return " =EXPLICIT TAG=";
    case sequence: return " =SEQUENCE=";
    case set: return " =SET=";
    case permissive_set: return " =SET (permissive)=";
    case permissive_sequence: return " =SEQUENCE (permissive)=";
    case sequence_of_counted:
    case sequence_of_linked: return " =SEQUENCEOF=";
    case set_of_counted:
    case set_of_linked: return " =SETOF=";
    default: return "";
    }
}

bool is_bit_string(DecodingKind kind) {
    return kind == DecodingKind::bit_string_array || kind == DecodingKind::bit_string_chain;
}
bool is_list(DecodingKind kind) {
    return kind >= DecodingKind::sequence_of_counted && kind <= DecodingKind::set_of_linked;
}
bool is_counted(DecodingKind kind) {
    return kind == DecodingKind::sequence_of_counted || kind == DecodingKind::set_of_counted;
}

template <class T>
T load(const void* place) {
    T value;
    std::memcpy(&value, place, sizeof value);
    return value;
}
template <class T>
void store(void* place, T value) {
    if (place) std::memcpy(place, &value, sizeof value);
}

/// Up to `count` octets from the front of a buffer, for the trace.
Octets front_octets(const kernel::bcb* buffer, std::size_t count) {
    Octets octets;
    for (auto* fragment = buffer ? buffer->first_fragment : nullptr; fragment && octets.size() < count;
         fragment = fragment->b_cont) {
        auto data = fragment->data().first(std::min(fragment->size(), count - octets.size()));
        octets.insert(octets.end(), data.begin(), data.end());
    }
    return octets;
}

class BerDecoder;
/// The decoding in progress, for the exits' look at the input.
BerDecoder* current_decoder = nullptr;

/// The state of one decoding.
class BerDecoder {
public:
    BerDecoder(std::span<DsmRow> matrix, DecoderOutput output, BufferChain& input)
        : matrix_(matrix), output_(output), pointer_form_(matrix[0].dsmfirst == 1), input_(input) {
        record_ = static_cast<std::uint8_t*>(output.record);
        presence_distance_ = matrix[0].dsmslot;
    }

    AsnError decode(std::uint32_t root, std::int64_t limit) {
        trace_.whole_line("--:-- start");
        bool done =
            root > 0 && root + 1 < matrix_.size() && read_head(limit) && expect(decode_line(root, limit), asneWGHEAD);
        if (done) {
            input_.drop_read();
            trace_.whole_line("--:%2d end ; no error", input_.position());
            return none;
        }
        if (error_ == none) error_ = asneWGHEAD;
        trace_.whole_line("--:%2d end ; error %s", input_.position(), error_name(error_));
        return error_;
    }

    std::optional<std::uint8_t> peek(std::size_t ahead) const { return input_.peek(ahead); }

    std::int64_t position() const { return input_.position(); }

private:
    // ---- failures

    bool fail(AsnError error) {
        error_ = error;
        return false;
    }
    std::nullopt_t refuse(AsnError error) {
        error_ = error;
        return std::nullopt;
    }
    /// A value that no row took fails the caller with `error`; a failure passes on as it is.
    bool expect(Match match, AsnError error) {
        if (match == Match::decoded) return true;
        if (match == Match::no_match) error_ = error;
        return false;
    }

    // ---- input

    bool check(AsnError error) { return error == none || fail(error); }

    /// The next octet (`asniog_byte`); any read past the real end fails.
    bool next_octet(std::uint8_t& octet) {
        auto position = input_.position();
        if (!check(input_.take(octet))) return false;
        trace_.octet(octet, position);
        return true;
    }

    /// The next octet, not at or past `limit` (`asnigbyte`).
    bool bounded_octet(std::uint8_t& octet, std::int64_t limit) {
        if (limit - input_.position() < 1) return fail(asneOVRBOUND);
        return next_octet(octet);
    }

    bool seek(std::int64_t position) { return check(input_.seek(position)); }

    /// Copies the octets up to `end` (`asnigstring`).
    bool copy_string(std::uint8_t* destination, std::int64_t end) {
        auto count = static_cast<std::size_t>(std::max<std::int64_t>(end - input_.position(), 0));
        if (!check(input_.copy(destination, end))) return false;
        trace_.append_octets({destination, std::min(count, shown_octets)}, count);
        return true;
    }

    /// Cuts the octets up to `end` out of the input as a chain of their own (`asni_cut_buf`).
    bool cut(std::int64_t end, BufferChain& piece) {
        auto count = static_cast<std::size_t>(std::max<std::int64_t>(end - input_.position(), 0));
        if (!check(input_.cut(end, piece))) return false;
        if (trace_.on()) trace_.append_octets(front_octets(piece.get(), shown_octets), count);
        return true;
    }

    // ---- identifiers and lengths

    /// `asndchead`: reads the next identifier.
    bool read_head(std::int64_t limit) {
        head_index_ = input_.position();
        std::uint8_t octet;
        if (!bounded_octet(octet, limit)) return false;
        form_ = octet & constructed_bit;
        head_[0] = static_cast<std::uint8_t>(octet & ~constructed_bit);
        head_length_ = 1;
        std::uint32_t tag = octet & high_tag_number;
        if (tag == high_tag_number) {
            tag = 0;
            do {
                if (head_length_ >= max_identifier) return fail(asneWGHEAD);
                if (!bounded_octet(octet, limit)) return false;
                head_[head_length_++] = octet;
                tag = tag << 7 | (octet & 0x7F);
            } while (octet & more_tag_octets);
        }
        if (at_end_of_contents()) {
            trace_.append("[EOC] ");
        } else {
            static constexpr char classes[] = {'U', 'A', 'C', 'P'};
            trace_.append("[%c%d]", classes[head_[0] >> 6], tag);
            trace_.append(form_ ? "+ " : "- ");
        }
        return true;
    }

    bool at_end_of_contents() const { return head_length_ == 1 && head_[0] == end_of_contents && form_ == 0; }

    /// `asndlength`: reads the length octets of a value of the given form.
    std::optional<Length> read_length(std::int64_t limit) {
        std::uint8_t octet;
        if (!bounded_octet(octet, limit)) return std::nullopt;
        if (octet == indefinite_length) {
            if (!form_) return refuse(asneWGUNDEF_L);
            trace_.append("(U) ");
            return Length{0, true};
        }
        if (!(octet & long_length)) {
            trace_.append("(%ld)-", octet);
            return Length{octet, false};
        }
        int count = octet & ~long_length;
        std::int64_t length = 0;
        for (int i = 0; i < count; ++i) {
            if (!bounded_octet(octet, limit)) return std::nullopt;
            if (length == 0 && octet == 0) continue;
            if (count - 1 - i >= longest_length_digits) return refuse(asneOVRLENGTH);
            length = length << 8 | octet;
        }
        if (length > largest_length) return refuse(asneOVRLENGTH);
        trace_.append("(%ld)+", length);
        return Length{length, false};
    }

    /// Where a value's contents end: a definite length must fit in what remains before `end`.
    std::optional<std::int64_t> contents_end(const Length& length, std::int64_t end) {
        if (length.indefinite) return end;
        if (length.value > end - input_.position()) return refuse(asneWGLSUBLENG);
        return input_.position() + length.value;
    }

    /// Puts the end marker in place of the identifier at the end of a definite contents.
    void mark_end() {
        head_[0] = end_of_contents;
        form_ = 0;
        head_length_ = 1;
        head_index_ = input_.position();
    }

    /// `asngtnext_head`: the next identifier inside a contents; sets `ended` at its end.
    bool next_head(bool& ended, bool indefinite, std::int64_t end) {
        if (ended) return true;
        if (input_.position() == end) {
            if (indefinite) return fail(asneMISEOC);
            mark_end();
            ended = true;
            return true;
        }
        if (!read_head(end)) return false;
        if (!at_end_of_contents()) return true;
        if (!indefinite) return fail(asneWGEOC);
        std::uint8_t octet;
        if (!bounded_octet(octet, end)) return fail(input_.position() >= input_.end() ? asneOVRBOUND : asneWGLEOC_LENG);
        if (octet != 0) return fail(asneWGLEOC_LENG);
        trace_.append("(0)-");
        ended = true;
        return true;
    }

    // ---- output places

    /// The value place of `row`: the caller's variable (pointer form) or the place in the record.
    void* place_of(std::uint32_t row, std::int32_t entry = 0) const {
        if (!pointer_form_) return record_ + matrix_[row].dsmslot + entry;
        std::uint32_t owner = kept_ != 0 ? kept_ : row;
        auto index = pointer_base_ + matrix_[owner].dsmslot + entry;
        if (index < 0 || static_cast<std::size_t>(index) >= output_.pointers.size()) return nullptr;
        return output_.pointers[static_cast<std::size_t>(index)];
    }

    BufferChain* chain_place(std::uint32_t row) const { return static_cast<BufferChain*>(place_of(row)); }

    /// The three parts of an array string's place.
    struct ArrayPlace {
        std::uint8_t* count;
        std::uint8_t* unused;
        std::uint8_t* octets;
    };
    ArrayPlace array_place(std::uint32_t row, bool bit_string) const {
        constexpr std::int32_t count_size = sizeof(std::uint32_t);
        auto* first = static_cast<std::uint8_t*>(place_of(row));
        if (!pointer_form_) {
            if (bit_string) return {first, first + count_size, first + count_size + 1};
            return {first, nullptr, first + count_size};
        }
        if (bit_string)
            return {first, static_cast<std::uint8_t*>(place_of(row, 1)), static_cast<std::uint8_t*>(place_of(row, 2))};
        return {first, nullptr, static_cast<std::uint8_t*>(place_of(row, 1))};
    }

    void set_presence(std::uint32_t component, std::int32_t value) {
        const DsmRow& line = matrix_[component];
        if (!line.dsmoptional || !line.dsmdefault.empty()) return;
        if (pointer_form_) {
            auto index = pointer_base_ + line.dsmslot + line.dsmshift - 1;
            if (index >= 0 && static_cast<std::size_t>(index) < output_.pointers.size())
                store(output_.pointers[static_cast<std::size_t>(index)], value);
        } else {
            store(record_ + line.dsmslot + line.dsmshift - presence_distance_, value);
        }
    }

    // ---- one row

    /// `asndcline`: decodes the value whose identifier has just been read against `row`.
    Match decode_line(std::uint32_t row, std::int64_t end) {
        DsmRow& line = matrix_[row];
        // The output base moves by the row's shift while it is decoded; not inside a value kept as ANY.
        bool shifts_pointers = pointer_form_ && kept_ == 0;
        ScopedValue base_pointers{pointer_base_, pointer_base_ + (shifts_pointers ? line.dsmshift : 0)};
        ScopedValue base_record{record_, pointer_form_ ? record_ : record_ + line.dsmshift};
        bool keeps = pointer_form_ && line.dsmmode == DecodingMode::keep_as_any && kept_ == 0;
        if (keeps) kept_ = row;
        ScopeExit release_kept{[&] {
            if (keeps) kept_ = 0;
        }};

        Match match = Match::decoded;
        switch (line.dsmkind) {
        case DecodingKind::any:
            if (head_[0] == end_of_contents) return no_match();
            ++level_;
            if (!decode_any(row, end)) return Match::failed;
            --level_;
            break;
        case DecodingKind::choice: match = decode_choice(row, end); break;
        default:
            if (head_length_ != line.dsmidlen ||
                !std::equal(line.dsmid.begin(), line.dsmid.begin() + head_length_, head_.begin()))
                return no_match();
            ++level_;
            if (!decode_matched(row, end)) return Match::failed;
            --level_;
        }
        if (match != Match::decoded) return match;
        if (line.dsmexit != 0 && !call_exit(row)) return Match::failed;
        line.dsmdecoded = 1;
        return Match::decoded;
    }

    Match no_match() {
        error_ = asneWGHEAD;
        return Match::no_match;
    }

    /// Decodes the contents of a row whose identifier matched.
    bool decode_matched(std::uint32_t row, std::int64_t end) {
        const DsmRow& line = matrix_[row];
        if (line.dsmmode == DecodingMode::skip) {
            trace_.append(" ... SKIPPED>>");
            return skip(end);
        }
        auto length = read_length(end);
        if (!length) return false;
        auto contents = contents_end(*length, end);
        if (!contents) return false;
        if (pointer_form_ && kept_ != 0) return keep_as_any(row, length->indefinite, *contents);
        if (form_) return constructed_contents(row, length->indefinite, *contents);
        if (!primitive_contents(row, *contents)) return false;
        trace_.close();
        return true;
    }

    Match decode_choice(std::uint32_t row, std::int64_t end) {
        auto* number = kept_ == 0 ? place_of(row) : nullptr;
        std::int32_t position = 0;
        store(number, position);
        for (std::uint32_t alternative = matrix_[row].dsmfirst; alternative != 0;
             alternative = matrix_[alternative].dsmnext) {
            store(number, ++position);
            switch (decode_line(alternative, end)) {
            case Match::decoded: return Match::decoded;
            case Match::failed: store(number, 0); return Match::failed;
            case Match::no_match: break;
            }
        }
        store(number, 0);
        return no_match();
    }

    bool call_exit(std::uint32_t row) {
        auto saved = std::tuple{pointer_base_, kept_, record_, presence_distance_};
        std::int32_t answer = Xasnexit(matrix_[row].dsmexit, place_of(row), row);
        if (answer != 0) return fail(asneEXIT);
        std::tie(pointer_base_, kept_, record_, presence_distance_) = saved;
        return true;
    }

    // ---- primitive contents

    /// `asndcprim_content`: the contents of a primitive encoding, up to `end`.
    bool primitive_contents(std::uint32_t row, std::int64_t end) {
        const DsmRow& line = matrix_[row];
        std::int64_t count = end - input_.position();
        trace_.append(primitive_title(line.dsmkind));
        switch (line.dsmkind) {
        case DecodingKind::boolean: {
            std::uint8_t octet;
            if (count != 1) return fail(asneWGBOOL_LENG);
            if (!next_octet(octet)) return false;
            store(place_of(row), octet);
            return true;
        }
        case DecodingKind::integer: return decode_integer(row, count);
        case DecodingKind::null: return count == 0 || fail(asneWGNULL_LENG);
        case DecodingKind::bit_string_array: return decode_bit_array(row, end, count);
        case DecodingKind::bit_string_chain: return decode_bit_chain(row, end, count);
        case DecodingKind::octet_string_array:
        case DecodingKind::object_identifier_array: return decode_octet_array(row, end, count);
        case DecodingKind::octet_string_chain:
        case DecodingKind::object_identifier_chain: return count == 0 || append_cut(row, end);
        case DecodingKind::real: return decode_real(row, count);
        default: return fail(asneWGFORM);
        }
    }

    bool decode_integer(std::uint32_t row, std::int64_t count) {
        if (count < 1 || count > 4) return fail(asneWGINT_LENG);
        std::uint8_t first;
        if (!next_octet(first)) return false;
        std::int32_t value = signed_octet(first);
        for (std::int64_t i = 1; i < count; ++i) {
            std::uint8_t octet;
            if (!next_octet(octet)) return false;
            bool redundant = i == 1 && (first == 0x00 || first == 0xFF) && ((octet ^ first) & 0x80) == 0;
            if (redundant) return fail(asneWGINT_LENG);
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8 | octet);
        }
        store(place_of(row), value);
        return true;
    }

    bool decode_bit_array(std::uint32_t row, std::int64_t end, std::int64_t count) {
        auto place = array_place(row, true);
        if (!place.count || !place.unused || !place.octets) return skip_to(end);
        auto held = load<std::uint32_t>(place.count);
        if (held != 0 && *place.unused != 0) return fail(asneINTERM_BSTR_PADD);
        if (count == 0) return fail(asneWGBSTR_LENG);
        if (held + count - 1 >= matrix_[row].dsmbound) return fail(asneMAX_IMPL);
        std::uint8_t unused;
        if (!next_octet(unused)) return false;
        *place.unused = unused;
        if (!copy_string(place.octets + held, end)) return false;
        store(place.count, static_cast<std::uint32_t>(held + count - 1));
        return true;
    }

    bool decode_bit_chain(std::uint32_t row, std::int64_t end, std::int64_t count) {
        auto* place = chain_place(row);
        if (place && *place && (*place)->pri1 != 0) return fail(asneINTERM_BSTR_PADD);
        if (count == 0) return fail(asneWGBSTR_LENG);
        std::uint8_t unused;
        if (!next_octet(unused)) return false;
        if (unused > 7) return fail(asneWGPADD);
        if (!append_cut(row, end)) return false;
        if (place && *place) (*place)->pri1 = unused;
        return true;
    }

    bool decode_octet_array(std::uint32_t row, std::int64_t end, std::int64_t count) {
        auto place = array_place(row, false);
        if (!place.count || !place.octets) return skip_to(end);
        auto held = load<std::uint32_t>(place.count);
        if (held + count >= matrix_[row].dsmbound) return fail(asneMAX_IMPL);
        if (!copy_string(place.octets + held, end)) return false;
        store(place.count, static_cast<std::uint32_t>(held + count));
        return true;
    }

    /// Cuts the octets up to `end` and appends them to the chain at the row's place.
    bool append_cut(std::uint32_t row, std::int64_t end) {
        BufferChain piece;
        if (!cut(end, piece)) return false;
        auto* place = chain_place(row);
        if (!place || !piece) return true;
        *place = *place ? kernel::osiasmb(std::move(*place), std::move(piece)) : std::move(piece);
        return true;
    }

    /// Steps over contents that have nowhere to go.
    bool skip_to(std::int64_t end) { return seek(end); }

    bool decode_real(std::uint32_t row, std::int64_t count) {
        if (count == 0) {
            store(place_of(row), 0.0);
            return true;
        }
        std::uint8_t first;
        if (!next_octet(first)) return false;
        if (first & real_binary) return decode_binary_real(row, first, count - 1);
        if (!(first & real_special)) return fail(asneDECREAL_NOT_IMP);
        auto special = put_infinity(first);
        if (!special || count != 1) return fail(asneWGREAL_LENG);
        store(place_of(row), *special);
        return true;
    }

    /// `asndc_bin_real`: the binary form (X.690 clause 8.5.7); `left` octets follow the first.
    bool decode_binary_real(std::uint32_t row, std::uint8_t first, std::int64_t left) {
        bool negative = (first & real_negative) != 0;
        int base_code = first >> 4 & 0x03;
        if (base_code >= static_cast<int>(digits.size())) return fail(asneWGREAL_LENG);
        int scale = first >> 2 & 0x03;
        std::int64_t exponent_octets = (first & longer_exponent) + 1;
        std::uint8_t octet;
        if ((first & longer_exponent) == longer_exponent) {
            if (left < 1) return fail(asneWGREAL_LENG);
            if (!next_octet(octet)) return false;
            --left;
            exponent_octets = octet;
        }
        if (exponent_octets == 0 || left < exponent_octets) return fail(asneWGREAL_LENG);
        std::uint8_t leading;
        if (!next_octet(leading)) return false;
        std::int64_t exponent = signed_octet(leading);
        bool significant = leading != 0x00 && leading != 0xFF;
        for (std::int64_t i = 1; i < exponent_octets; ++i) {
            if (!next_octet(octet)) return false;
            if (!significant && octet == leading) continue;
            significant = true;
            if (exponent_octets - 1 - i >= 3) return fail(asneWGINT_LENG);
            exponent = exponent * 256 + octet;
        }
        left -= exponent_octets;

        std::array<std::uint8_t, longest_mantissa> mantissa{};
        std::size_t stored = 0;
        for (std::int64_t i = 0; i < left; ++i) {
            if (!next_octet(octet)) return false;
            if (stored == 0 && octet == 0) continue;
            if (stored == 0 && left - 1 - i >= static_cast<std::int64_t>(longest_mantissa))
                return fail(asneMANTISSA_LENG);
            mantissa[stored++] = octet;
        }
        if (stored == 0) return fail(asneWGREAL_LENG);  // a zero mantissa: zero has empty contents
        int position = std::countl_zero(mantissa[0]) + 1;
        std::int64_t biased = scale + exponent * digits[static_cast<std::size_t>(base_code)] +
                              8 * static_cast<std::int64_t>(stored) - position + exponent_bias;
        std::uint64_t bits = 0;
        if (!put_mantissa({mantissa.data(), stored}, negative, bits)) return fail(asnePRECISION_LOSS);
        if (!put_exponent(biased, bits)) return fail(asneOVERREAL);
        store(place_of(row), std::bit_cast<double>(bits));
        return true;
    }

    // ---- constructed contents

    /// `asndcconst_content`: the contents of a constructed encoding of `row`.
    bool constructed_contents(std::uint32_t row, bool indefinite, std::int64_t end) {
        inside_definite_explicit_ = false;
        const DsmRow& line = matrix_[row];
        bool pointer_list = is_list(line.dsmkind) && pointer_form_;
        if (pointer_list) {
            trace_.append(line.dsmkind == DecodingKind::sequence_of_counted ||
                                  line.dsmkind == DecodingKind::sequence_of_linked
                              ? " =SEQUENCEOF= "
                              : " =SETOF= ");
        } else if (!constructed_title(line.dsmkind).empty()) {
            trace_.append(constructed_title(line.dsmkind));
            trace_.emit();
        }
        switch (line.dsmkind) {
        case DecodingKind::bit_string_array:
        case DecodingKind::bit_string_chain:
        case DecodingKind::octet_string_array:
        case DecodingKind::octet_string_chain: return string_segments(row, indefinite, end, 0);
        case DecodingKind::explicit_tag: return explicit_contents(row, indefinite, end);
        case DecodingKind::sequence: return sequence_contents(row, indefinite, end);
        case DecodingKind::set:
        case DecodingKind::permissive_set: return set_contents(row, indefinite, end);
        case DecodingKind::permissive_sequence: return permissive_sequence_contents(row, indefinite, end);
        case DecodingKind::sequence_of_counted:
        case DecodingKind::set_of_counted:
        case DecodingKind::sequence_of_linked:
        case DecodingKind::set_of_linked:
            return pointer_list ? list_as_chain(row, indefinite, end) : list_elements(row, indefinite, end);
        default: return fail(asneWGFORM);
        }
    }

    /// The segments of a constructed string, each added to the same value.
    bool string_segments(std::uint32_t row, bool indefinite, std::int64_t end, int depth) {
        auto tag = static_cast<std::uint8_t>(is_bit_string(matrix_[row].dsmkind) ? universal_tag::bit_string
                                                                                 : universal_tag::octet_string);
        for (bool ended = false;;) {
            if (!next_head(ended, indefinite, end)) return false;
            if (ended) return true;
            if (!string_segment(row, end, tag, depth)) return false;
        }
    }

    /// `asndcr_str`: one segment of a constructed string.
    bool string_segment(std::uint32_t row, std::int64_t end, std::uint8_t tag, int depth) {
        if (head_length_ != 1 || head_[0] != tag) return fail(asneWGSSUBSTRING);
        auto length = read_length(end);
        if (!length) return false;
        auto contents = contents_end(*length, end);
        if (!contents) return false;
        if (form_) {
            if (depth + 1 >= deepest_segments) return fail(asneMAX_IMPL);
            ++level_;
            bool done = string_segments(row, length->indefinite, *contents, depth + 1);
            --level_;
            if (!done) return false;
        } else if (!primitive_contents(row, *contents)) {
            return false;
        }
        trace_.close();
        return true;
    }

    bool explicit_contents(std::uint32_t row, bool indefinite, std::int64_t end) {
        bool ended = false;
        if (!next_head(ended, indefinite, end)) return false;
        if (ended) return fail(asneMISCOMPON);
        inside_definite_explicit_ = !indefinite;
        if (!expect(decode_line(matrix_[row].dsmfirst, end), asneWGHEAD)) return false;
        inside_definite_explicit_ = false;
        if (!next_head(ended, indefinite, end)) return false;
        return ended || fail(asneWGCOMPON);
    }

    /// A component that is not there: an error if it is mandatory, else its DEFAULT or its indicator 0.
    bool absent(std::uint32_t component, bool ended, bool permissive) {
        const DsmRow& line = matrix_[component];
        if (!line.dsmoptional) return fail(asneMISCOMPON);
        if (line.dsmdefault.empty()) {
            set_presence(component, indicator::absent);
            return true;
        }
        bool announce = !ended;  // a SET's defaults come after its end and are not announced
        if (announce) {
            trace_.append("/..");
            trace_.emit();
        }
        if (!decode_default(component)) return false;
        if (announce) {
            trace_.append(permissive ? "/.." : "../ ");
            if (permissive) trace_.emit();
        }
        return true;
    }

    bool sequence_contents(std::uint32_t row, bool indefinite, std::int64_t end) {
        bool ended = false;
        if (!next_head(ended, indefinite, end)) return false;
        for (std::uint32_t c = matrix_[row].dsmfirst; c != 0; c = matrix_[c].dsmnext) {
            switch (decode_line(c, end)) {
            case Match::decoded:
                set_presence(c, indicator::present);
                if (!next_head(ended, indefinite, end)) return false;
                break;
            case Match::failed: return false;
            case Match::no_match:
                if (!absent(c, ended, false)) return false;
                break;
            }
        }
        return ended || fail(indefinite ? asneWGEOC : asneWGCOMPON);
    }

    bool set_contents(std::uint32_t row, bool indefinite, std::int64_t end) {
        const std::uint32_t first = matrix_[row].dsmfirst;
        for (std::uint32_t c = first; c != 0; c = matrix_[c].dsmnext) matrix_[c].dsmdecoded = 0;
        bool ended = false;
        if (!next_head(ended, indefinite, end)) return false;
        while (!ended) {
            bool taken = false;
            for (std::uint32_t c = first; c != 0 && !taken; c = matrix_[c].dsmnext) {
                if (matrix_[c].dsmdecoded) continue;
                switch (decode_line(c, end)) {
                case Match::decoded:
                    set_presence(c, indicator::present);
                    taken = true;
                    break;
                case Match::failed: return false;
                case Match::no_match: break;
                }
            }
            if (!taken) {
                if (matrix_[row].dsmkind == DecodingKind::set) return fail(asneWGCOMPON);
                if (!skip_unknown(end)) return false;
            }
            if (!next_head(ended, indefinite, end)) return false;
        }
        for (std::uint32_t c = first; c != 0; c = matrix_[c].dsmnext)
            if (!matrix_[c].dsmdecoded && !absent(c, true, false)) return false;
        return true;
    }

    bool skip_unknown(std::int64_t end) {
        trace_.append(" =UNKNOWN= ... SKIPPED >>");
        trace_.emit();
        return skip(end);
    }

    bool permissive_sequence_contents(std::uint32_t row, bool indefinite, std::int64_t end) {
        bool ended = false;
        if (!next_head(ended, indefinite, end)) return false;
        std::uint32_t c = matrix_[row].dsmfirst;
        while (c != 0) {
            switch (decode_line(c, end)) {
            case Match::decoded:
                set_presence(c, indicator::present);
                c = matrix_[c].dsmnext;
                if (!next_head(ended, indefinite, end)) return false;
                continue;
            case Match::failed: return false;
            case Match::no_match: break;
            }
            if (ended) {
                for (; c != 0; c = matrix_[c].dsmnext)
                    if (!absent(c, true, true)) return false;
                break;
            }
            // Look ahead for a later component that takes the value, over OPTIONAL ones only.
            std::uint32_t found = 0;
            for (std::uint32_t later = matrix_[c].dsmnext; later != 0; later = matrix_[later].dsmnext) {
                Match match = decode_line(later, end);
                if (match == Match::failed) return false;
                if (match == Match::decoded) {
                    found = later;
                    break;
                }
                if (!matrix_[later].dsmoptional) break;
            }
            if (found == 0) {
                if (!skip_unknown(end) || !next_head(ended, indefinite, end)) return false;
                continue;
            }
            if (!matrix_[c].dsmoptional) return fail(asneMISCOMPON);
            for (; c != found; c = matrix_[c].dsmnext)
                if (!absent(c, false, true)) return false;
            set_presence(found, indicator::present);
            c = matrix_[found].dsmnext;
            if (!next_head(ended, indefinite, end)) return false;
        }
        while (!ended)
            if (!skip(end) || !next_head(ended, indefinite, end)) return false;
        return true;
    }

    /// Pointer form: the contents of a SEQUENCE OF or SET OF, as one chain without its end-of-contents.
    bool list_as_chain(std::uint32_t row, bool indefinite, std::int64_t end) {
        BufferChain contents;
        bool has_element_row = matrix_[row].dsmfirst != 0;
        if (!indefinite) {
            if (!has_element_row && input_.position() != end) return fail(asneWGCOMPON);
            if (!cut(end, contents)) return false;
            store_chain(row, std::move(contents));
            trace_.close();
            return true;
        }
        std::int64_t start = input_.position();
        trace_.append("/..");
        trace_.emit();
        bool ended = false;
        if (!next_head(ended, true, end)) return false;
        if (!has_element_row && !ended) return fail(asneWGCOMPON);
        while (!ended) {
            if (!skip(end)) return false;
            trace_.close();
            if (!next_head(ended, true, end)) return false;
        }
        std::int64_t after_last = head_index_;
        std::int64_t after_end = input_.position();
        trace_.append("../ <<");
        if (!seek(start) || !cut(after_last, contents) || !seek(after_end)) return false;
        store_chain(row, std::move(contents));
        trace_.close();
        return true;
    }

    void store_chain(std::uint32_t row, BufferChain chain) {
        if (auto* place = chain_place(row)) *place = std::move(chain);
    }

    /// Record form: the elements of a SEQUENCE OF or SET OF, each decoded into its place.
    bool list_elements(std::uint32_t row, bool indefinite, std::int64_t end) {
        std::uint8_t* parent = record_;
        ScopeExit back{[&] { record_ = parent; }};
        const std::uint32_t element = matrix_[row].dsmfirst;
        bool ended = false;
        if (!next_head(ended, indefinite, end)) return false;
        if (element == 0 && !ended) return fail(asneWGCOMPON);
        while (!ended) {
            if (!element_place(row, parent)) return fail(asneWGALLOC);
            if (!expect(decode_line(element, end), asneWGHEAD)) return false;
            if (!next_head(ended, indefinite, end)) return false;
        }
        return true;
    }

    /// `asnmk_son_of_line`: makes the place of the next element the record pointer; false when there is none.
    bool element_place(std::uint32_t row, std::uint8_t* parent) {
        const DsmRow& line = matrix_[row];
        std::uint8_t* place = parent + line.dsmslot;
        auto element_size = static_cast<std::size_t>(std::max(matrix_[line.dsmfirst].dsmsize, 0));
        if (is_counted(line.dsmkind)) {
            auto count = load<std::uint32_t>(place) + 1;
            if (count >= line.dsmbound) return false;
            store(place, count);
            record_ = place + sizeof(std::uint32_t) + (count - 1) * element_size;
            return true;
        }
        void* memory = nullptr;
        if (Xasnallocmem(&memory, static_cast<std::uint32_t>(element_size)) != 0 || !memory) return false;
        // The list keeps arrival order: the new element goes behind the last one.
        std::uint8_t* link = place;
        while (auto* next = load<std::uint8_t*>(link)) link = next;
        store(link, memory);
        record_ = static_cast<std::uint8_t*>(memory);
        return true;
    }

    // ---- values not decoded

    /// `asndcskip`: steps over the value whose identifier has just been read.
    bool skip(std::int64_t end) {
        if (inside_definite_explicit_) {
            trace_.append(" >>...");
            return seek(end);
        }
        int depth = 0;
        for (;;) {
            auto length = read_length(end);
            if (!length) return false;
            if (length->indefinite) {
                ++depth;
                ++level_;
            } else {
                if (length->value > end - input_.position()) return fail(asneOVRBOUND);
                if (!seek(input_.position() + length->value)) return false;
                trace_.append(" >>...");
            }
            for (;;) {
                if (depth == 0) return true;
                trace_.close();
                bool ended = false;
                if (!next_head(ended, true, end)) return false;
                if (!ended) break;
                --depth;
                --level_;
            }
        }
    }

    /// `asndcany`: an ANY value, cut out whole, identifier to last octet.
    bool decode_any(std::uint32_t row, std::int64_t end) {
        trace_.append("=ANY ");
        std::int64_t start = head_index_;
        if (!skip(end)) return false;
        if (matrix_[row].dsmmode == DecodingMode::skip) {
            trace_.append(" ... SKIPPED>>");
            return true;
        }
        std::int64_t after = input_.position();
        BufferChain value;
        trace_.append(" <<");
        if (!seek(start) || !cut(after, value)) return false;
        store_chain(row, std::move(value));
        trace_.close();
        return true;
    }

    /// `asndc_asany`: a value inside a row kept as ANY, its identifier and length read, cut out whole.
    bool keep_as_any(std::uint32_t row, bool indefinite, std::int64_t end) {
        inside_definite_explicit_ = false;
        trace_.append(" =AsANY= ");
        std::int64_t start = head_index_;
        std::int64_t stop = end;
        if (indefinite) {
            trace_.append("/..");
            trace_.emit();
            bool ended = false;
            if (!next_head(ended, true, end)) return false;
            bool segment =
                head_length_ == 1 && (head_[0] == universal_tag::bit_string || head_[0] == universal_tag::octet_string);
            if (matrix_[row].dsmfirst == 0 && !ended && !segment) return fail(asneWGCOMPON);
            while (!ended) {
                if (!skip(end)) return false;
                trace_.close();
                if (!next_head(ended, true, end)) return false;
            }
            trace_.close();
            trace_.append("../");
            stop = input_.position();
        }
        BufferChain value;
        trace_.append(" <<");
        if (!seek(start) || !cut(stop, value)) return false;
        store_chain(row, std::move(value));
        trace_.close();
        return true;
    }

    /// `asndcdefault`: decodes the row's stored DEFAULT encoding into its value place.
    bool decode_default(std::uint32_t row) {
        auto identifier = std::tuple{head_, head_length_, form_, head_index_};
        auto resumption = input_.read_stored(matrix_[row].dsmdefault);
        auto limit = static_cast<std::int64_t>(matrix_[row].dsmdefault.size());
        if (!read_head(limit) || !expect(decode_line(row, limit), asneWGHEAD)) return false;
        input_.resume(resumption);
        std::tie(head_, head_length_, form_, head_index_) = identifier;
        return true;
    }

    std::span<DsmRow> matrix_;
    DecoderOutput output_;
    const bool pointer_form_;

    // Output state.
    std::int32_t pointer_base_ = 0;   ///< `asnpix`
    std::uint8_t* record_ = nullptr;  ///< `asnptr`
    std::uint32_t kept_ = 0;          ///< `asninasany`: the row kept as ANY, 0 for none
    std::int32_t presence_distance_ = 0;

    DecoderInput input_;

    // The current identifier.
    std::array<std::uint8_t, max_identifier> head_{};
    std::size_t head_length_ = 0;
    std::uint8_t form_ = 0;
    std::int64_t head_index_ = 0;

    /// `asnlany`: the inner value of a definite-length explicit tag is being decoded.
    bool inside_definite_explicit_ = false;

    AsnError error_ = none;
    int level_ = 0;
    DecoderTrace trace_{level_, input_};
};

}  // namespace

std::string_view error_name(AsnError error) {
    auto code = static_cast<std::size_t>(error);
    if (code == 0 || code >= std::size(error_names)) return "UNKNOWN ERROR";
    return error_names[code];
}

AsnError asndec(std::span<DsmRow> matrix, std::uint32_t root, DecoderOutput output, kernel::BufferChain& chain,
                std::int64_t limit) {
    if (matrix.empty() || matrix[0].dsmfirst > static_cast<std::uint32_t>(OutputForm::record_also)) {
        DecoderTrace trace;
        trace.whole_line("--:%2d end ; error %s", 0, error_name(asneBAD_MATRIX));
        return asneBAD_MATRIX;
    }
    // Only the first buffer holds the value; the buffers behind it wait aside.
    BufferChain followers{chain ? std::exchange(chain->next, nullptr) : nullptr};
    ScopeExit rejoin{[&] {
        if (!chain)
            chain = std::move(followers);
        else
            chain->next = followers.release();
    }};
    bool pointer_form = matrix[0].dsmfirst == static_cast<std::uint32_t>(OutputForm::pointers);
    std::optional<ScopedValue<std::int32_t>> root_slot, root_shift;
    if (pointer_form && root < matrix.size()) {
        root_slot.emplace(matrix[root].dsmslot, 0);
        root_shift.emplace(matrix[root].dsmshift, 0);
    }
    BerDecoder decoder{matrix, output, chain};
    ScopedValue current{current_decoder, &decoder};
    return decoder.decode(root, limit);
}

std::optional<std::uint8_t> decoder_peek(std::size_t ahead) {
    return current_decoder ? current_decoder->peek(ahead) : std::nullopt;
}

std::int64_t decoder_position() {
    return current_decoder ? current_decoder->position() : 0;
}

DecodingModePatch::DecodingModePatch(std::span<DsmRow> matrix, std::uint32_t row, DecodingMode mode)
    : row_(matrix[row]), mode_(mode), saved_(row_.dsmmode) {
    row_.dsmmode = mode;
}

DecodingModePatch::~DecodingModePatch() {
    if (row_.dsmmode == mode_) row_.dsmmode = saved_;
}

OutputFormPatch::OutputFormPatch(std::span<DsmRow> matrix, OutputForm form)
    : header_(matrix[0]), saved_(header_.dsmfirst) {
    header_.dsmfirst = static_cast<std::uint32_t>(form);
}

OutputFormPatch::~OutputFormPatch() {
    header_.dsmfirst = saved_;
}

}  // namespace kesta::asn1
