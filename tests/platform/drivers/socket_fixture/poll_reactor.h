// The drivers' sockets inside a test: watched with poll(2) when the test pumps, never from a loop of their own.
#pragma once

#include <poll.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/drivers/tcp/socket_reactor.h"

namespace kesta::test {

class PollReactor : public tcp::SocketReactor {
public:
    void when_readable(int socket, Ready ready) override { watches_[socket].first = std::move(ready); }
    void when_writable(int socket, Ready ready) override { watches_[socket].second = std::move(ready); }
    void forget(int socket) override { watches_.erase(socket); }

    /// Runs the callbacks of the sockets that are ready, waiting up to `milliseconds` for one; whether any ran.
    bool pump(int milliseconds) {
        std::vector<pollfd> entries;
        for (auto& [socket, ready] : watches_)
            entries.push_back(
                {socket, static_cast<short>((ready.first ? POLLIN : 0) | (ready.second ? POLLOUT : 0)), 0});
        if (poll(entries.data(), entries.size(), milliseconds) <= 0) return false;
        bool ran = false;
        for (auto& entry : entries) {
            auto found = watches_.find(entry.fd);
            if (found == watches_.end()) continue;
            if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) && found->second.first) {
                std::exchange(found->second.first, nullptr)();
                ran = true;
            }
            found = watches_.find(entry.fd);
            if (found != watches_.end() && (entry.revents & (POLLOUT | POLLHUP | POLLERR)) && found->second.second) {
                std::exchange(found->second.second, nullptr)();
                ran = true;
            }
        }
        return ran;
    }

private:
    std::map<int, std::pair<Ready, Ready>> watches_;
};

}  // namespace kesta::test
