// The network connection end of the data phase: the send queue of an NC with its one N-DATA at a time, the N-READY
// owed to the network entity, and the N-DATA indication, whose NSDU is split into its concatenated TPDUs (ISO 8073
// clause 6.4), each decoded and handed to its handler.
#include <vector>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_primitives.h"
#include "engine/transport/cons/handlers.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;

/// Takes the head of the queue off and sends it as N-DATA; the NC is busy until the N-READY.
void send_head(trxcb* nc) {
    NetworkRole& network = nc->nc();
    QueuedTpdu head = std::move(network.sendq.front());
    network.sendq.pop_front();
    if (head.counted) {
        --network.sendqn;
        tublnt(nc);
    }
    network.busy = true;
    xferb(network.netch, std::move(head.tpdu), {}, 0, np::data_request);
}

/// An NC with nothing queued lets its TCs in data transfer send, in list order, until one makes it busy again.
void offer_to_tcs(trxcb* nc) {
    NetworkRole& network = nc->nc();
    if (nc->clopt == 0) {
        trxcb* tc = network.first;
        if (tc != nullptr && tc->state == tc_state::open && tc->tc().pending) tdt0send(tc, nc);
        return;
    }
    std::vector<trxcb*> tcs;
    for (trxcb* tc = network.first; tc != nullptr; tc = tc->tc().next) tcs.push_back(tc);
    const std::int16_t number = nc->number;
    for (trxcb* tc : tcs) {
        // A sender that met a shortage has ended the NC with its TCs.
        if (osilxcb(number) != nc || network.busy) return;
        if (tc->state != tc_state::open) continue;
        if ((tc->tc().clmode & clmode_bit::classes) != 0) {
            td3hq(tc);
            td3hn(tc, nc);
        } else {
            td3sn(tc, nc);
        }
    }
}

}  // namespace

void tenqp(BufferChain tpdu, trxcb* nc, bool counted) {
    NetworkRole& network = nc->nc();
    network.sendq.push_back({std::move(tpdu), counted});
    if (counted) ++network.sendqn;
}

void tsend(trxcb* nc) {
    const NetworkRole& network = nc->nc();
    if (network.busy || network.sendq.empty() || network.netch == nullptr) return;
    send_head(nc);
}

void tenqps(BufferChain tpdu, trxcb* nc, bool counted) {
    tenqp(std::move(tpdu), nc, counted);
    tsend(nc);
}

void tenqpfs(BufferChain tpdu, trxcb* nc) {
    tenqps(std::move(tpdu), nc, false);
}

void send_all(trxcb* nc, std::deque<BufferChain> tpdus) {
    for (BufferChain& tpdu : tpdus) tenqp(std::move(tpdu), nc, false);
    tsend(nc);
}

void tublnt(trxcb* nc) {
    NetworkRole& network = nc->nc();
    if (!network.rdypend || network.sendqn >= CD_40.value(setting::maxmux_out) || network.netch == nullptr) return;
    // A class 0 NC takes no more while its TC's user has not answered the last T-DATA indication.
    if (nc->clopt == 0 && network.first != nullptr && network.first->tc().rcvq.ready_pending()) return;
    network.rdypend = false;
    xfer(network.netch, 0, np::ready_request);
}

void pndtaid(trxcb* nc) {
    if (nc->state == nc_state::resetting) {
        osirelb(GIP->chain1);
        return;
    }
    tpdu_dec& record = decoded();
    nc->nc().rdypend = true;
    record.nc_ctx = nc;
    record.rest = std::move(GIP->chain1);
    while (record.nc_ctx != nullptr && record.rest) {
        auto* current = static_cast<trxcb*>(record.nc_ctx);
        GBP = record.rest.get();
        GCCP = current;
        dispatch_tpdu(tdecode(record.rest, current->clopt, record));
        osirelb(record.udata);
    }
    osirelb(record.rest);
    GBP = nullptr;
    if (auto* current = static_cast<trxcb*>(record.nc_ctx); current != nullptr) tublnt(current);
    record.nc_ctx = nullptr;
}

void pnrdyid(trxcb* nc) {
    if (nc->state == nc_state::resetting) return;
    NetworkRole& network = nc->nc();
    if (!network.sendq.empty() && network.netch != nullptr) {
        send_head(nc);
        return;
    }
    network.busy = false;
    offer_to_tcs(nc);
}

void pdrop(trxcb*) {}

void tinvck(trxcb*) {
    osirelb(decoded().rest);
    count32(nullptr, counter::bad_checksums);
}

}  // namespace kesta::transport::cons
