/*
 * Serves a host session's stream calls out of a streams::Registry. RegistryService::open turns a
 * /dev path into a node name, opens the node and wraps the resulting stream in a RegistryStream,
 * which holds the stream's id beside a pointer to it. The wrapper forwards each call through
 * stream(), which renews the pointer when the registry's count of streams let go has moved, so a
 * stream that has gone gives an error, a hangup or an empty result instead of a stale access. stat
 * parses paths the same way but opens nothing.
 */
#include "platform/host/registry_service.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace kesta::host {

namespace {

/// A stream of the registry, reached by its id: once the registry has let it go, it is hung up.
class RegistryStream : public HostedStream {
public:
    // The pointer and the count are taken together: a stream let go after this point changes the
    // count, and the next call sees it.
    RegistryStream(streams::Registry& registry, streams::Stream& stream)
        : registry_(registry), id_(stream.id()), stream_(&stream), let_go_(registry.streams_let_go()) {}

    /// The stream, looked up again only once the registry has let some stream go: every call of a program's
    /// request reaches it, several times a request.
    streams::Stream* stream() const {
        // The count covers the whole registry, so another stream's end costs one lookup here too:
        // with 5 stored and 6 counted, the id is looked up, 6 is stored, and later calls use the
        // pointer directly.
        if (registry_.streams_let_go() != let_go_) {
            stream_ = registry_.find_stream(id_);
            let_go_ = registry_.streams_let_go();
        }
        return stream_;
    }

    int put_message(const OutgoingMessage& message) override {
        auto* stream = this->stream();
        return stream ? stream->put_message(message) : ENXIO;
    }
    ReceivedMessage get_message(const MessageRequest& request) override {
        auto* stream = this->stream();
        // With the stream gone, a plain read succeeds with two empty parts, as at the end of a
        // stream. A whole_ordinary_only read gets EAGAIN instead, because Session::reply_with_next
        // would add a result without an error to its reply as a second message.
        if (!stream)
            return request.whole_ordinary_only ? ReceivedMessage{EAGAIN} : ReceivedMessage{0, Octets{}, Octets{}};
        return stream->get_message(request);
    }
    short poll_events() const override {
        auto* stream = this->stream();
        return stream ? stream->poll_events() : POLLHUP;
    }
    std::size_t write_room() const override {
        auto* stream = this->stream();
        return stream ? stream->write_room() : 0;
    }
    void set_observer(std::function<void()> observer) override {
        if (auto* stream = this->stream()) stream->set_observer(std::move(observer));
    }
    void ioctl(const StreamIoctl& request, const Caller& caller, IoctlDone done) override {
        if (auto* stream = this->stream()) return stream->ioctl(request, caller, std::move(done));
        // This runs `done` before ioctl returns, so a caller must have set up its state for the
        // answer before it calls.
        done({ENXIO});
    }
    void link(HostedStream& lower, const Caller& caller, IoctlDone done) override {
        auto* stream = this->stream();
        // The cast is not checked: `lower` must be a RegistryStream as well.
        auto* below = static_cast<RegistryStream&>(lower).stream();
        if (!stream || !below) return done({ENXIO});
        stream->link(*below, caller, std::move(done));
    }
    void unlink(int mux_id, const Caller& caller, IoctlDone done) override {
        if (auto* stream = this->stream()) return stream->unlink(mux_id, caller, std::move(done));
        done({ENXIO});
    }
    int push(std::string_view name, const Caller& caller) override {
        auto* stream = this->stream();
        return stream ? stream->push(name, caller) : ENXIO;
    }
    int pop(const Caller& caller) override {
        auto* stream = this->stream();
        return stream ? stream->pop(caller) : ENXIO;
    }
    int find(std::string_view name) const override {
        auto* stream = this->stream();
        // Errors are negative here, unlike in the other calls, because zero and above are results;
        // Session::handle_ioctl turns the sign back.
        return stream ? stream->find(name) : -ENXIO;
    }
    int flush(int which) override {
        auto* stream = this->stream();
        return stream ? stream->flush(which) : ENXIO;
    }
    int set_signals(pid_t pid, std::uint32_t events) override {
        auto* stream = this->stream();
        return stream ? stream->set_signals(pid, events) : ENXIO;
    }
    std::vector<streams::PendingSignal> take_signals() override {
        auto* stream = this->stream();
        return stream ? stream->take_signals() : std::vector<streams::PendingSignal>{};
    }
    int set_read_option(std::uint32_t option) override {
        auto* stream = this->stream();
        return stream ? stream->set_read_option(option) : ENXIO;
    }
    void close(bool nonblocking, const Caller& caller, std::function<void()> done,
               streams::WrittenMessages unwritten) override {
        auto* stream = this->stream();
        // With no stream left to close, `unwritten` is dropped and `done` runs at once.
        if (!stream) return done();
        // The observer goes first, so that events raised by the close no longer reach it.
        stream->set_observer(nullptr);
        stream->close(nonblocking ? streams::FNDELAY : 0, caller, std::move(done), std::move(unwritten));
    }

private:
    streams::Registry& registry_;
    streams::StreamId id_;
    mutable streams::Stream* stream_;  ///< Null once the registry has let it go.
    mutable std::uint64_t let_go_;     ///< The registry's count of streams let go when `stream_` was found.
};

/// A driver's major number for `stat`, the same whether it is loaded or not.
std::uint32_t major_of(std::string_view driver) {
    std::uint32_t hash = 2166136261u;
    // The cast keeps an octet above 127 from being sign-extended where char is signed; the
    // unsigned product wraps.
    for (char c : driver) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    // Seven bits give 0 to 127, so two drivers can share a number.
    return hash & 0x7F;
}

}  // namespace

