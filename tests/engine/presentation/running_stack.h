// A whole running stack for the presentation tests: stackhost with the stack that stackplumbd builds from the
// shipped configuration (RFC 1006 on the loopback), and streams of the test on /dev/stackmux spoken in raw OPI
// messages, as a user of the ACSE or ROSE service without the association library.
#pragma once

#include <kesta/assoc.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../system/host_process.h"
#include "support/octets.h"

namespace kesta::test {

namespace opi_bits {
inline constexpr std::uint16_t osipi = 0x8000, event = 0x0800, more = 0x0020, buffer2 = 0x0010;
}  // namespace opi_bits

/// One OPI message: the header's fields, the parameter block behind it, and the data part.
struct Message {
    std::uint16_t type = 0;
    std::uint16_t event = 0;
    std::uint16_t pi1 = 0;
    std::uint16_t pi2 = 0;
    Octets block;
    Octets data;
};

/// A stream of the test on a node of the multiplexer, spoken in raw messages.
class RawStream {
public:
    explicit RawStream(const char* node = "/dev/stackmux");
    ~RawStream();
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    bool open() const { return fd_ >= 0; }
    bool put(const Message& message);
    /// The next message, waiting two seconds at most.
    std::optional<Message> get();
    /// Every message of the next interaction, up to the one without the more bit.
    std::vector<Message> interaction();

private:
    int fd_;
};

/// The operator channel of the running engine: a raw stream registered as operator.
class OperatorChannel {
public:
    /// Registers; whether the engine granted it.
    bool registered();
    /// Sends a text command.
    bool command(std::string_view text);
    /// The data of every report that arrives until none comes for two seconds.
    std::vector<Octets> reports();

private:
    RawStream stream_;
};

/// Registers a raw stream as a responder (OPI 0x4141) for `service` at SAP `sap`, with the presentation selector
/// and the coded session address (session selector, transport selector, NSAP); the SAP the engine granted.
std::optional<std::uint32_t> register_responder(RawStream& stream, std::uint32_t sap, std::uint32_t service,
                                                std::string_view selector, const Octets& session_address);

/// The selectors a call names: presentation, session, transport.
struct Called {
    const char* p;
    const char* s;
    const char* t;
    std::array<unsigned char, 4> host{127, 0, 0, 1};  ///< the IPv4 address of the called node
    const char* calling = "c3";                       ///< the caller's own presentation selector
    /// Proposes ISO 8650's context as context 1 and the user's as 3, rather than the user's alone as 1.
    bool acse_context = false;
};

/// Opens `caller`, an association-library endpoint, and asks for an association with the called selectors,
/// proposing the context 1.0.9506.2.1 under the context name 1.0.9506.2.3.
void request_association(int& caller, const Called& called);

/// The coded result list that accepts the contexts 1 and 3 (ISO 8650's and the user's).
Octets both_contexts_accepted();

/// Answers, on a raw responder's stream, the association it was offered with the coded result list `results` and
/// the context name 1.0.9506.2.3, session version 2; whether the engine took both messages.
bool accept_association(RawStream& responder, const Octets& results = both_contexts_accepted());

/// What one `ap_rcv` of an endpoint gave: its result, the primitive and its data.
struct Received {
    int result = -1;
    unsigned long sptype = 0;
    ap_cdata_t cdata{};
    Octets data;
};
Received receive(int endpoint);

/// A peer of the stack over RFC 1006 on the loopback that speaks ISO 8073 class 0 and the session protocol by hand,
/// from transport and session selector "c3".
class Rfc1006Peer {
public:
    /// Calls the stack at its port on 127.0.0.1.
    explicit Rfc1006Peer(std::uint16_t port);
    /// Takes a connection the stack made: `socket` is connected.
    explicit Rfc1006Peer(int socket) : socket_(socket) {}
    ~Rfc1006Peer();
    Rfc1006Peer(const Rfc1006Peer&) = delete;
    Rfc1006Peer& operator=(const Rfc1006Peer&) = delete;

    /// Sends a CR to the transport selector `called`; whether a CC came back.
    bool connect_transport(std::string_view called);
    /// Awaits the stack's CR and answers it with a CC; whether one came.
    bool accept_transport();
    /// Sends one SPDU in one DT.
    bool send(const Octets& spdu);
    /// The SPDU of the next DT; none when the connection ended or nothing came within two seconds.
    std::optional<Octets> receive();

private:
    std::optional<Octets> receive_tpdu();
    int socket_ = -1;
};

/// Another node of the loopback that listens where the stack calls for port 102, the port that stands for it.
class Rfc1006Listener {
public:
    Rfc1006Listener(const char* address, std::uint16_t port);
    ~Rfc1006Listener();
    Rfc1006Listener(const Rfc1006Listener&) = delete;
    Rfc1006Listener& operator=(const Rfc1006Listener&) = delete;

    bool listening() const { return socket_ >= 0; }
    /// The next connection the stack makes; null when none comes within two seconds.
    std::unique_ptr<Rfc1006Peer> accept();

private:
    int socket_ = -1;
};

/// SPDU identifiers (ISO 8327 clause 8.3).
namespace spdu {
inline constexpr std::uint8_t connect = 0x0D, accept = 0x0E, refuse = 0x0C, abort = 0x19, finish = 0x09,
                              disconnect = 0x0A;
}  // namespace spdu

/// A CN to the session selector `called`, version 2, duplex, with the user data.
Octets session_connect(std::string_view called, const Octets& user_data);
/// An SPDU whose only parameter is its User Data, such as a DN.
Octets session_spdu(std::uint8_t identifier, const Octets& user_data);
/// The user data of an SPDU: its User Data parameter group, or for an RF its Reason Code after the reason octet.
Octets session_user_data(const Octets& spdu);

/// How a start of the stack went: `failure` says why it did not start; a stack without the access methods that
/// the shipped configuration names is `skipped`.
struct StackStart {
    bool skipped = false;
    std::string failure;
};

/// The running stack; `extra_commands` are operator commands put before the shipped configuration's "start".
class RunningStack {
public:
    StackStart start(const std::vector<std::string>& extra_commands = {});
    ~RunningStack();

    /// The host's log, for failure messages.
    std::string host_log() const;

    std::optional<HostProcess> host;
    std::uint16_t port = 0;
    pid_t daemon = 0;
};

}  // namespace kesta::test
