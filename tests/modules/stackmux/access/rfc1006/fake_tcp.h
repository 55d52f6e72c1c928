// A TCP stream below the RFC 1006 method as a test plays it: what went down, and whether flow control holds it.
#pragma once

#include <deque>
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
    bool linked() const override { return true; }

    std::deque<TpiMessage> sent;
    std::deque<TpiMessage> queued;
    bool blocked = false;
    bool no_buffers = false;
    int enabled = 0;
};

}  // namespace kesta::rfc1006
