// A small module that has each kind of component the decoder treats apart: OPTIONAL, DEFAULT, CHOICE, SET,
// an explicitly tagged ANY and a permissive SEQUENCE; the tests and the fuzz target decode it.
#pragma once

#include <array>

#include "engine/asn1/syntax.h"
#include "engine/kernel/buffer.h"

namespace kesta::asn1::test {

using kernel::BufferChain;

// Sample ::= [APPLICATION 5] SEQUENCE {          -- permissive: unknown components are skipped
//     number   [0] INTEGER,
//     flag     [1] BOOLEAN OPTIONAL,
//     version  [2] BIT STRING DEFAULT {version-1},
//     choice   CHOICE { name [3] OCTET STRING (SIZE (0..16)), code [4] INTEGER },
//     options  [5] SET { a [0] INTEGER, b [1] INTEGER OPTIONAL },
//     extra    [6] ANY OPTIONAL,                  -- explicitly tagged
//     tail     OCTET STRING OPTIONAL }
namespace sample_rows {
enum SampleRow : std::uint32_t {
    sample = 1,
    number,
    flag,
    version,
    choice,
    name,
    code,
    options,
    option_a,
    option_b,
    extra,
    extra_value,
    tail,
    sample_end,
};
}  // namespace sample_rows
using namespace sample_rows;

inline constexpr std::uint8_t version_1[] = {0x82, 0x02, 0x07, 0x80};

inline constexpr std::array<SyntaxRow, sample_end + 1> sample_syntax{{
    header_row(OutputForm::pointers, StackFormat::counted),
    {.row = sample, .kind = DecodingKind::permissive_sequence, .tag = application(5), .first = number},
    {.row = number, .kind = DecodingKind::integer, .tag = context(0), .next = flag, .slot = 0},
    {.row = flag, .kind = DecodingKind::boolean, .tag = context(1), .optional = true, .next = version, .slot = 2},
    {.row = version,
     .kind = DecodingKind::bit_string_array,
     .tag = context(2),
     .optional = true,
     .default_encoding = version_1,
     .next = choice,
     .bound = 2,
     .slot = 3},
    {.row = choice, .kind = DecodingKind::choice, .first = name, .next = options, .slot = 6},
    {.row = name, .kind = DecodingKind::octet_string_array, .tag = context(3), .next = code, .bound = 17, .slot = 7},
    {.row = code, .kind = DecodingKind::integer, .tag = context(4), .slot = 9},
    {.row = options, .kind = DecodingKind::set, .tag = context(5), .first = option_a, .next = extra},
    {.row = option_a, .kind = DecodingKind::integer, .tag = context(0), .next = option_b, .slot = 10},
    {.row = option_b, .kind = DecodingKind::integer, .tag = context(1), .optional = true, .slot = 12},
    {.row = extra,
     .kind = DecodingKind::explicit_tag,
     .tag = context(6),
     .optional = true,
     .first = extra_value,
     .next = tail,
     .slot = 14},
    {.row = extra_value, .kind = DecodingKind::any, .slot = 14},
    {.row = tail, .kind = DecodingKind::octet_string_chain, .tag = universal(4), .optional = true, .slot = 16},
    end_row(sample_end),
}};
static_assert(well_formed(sample_syntax));

/// The caller's variables for a Sample, and the pointers to them in ribbon order.
struct SampleValues {
    std::int32_t number = -1;
    std::int32_t flag_present = -1;
    std::uint8_t flag = 0xEE;
    std::uint32_t version_count = 0;
    std::uint8_t version_unused = 0xEE;
    std::array<std::uint8_t, 2> version{};
    std::int32_t choice = -1;
    std::uint32_t name_count = 0;
    std::array<std::uint8_t, 16> name{};
    std::int32_t code = -1;
    std::int32_t a = -1;
    std::int32_t b_present = -1;
    std::int32_t b = -1;
    std::int32_t extra_present = -1;
    BufferChain extra;
    std::int32_t tail_present = -1;
    BufferChain tail;

    std::array<void*, 17> ribbon() {
        return {&number,
                &flag_present,
                &flag,
                &version_count,
                &version_unused,
                version.data(),
                &choice,
                &name_count,
                name.data(),
                &code,
                &a,
                &b_present,
                &b,
                &extra_present,
                &extra,
                &tail_present,
                &tail};
    }
};

}  // namespace kesta::asn1::test