std::optional<std::string_view> node_name(std::string_view path) {
    constexpr std::string_view devices = "/dev/";
    // "/dev/" alone has no name after it and is refused.
    if (!path.starts_with(devices) || path.size() == devices.size()) return std::nullopt;
    path.remove_prefix(devices.size());
    // Nodes lie directly in /dev: "/dev/a/b" names none.
    if (path.find('/') != std::string_view::npos) return std::nullopt;
    return path;
}

Opened RegistryService::open(std::string_view path, int flags, const Caller& caller) {
    auto name = node_name(path);
    if (!name) return {.error = ENOENT};
    int access = flags & O_ACCMODE;
    // The access modes are values to compare, not bits to test: O_RDWR equals neither of the two
    // and so gets both flags, while O_RDONLY gets FREAD alone.
    int flag = (access == O_WRONLY ? 0 : streams::FREAD) | (access == O_RDONLY ? 0 : streams::FWRITE);
    if (flags & O_NONBLOCK) flag |= streams::FNDELAY;
    auto opened = registry_.open(*name, flag, caller);
    if (!opened.stream) return {.error = opened.error};
    // The minor is read from the opened stream, as a clone node has none of its own to report.
    return {0, std::make_unique<RegistryStream>(registry_, *opened.stream), streams::getminor(opened.stream->device())};
}

std::optional<NodeFacts> RegistryService::stat(std::string_view path) const {
    auto name = node_name(path);
    const streams::Node* node = name ? registry_.find_node(*name) : nullptr;
    if (!node) return std::nullopt;
    return NodeFacts{major_of(node->driver), node->clone ? 0 : node->minor, node->clone,
                     node->access == streams::NodeAccess::privileged};
}

std::vector<ModuleFacts> RegistryService::modules() const {
    std::vector<ModuleFacts> loaded;
    for (const auto& module : registry_.list())
        if (module.loaded) loaded.push_back({module.id, static_cast<int>(module.instances), module.name});
    return loaded;
}

int RegistryService::unload(std::string_view name, const Caller& caller) {
    return registry_.unload(name, caller);
}

}  // namespace kesta::host
