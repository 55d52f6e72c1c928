// The engine side of the RFC 1006 method as its fuzz targets play it: SAP 354 answers any one-octet TSEL, every
// channel asked for is opened, and the events are taken without a record.
#pragma once

#include <deque>
#include <vector>

#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

namespace kesta::rfc1006 {

struct FuzzEngine : TransportUser {
    std::optional<int> find_called(int, OctetSpan tsel) override {
        if (tsel.size() == 1) return 354;
        return std::nullopt;
    }
    bool open_channel(Rk6Context& context, int) override {
        context.channel = &channels.emplace_back();
        return true;
    }
    Octets sap_selector(int) override { return {0x61}; }
    void connect_indication(Rk6Context&, const event::ConnectIndication&) override {}
    void connect_confirm(Rk6Context&, const event::ConnectConfirm&) override {}
    void data_indication(Rk6Context&, Octets, bool) override {}
    void ready_indication(Rk6Context&) override {}
    void disconnect_indication(kernel::chcb*, std::uint8_t) override {}
    void attach(Rk6Context&) override {}
    void detach(Rk6Context&, kernel::chcb*) override {}
    void start_cr_wait(Rk6Context& context, int) override { waiting_for_cr.push_back(&context); }
    void stop_cr_wait(Rk6Context& context) override { std::erase(waiting_for_cr, &context); }
    /// The contexts whose wait for a CR runs, oldest first.
    std::vector<Rk6Context*> waiting_for_cr;
    void log(std::string_view) override {}
    std::deque<kernel::chcb> channels;
};

}  // namespace kesta::rfc1006
