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
    if (watch.reading) return;
    // A socket once watched for writing stays registered for it, and every watch re-arms all that the socket is
    // registered for: a watch for reading would be told at once that the socket can be written, a turn of the loop
    // for nothing at each read. Registered afresh, it is watched for reading alone until it is watched for writing.
    if (watch.watched_for_writing && !watch.writing) register_again(watch, socket);
    wait(watches_[socket], true);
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
    if (!for_reading) watch->watched_for_writing = true;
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
