// Plays the provider under the transport layer interface: each answer the library waits for is the next part of
// the input, as the stream head would give it, so T_INFO_ACK, T_BIND_ACK, T_OK_ACK and T_ERROR_ACK come with any
// sizes, offsets and errors. Between the answers an operation octet chooses the call: open an endpoint, bind one
// with room for the bound address of the input's choice, unbind, allocate, or close. Whatever the answers, a call
// fails with a TLI error or succeeds within the room it was given, and every endpoint closes.
#include <fcntl.h>
#include <kesta/tli.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/octets.h"
#include "platform/tli/stream_calls.h"
#include "support/fuzz_findings/fuzz_parts.h"

// Last: its macros would clash with the names above.
#include <kesta/streams.h>

namespace {

using namespace kesta;

/// The provider's side of every endpoint: what the input answers, in order.
struct Provider {
    OctetReader* input = nullptr;
    /// The rest of an answer that was longer than the room the library gave for it.
    std::deque<Octets> waiting;
    bool fail_next_put = false;
    int next_descriptor = 100;
    std::vector<int> open;
};
Provider provider;

int open_stream(const char*, int) {
    if (!provider.input->u8().value_or(0)) {
        errno = ENOENT;
        return -1;
    }
    provider.open.push_back(provider.next_descriptor);
    return provider.next_descriptor++;
}

int close_stream(int descriptor) {
    auto found = std::ranges::find(provider.open, descriptor);
    if (found == provider.open.end()) std::abort();
    provider.open.erase(found);
    return 0;
}

int put_message(int, const strbuf*, const strbuf*, int) {
    if (!std::exchange(provider.fail_next_put, false)) return 0;
    errno = EIO;
    return -1;
}

/// The next answer: an empty part is a failed read; the end of the input a hung-up stream.
int get_message(int, strbuf* control, strbuf* data, int* flags) {
    if (provider.waiting.empty()) {
        auto part = test::next_part(*provider.input);
        if (part && part->empty()) {
            errno = EIO;
            return -1;
        }
        provider.waiting.push_back(part ? to_octets(*part) : Octets{});
    }
    Octets answer = std::move(provider.waiting.front());
    provider.waiting.pop_front();
    if (control->maxlen < 0 || control->buf == nullptr) std::abort();
    const std::size_t room = static_cast<std::size_t>(control->maxlen);
    const std::size_t given = std::min(room, answer.size());
    if (given != 0) std::memcpy(control->buf, answer.data(), given);
    control->len = static_cast<int>(given);
    if (data) data->len = 0;
    *flags = 0;
    if (given == answer.size()) return 0;
    provider.waiting.emplace_front(answer.begin() + static_cast<std::ptrdiff_t>(given), answer.end());
    return MORECTL;
}

int no_ioctl(int, int, int) {
    errno = EINVAL;
    return -1;
}

int always_ready(pollfd* descriptors, nfds_t count, int) {
    for (nfds_t i = 0; i < count; ++i) descriptors[i].revents = descriptors[i].events & (POLLIN | POLLPRI);
    return static_cast<int>(count);
}

/// Every descriptor is a stream of its own.
int stream_status(int descriptor, struct stat* status) {
    *status = {};
    status->st_ino = static_cast<ino_t>(descriptor);
    return 0;
}

constexpr tli::StreamCalls provider_calls{open_stream, close_stream, put_message, get_message, no_ioctl, always_ready,
                                          stream_status,
                                          // Non-blocking: a read that finds nothing does not wait.
                                          [](int) { return O_RDWR | O_NONBLOCK; }};

/// A call that failed names a TLI error, and for TSYSERR the system's cause.
void check_failure(int result) {
    if (result != -1) return;
    if (t_errno < TBADADDR || t_errno > TPROTO) std::abort();
    if (t_errno == TSYSERR && errno == 0) std::abort();
}

/// Binds with room for the bound address that bits 4 and 5 of `operation` choose: the provider's address size, a
/// little, plenty, or none asked; with bit 6 the provider chooses the address, and bit 7 asks for one connect
/// indication at a time.
void bind(int fd, std::uint8_t operation) {
    const Octets address{0x01, 0x75, 0x04, 0x4B, 0x53, 0x54, 0x41};
    struct t_bind request {
        {static_cast<unsigned>(address.size()), static_cast<unsigned>(address.size()),
         reinterpret_cast<char*>(const_cast<std::uint8_t*>(address.data()))},
            operation >> 7 & 1u
    };
    const int choice = operation >> 4 & 0x03;
    std::vector<char> room(choice == 1 ? 3 : 64);
    struct t_bind given {
        {static_cast<unsigned>(room.size()), 0, room.data()}, 0
    };
    struct t_bind* allocated = nullptr;
    struct t_bind* answer = nullptr;
    if (choice == 0) {
        answer = allocated = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ADDR));
        if (allocated == nullptr) return;
    } else if (choice != 3) {
        answer = &given;
    }
    errno = 0;
    const int result = t_bind(fd, operation & 0x40 ? nullptr : &request, answer);
    check_failure(result);
    if (result == 0 && answer != nullptr && answer->addr.len > answer->addr.maxlen) std::abort();
    if (allocated != nullptr) t_free(allocated, T_BIND);
}

void act(std::vector<int>& endpoints, std::uint8_t operation) {
    if (operation % 8 == 0 || endpoints.empty()) {
        t_info info{};
        errno = 0;
        const int fd = t_open("/dev/cltsdev", O_RDWR, &info);
        check_failure(fd);
        if (fd >= 0) endpoints.push_back(fd);
        return;
    }
    const int fd = endpoints[(operation >> 3 & 1) % endpoints.size()];
    switch (operation % 8) {
    case 1:
    case 2: bind(fd, operation); break;
    case 3:
        errno = 0;
        check_failure(t_unbind(fd));
        break;
    case 4: {
        t_info info{};
        if (t_getinfo(fd, &info) != 0) std::abort();
        auto* copy = static_cast<t_info*>(t_alloc(fd, T_INFO, T_ALL));
        if (copy) t_free(copy, T_INFO);
        break;
    }
    case 5:
        if (t_close(fd) != 0) std::abort();
        std::erase(endpoints, fd);
        break;
    default: provider.fail_next_put = true; break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader input{{data, size}};
    provider = Provider{};
    provider.input = &input;
    tli::stream_calls = &provider_calls;
    std::vector<int> endpoints;
    while (auto operation = input.u8()) act(endpoints, *operation);
    for (const int fd : endpoints)
        if (t_close(fd) != 0) std::abort();
    if (!provider.open.empty()) std::abort();
    tli::stream_calls = &tli::platform_stream_calls;
    return 0;
}
