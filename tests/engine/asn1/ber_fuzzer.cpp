// Decodes foreign octets against the sample module, cut into fragments and traced or not as the input's first octet
// says. What decodes is coded again and decoded once more, and must give the same values.
#include <cstdlib>
#include <cstring>

#include "chains.h"
#include "engine/asn1/decoder.h"
#include "engine/asn1/encoder.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/entity.h"
#include "sample_syntax.h"

namespace kesta::asn1::test {
namespace {

using namespace sample_rows;

// The ribbon points into `values`, so decoded chains end up owned there and outlive the input
// chain, which is dropped on return.
AsnError decode(OctetSpan octets, std::size_t piece, SampleValues& values) {
    auto matrix = decoding_matrix(sample_syntax);
    auto ribbon = values.ribbon();
    BufferChain input = chain_of(octets, piece);
    return asndec(matrix, sample, {.pointers = ribbon}, input, static_cast<std::int64_t>(octets.size()));
}

/// Codes decoded values again, as a generated coder would push them.
Octets recoded(SampleValues& values) {
    // Rows are coded from their value stacks, which the coder finds by row number through `map`. A
    // pushed null or `presence::absent` marks a component left out. The bit string takes its
    // unused bits, count and octets in that order.
    auto csm = coding_matrix(sample_syntax);
    std::array<ValueStack, sample_end + 1> stacks;
    std::array<ValueStack*, sample_end + 1> map{};
    for (std::size_t row = 0; row < stacks.size(); ++row) map[row] = &stacks[row];
    stacks[sample].push(presence::definite);
    stacks[number].push(&values.number);
    stacks[flag].push(values.flag_present ? &values.flag : nullptr);
    stacks[version].push(std::uint32_t{values.version_unused}).push(values.version_count).push(values.version.data());
    // The decoder reports the alternative as 1 or 2, whereas the coder is given its row, `name` or
    // `code`.
    stacks[choice].push(std::uint32_t{values.choice == 1 ? name : code});
    stacks[name].push(values.name_count).push(values.name.data());
    stacks[code].push(&values.code);
    stacks[options].push(presence::definite);
    stacks[option_a].push(&values.a);
    stacks[option_b].push(values.b_present ? &values.b : nullptr);
    stacks[extra].push(values.extra_present ? presence::definite : presence::absent);
    // Moving `extra` out takes it from the decoded values, so a caller that still wants its octets
    // copies them before this call.
    stacks[extra_value].push(std::move(values.extra));
    stacks[tail].push(values.tail_present ? &values.tail : nullptr);
    BufferChain output;
    std::array<std::uint8_t, coder_staging_size> staging{};
    if (!asncod(sample, csm, map, output, staging, coder_copy_threshold)) std::abort();
    return octets_of(output);
}

// Takes the octets of the chain values separately, because `recoded` has moved `extra` away by
// then. Values behind a false presence flag or an alternative not chosen are skipped, and the flag
// is compared by truth, so 1 and FF both count as TRUE.
bool same(const SampleValues& a, const SampleValues& b, const Octets& a_extra, const Octets& b_extra,
          const Octets& a_tail, const Octets& b_tail) {
    return a.number == b.number && a.flag_present == b.flag_present && (!a.flag_present || !a.flag == !b.flag) &&
           a.version_count == b.version_count && a.version_unused == b.version_unused && a.version == b.version &&
           a.choice == b.choice && (a.choice != 1 || (a.name_count == b.name_count && a.name == b.name)) &&
           (a.choice != 2 || a.code == b.code) && a.a == b.a && a.b_present == b.b_present &&
           (!a.b_present || a.b == b.b) && a.extra_present == b.extra_present && a_extra == b_extra &&
           a.tail_present == b.tail_present && a_tail == b_tail;
}

void run(OctetSpan input) {
    if (input.empty()) return;
    // The low four bits choose pieces of 1 to 16 octets and bit 0x10 the trace: a first octet of
    // 1F gives pieces of 16, traced.
    std::size_t piece = input[0] % 16 + 1;
    kernel::GLP->trace = (input[0] & 0x10) != 0 ? 1 : 0;
    input = input.subspan(1);
    SampleValues first;
    // Refused input is a normal outcome. From here on a failure means that decoder and coder
    // disagree, and it aborts so that the fuzzer keeps the input.
    if (decode(input, piece, first) != AsnError::none) return;
    if (first.choice != 1 && first.choice != 2) std::abort();
    Octets first_extra = octets_of(first.extra), first_tail = octets_of(first.tail);
    Octets again = recoded(first);
    SampleValues second;
    if (decode(again, 3, second) != AsnError::none) std::abort();
    if (!same(first, second, first_extra, octets_of(second.extra), first_tail, octets_of(second.tail))) std::abort();
}

}  // namespace
}  // namespace kesta::asn1::test

// Engine memory and the current entity must be in place before `run`, and are given up after it,
// when its chains are gone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::kernel::KmxInitMem();
    kesta::kernel::lecb traced{};
    kesta::kernel::GLP = &traced;
    kesta::asn1::test::run({data, size});
    kesta::kernel::GLP = nullptr;
    kesta::kernel::OsiRelMem();
    return 0;
}
