#include "programs/stackplumbd/stream_calls.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "kesta/streams.h"

namespace kesta::plumb {
namespace {

/// Room for one part of a read, or none.
struct ReadRoom {
    explicit ReadRoom(int room) : octets(room > 0 ? static_cast<std::size_t>(room) : 0) {
        part.maxlen = room;
        part.len = -1;
        part.buf = reinterpret_cast<char*>(octets.data());
    }
    std::optional<Octets> taken() {
        if (part.maxlen < 0 || part.len < 0) return std::nullopt;
        octets.resize(static_cast<std::size_t>(part.len));
        return std::move(octets);
    }
    Octets octets;
    strbuf part{};
};

strbuf written_part(OctetSpan octets) {
    return {0, static_cast<int>(octets.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(octets.data()))};
}

/// How long a provider or the engine may take to answer: as long as the platform lets an ioctl take.
constexpr int answer_wait_milliseconds = 15'000;

/// Waits for a message, or the hangup, at the stream's head.
bool answer_comes(int stream, bool high_priority_only) {
    pollfd wanted{stream, static_cast<short>(high_priority_only ? POLLPRI : POLLIN | POLLPRI), 0};
    for (;;) {
        int ready = str_poll(&wanted, 1, answer_wait_milliseconds);
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

bool hung_up(int stream) {
    pollfd wanted{stream, POLLIN, 0};
    return str_poll(&wanted, 1, 0) > 0 && (wanted.revents & POLLHUP) != 0;
}

class HostStreams : public StreamCalls {
public:
    int open(const std::string& path) override { return str_open(path.c_str(), O_RDWR); }
    int close(int stream) override { return str_close(stream); }

    int put(int stream, std::optional<OctetSpan> control, std::optional<OctetSpan> data, bool high_priority) override {
        strbuf control_part = control ? written_part(*control) : strbuf{0, -1, nullptr};
        strbuf data_part = data ? written_part(*data) : strbuf{0, -1, nullptr};
        return str_putmsg(stream, &control_part, &data_part, high_priority ? RS_HIPRI : 0);
    }

    ReceivedMessage get(int stream, int control_room, int data_room, bool high_priority_only) override {
        if (!answer_comes(stream, high_priority_only)) {
            errno = ETIME;
            return {};
        }
        ReadRoom control{control_room};
        ReadRoom data{data_room};
        int flags = high_priority_only ? RS_HIPRI : 0;
        ReceivedMessage message;
        message.result = str_getmsg(stream, &control.part, &data.part, &flags);
        if (message.result < 0) return message;
        if (control.part.len <= 0 && data.part.len <= 0 && hung_up(stream)) {
            // What a hung-up stream reads as; it answers nothing more.
            errno = ENXIO;
            message.result = -1;
            return message;
        }
        message.control = control.taken();
        message.data = data.taken();
        message.high_priority = (flags & RS_HIPRI) != 0;
        return message;
    }

    bool pending(int stream) override {
        pollfd wanted{stream, POLLIN | POLLPRI, 0};
        return str_poll(&wanted, 1, 0) > 0 && (wanted.revents & (POLLIN | POLLPRI)) != 0;
    }

    int push(int stream, const std::string& module) override { return str_ioctl(stream, I_PUSH, module.c_str()); }
    int pop(int stream) override { return str_ioctl(stream, I_POP); }
    int find(int stream, const std::string& module) override { return str_ioctl(stream, I_FIND, module.c_str()); }
    int link(int upper, int lower) override { return str_ioctl(upper, I_LINK, lower); }

    int control(int stream, int command, int timeout_seconds, Octets& data) override {
        Octets room(std::max<std::size_t>(data.size(), STR_MAX_IOCTL));
        std::ranges::copy(data, room.begin());
        strioctl request{command, timeout_seconds, static_cast<int>(data.size()), reinterpret_cast<char*>(room.data())};
        int result = str_ioctl(stream, I_STR, &request);
        if (result < 0) return result;
        room.resize(static_cast<std::size_t>(std::clamp(request.ic_len, 0, STR_MAX_IOCTL)));
        data = std::move(room);
        return result;
    }

    std::optional<std::vector<LoadedModule>> modules() override {
        std::vector<str_module_info> listed(64);
        for (;;) {
            int count = str_modules(listed.data(), static_cast<int>(listed.size()));
            if (count < 0) return std::nullopt;
            if (static_cast<std::size_t>(count) <= listed.size()) {
                listed.resize(static_cast<std::size_t>(count));
                break;
            }
            listed.resize(static_cast<std::size_t>(count));
        }
        std::vector<LoadedModule> loaded;
        for (const auto& module : listed)
            loaded.push_back({module.id, std::string{module.name, strnlen(module.name, sizeof module.name)}});
        return loaded;
    }

    int unload(const std::string& name) override { return str_unload(name.c_str()); }
};

}  // namespace

StreamCalls& host_streams() {
    static HostStreams streams;
    return streams;
}

}  // namespace kesta::plumb
