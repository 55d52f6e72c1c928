// The connectionless TPI module as its users meet it on a running stack host: pushed on clns streams of a started
// engine, two users exchange datagrams through CLNP, which delivers them on this node, and read its route table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>

#include <cerrno>
#include <cstring>

#include "../../lib/cmd/started_engine.h"
#include "../../system/host_process.h"
#include "base/octet_reader.h"
#include "lib/cmd/device_mailbox.h"
#include "messages/tpi.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace kesta::tpi;

// Ten octets in hexadecimal, written without spaces because the operator texts take them directly
// behind an H. The NSAPs that the two users of the datagram exchange bind differ from it only in
// the ninth octet, 02 or 03 instead of 01.
constexpr const char* node_nsap = "49000102000000000101";

// Gives the fixed part of a primitive as octets, so that an address or an option can be appended
// where the offset fields say it starts.
template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

/// One user of the module: a clns stream with "dgxport" pushed.
class DatagramUser {
public:
    // A constructor cannot use ASSERT, which returns from the function, so a failed open is only
    // recorded. The descriptor then stays negative, and the push and the later close are skipped.
    DatagramUser() : fd_(str_open("/dev/clns", O_RDWR)) {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        if (fd_ >= 0) {
            EXPECT_EQ(str_ioctl(fd_, I_PUSH, "dgxport"), 0) << std::strerror(errno);
        }
    }
    ~DatagramUser() {
        if (fd_ >= 0) str_close(fd_);
    }
    // The object owns its descriptor, and a copy would close it a second time.
    DatagramUser(const DatagramUser&) = delete;
    DatagramUser& operator=(const DatagramUser&) = delete;

    // The parts are taken by value because strbuf wants pointers to writable characters. Empty
    // data is sent as no data part at all, not as one of length zero.
    void put(Octets control, Octets data = {}) {
        strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
        strbuf d{0, static_cast<int>(data.size()), reinterpret_cast<char*>(data.data())};
        ASSERT_EQ(str_putmsg(fd_, &c, data.empty() ? nullptr : &d, 0), 0) << std::strerror(errno);
    }

    struct Received {
        Octets control;
        Octets data;
    };
    /// The next message, waiting up to five seconds for it; none when nothing comes.
    std::optional<Received> next() {
        // POLLPRI is needed beside POLLIN because TPI acknowledgements come as high-priority
        // messages. A timeout gives 0 and an error -1, so neither equals the one ready entry.
        pollfd entry{fd_, POLLIN | POLLPRI, 0};
        if (str_poll(&entry, 1, 5000) != 1) return std::nullopt;
        Received received{Octets(4096), Octets(65536)};
        strbuf c{static_cast<int>(received.control.size()), 0, reinterpret_cast<char*>(received.control.data())};
        strbuf d{static_cast<int>(received.data.size()), 0, reinterpret_cast<char*>(received.data.data())};
        int flags = 0;
        if (str_getmsg(fd_, &c, &d, &flags) < 0) return std::nullopt;
        // getmsg sets a length of -1 for a part that the message does not have, which becomes an
        // empty string of octets here.
        received.control.resize(static_cast<std::size_t>(std::max(c.len, 0)));
        received.data.resize(static_cast<std::size_t>(std::max(d.len, 0)));
        return received;
    }
    /// The primitive of the next message; -1 when none comes.
    std::int32_t next_primitive() {
        // The primitive is the first 32-bit word, high octet first: 00 00 00 12 gives 18,
        // T_ERROR_ACK. A control part shorter than four octets also gives -1, but it does replace
        // last_, which a timeout leaves as it was.
        auto received = next();
        if (!received) return -1;
        last_ = received->control;
        return static_cast<std::int32_t>(OctetReader{received->control}.u32().value_or(0xFFFFFFFF));
    }
    const Octets& last() const { return last_; }

    // The address follows the fixed part, so its offset is the size of that part. Without an
    // address both length and offset are zero, which the test of refused binds relies on.
    void bind(const Octets& nsap) {
        TBindReq request;
        request.ADDR_length = static_cast<std::int32_t>(nsap.size());
        request.ADDR_offset = nsap.empty() ? 0 : static_cast<std::int32_t>(sizeof request);
        put(fixed(request) + nsap);
    }
    void send(const Octets& destination, const Octets& data) {
        TUnitdataReq request;
        request.DEST_length = static_cast<std::int32_t>(destination.size());
        request.DEST_offset = sizeof request;
        put(fixed(request) + destination, data);
    }

private:
    int fd_;
    Octets last_;
};

class DatagramHost : public testing::Test {
protected:
    /// Starts the host and its engine with the node's NSAP, and gives the operator texts after the start.
    void start(const std::vector<std::string>& texts_after_start = {}) {
        // The host must be running before the engine can be started in it. A failed ASSERT leaves
        // only this helper, with operator_minor still negative.
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
        operator_minor = cmd::start_engine({std::string{"def suf 130 H"} + node_nsap}, texts_after_start);
        ASSERT_GE(operator_minor, 0);
    }
    // Runs before the host member is destroyed, and does nothing if the start never got as far as
    // a minor.
    void TearDown() override {
        if (operator_minor >= 0) cmd::oxmbcl("", operator_minor);
    }

    HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(free_port()) + "\n"};
    int operator_minor = -1;
};

TEST_F(DatagramHost, TwoUsersExchangeDatagrams) {
    start();
    const Octets first = hex("49 00 01 02 00 00 00 00 02 01");
    const Octets second = hex("49 00 01 02 00 00 00 00 03 01");
    DatagramUser alpha;
    DatagramUser beta;
    // Each acknowledgement is read before any datagram is sent, so that the address is bound by
    // then and next() cannot return the acknowledgement in place of the datagram.
    alpha.bind(first);
    ASSERT_EQ(alpha.next_primitive(), T_BIND_ACK) << shown(alpha.last());
    beta.bind(second);
    ASSERT_EQ(beta.next_primitive(), T_BIND_ACK) << shown(beta.last());

    alpha.send(second, hex("01 02 03 04"));
    auto received = beta.next();
    ASSERT_TRUE(received);
    // Five words of control: primitive 20, source length 10, source offset 20, and no options. The
    // sender's NSAP follows at octet 20.
    EXPECT_EQ(shown(received->control), "00 00 00 14 00 00 00 0A 00 00 00 14 00 00 00 00 00 00 00 00 " + shown(first));
    EXPECT_EQ(shown(received->data), "01 02 03 04");

    // The way back carries a larger datagram, which must arrive as one message with its data
    // unchanged. The source address is again what follows the 20 octets of fixed control.
    const Octets large = pattern(4000);
    beta.send(first, large);
    received = alpha.next();
    ASSERT_TRUE(received);
    EXPECT_EQ(shown(Octets(received->control.begin() + 20, received->control.end())), shown(second));
    EXPECT_EQ(received->data, large);
}

TEST_F(DatagramHost, ABindNeedsAnAddressThatTheEngineCanRegister) {
    start();
    DatagramUser user;
    // The error acknowledgement holds primitive 18, the refused primitive 6 (the bind request),
    // the TPI error and a system error of zero. The same stream is used for the later binds, so a
    // refusal must leave it able to bind.
    user.bind({});
    ASSERT_EQ(user.next_primitive(), T_ERROR_ACK);
    EXPECT_EQ(shown(user.last()), "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 00");  // TBADADDR
    // An NSAP longer than the engine's addresses, and one that another user holds.
    const Octets taken = hex("49 00 01 02 00 00 00 00 02 01");
    // The holder stays open through the loop, so the address is still held when the other user
    // asks for it.
    DatagramUser holder;
    holder.bind(taken);
    ASSERT_EQ(holder.next_primitive(), T_BIND_ACK) << shown(holder.last());
    for (const Octets& refused : {pattern(21), taken}) {
        user.bind(refused);
        ASSERT_EQ(user.next_primitive(), T_ERROR_ACK);
        EXPECT_EQ(shown(user.last()), "00 00 00 12 00 00 00 06 00 00 00 05 00 00 00 00");  // TNOADDR
    }
}

TEST_F(DatagramHost, TheTablesComeWholeEntryByEntry) {
    // Delivery to the node's own NSAP, routed on the loopback subnetwork, a direct route, and an end system.
    start({"e2i set 41 100 0 1 2048 30 30 30 0002", "e2i laup 41 100 0",
           std::string{"e2i add xgr 41 100 0 H# H"} + node_nsap + " 4 0 1 0 130 5 4 H# H#",
           "e2i add xgr 41 100 0 H# H49000102000000000901 4 0 1 0 0 0 0 H# H#",
           "e2i add esi 41 100 0 H49000102000000000501 H020000000005 0"});
    DatagramUser user;
    user.bind(hex("49 00 01 02 00 00 00 00 02 01"));
    ASSERT_EQ(user.next_primitive(), T_BIND_ACK) << shown(user.last());
    for (std::int32_t name : {1, 2}) {
        SCOPED_TRACE(name);
        // The option starts at 16, behind the four words of the request, and its length of 12 is a
        // bare option header with no value.
        const TOptmgmt request{T_OPTMGMT_REQ, 12, 16, T_DEFAULT};
        user.put(fixed(request) + fixed(TOptionHeader{0, static_cast<std::uint32_t>(name), 0}));
        ASSERT_EQ(user.next_primitive(), T_OPTMGMT_ACK) << shown(user.last());
        const auto ack = read_padded_record<TOptmgmt>(user.last());
        const auto option = read_padded_record<TOptionHeader>(OctetSpan{user.last()}.subspan(16));
        // The acknowledgement has 16 octets of fixed part and 12 of option header, then whole
        // entries of 92 or 76 octets. Two entries under name 1 would make 28 + 184 = 212. The
        // division rounds down, so a cut entry at the end would fail the size check.
        const std::size_t entry = name == 1 ? 92 : 76;
        const std::size_t entries = (user.last().size() - 28) / entry;
        EXPECT_EQ(user.last().size(), 28 + entry * entries);
        // OPT_length covers the option header as well as the entries, while the length inside that
        // header counts the entries alone.
        EXPECT_EQ(ack.OPT_length.value(), static_cast<std::int32_t>(12 + entry * entries));
        EXPECT_EQ(option.length.value(), entry * entries);
        EXPECT_EQ(option.name.value(), static_cast<std::uint32_t>(name));
    }
}

}  // namespace
}  // namespace kesta::test
