// Plays the provider under the transport layer interface: each message the library reads is the next two parts of
// the input, its control part and its data part, as the stream head would give them, so acknowledgements and
// indications come with any sizes, offsets, sequence numbers, errors and data. Between the messages an operation
// octet chooses the call: open an endpoint, bind one with room for the bound address of the input's choice, unbind,
// allocate, close, or one of the connection and unit-data calls with rooms of the input's choice. Whatever the
// provider says, a call fails with a TLI error or succeeds within the room it was given, and every endpoint closes.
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

/// A message at the stream head: what is left of its two parts. A part that is absent reads as length -1.
struct HeadMessage {
    Octets control;
    Octets data;
};

/// The provider's side of every endpoint: what the input answers, in order.
struct Provider {
    OctetReader* input = nullptr;
    /// The rest of a message that was longer than the room the library gave for it.
    std::deque<HeadMessage> waiting;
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

/// Gives up to the part's room of `from` and keeps the rest; the part's length is -1 when there is none.
bool give(strbuf* part, Octets& from) {
    if (part == nullptr) return !from.empty();
    if (part->maxlen < 0 || (part->maxlen > 0 && part->buf == nullptr)) std::abort();
    if (from.empty()) {
        part->len = -1;
        return false;
    }
    const std::size_t given = std::min(static_cast<std::size_t>(part->maxlen), from.size());
    if (given != 0) std::memcpy(part->buf, from.data(), given);
    part->len = static_cast<int>(given);
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(given));
    return !from.empty();
}

