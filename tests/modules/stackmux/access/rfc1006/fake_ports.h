// The two ports of the RFC 1006 method as a test plays them: a TCP stream that keeps what went down and whose flow
// control the test holds, and an engine side that records every event.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

namespace kesta::rfc1006 {

struct FakeStream : TcpStream {
    bool has_queued() const override { return !queued.empty(); }
    Sent send(TpiMessage message, bool may_pass) override {
        if (no_buffers) return Sent::no_buffer;
        if (may_pass && !blocked) {
            sent.push_back(std::move(message));
            return Sent::passed;
        }
        queued.push_back(std::move(message));
        return Sent::queued;
    }
    std::vector<TpiMessage> flush() override {
        std::vector<TpiMessage> flushed(std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
        queued.clear();
        return flushed;
    }
    void enable_reading() override { ++enabled; }
    bool linked() const override { return !unlinked; }

    std::deque<TpiMessage> sent;
    std::deque<TpiMessage> queued;
    bool blocked = false;
    bool no_buffers = false;
    bool unlinked = false;  ///< TCP's stream was taken away from below.
    int enabled = 0;
};

/// The engine side: SAP 354 has TSEL "b"; every event is recorded.
struct FakeUser : TransportUser {
    std::optional<int> find_called(int, OctetSpan tsel) override {
        if (as_text(tsel) == "b") return 354;
        return std::nullopt;
    }
    bool open_channel(Rk6Context& context, int) override {
        context.channel = new_channel();
        return true;
    }
    kernel::chcb* new_channel() { return &channels.emplace_back(); }
    Octets sap_selector(int) override { return to_octets(as_octets("a")); }
    void connect_indication(Rk6Context& context, const event::ConnectIndication& indication) override {
        indications.push_back(indication);
        connected = &context;
    }
    void connect_confirm(Rk6Context& context, const event::ConnectConfirm&) override {
        ++confirms;
        connected = &context;
    }
    void data_indication(Rk6Context&, Octets data, bool end) override {
        append(received, data);
        ++data_indications;
        if (end) ++tsdus;
    }
    void ready_indication(Rk6Context&) override { ++ready; }
    void disconnect_indication(kernel::chcb*, std::uint8_t reason) override { reasons.push_back(reason); }
    void attach(Rk6Context& context) override { connected = &context; }
    void detach(Rk6Context&, kernel::chcb*) override { ++detached; }
    void start_cr_wait(Rk6Context& context, int seconds) override { cr_waits[&context] = seconds; }
    void stop_cr_wait(Rk6Context& context) override { cr_waits.erase(&context); }
    void log(std::string_view line) override { lines.emplace_back(line); }
    bool tracing() const override { return traced; }

    bool traced = true;  ///< Whether trace lines are wanted, as well as the events'.
    std::deque<kernel::chcb> channels;
    std::vector<event::ConnectIndication> indications;
    int confirms = 0;
    Octets received;
    int tsdus = 0;
    int data_indications = 0;  ///< Parts of a TSDU counted apart.
    int ready = 0;
    std::vector<std::uint8_t> reasons;
    int detached = 0;
    Rk6Context* connected = nullptr;
    std::vector<std::string> lines;
    /// The contexts that wait for a CR, and for how many seconds.
    std::map<const Rk6Context*, int> cr_waits;
};

}  // namespace kesta::rfc1006
