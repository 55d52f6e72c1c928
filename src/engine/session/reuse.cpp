// Transport connection reuse: a session connection that ends in an orderly way may leave its transport connection
// to the next session connection between the same two transport addresses (ISO 8327-1, the transport
// disconnect parameter).
#include "engine/kernel/engine.h"
#include "engine/kernel/octet_strings.h"
#include "engine/session/handlers.h"
#include "engine/session/spdu.h"

namespace kesta::session {

void sreuse(sescb* ctx) {
    ctx->scstate = state::idle;
    start_timer(ctx, ctx->scaccept == 0 ? setting::reuse_initiator : setting::reuse_acceptor);
    // The remote session selector goes; the transport selector and the NSAP stay.
    const std::size_t selector = 1u + ctx->scaddr[0];
    std::copy(ctx->scaddr.begin() + static_cast<std::ptrdiff_t>(selector), ctx->scaddr.end(), ctx->scaddr.begin());
    std::fill(ctx->scaddr.end() - static_cast<std::ptrdiff_t>(selector), ctx->scaddr.end(), 0);
    ctx->sctkreq = 0;
    ctx->scrdyask = 0;
    ctx->scrdyowed = 0;
    ctx->scaborted = 0;
    ctx->scvact = 0;
    ctx->scfnsent = 0;
    ctx->scgtcind = 0;
    ctx->scabkeep = 0;
    ctx->scrlkeep = 0;
    ctx->scrlconf = 0;
    ctx->scvr = 0;
    ctx->scrstype = 0;
    ctx->scprn = 0;
    ctx->scpri = 0;
    ctx->scrxseg = 0;
    ctx->scsegsend = 0;
    ctx->partial_tsdu.reset();
    ctx->scssap = -1;
    ctx->scfuh &= fu_high::carried_by_transport;
    detach_user(ctx);
}

sescb* stryreuse(std::uint8_t low_units, std::uint8_t srv, OctetSpan tsel, OctetSpan nsap, int transport_sap) {
    if (!option(2, reuse_option::try_reuse)) return nullptr;
    if (((low_units & fu::expedited) && (CD_50.options[1] & fu::expedited)) || (srv & 0x80)) return nullptr;
    for (kernel::xcb* live = kernel::GLP->first_context; live != nullptr; live = live->next) {
        auto* ctx = static_cast<sescb*>(live);
        if (ctx->scstate != state::idle || ctx->scaccept != 0 || ctx->sctbusy != 0 || ctx->sctsap != transport_sap) {
            continue;
        }
        const std::uint8_t tsel_length = ctx->scaddr[0];
        const OctetSpan kept_tsel{ctx->scaddr.data() + 1, tsel_length};
        const std::size_t nsap_at = 1u + tsel_length;
        const OctetSpan kept_nsap{ctx->scaddr.data() + nsap_at + 1,
                                  std::min<std::size_t>(ctx->scaddr[nsap_at], ctx->scaddr.size() - nsap_at - 1)};
        if (same_octets(kept_tsel, tsel) && same_octets(kept_nsap, nsap)) return ctx;
    }
    return nullptr;
}

}  // namespace kesta::session
