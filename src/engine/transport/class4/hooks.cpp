// The policy hooks of the class 4 entity: references, TPDU size and credit, the extra CR and CC parameters, and the
// flow control confirmation in the connection's numbering.
#include <algorithm>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

// One staging area serves all connections: each CR or CC staged goes through this object, so its
// parameters must be read through `extra_parameters` before the next are staged.
ExtraParameters codpr;

/// Whether parameters that begin with this code come from a peer of the alternative numbering.
bool alternative_numbering(std::uint8_t first_code) {
    return first_code >= 0xCD && first_code <= 0xCF;
}

}  // namespace

t4xcb* tr4fnd(std::uint16_t reference) {
    kernel::xcb* context = kernel::osilxcb(context_of_reference(reference));
    if (context == nullptr) return nullptr;
    auto* ctx = static_cast<t4xcb*>(context);
    // The context may have taken a newer reference since the peer learned this one, so the high
    // octets must agree: if 0x0205 leads to a context whose `locref` is 0x0305, the result is
    // null.
    return (ctx->locref >> 8) == (reference >> 8) ? ctx : nullptr;
}

bool tr4cnum(t4xcb* ctx) {
    // The counter advances even when no reference results.
    const std::optional<std::uint16_t> reference = reference_for(++CD_41.reference_counter, ctx->number);
    if (!reference) return false;
    ctx->locref = *reference;
    return true;
}

std::int32_t t4_pdus() {
    // A setting of 3 gives 128 << 3 = 1024 octets.
    return std::int32_t{128} << CD_41.value(setting::tpdu_size);
}

std::uint16_t t4_crd(const t4xcb* ctx, std::uint16_t maximum) {
    return credit_for(CD_41.value(setting::maximum_credit), CD_41.value(setting::quantum_size), ctx->tpdusz, maximum);
}

bool from_peer(const t4xcb* ctx, OctetSpan nsap) {
    return same_octets(ctx->remaddr.nsap.view(), nsap);
}

bool stage_cr_parameters(t4xcb* ctx, OctetSpan user_parameters) {
    codpr.for_cr(ctx->prio, user_parameters);
    if (user_parameters.empty() || !alternative_numbering(user_parameters[0])) return true;
    ctx->altfmt = true;
    // Only the first parameter's code is examined; by now the parameters are staged in either
    // case. The alternative numbering implies the extended format and drops the checksum.
    ctx->clopt = static_cast<std::uint8_t>((ctx->clopt | clopt_bit::extended) & ~clopt_bit::checksum);
    return false;
}

void stage_cc_parameters(OctetSpan user_parameters) {
    codpr.for_cc(user_parameters);
}

OctetSpan extra_parameters() {
    return codpr.view();
}

std::uint16_t t4_iqs() {
    const tpdu_dec& record = decoded();
    // A priority that is not exactly two octets counts as absent.
    if (record.priority.size() != 2) return 0;
    return static_cast<std::uint16_t>(record.priority.octets[0] << 8 | record.priority.octets[1]);
}

std::array<std::uint8_t, 10> t4_cfcc(const t4xcb* ctx, std::uint64_t lwe, std::uint32_t subsequence,
                                     std::uint32_t credit) {
    std::array<std::uint8_t, 10> parameter{};
    const bool alternative = ctx->altfmt;
    parameter[0] =
        alternative ? parameter::alternative_flow_control_confirmation : parameter::flow_control_confirmation;
    parameter[1] = 8;
    const auto put = [&](std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // For 0x0102 in two octets, the normal order shifts by 8 then 0 and writes 01 02; the
            // alternative shifts by 0 then 8 and writes 02 01.
            const int shift = alternative ? 8 * i : 8 * (width - 1 - i);
            parameter[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
        }
    };
    // The three values fill the 4 + 2 + 2 octets announced in the length. `lwe` is cut to 32 bits
    // here, not masked to the sequence space.
    put(2, static_cast<std::uint32_t>(lwe), 4);
    put(6, subsequence, 2);
    put(8, credit, 2);
    return parameter;
}

}  // namespace kesta::transport::class4
