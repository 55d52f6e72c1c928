// Plays a client that sends the host any packets on its socket: the host's session reads them as calls on a stream
// of a driver that echoes what is written to it. The first octet says whether the client is privileged; then come
// packets, each behind its length in two octets. Whatever comes, every packet the host sends back is a reply or a
// notice that reads as a frame, no request is answered twice (a getmsg that the host holds and then cancels too),
// and once the client has gone the session has ended, its stream is closed and every message block is back.
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <map>

#include "base/octet_reader.h"
#include "platform/client/frames.h"
#include "platform/host/registry_service.h"
#include "platform/host/session.h"
#include "support/streams/streams_harness.h"

namespace {

using namespace kesta;

void check(bool condition) {
    if (!condition) std::abort();
}

class Host {
public:
    explicit Host(bool privileged) {
        harness_.add(driver_);
        int ends[2];
        check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
        client_ = FileDescriptor{ends[0]};
        const auto caller = privileged ? test::StreamsHarness::privileged : test::StreamsHarness::user;
        auto session = std::make_shared<host::Session>(loop_, FileDescriptor{ends[1]}, caller, "client", sessions_);
        sessions_.add(session);
        session->start();
    }

    ~Host() {
        client_.reset();
        settle();
        check(sessions_.size() == 0);
        for (const auto& unit : driver_.units()) check(unit->closed);
        driver_.discard_written();
        harness_.registry.close_all();
        check(streams::block_census() == harness_.blocks_at_start());
    }

    /// Sends one packet, first taking the host's answers while the socket has no room.
    void send(OctetSpan packet) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::send(client_.get(), packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) {
                count_request(packet);
                break;
            }
            if (errno != EAGAIN) return;
            settle();
        }
        settle();
    }

private:
    /// Runs the host's loop and the STREAMS layer until neither has more to do, echoing what reached the driver and
    /// reading what came back to the client. A close that waits for output to drain gets the clock moving.
    void settle() {
        for (int round = 0; round < 200; ++round) {
            loop_.restart();
            std::size_t work = loop_.poll();
            harness_.run();
            work += echo();
            work += read_answers();
            if (work == 0) {
                if (sessions_.size() == 0 || waited_ >= 60) return;
                harness_.advance(10);
                ++waited_;
            }
        }
    }

    std::size_t echo() {
        std::size_t echoed = 0;
        for (const auto& unit : driver_.units()) {
            if (unit->closed) continue;
            while (auto message = driver_.take(*unit)) {
                driver_.send_up(*unit, std::move(*message));
                ++echoed;
            }
        }
        return echoed;
    }

    /// Counts a request that may be answered: every call but a cancel, which has no reply of its own.
    void count_request(OctetSpan packet) {
        const auto frame = host_link::parse_frame(packet);
        if (frame && frame->header.kind == host_link::PacketKind::request &&
            frame->header.call != host_link::Call::cancel)
            ++unanswered_[frame->header.sequence];
    }

    std::size_t read_answers() {
        std::size_t read = 0;
        for (;;) {
            const ssize_t size = ::recv(client_.get(), room_.data(), room_.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (size <= 0) return read;
            check(static_cast<std::size_t>(size) <= room_.size());
            const auto frame = host_link::parse_frame(OctetSpan{room_}.first(static_cast<std::size_t>(size)));
            check(frame && (frame->header.kind == host_link::PacketKind::reply ||
                            frame->header.kind == host_link::PacketKind::notice));
            if (frame->header.kind == host_link::PacketKind::reply) check(unanswered_[frame->header.sequence]-- > 0);
            ++read;
        }
    }

    test::ScriptedDriver driver_{"echo"};
    test::StreamsHarness harness_;
    asio::io_context loop_;
    host::RegistryService service_{harness_.registry};
    host::SessionTable sessions_{service_};
    FileDescriptor client_;
    Octets room_ = Octets(host_link::max_frame);
    std::map<std::uint32_t, int> unanswered_;  ///< Requests sent and not answered yet, by sequence.
    int waited_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{{data, size}};
    const auto first = in.u8();
    if (!first) return 0;
    Host host{(*first & 1) != 0};
    while (auto length = in.u16()) {
        const OctetSpan packet = in.take_up_to(*length);
        if (packet.empty()) break;
        host.send(packet);
    }
    return 0;
}
