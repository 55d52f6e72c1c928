// The fast receive path: the plain in-sequence DT and the plain AK of an open connection are recognised in the first
// block of the NSDU, without the general decoder, and handed to the same routines that the full handlers call. A UD
// goes to the connectionless transport. Anything else is left to the decoder.
#include <utility>

#include "engine/kernel/engine.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;

constexpr std::uint8_t unitdata_code = 0x40;
/// A DT's or an AK's header in the normal format.
constexpr int normal_header = normal_dt_header;
constexpr int extended_dt_header = 8;
constexpr int extended_ak_header = 10;

/// The octet at `index` of the buffer, across its fragments.
std::optional<std::uint8_t> octet_at(const bcb& buffer, std::size_t index) {
    for (const streams::MessageBlock* fragment = buffer.first_fragment; fragment != nullptr;
         fragment = fragment->b_cont) {
        if (index < fragment->size()) return fragment->b_rptr[index];
        index -= fragment->size();
    }
    return std::nullopt;
}

/// A 4-octet number in the connection's byte order, without its mark, and the mark.
struct MarkedNumber {
    std::uint64_t number;
    bool mark;
};
MarkedNumber read_number(const std::uint8_t* at, bool alternative) {
    const std::uint32_t value =
        alternative ? std::uint32_t{at[3]} << 24 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[1]} << 8 | at[0]
                    : std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
    return {value & extended_number_mask, (value & extended_mark) != 0};
}

/// The connection a DT or AK names, when it is open and the NSDU came from its peer.
t4xcb* open_connection(const std::uint8_t* header) {
    t4xcb* ctx = tr4fnd(static_cast<std::uint16_t>(header[2] << 8 | header[3]));
    if (ctx == nullptr || !from_peer(ctx, arrival().source.view()) || ctx->state != state::open) return nullptr;
    if (ctx->checksummed()) return nullptr;
    return ctx;
}

bool take_dt(BufferChain& rest, const std::uint8_t* header, int header_length) {
    t4xcb* ctx = open_connection(header);
    if (ctx == nullptr || ctx->rcvnxt == ctx->rcvupw || !ctx->rcvseg.empty()) return false;
    const std::int32_t length = rest->length;
    if (length - header_length > ctx->dt_data_limit() || length <= header_length) return false;
    MarkedNumber number{};
    if (!ctx->extended()) {
        if (header_length != normal_header) return false;
        number = {static_cast<std::uint64_t>(header[4] & normal_number_mask), (header[4] & end_of_tsdu) != 0};
    } else {
        if (header_length != extended_dt_header) return false;
        number = read_number(header + 4, ctx->altfmt);
    }
    if (number.number != ctx->rcvnxt) return false;

    GCCP = ctx;
    osiremb(rest, header_length);
    ctx->rcvnxt = ctx->space.next(ctx->rcvnxt);
    ctx->tccnbw = 0;
    BufferChain dt = std::move(rest);
    if (accept_dt(ctx, std::move(dt), number.mark ? DtEnd::end_of_tsdu : DtEnd::more, true)) {
        t4give(ctx);
        t4sndak(ctx, AkKind::after_dt);
    }
    return true;
}

bool take_ak(BufferChain& rest, const std::uint8_t* header, int header_length) {
    t4xcb* ctx = open_connection(header);
    if (ctx == nullptr) return false;
    AkFields ak;
    if (!ctx->extended()) {
        if (header_length != normal_header) return false;
        ak.nr = header[4] & normal_number_mask;
        ak.credit = header[1] & tpdu_code::credit_mask;
    } else {
        if (header_length != extended_ak_header) return false;
        ak.nr = read_number(header + 4, ctx->altfmt).number;
        ak.credit = ctx->altfmt ? header[9] << 8 | header[8] : header[8] << 8 | header[9];
    }
    const SequenceSpace space = ctx->space;
    const std::uint64_t upper = space.masked(ak.nr + ak.credit);
    // Within what was sent, not going back, and not shrinking the window; and acknowledging something new.
    if (space.behind(ctx->sndnxt, ak.nr) || space.behind(ak.nr, ctx->sndlwe) || space.behind(upper, ctx->sndupw) ||
        ctx->sndlwe == ak.nr)
        return false;
    GCCP = ctx;
    osiremb(rest, header_length);
    apply_ak(ctx, ak);
    return true;
}

}  // namespace

bool tr4hpr(BufferChain& rest) {
    const bcb& buffer = *rest;
    if (buffer.length < 2) return false;
    const std::optional<std::uint8_t> code = octet_at(buffer, 1);
    if (code == unitdata_code) {
        take_unitdata(rest);
        return true;
    }
    const streams::MessageBlock* first = buffer.first_fragment;
    if (first == nullptr || first->size() < normal_header) return false;
    const std::uint8_t* header = first->b_rptr;
    const int header_length = header[0] + 1;
    if (header_length < normal_header || first->size() < static_cast<std::size_t>(header_length)) return false;
    if (*code == tpdu_code::dt) return take_dt(rest, header, header_length);
    if ((*code & tpdu_code::type_mask) == tpdu_code::ak) return take_ak(rest, header, header_length);
    return false;
}

}  // namespace kesta::transport::class4