/// The next message: its control part, then its data part. An empty control part with no data part is a failed
/// read; the end of the input a hung-up stream (no parts at all).
int get_message(int, strbuf* control, strbuf* data, int* flags) {
    if (provider.waiting.empty()) {
        auto control_part = test::next_part(*provider.input);
        auto data_part = control_part ? test::next_part(*provider.input) : std::nullopt;
        if (control_part && control_part->empty() && (!data_part || data_part->empty())) {
            errno = EIO;
            return -1;
        }
        provider.waiting.push_back(
            {control_part ? to_octets(*control_part) : Octets{}, data_part ? to_octets(*data_part) : Octets{}});
    }
    HeadMessage& message = provider.waiting.front();
    if (control == nullptr) std::abort();
    *flags = 0;
    const bool more_control = give(control, message.control);
    const bool more_data = give(data, message.data);
    if (!more_control && !more_data) provider.waiting.pop_front();
    return (more_control ? MORECTL : 0) | (more_data ? MOREDATA : 0);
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

/// Whether the sizes the provider told at the open are such as a program would take room of with t_alloc: a
/// provider that tells of gigabytes is given them, which only costs the run its time.
bool modest_sizes(int fd) {
    constexpr long most = 1 << 20;
    t_info info{};
    if (t_getinfo(fd, &info) != 0) return false;
    return info.addr <= most && info.options <= most && info.tsdu <= most && info.connect <= most &&
           info.discon <= most;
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
        if (!modest_sizes(fd)) return;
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

/// A buffer of `room` octets, exactly: a write past it is a finding.
struct Room {
    explicit Room(std::size_t room) : octets(room) {}
    netbuf buffer() { return {static_cast<unsigned>(octets.size()), 0, octets.empty() ? nullptr : octets.data()}; }
    std::vector<char> octets;
};

/// The room that two bits choose: none, a little, a transport address's, plenty.
std::size_t room_of(unsigned choice) {
    constexpr std::size_t rooms[] = {0, 3, 54, 70000};
    return rooms[choice & 3];
}

/// A part a call was given back lies within the room it had.
void check_within(const netbuf& part) {
    if (part.len > part.maxlen) std::abort();
}

void check_call(const t_call& call) {
    check_within(call.addr);
    check_within(call.opt);
    check_within(call.udata);
}

/// One of the calls of a connection or of unit data on `fd`, with `other` as the acceptor, chosen by `choice`.
void connection_call(int fd, int other, std::uint8_t choice) {
    const Octets address{0x01, 0x62, 0x04, 0x7F, 0x00, 0x00, 0x01};
    const Octets options{0x02, 0x00, 0x00, 0x00, 0xA1, 0x00};
    char data[100] = "connect data";
    Room addr{room_of(choice >> 4)}, opt{room_of(choice >> 5)}, udata{room_of(choice >> 6)};
    t_call call{addr.buffer(), opt.buffer(), udata.buffer(), choice >> 7 ? -1 : 2};
    t_call request{
        {0, static_cast<unsigned>(address.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(address.data()))},
        {0, choice & 0x10 ? static_cast<unsigned>(options.size()) : 0,
         reinterpret_cast<char*>(const_cast<std::uint8_t*>(options.data()))},
        {0, static_cast<unsigned>(choice >> 5 & 3) * 10, data},
        call.sequence};
    errno = 0;
    switch (choice % 14) {
    case 0: {
        const int look = t_look(fd);
        check_failure(look);
        if (look != -1 && look != 0 && look != T_LISTEN && look != T_CONNECT && look != T_DATA && look != T_EXDATA &&
            look != T_DISCONNECT && look != T_UDERR)
            std::abort();
        break;
    }
    case 1:
        check_failure(t_connect(fd, &request, &call));
        check_call(call);
        break;
    case 2:
        check_failure(t_rcvconnect(fd, &call));
        check_call(call);
        break;
    case 3:
        check_failure(t_listen(fd, &call));
        check_call(call);
        break;
    case 4: check_failure(t_accept(fd, choice & 0x08 ? other : fd, &request)); break;
    case 5: {
        const int sent = t_snd(fd, data, static_cast<unsigned>(choice >> 4 & 3) * 30, choice >> 6 & 3);
        check_failure(sent);
        if (sent > 90) std::abort();
        break;
    }
    case 6: {
        Room room{room_of(choice >> 4)};
        int flags = 0;
        const int got = t_rcv(fd, room.octets.empty() ? nullptr : room.octets.data(),
                              static_cast<unsigned>(room.octets.size()), &flags);
        check_failure(got);
        if (got > static_cast<int>(room.octets.size()) || (flags & ~(T_MORE | T_EXPEDITED))) std::abort();
        break;
    }
    case 7: check_failure(t_snddis(fd, choice & 0x08 ? &request : nullptr)); break;
    case 8: {
        t_discon discon{udata.buffer(), 0, 0};
        check_failure(t_rcvdis(fd, choice & 0x08 ? &discon : nullptr));
        check_within(discon.udata);
        break;
    }
    case 9: {
        t_unitdata unit{request.addr, request.opt, {0, 1 + (choice >> 5 & 3) * 10U, data}};
        check_failure(t_sndudata(fd, &unit));
        break;
    }
    case 10: {
        t_unitdata unit{addr.buffer(), opt.buffer(), udata.buffer()};
        int flags = 0;
        check_failure(t_rcvudata(fd, &unit, &flags));
        check_within(unit.addr);
        check_within(unit.opt);
        check_within(unit.udata);
        if (flags & ~T_MORE) std::abort();
        break;
    }
    case 11: {
        t_uderr error{addr.buffer(), opt.buffer(), 0};
        check_failure(t_rcvuderr(fd, &error));
        check_within(error.addr);
        check_within(error.opt);
        break;
    }
    case 12: {
        const long flags[] = {T_DEFAULT, T_CHECK, T_NEGOTIATE, T_SUCCESS};
        struct t_optmgmt asked {
            request.opt, flags[choice >> 6 & 3]
        };
        struct t_optmgmt answer {
            opt.buffer(), 0
        };
        check_failure(t_optmgmt(fd, &asked, &answer));
        check_within(answer.opt);
        break;
    }
    default: {
        // The structures a program takes from the library fit what the provider told at the open.
        if (!modest_sizes(fd)) break;
        auto* allocated = static_cast<t_call*>(t_alloc(fd, T_CALL, T_ALL));
        if (allocated == nullptr) break;
        check_failure(t_listen(fd, allocated));
        check_call(*allocated);
        t_free(allocated, T_CALL);
    }
    }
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
        if (!modest_sizes(fd)) break;
        auto* copy = static_cast<t_info*>(t_alloc(fd, T_INFO, T_ALL));
        if (copy) t_free(copy, T_INFO);
        break;
    }
    case 5:
        if (t_close(fd) != 0) std::abort();
        std::erase(endpoints, fd);
        break;
    case 6:
        connection_call(fd, endpoints[((operation >> 3 & 1) + 1) % endpoints.size()], provider.input->u8().value_or(0));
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
