#include "platform/host/asio_reactor.h"

namespace kesta::host {

AsioReactor::~AsioReactor() {
    for (auto& [socket, watch] : watches_) {
        std::error_code ignored;
        watch->descriptor.cancel(ignored);
        watch->descriptor.release();
    }
}

AsioReactor::Watch& AsioReactor::watch_of(int socket) {
    auto& watch = watches_[socket];
    if (!watch) watch = std::make_shared<Watch>(io_, socket);
    return *watch;
}

void AsioReactor::when_readable(int socket, Ready ready) {
    Watch& watch = watch_of(socket);
    watch.on_read = std::move(ready);
    if (watch.reading || watch.arming) return;
    // A reader that found nothing at its first telling waits from here, in the same turn.
    if (!after_deferred_work_ || watch.telling) return start_reading(watches_[socket], socket);
    watch.arming = true;
    // The work names only the reactor, so that it needs no allocation of its own; each piece of work arms the
    // socket at the front. A first watch goes ahead of the others, which only wait: what its reading brings up,
    // a new connection's first TPDU, is answered before they are armed.
    if (watch.read_before)
        arming_.push_back({socket, watches_[socket]});
    else
        arming_.push_front({socket, watches_[socket]});
    after_deferred_work_([this] {
        if (arming_.empty()) return;
        auto [socket, watch] = std::move(arming_.front());
        arming_.pop_front();
        watch->arming = false;
        // A socket forgotten meanwhile has no watch, or one of another socket under the same number.
        auto found = watches_.find(socket);
        if (found == watches_.end() || found->second != watch || watch->reading || !watch->on_read) return;
        if (watch->read_before) return start_reading(watch, socket);
        // The first watch is told at once: its reader takes what is there, or watches again and waits. It counts
        // among the watches for reading since the last for writing, as a wait would.
        watch->read_before = true;
        if (watch->watched_for_writing && !watch->writing) ++watch->reads_after_writing;
        watch->telling = true;
        Ready ready = std::exchange(watch->on_read, nullptr);
        ready();
        watch->telling = false;
    });
}

void AsioReactor::start_reading(const std::shared_ptr<Watch>& watch, int socket) {
    // A socket once watched for writing stays registered for it, and every watch re-arms all that the socket is
    // registered for: each watch for reading would be told at once that the socket can be written, a turn of the
    // loop for nothing. A socket read again and again since its last watch for writing, as a TCP connection is
    // after its connect, is registered afresh at its second read, for reading alone; one that takes turns between
    // the two is left as it is.
    if (watch->watched_for_writing && !watch->writing && ++watch->reads_after_writing > 1)
        register_again(*watch, socket);
    wait(watch, true);
}

void AsioReactor::register_again(Watch& watch, int socket) {
    watch.descriptor.release();
    watch.descriptor.assign(socket);
    watch.watched_for_writing = false;
}

void AsioReactor::when_writable(int socket, Ready ready) {
    Watch& watch = watch_of(socket);
    watch.on_write = std::move(ready);
    if (!watch.writing) wait(watches_[socket], false);
}

void AsioReactor::wait(const std::shared_ptr<Watch>& watch, bool for_reading) {
    (for_reading ? watch->reading : watch->writing) = true;
    if (for_reading) watch->read_before = true;
    if (!for_reading) {
        watch->watched_for_writing = true;
        watch->reads_after_writing = 0;
    }
    auto direction =
        for_reading ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
    watch->descriptor.async_wait(direction, [watch, for_reading](const std::error_code& error) {
        (for_reading ? watch->reading : watch->writing) = false;
        if (error) return;
        Ready ready = std::exchange(for_reading ? watch->on_read : watch->on_write, nullptr);
        if (ready) ready();
    });
}

void AsioReactor::forget(int socket) {
    auto found = watches_.find(socket);
    if (found == watches_.end()) return;
    auto watch = found->second;
    watches_.erase(found);
    watch->on_read = nullptr;
    watch->on_write = nullptr;
    std::error_code ignored;
    watch->descriptor.cancel(ignored);
    watch->descriptor.release();
}

}  // namespace kesta::host
