/*
 * Builds TPKTs octet by octet and exchanges them over a plain loopback socket, so that tests can
 * also send what a proper transport would not. The builders wrap a TPDU in its header and leave
 * sending to RawPeer, which neither checks nor changes the octets. Failures and time-outs show as
 * short counts, empty results or false, not as exceptions, so callers check connected() and sizes
 * themselves.
 */
#include "rfc1006_peer.h"

#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <netinet/in.h>

#include <sys/socket.h>
#include <array>

#include "support/octets.h"

namespace kesta::test {
namespace {

/// The TPKT header (RFC 1006 clause 6): version 3, a reserved octet, the length of the whole packet.
Octets tpkt_of(OctetSpan tpdu) {
    // The length counts its own four header octets: a TPDU of 16 octets gives 20, sent as 00 14.
    const std::size_t length = 4 + tpdu.size();
    Octets tpkt{3, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    append(tpkt, tpdu);
    return tpkt;
}

// Splits whole seconds from the rest: 2500 ms becomes 2 s and 500000 µs.
timeval as_timeval(std::chrono::milliseconds span) {
    return {static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>(span.count() % 1000 * 1000)};
}

}  // namespace

Octets connect_request(std::string_view called) {
    // LI, CR with credit 0, DST-REF 0, SRC-REF 0x1234, class 0; calling TSEL "c", called TSEL, TPDU size 2048.
    Octets tpdu = hex("00 E0 00 00 12 34 00  C1 01 63");
    tpdu.push_back(0xC2);
    tpdu.push_back(static_cast<std::uint8_t>(called.size()));
    append(tpdu, as_octets(called));
    append(tpdu, hex("C0 01 0B"));
    // LI does not count itself and is known once the parameters are in place: for the TSEL "s" the
    // TPDU has 16 octets and LI is 15.
    tpdu[0] = static_cast<std::uint8_t>(tpdu.size() - 1);
    return tpkt_of(tpdu);
}

Octets data_tpkt(OctetSpan user_data, bool ends_tsdu) {
    // LI, DT, and the end of TSDU mark with the TPDU number 0 (ISO 8073 clause 13.7).
    Octets tpdu{2, tpdu_code::data, static_cast<std::uint8_t>(ends_tsdu ? 0x80 : 0x00)};
    append(tpdu, user_data);
    return tpkt_of(tpdu);
}

std::uint8_t code_of(const Octets& tpkt) {
    // Octets 0 to 3 are the TPKT header and 4 is LI, so the code is at 5; the mask drops the low
    // four bits, which hold the credit in a CR or CC.
    return tpkt.size() > 5 ? static_cast<std::uint8_t>(tpkt[5] & 0xF0) : 0;
}

RawPeer::RawPeer(std::uint16_t port, std::chrono::milliseconds patience)
    : socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
    // Set before connect, which the send time-out bounds too on Linux. The limit applies to each
    // socket call anew, and a patience of 0 would mean no limit.
    const timeval wait = as_timeval(patience);
    setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::size_t RawPeer::send(OctetSpan octets) {
    std::size_t sent = 0;
    while (sent < octets.size()) {
        // Without MSG_NOSIGNAL, a connection the stack has already closed would raise SIGPIPE and
        // end the test program.
        const ssize_t taken = ::send(socket_.get(), octets.data() + sent, octets.size() - sent, MSG_NOSIGNAL);
        if (taken <= 0) break;
        sent += static_cast<std::size_t>(taken);
    }
    return sent;
}

Octets RawPeer::next_tpkt() {
    Octets header = read(4);
    if (header.size() < 4) return {};
    const std::size_t length = static_cast<std::size_t>(header[2] << 8 | header[3]);
    // A length of 4 or less yields the bare header; a body cut short is returned as far as it
    // came.
    if (length > 4) append(header, read(length - 4));
    return header;
}

bool RawPeer::ended_by_stack() {
    std::array<std::uint8_t, 512> ignored{};
    for (;;) {
        const ssize_t got = recv(socket_.get(), ignored.data(), ignored.size(), 0);
        // A time-out also gives -1, but with another errno, and so counts as still open.
        if (got <= 0) return got == 0 || errno == ECONNRESET;
    }
}

void RawPeer::end_sending() {
    shutdown(socket_.get(), SHUT_WR);
}

void RawPeer::reset() {
    // Lingering on with a time of zero makes the close that follows send a reset and drop unsent
    // data.
    const linger abort{1, 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket_ = FileDescriptor{};
}

Octets RawPeer::read(std::size_t size) {
    Octets octets(size);
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = recv(socket_.get(), octets.data() + have, size - have, 0);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    // Shrunk to what arrived, so that the size tells the caller of an early end.
    octets.resize(have);
    return octets;
}

}  // namespace kesta::test
