/*
 * Starts a complete stack on a free local port and gives tests the means to talk to it from each
 * side. Raw streams exchange control and data messages with the engine, to register responders,
 * accept associations and give operator commands, while the association library plays the caller.
 * Beneath them, a TCP peer or listener speaks TPKT and transport TPDUs, and the session functions
 * build and take apart the SPDUs carried inside. RunningStack::start has to succeed before the
 * rest has anything to talk to. Failures come back as false, an empty optional or a null pointer,
 * except in request_association, which asserts.
 */
#include "running_stack.h"

#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first of the system headers: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>
#include <kesta/streams.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "../../lib/assoc/played_host.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"

namespace kesta::test {
namespace {

// Limits each single wait of the raw streams, the TCP reads and the listener, not a whole
// exchange. A loop that reads until nothing more comes pays it once after the last message.
constexpr int patience_ms = 2000;

}  // namespace

RawStream::RawStream(const char* node) : fd_(str_open(node, O_RDWR)) {}

RawStream::~RawStream() {
    if (fd_ >= 0) str_close(fd_);
}

// The control part is a head of 12 octets (type, event, four zeros, pi1, pi2) followed by the
// block. get() takes the same layout apart, so the two have to change together.
bool RawStream::put(const Message& message) {
    Octets control;
    OctetWriter out(control);
    out.u16(message.type).u16(message.event).zeros(4).u16(message.pi1).u16(message.pi2).octets(message.block);
    strbuf control_part{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    // The buffer descriptor wants a pointer to writable octets and the message is const, so a copy
    // is sent.
    Octets data = message.data;
    strbuf data_part{0, static_cast<int>(data.size()), reinterpret_cast<char*>(data.data())};
    // A null pointer sends no data part at all, which a STREAMS receiver can tell from a data part
    // of length zero.
    return str_putmsg(fd_, &control_part, message.data.empty() ? nullptr : &data_part, 0) == 0;
}

std::optional<Message> RawStream::get() {
    // POLLPRI is needed to wake up for high-priority messages too. If the stream never opened,
    // poll ignores the negative descriptor and the call ends empty once the time is up.
    pollfd entry{fd_, POLLIN | POLLPRI, 0};
    if (poll(&entry, 1, patience_ms) <= 0) return std::nullopt;
    Octets control(4096), data(65536);
    strbuf control_part{static_cast<int>(control.size()), 0, reinterpret_cast<char*>(control.data())};
    strbuf data_part{static_cast<int>(data.size()), 0, reinterpret_cast<char*>(data.data())};
    int flags = 0;
    if (str_getmsg(fd_, &control_part, &data_part, &flags) < 0) return std::nullopt;
    // STREAMS reports a part that is not there with length -1, which must become 0 before the cast
    // to an unsigned size.
    control.resize(static_cast<std::size_t>(std::max(control_part.len, 0)));
    data.resize(static_cast<std::size_t>(std::max(data_part.len, 0)));
    OctetReader in{control};
    Message message;
    message.type = in.u16().value_or(0);
    message.event = in.u16().value_or(0);
    in.skip(4);
    message.pi1 = in.u16().value_or(0);
    message.pi2 = in.u16().value_or(0);
    // A control part shorter than the head gives an empty block: with 8 octets the start is moved
    // to 8, the end, and not past it.
    message.block.assign(control.begin() + std::min<std::size_t>(12, control.size()), control.end());
    message.data = std::move(data);
    return message;
}

// Collects messages up to the first one without the more bit. A timeout ends the collection too,
// so the result may be empty or lack its last messages.
std::vector<Message> RawStream::interaction() {
    std::vector<Message> messages;
    while (auto message = get()) {
        messages.push_back(std::move(*message));
        if ((messages.back().type & opi_bits::more) == 0) break;
    }
    return messages;
}

bool OperatorChannel::registered() {
    constexpr std::uint16_t operator_registration = 0x4161, operator_registered = 0x8263;
    if (!stream_.put(
            {opi_bits::osipi | opi_bits::event, operator_registration, 0x0020, 0x0001, hex("00 00 01 00"), {}}))
        return false;
    // Only the next message counts as the answer. Any other event, or silence, is a refusal.
    const auto answer = stream_.get();
    return answer && answer->event == operator_registered;
}

// True means only that the message was written. What the command led to has to be read with
// reports().
bool OperatorChannel::command(std::string_view text) {
    constexpr std::uint16_t operator_text = 0x4266;
    return stream_.put(
        {opi_bits::osipi | opi_bits::event, operator_text, 0, 0, Octets(4, 0), to_octets(as_octets(text))});
}

// Reads until the stream stays silent, so a call normally lasts two seconds longer than the last
// message. Messages of other kinds are taken off the stream and dropped.
std::vector<Octets> OperatorChannel::reports() {
    constexpr std::uint16_t operator_report = 0x826D;
    std::vector<Octets> reports;
    while (auto message = stream_.get()) {
        if (message->event == operator_report) reports.push_back(std::move(message->data));
    }
    return reports;
}

std::optional<std::uint32_t> register_responder(RawStream& stream, std::uint32_t sap, std::uint32_t service,
                                                std::string_view selector, const Octets& session_address) {
    constexpr std::uint16_t registration = 0x4141, registered = 0x8243, responder_kind = 137;
    // One octet holds the length, so a selector may have 255 octets at most. "Cros" becomes 04 43
    // 72 6f 73, and an empty selector the single octet 00.
    const Octets psl = Octets{static_cast<std::uint8_t>(selector.size())} + to_octets(as_octets(selector));
    Octets block;
    OctetWriter out(block);
    // The fixed fields fill 16 octets, then come the two addresses of variable length. The session
    // address is appended as it is, so the caller must have coded its lengths already.
    out.u16(responder_kind).zeros(2).u32(sap).u32(service).zeros(4).octets(psl).octets(session_address);
    if (!stream.put({opi_bits::osipi | opi_bits::event, registration, 0x0020, 0x0001, block, {}})) return std::nullopt;
    const auto answer = stream.get();
    if (!answer || answer->event != registered) return std::nullopt;
    OctetReader granted{answer->block};
    return granted.u32();
}

// Fatal assertions need a function returning void, so the endpoint goes out through the reference.
// It is set before the first check, which lets the owner close it even when a later step fails. A
// failure leaves only this function; the calling test runs on unless it looks for it.
void request_association(int& caller, const Called& called) {
    caller = ap_open("/dev/stackmux", O_RDWR);
    ASSERT_GE(caller, 0) << ap_error();
    ASSERT_EQ(ap_init_env(caller, nullptr, 0), 0);
    ASSERT_EQ(ap_set_env(caller, AP_ROLE_ALLOWED, AP_INITIATOR), 0);
    Address local{called.calling, "c3", "c3", "rk6"};
    ASSERT_EQ(ap_set_env(caller, AP_BIND_PADDR, local.attribute()), 0) << ap_error();
    objid_t name{}, abstract{}, acse{}, basic{};
    // The length covers the whole encoding with its tag and length octets, so 06 02 51 01 gives 4.
    // Nothing checks the size of short_buf, so an encoding added here must fit it.
    const auto set_objid = [](objid_t& objid, const Octets& encoding) {
        objid.length = static_cast<long>(encoding.size());
        std::memcpy(objid.b.short_buf, encoding.data(), encoding.size());
    };
    set_objid(name, hex("06 05 28 ca 22 02 03"));
    set_objid(abstract, hex("06 05 28 ca 22 02 01"));
    set_objid(acse, hex("06 04 52 01 00 01"));
    set_objid(basic, hex("06 02 51 01"));
    ASSERT_EQ(ap_set_env(caller, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&name)), 0) << ap_error();
    objid_t* transfers[] = {&basic};
    ap_cdl_item_t items[] = {{1, &acse, 1, transfers}, {3, &abstract, 1, transfers}};
    ap_cdl_item_t alone{1, &abstract, 1, transfers};
    // With the ACSE context the abstract syntax has identifier 3. Alone it takes identifier 1, and
    // APDUs sent on that association must name context 1.
    ap_cdl_t list = called.acse_context ? ap_cdl_t{2, items} : ap_cdl_t{1, &alone};
    ASSERT_EQ(ap_set_env(caller, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();
    Address peer{called.p, called.s, called.t, ""};
    // The address part points to these octets instead of copying them, so the array has to live
    // until the attribute is set.
    std::array<unsigned char, 4> host = called.host;
    peer.parts[3] = {4, host.data()};
    ASSERT_EQ(ap_set_env(caller, AP_REM_PADDR, peer.attribute()), 0) << ap_error();
    ap_cdata_t cdata{};
    // Returns as soon as the request is sent. The confirmation is left for receive() to fetch,
    // after the responder has answered.
    ASSERT_EQ(ap_snd(caller, A_ASSOC_REQ, &cdata, nullptr, 0), 0) << ap_error();
}

// Two entries of six octets, in the order in which request_association offers its contexts, 1 and
// then 3.
Octets both_contexts_accepted() {
    return hex("05 00 00 01 00 01 05 00 00 03 00 01");
}

// The response takes two messages: the block with the result list as its data, marked more, then
// the context name without that mark. If the first cannot be written the second is not tried. True
// says that both were written, not that the engine took them.
bool accept_association(RawStream& responder, const Octets& results) {
    constexpr std::uint16_t associate_response = 0x2201;
    constexpr std::size_t block_size = 116, identifiers_at = 100;
    Octets block(block_size, 0);
    block[15] = 0x80;  // session version 2
    block[16] = 0x02;
    block[96] = 0x01;                                              // chain 1: the result list
    block[97] = 0x01;                                              // chain 2: the application context name
    std::fill(block.begin() + identifiers_at, block.end(), 0xff);  // no invocation identifiers
    return responder.put(
               {opi_bits::osipi | opi_bits::event | opi_bits::more, associate_response, 0, 0, block, results}) &&
           responder.put({opi_bits::osipi | opi_bits::buffer2, associate_response, 0, 0, {}, hex("28 ca 22 02 03")});
}

// Offers the library room for 65536 octets and then cuts the data to the length it reports. The
// result is not judged here, so callers check it before they use the rest.
Received receive(int endpoint) {
    Received received;
    received.data.resize(1 << 16);
    ap_ubuf_t ubuf{static_cast<unsigned>(received.data.size()), 0, received.data.data()};
    int flags = 0;
    received.result = ap_rcv(endpoint, &received.sptype, &received.cdata, &ubuf, &flags);
    received.data.resize(ubuf.len);
    return received;
}

Rfc1006Peer::Rfc1006Peer(std::uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection leaves -1, which makes connect_transport and send return false at once.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

Rfc1006Peer::~Rfc1006Peer() {
    if (socket_ >= 0) close(socket_);
}

namespace {

constexpr std::uint8_t tpkt_version = 3;
constexpr std::size_t tpkt_header = 4;
// The codes stand in the second octet of a TPDU, after the length indicator. In a data TPDU the
// third octet carries the end mark in its top bit.
constexpr std::uint8_t connection_request = 0xE0, connection_confirm = 0xD0, data_tpdu = 0xF0, end_of_tsdu = 0x80;

bool send_all(int socket, const Octets& octets) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A partly sent packet counts as failure.
    return ::send(socket, octets.data(), octets.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(octets.size());
}

/// Reads `count` octets, waiting two seconds at most for each piece.
std::optional<Octets> read_exactly(int socket, std::size_t count) {
    Octets octets(count);
    for (std::size_t got = 0; got < count;) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, patience_ms) <= 0) return std::nullopt;
        const ssize_t n = recv(socket, octets.data() + got, count - got, 0);
        // Zero means that the other side closed the connection, so what was read so far is given
        // up.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return octets;
}

Octets tpkt(const Octets& tpdu) {
    Octets packet;
    // The length counts the header too: a TPDU of 7 octets goes out behind 03 00 00 0b.
    OctetWriter(packet).u8(tpkt_version).u8(0).u16(static_cast<std::uint16_t>(tpkt_header + tpdu.size())).octets(tpdu);
    return packet;
}

Octets prefixed(std::uint8_t code, std::string_view value) {
    return Octets{code, static_cast<std::uint8_t>(value.size())} + as_octets(value);
}

}  // namespace

bool Rfc1006Peer::connect_transport(std::string_view called) {
    if (socket_ < 0) return false;
    constexpr std::uint8_t calling_tsel = 0xC1, called_tsel = 0xC2, tpdu_size = 0xC0, size_2048 = 0x0B;
    Octets request = hex("00 00 00 01 00") + prefixed(calling_tsel, "c3") + prefixed(called_tsel, called) +
                     Octets{tpdu_size, 1, size_2048};
    request.insert(request.begin(), connection_request);
    // The length indicator goes in last because it counts everything behind it but not itself.
    // Called "s2", the request has 5 + 4 + 4 + 3 octets, 17 with its code, so the indicator is
    // 0x11.
    request.insert(request.begin(), static_cast<std::uint8_t>(request.size()));
    if (!send_all(socket_, tpkt(request))) return false;
    const auto answer = receive_tpdu();
    // The low four bits of the code hold the credit and are masked out before comparing.
    return answer && answer->size() >= 2 && ((*answer)[1] & 0xF0) == connection_confirm;
}

bool Rfc1006Peer::accept_transport() {
    const auto request = receive_tpdu();
    // Seven octets reach through the references to the class, so the two reference octets read
    // below are there.
    if (!request || request->size() < 7 || (*request)[1] != connection_request) return false;
    // The CC takes the caller's reference as its destination and offers class 0 without options.
    const Octets confirm{6, connection_confirm, (*request)[4], (*request)[5], 0x00, 0x01, 0x00};
    return send_all(socket_, tpkt(confirm));
}

Rfc1006Listener::Rfc1006Listener(const char* address, std::uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    int reuse = 1;
    // Must be set before bind, so that a port still held by closed connections of an earlier run
    // can be taken again.
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in place{};
    place.sin_family = AF_INET;
    place.sin_port = htons(port);
    inet_pton(AF_INET, address, &place.sin_addr);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&place), sizeof place) != 0 || listen(socket_, 1) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

Rfc1006Listener::~Rfc1006Listener() {
    if (socket_ >= 0) close(socket_);
}

std::unique_ptr<Rfc1006Peer> Rfc1006Listener::accept() {
    pollfd entry{socket_, POLLIN, 0};
    if (socket_ < 0 || poll(&entry, 1, patience_ms) <= 0) return nullptr;
    const int connected = ::accept(socket_, nullptr, nullptr);
    if (connected < 0) return nullptr;
    return std::make_unique<Rfc1006Peer>(connected);
}

bool Rfc1006Peer::send(const Octets& spdu) {
    // The SPDU is not divided: it travels in one data TPDU marked as the end, so it has to fit the
    // size agreed for the connection. The leading 2 counts the code and the end mark.
    return socket_ >= 0 && send_all(socket_, tpkt(Octets{2, data_tpdu, end_of_tsdu} + spdu));
}

std::optional<Octets> Rfc1006Peer::receive_tpdu() {
    const auto header = read_exactly(socket_, tpkt_header);
    if (!header) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>((*header)[2] << 8 | (*header)[3]);
    // Without this check a length below 4 would wrap in the subtraction. Exactly 4 gives an empty
    // TPDU, which the callers refuse by its size.
    if (length < tpkt_header) return std::nullopt;
    return read_exactly(socket_, length - tpkt_header);
}

// Joins data TPDUs, each without its 3 octets of header, until one bears the end mark. A timeout
// or a TPDU of another kind discards what was gathered.
std::optional<Octets> Rfc1006Peer::receive() {
    Octets spdus;
    for (;;) {
        const auto tpdu = receive_tpdu();
        if (!tpdu || tpdu->size() < 3 || (*tpdu)[1] != data_tpdu) return std::nullopt;
        spdus.insert(spdus.end(), tpdu->begin() + 3, tpdu->end());
        if ((*tpdu)[2] & end_of_tsdu) return spdus;
    }
}

/// A length of ISO 8327 clause 8.2.5: one octet below 255, else 0xFF and two octets.
Octets session_length(std::size_t length) {
    constexpr std::size_t long_form = 255;
    // 254 is coded as fe, 255 as ff 00 ff and 300 as ff 01 2c. Two octets are the most there is,
    // so lengths stop at 65535.
    if (length < long_form) return {static_cast<std::uint8_t>(length)};
    return {static_cast<std::uint8_t>(long_form), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

Octets session_connect(std::string_view called, const Octets& user_data) {
    constexpr std::uint8_t connect_accept_item = 0x05, protocol_options = 0x13, version_number = 0x16;
    constexpr std::uint8_t user_requirements = 0x14, calling_ssap = 0x33, called_ssap = 0x34, user_data_group = 0xC1;
    constexpr std::uint8_t version2 = 0x02, duplex = 0x02;
    // The 6 covers the two items of three octets inside the group: the protocol options and the
    // version number.
    Octets parameters{connect_accept_item, 6, protocol_options, 1, 0, version_number, 1, version2};
    parameters = parameters + Octets{user_requirements, 2, 0, duplex} + prefixed(calling_ssap, "c3") +
                 prefixed(called_ssap, called) + Octets{user_data_group} + session_length(user_data.size()) + user_data;
    return Octets{spdu::connect} + session_length(parameters.size()) + parameters;
}

Octets session_spdu(std::uint8_t identifier, const Octets& user_data) {
    constexpr std::uint8_t user_data_group = 0xC1;
    // Built from the inside out, as the outer length depends on how the inner one is coded. 300
    // octets of user data need a three-octet length, so the outer length is 1 + 3 + 300 = 304.
    const Octets parameters = Octets{user_data_group} + session_length(user_data.size()) + user_data;
    return Octets{identifier} + session_length(parameters.size()) + parameters;
}

// Walks the outermost parameters and skips any other group whole. A refusal has its user data in
// the reason code parameter, behind one octet of reason. An empty result may mean no user data,
// empty user data or an SPDU that ends too early.
Octets session_user_data(const Octets& spdu) {
    constexpr std::uint8_t user_data_group = 0xC1, reason_code = 0x32, long_length = 0xFF;
    OctetReader in{spdu};
    const auto read_length = [&]() -> std::optional<std::size_t> {
        const auto length = in.u8();
        if (length == long_length) return in.u16();
        return length;
    };
    const auto identifier = in.u8();
    if (!read_length()) return {};
    while (identifier && !in.empty()) {
        const auto code = in.u8();
        const auto size = read_length();
        if (!code || !size) break;
        auto value = in.take(*size);
        if (!value) break;
        if (*identifier != spdu::refuse && *code == user_data_group) return to_octets(*value);
        // The empty check has to come first, since subspan(1) of an empty value would be
        // undefined.
        if (*identifier == spdu::refuse && *code == reason_code && !value->empty()) return to_octets(value->subspan(1));
    }
    return {};
}

// The outcome has three forms: skipped with a reason, a failure text, or neither when the stack
// runs. The host has to be up before the stack is built on it.
StackStart RunningStack::start(const std::vector<std::string>& extra_commands) {
    port = free_port();
    host.emplace("[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
    if (auto started = host->start(); started.status != 0) return {false, "stackhost: " + started.errors};
    std::string configuration = contents(source_path("etc/DARIvave/stackplumb/stackplumbd.conf"));
    const std::string start_command = "initoper \"start\" on opdv";
    const auto at = configuration.find(start_command);
    if (at == std::string::npos) return {false, "the shipped configuration starts no stack"};
    std::string commands;
    // The commands go in front of the one that starts the stack, so their definitions are in place
    // by then. Each ends its own line, which keeps the start command on a line by itself.
    for (const auto& command : extra_commands) commands += "initoper \"" + command + "\" on opdv\n";
    configuration.insert(at, commands);
    // The changed configuration is written under the host's own root, so the shipped file stays as
    // it is.
    host->root.write("/etc/DARIvave/stackplumb/stackplumbd.conf", configuration);
    const BuiltStack built = build_stack(*host);
    // Checked before the failure text, so that a stack without access methods skips the test and
    // does not fail it.
    if (built.lacks_methods) return {true, "the stack lacks access methods"};
    if (!built.failure.empty()) return {false, built.failure};
    daemon = built.daemon;
    return {};
}

RunningStack::~RunningStack() {
    // The body of a destructor runs before the members are destroyed, so the daemon is ended while
    // its host still exists.
    end_daemon(daemon);
}

// Needs an earlier start(), which creates the host. Tests add this text to their failure messages.
std::string RunningStack::host_log() const {
    return contents(host->root.path("/var/log/stackhost.log"));
}

}  // namespace kesta::test
