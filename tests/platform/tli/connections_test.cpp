// Connections and unit data through transport endpoints on the multiplexer's nodes, the test playing the peer
// transport entity: listen and accept, connect, data in parts and expedited, disconnection, datagrams and their
// errors, option management.
#include "../../modules/stackmux/tpi/tpi_fixture.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <kesta/tli.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/buffer_chain.h"
#include "engine/service/transport_primitives.h"
#include "platform/tli/harness_streams.h"

namespace kesta::test {
namespace {

namespace primitive = service::transport_primitive;

// The form of address used throughout: the selector with its length before it, then the network
// address with its length. Here the selector is 62, the one the peer calls in the tests below.
const Octets listening_address = hex("01 62 04 4B 53 54 41");

/// A caller's buffer of `room` octets.
struct Buffer {
    explicit Buffer(unsigned room) : octets(room) {}
    // Offers the whole room with nothing in it yet: maxlen is the size and len is 0. The netbuf
    // points into `octets`, so the Buffer has to outlive each call that fills it.
    netbuf place() { return {static_cast<unsigned>(octets.size()), 0, reinterpret_cast<char*>(octets.data())}; }
    Octets octets;
};

// Copies the len octets that a call filled in, not the maxlen it was offered, so the result can be
// compared with an expected value.
Octets held(const netbuf& buffer) {
    return {reinterpret_cast<const std::uint8_t*>(buffer.buf),
            reinterpret_cast<const std::uint8_t*>(buffer.buf) + buffer.len};
}

// An input buffer, full from the start. The cast is needed because netbuf has no const pointer.
// Nothing is copied, so the octets must outlive the netbuf; this is why the tests name their
// addresses and data instead of passing temporaries.
netbuf given(const Octets& octets) {
    return {static_cast<unsigned>(octets.size()), static_cast<unsigned>(octets.size()),
            reinterpret_cast<char*>(const_cast<std::uint8_t*>(octets.data()))};
}

class TransportConnections : public TpiTest {
protected:
    // Opens non-blocking, so a call that would wait fails with TNODATA or TFLOW instead of hanging
    // the test. An empty address binds with a null request, which leaves the address to the
    // provider and drops queue_length. An endpoint that is to listen needs a queue_length above 0.
    int bound(const char* node, const Octets& address, unsigned queue_length = 0) {
        int fd = t_open(node, O_RDWR | O_NONBLOCK, nullptr);
        EXPECT_GE(fd, 0);
        struct t_bind request {
            given(address), queue_length
        };
        EXPECT_EQ(t_bind(fd, address.empty() ? nullptr : &request, nullptr), 0) << t_strerror(t_errno);
        return fd;
    }

    /// The call's answer, and t_errno when it failed.
    static std::string outcome(int result) {
        // Tests write the expected side as outcome((t_errno = TNODATA, -1)): the comma sets the
        // error and yields -1, so both sides are worded by the same code. After such a comparison
        // t_errno may hold the expected error, so it says nothing more about the call.
        return result == -1 ? std::string{"-1 "} + t_strerror(t_errno) : std::to_string(result);
    }

    // Stands between the library and the harness. Tests read its counts of calls and puts to see
    // what the library did, and set `blocking`, `signals` and `before_put` to steer what a call
    // meets.
    HarnessStreams served{harness, StreamsHarness::user};
};

// Follows one connection through its whole life on two endpoints. The steps build on each other:
// each relies on the state and on the emptied queues that the one before left.
TEST_F(TransportConnections, AListenerAcceptsAndTheDataGoesBothWaysUntilTheDisconnection) {
    int listener = bound("/dev/vcdev", listening_address, 1);
    int acceptor = bound("/dev/vcdev", {});
    Buffer address(16), options(16), data(32);
    t_call call{address.place(), options.place(), data.place(), 0};
    EXPECT_EQ(outcome(t_listen(listener, &call)), outcome((t_errno = TNODATA, -1)));
    EXPECT_EQ(t_look(listener), 0);

    kernel::chcb* channel = peer_connects(hex("61"), hex("62"), hex("C0 FF EE"));
    EXPECT_EQ(t_look(listener), T_LISTEN);
    // Three octets cannot hold the seven of the caller's address. The t_listen after it, with room
    // for sixteen, still gets the same indication with its address and data.
    Buffer cramped(3);
    t_call small{cramped.place(), options.place(), data.place(), 0};
    EXPECT_EQ(t_listen(listener, &small), -1);
    EXPECT_EQ(t_errno, TBUFOVFLW) << "and the indication stays";
    ASSERT_EQ(t_listen(listener, &call), 0) << t_strerror(t_errno);
    EXPECT_EQ(held(call.addr), hex("01 61 04 7F 00 00 01"));
    EXPECT_EQ(held(call.udata), hex("C0 FF EE"));
    EXPECT_EQ(call.sequence, 2);
    EXPECT_EQ(t_snd(listener, const_cast<char*>("x"), 1, 0), -1);
    EXPECT_EQ(t_errno, TOUTSTATE) << "the listener has no connection";

    // Only the sequence number matters here: it tells t_accept which indication is meant. The
    // connection goes to `acceptor`, and the listener stays without one.
    t_call answer{{}, {}, {}, call.sequence};
    ASSERT_EQ(t_accept(listener, acceptor, &answer), 0) << t_strerror(t_errno);
    // sent_down gives what has reached the engine since it was last called, so every check of a
    // size of 1 depends on the earlier requests having been collected.
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::connect_response);

    char out[] = "\x01\x02";
    EXPECT_EQ(t_snd(acceptor, out, 2, 0), 2);
    sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, hex("01 02"));
    // Three refusals that the arguments alone decide: no octets at all, a flag that t_snd does not
    // know, and 17 expedited octets where 16 are the most an expedited TSDU carries.
    EXPECT_EQ(outcome(t_snd(acceptor, out, 0, 0)), outcome((t_errno = TBADDATA, -1)));
    EXPECT_EQ(outcome(t_snd(acceptor, out, 2, 0x100)), outcome((t_errno = TBADFLAG, -1)));
    EXPECT_EQ(outcome(t_snd(acceptor, out, 17, T_EXPEDITED)), outcome((t_errno = TBADDATA, -1)));
    // The data sent above used up the one TSDU that the provider takes without a readiness, so the
    // peer grants another before the expedited request is looked for in the engine.
    peer_sends(channel, primitive::ready_indication);
    EXPECT_EQ(t_snd(acceptor, out, 2, T_EXPEDITED), 2);
    sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::expedited_request);

    // One TSDU in two indications, read in three parts: T_MORE until its last octet.
    int flags = 0;
    char in[8] = {};
    EXPECT_EQ(outcome(t_rcv(acceptor, in, sizeof in, &flags)), outcome((t_errno = TNODATA, -1)));
    // Sent without end_of_tsdu, so even the read that empties this indication must report T_MORE.
    peer_sends(channel, primitive::data_indication, 0, hex("AA BB CC"));
    EXPECT_EQ(t_look(acceptor), T_DATA);
    EXPECT_EQ(t_rcv(acceptor, in, 2, &flags), 2);
    EXPECT_EQ(Octets(in, in + 2), hex("AA BB"));
    EXPECT_EQ(flags, T_MORE);
    EXPECT_EQ(t_rcv(acceptor, in, sizeof in, &flags), 1);
    EXPECT_EQ(in[0], '\xCC');
    EXPECT_EQ(flags, T_MORE) << "the TSDU goes on in the next indication";
    // end_of_tsdu comes with the last part. The reads thus give AA BB with T_MORE, CC with T_MORE,
    // and DD with flags 0.
    peer_sends(channel, primitive::data_indication, service::end_of_tsdu, hex("DD"));
    EXPECT_EQ(t_rcv(acceptor, in, sizeof in, &flags), 1);
    EXPECT_EQ(flags, 0);
    peer_sends(channel, primitive::expedited_indication, 0, hex("EE"));
    EXPECT_EQ(t_look(acceptor), T_EXDATA);
    EXPECT_EQ(t_rcv(acceptor, in, sizeof in, &flags), 1);
    EXPECT_EQ(flags, T_EXPEDITED);

    // The disconnection is told first, ends the data and the connection.
    peer_sends(channel, primitive::data_indication, service::end_of_tsdu, hex("01"));
    // Reason 7 is an arbitrary mark that t_rcvdis has to bring back. The data octet sent just
    // before is never read: after t_rcvdis, t_rcv finds no connection and fails with TOUTSTATE.
    peer_sends(channel, primitive::disconnect_indication, 7);
    EXPECT_EQ(t_look(acceptor), T_DISCONNECT);
    EXPECT_EQ(outcome(t_snd(acceptor, out, 2, 0)), outcome((t_errno = TLOOK, -1)));
    t_discon discon{data.place(), 0, 0};
    ASSERT_EQ(t_rcvdis(acceptor, &discon), 0) << t_strerror(t_errno);
    EXPECT_EQ(discon.reason, 7);
    // A sequence of -1 says that an established connection ended, not an indication that was still
    // waiting for its answer.
    EXPECT_EQ(discon.sequence, -1);
    EXPECT_EQ(outcome(t_rcv(acceptor, in, sizeof in, &flags)), outcome((t_errno = TOUTSTATE, -1)));
    EXPECT_EQ(outcome(t_rcvdis(acceptor, &discon)), outcome((t_errno = TOUTSTATE, -1)));
    EXPECT_EQ(t_close(acceptor), 0);
    EXPECT_EQ(t_close(listener), 0);
}

// Runs all nine pairs of how far the data was read and which call comes first, each on a new
// endpoint. Where the unread data lies, at the stream head or already in the library, must make no
// difference to the caller.
TEST_F(TransportConnections, ADisconnectionIsToldAheadOfTheDataItEndsHoweverFarThatDataWasRead) {
    // How the data AA BB CC stands when the end comes: seen by t_look only, read by one octet of
    // three, or taken in by a send that had to read the stream.
    enum class Read { looked_at, partly, into_the_library };
    // The first call to meet the disconnection: each must see it ahead of the data.
    enum class First { look, receive, send };
    for (Read read : {Read::looked_at, Read::partly, Read::into_the_library}) {
        for (First first : {First::look, First::receive, First::send}) {
            SCOPED_TRACE(testing::Message()
                         << "read " << static_cast<int>(read) << ", first " << static_cast<int>(first));
            int fd = bound("/dev/vcdev", listening_address, 1);
            kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
            t_call call{{}, {}, {}, 0};
            ASSERT_EQ(t_listen(fd, &call), 0) << t_strerror(t_errno);
            // The listener accepts on itself, which it can do as no other indication is
            // outstanding. From here `fd` is the connection.
            ASSERT_EQ(t_accept(fd, fd, &call), 0) << t_strerror(t_errno);
            peer_sends(channel, primitive::data_indication, service::end_of_tsdu, hex("AA BB CC"));
            EXPECT_EQ(t_look(fd), T_DATA);
            char in[8] = {};
            char out[] = "!";
            int flags = 0;
            if (read == Read::partly) {
                EXPECT_EQ(t_rcv(fd, in, 1, &flags), 1);
            } else if (read == Read::into_the_library) {
                // An expedited send reads what came before it, to find the provider's refusal among it.
                EXPECT_EQ(t_snd(fd, out, 1, T_EXPEDITED), 1) << t_strerror(t_errno);
            }
            // A control for what follows: the same send succeeds while only data waits, so the
            // later TLOOK must come from the disconnection.
            EXPECT_EQ(t_snd(fd, out, 1, 0), 1) << "unread data alone ends nothing";
            sent_down();

            // The provider flushes what the user has not read, then tells of the end.
            peer_sends(channel, primitive::disconnect_indication, 7, hex("D1 D2"));
            // Counted after the disconnection has come and before the first call meets it, so that
            // a put by any of the calls below would show.
            const std::size_t puts_before = served.controls.size();
            switch (first) {
            case First::look: EXPECT_EQ(t_look(fd), T_DISCONNECT); break;
            case First::receive:
                EXPECT_EQ(outcome(t_rcv(fd, in, sizeof in, &flags)), outcome((t_errno = TLOOK, -1)));
                break;
            case First::send: EXPECT_EQ(outcome(t_snd(fd, out, 1, 0)), outcome((t_errno = TLOOK, -1))); break;
            }
            // Whichever call was first, all three are now made again, since noticing the end must
            // not use it up; only t_rcvdis does that.
            EXPECT_EQ(t_look(fd), T_DISCONNECT);
            EXPECT_EQ(outcome(t_rcv(fd, in, sizeof in, &flags)), outcome((t_errno = TLOOK, -1)));
            EXPECT_EQ(outcome(t_snd(fd, out, 1, 0)), outcome((t_errno = TLOOK, -1)));
            EXPECT_EQ(served.controls.size(), puts_before) << "nothing is sent into the ended connection";
            Buffer data(8);
            t_discon discon{data.place(), 0, 0};
            ASSERT_EQ(t_rcvdis(fd, &discon), 0) << t_strerror(t_errno);
            EXPECT_EQ(discon.reason, 7);
            EXPECT_EQ(held(discon.udata), hex("D1 D2"));
            // Were any of AA BB CC still kept, t_look would answer T_DATA here.
            EXPECT_EQ(t_look(fd), 0) << "the data went with the connection";
            EXPECT_EQ(t_close(fd), 0);
            sent_down();
        }
    }
}

// Two indications wait on one listener and end in the two possible ways: the user refuses the
// first, and the peer withdraws the second. The sequence numbers keep them apart.
TEST_F(TransportConnections, AListenerRefusesAnIndicationAndSeesAnotherWithdrawn) {
    int listener = bound("/dev/vcdev", listening_address, 2);
    peer_connects(hex("61"), hex("62"));
    kernel::chcb* second = peer_connects(hex("63"), hex("62"));
    t_call call{{}, {}, {}, 0};
    ASSERT_EQ(t_listen(listener, &call), 0) << t_strerror(t_errno);
    // Saved because the next t_listen writes the second indication's number into the same
    // structure.
    const int first_sequence = call.sequence;
    ASSERT_EQ(t_listen(listener, &call), 0) << t_strerror(t_errno);
    // With two indications outstanding and no connection, a null call does not say which one to
    // refuse.
    EXPECT_EQ(outcome(t_snddis(listener, nullptr)), outcome((t_errno = TBADSEQ, -1)));
    t_call refusal{{}, {}, {}, first_sequence};
    EXPECT_EQ(t_snddis(listener, &refusal), 0) << t_strerror(t_errno);
    EXPECT_EQ(sent_down().back().code, primitive::disconnect_request);
    peer_sends(second, primitive::disconnect_indication, 3);
    EXPECT_EQ(t_look(listener), T_DISCONNECT);
    t_discon discon{{}, 0, 0};
    ASSERT_EQ(t_rcvdis(listener, &discon), 0) << t_strerror(t_errno);
    // `call` still holds the second indication's number, and that is the one withdrawn.
    EXPECT_EQ(discon.sequence, call.sequence);
    // A listener with nothing to take gets TNODIS, whereas the acceptor of an ended connection in
    // the first test got TOUTSTATE.
    EXPECT_EQ(outcome(t_rcvdis(listener, &discon)), outcome((t_errno = TNODIS, -1))) << "none waits";
    EXPECT_EQ(t_close(listener), 0);
}

TEST_F(TransportConnections, ExpeditedDataOnAConnectionWithoutItIsRefusedAndTheConnectionStays) {
    int listener = bound("/dev/vcdev", listening_address, 1);
    // The peer proposes no expedited data (class/options without 0x01).
    peer_connects(hex("61"), hex("62"), std::nullopt, 0xA0);
    t_call call{{}, {}, {}, 0};
    ASSERT_EQ(t_listen(listener, &call), 0) << t_strerror(t_errno);
    ASSERT_EQ(t_accept(listener, listener, &call), 0) << t_strerror(t_errno);
    sent_down();
    char out[] = "urgent";
    // The provider's refusal comes back on the stream and t_snd takes it there to report it. Left
    // unread, it would show up in a later t_look or t_rcv.
    EXPECT_EQ(outcome(t_snd(listener, out, 6, T_EXPEDITED)), outcome((t_errno = TNOTSUPPORT, -1)));
    EXPECT_EQ(t_look(listener), 0) << "the refusal is no event";
    // Six octets of ordinary data go through on the same connection, which shows that the refusal
    // ended neither the connection nor the library's record of it.
    EXPECT_EQ(t_snd(listener, out, 6, 0), 6);
    EXPECT_EQ(sent_down().size(), 1u);
    EXPECT_EQ(t_snddis(listener, nullptr), 0) << t_strerror(t_errno);
    t_close(listener);
}

TEST_F(TransportConnections, ACaughtSignalEndsABlockingWaitForAnEventOrForRoomAndTakesNothing) {
    // What a signal meets: a listener with nothing to listen to, a caller waiting for its confirmation, a reader with
    // nothing to read, a sender waiting for room. Each call fails with TSYSERR and EINTR, and the next one goes on.
    const auto interrupted = [&](auto call) {
        // The endpoints stay open as non-blocking; the harness is made to wait for the length of
        // one call, with one signal ready to break the wait.
        served.blocking = true;
        served.signals = 1;
        errno = 0;
        const std::string result = outcome(call());
        // Copied at once, before the assertions or the library can change errno.
        const int error = errno;
        served.blocking = false;
        // The harness uses up the signal when a wait is broken. A count still at 1 would mean that
        // the call failed for some other reason without waiting.
        EXPECT_EQ(served.signals, 0) << "the call waited";
        served.signals = 0;
        return result + (error == EINTR ? " EINTR" : " errno " + std::to_string(error));
    };
    // The text that `interrupted` builds for the expected failure: the wording of TSYSERR with
    // EINTR after it.
    const std::string ended = outcome((t_errno = TSYSERR, -1)) + " EINTR";
    int listener = bound("/dev/vcdev", listening_address, 1);
    t_call call{{}, {}, {}, 0};
    EXPECT_EQ(interrupted([&] { return t_listen(listener, &call); }), ended);
    peer_connects(hex("61"), hex("62"));
    // The indication that came after the broken wait is listened to as usual, so the signal left
    // the endpoint's state alone.
    ASSERT_EQ(t_listen(listener, &call), 0) << t_strerror(t_errno);
    ASSERT_EQ(t_accept(listener, listener, &call), 0) << t_strerror(t_errno);

    char in[8] = {};
    int flags = 0;
    EXPECT_EQ(interrupted([&] { return t_rcv(listener, in, sizeof in, &flags); }), ended);
    EXPECT_EQ(t_look(listener), 0);

    // The provider takes one TSDU at once and queues the others until a readiness: the stream fills.
    std::vector<char> tsdu(4096, 'x');
    // The limit of 1000 ends the loop even if the stream never fills. The assertion after it then
    // tells a full stream, TFLOW, from any other reason to stop.
    int sent = 0;
    while (sent < 1000 && t_snd(listener, tsdu.data(), static_cast<unsigned>(tsdu.size()), 0) > 0) ++sent;
    ASSERT_EQ(t_errno, TFLOW) << "after " << sent << " TSDUs";
    EXPECT_EQ(interrupted([&] { return t_snd(listener, tsdu.data(), static_cast<unsigned>(tsdu.size()), 0); }), ended);
    EXPECT_EQ(t_close(listener), 0);
    sent_down();

    int caller = bound("/dev/vcdev", hex("01 61 04 4B 53 54 41"));
    const Octets destination = hex("01 62 04 7F 00 00 01");
    t_call request{given(destination), {}, {}, 0};
    // The wait that is broken here is the one for the confirmation. The request has already gone
    // by then, so the caller must not connect again but take the answer with t_rcvconnect.
    EXPECT_EQ(interrupted([&] { return t_connect(caller, &request, nullptr); }), ended);
    auto down = sent_down();
    ASSERT_EQ(down.size(), 1u) << "the request went before the wait";
    EXPECT_EQ(down[0].code, primitive::connect_request);
    // The peer confirms on the channel that the request itself named, which ties the answer to
    // this caller.
    as_peer([&] { service::xtacc(down[0].channel, 0x21, 1024, {}, primitive::connect_confirm); });
    EXPECT_EQ(t_rcvconnect(caller, nullptr), 0) << t_strerror(t_errno);
    EXPECT_EQ(t_snddis(caller, nullptr), 0) << t_strerror(t_errno);
    t_close(caller);
}

TEST_F(TransportConnections, ACallerIsConfirmedAndDisconnects) {
    const Octets destination = hex("01 62 04 7F 00 00 01");
    int unbound = t_open("/dev/vcdev", O_RDWR | O_NONBLOCK, nullptr);
    int caller = bound("/dev/vcdev", hex("01 61 04 4B 53 54 41"));
    struct Case {
        const char* what;
        int fd;
        Octets address;
        Octets data;
        int error;
    };
    // Each case has one thing amiss and the rest in order. The 33 octets of connect data are one
    // more than the 32 that a connect request carries, and the address 05 62 promises five octets
    // of selector but holds one.
    for (const Case& refused : {
             Case{"unbound", unbound, destination, {}, TOUTSTATE},
             Case{"more connect data than the provider takes", caller, destination, Octets(33, 1), TBADDATA},
             Case{"an address of no NSAP", caller, hex("05 62"), {}, TBADADDR},
         }) {
        SCOPED_TRACE(refused.what);
        t_call request{given(refused.address), {}, given(refused.data), 0};
        EXPECT_EQ(t_connect(refused.fd, &request, nullptr), -1);
        EXPECT_EQ(t_errno, refused.error);
    }
    // The refusals stay on this side: the engine has seen no request from any of the three.
    EXPECT_TRUE(sent_down().empty());

    const Octets connect_data(4, 9);
    t_call request{given(destination), {}, given(connect_data), 0};
    EXPECT_EQ(outcome(t_connect(caller, &request, nullptr)), outcome((t_errno = TNODATA, -1)))
        << "a non-blocking endpoint takes the answer later";
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::connect_request);
    EXPECT_EQ(sent[0].data, Octets(4, 9));
    Buffer options(16);
    t_call confirmed{{}, options.place(), {}, 0};
    // Asked too early, t_rcvconnect fails with TNODATA and changes nothing, so the same structure
    // serves again once the peer has confirmed.
    EXPECT_EQ(outcome(t_rcvconnect(caller, &confirmed)), outcome((t_errno = TNODATA, -1)));
    as_peer([&] { service::xtacc(sent[0].channel, 0x21, 1024, {}, primitive::connect_confirm); });
    EXPECT_EQ(t_look(caller), T_CONNECT);
    ASSERT_EQ(t_rcvconnect(caller, &confirmed), 0) << t_strerror(t_errno);
    EXPECT_EQ(held(confirmed.opt), hex("04 00 04 4C 21 00"));

    // One octet more than the 64 that a disconnect request carries. The refusal must leave the
    // connection up, as the t_snddis after it still succeeds.
    const Octets too_much(65, 1);
    t_call goodbye{{}, {}, given(too_much), -1};
    EXPECT_EQ(outcome(t_snddis(caller, &goodbye)), outcome((t_errno = TBADDATA, -1)));
    EXPECT_EQ(t_snddis(caller, nullptr), 0) << t_strerror(t_errno);
    EXPECT_EQ(sent_down().back().code, primitive::disconnect_request);
    // The endpoint is idle now, and a second disconnection has nothing to act on.
    EXPECT_EQ(outcome(t_snddis(caller, nullptr)), outcome((t_errno = TOUTSTATE, -1)));
    t_close(caller);
    t_close(unbound);
}

/// An endpoint at a stage of a connection that the peer can end: connected (accepted on the listener itself), calling
/// (its connect request sent, non-blocking), calling and confirmed (the confirmation read into the library by
/// t_look), listening (an indication listened to, and an idle endpoint to accept it on), or indicated (a second
/// indication at the head of a listener that has listened to one).
class StagesOfAConnection : public TransportConnections {
protected:
    enum class Stage { connected, calling, confirmed, listening, indicated };

    // Fields that a stage has no use for keep their defaults: `acceptor` is opened only at
    // `listening` and `indicated`, and `sequence` stays -1 at `calling` and `confirmed`. `channel`
    // is the one on which the peer will end things.
    struct Endpoint {
        int fd = -1;
        int acceptor = -1;
        int sequence = -1;
        int listened = -1;  ///< The indication listened to before, at the stage `indicated`.
        kernel::chcb* channel = nullptr;
    };

    /// Whether what the peer ends at the stage is an indication.
    static bool withdrawn(Stage stage) { return stage == Stage::listening || stage == Stage::indicated; }

    // Builds the stage through the library's own calls, so the library's state and the provider's
    // agree when the test begins. It returns a value and so can only use EXPECT, which does not
    // stop it; hence the check for an empty `sent` before the channel is read.
    Endpoint at(Stage stage) {
        Endpoint endpoint;
        if (stage == Stage::calling || stage == Stage::confirmed) {
            endpoint.fd = bound("/dev/vcdev", hex("01 61 04 4B 53 54 41"));
            t_call request{given(destination), {}, {}, 0};
            EXPECT_EQ(outcome(t_connect(endpoint.fd, &request, nullptr)), outcome((t_errno = TNODATA, -1)));
            auto sent = sent_down();
            EXPECT_EQ(sent.size(), 1u);
            if (!sent.empty()) endpoint.channel = sent[0].channel;
            if (stage == Stage::confirmed) {
                as_peer([&] { service::xtacc(endpoint.channel, 0x21, 1024, {}, primitive::connect_confirm); });
                EXPECT_EQ(t_look(endpoint.fd), T_CONNECT);
            }
            return endpoint;
        }
        // At `indicated` two indications are outstanding together, which needs a queue of 2.
        endpoint.fd = bound("/dev/vcdev", listening_address, stage == Stage::indicated ? 2 : 1);
        endpoint.channel = peer_connects(hex("61"), hex("62"));
        t_call call{{}, {}, {}, 0};
        EXPECT_EQ(t_listen(endpoint.fd, &call), 0) << t_strerror(t_errno);
        endpoint.sequence = call.sequence;
        if (stage == Stage::indicated) {
            // Indications are numbered one after another.
            endpoint.listened = std::exchange(endpoint.sequence, call.sequence + 1);
            // From here the endpoint describes the second indication. If the first was number 2,
            // `listened` is 2 and `sequence` is 3, known before anyone has listened to it.
            endpoint.channel = peer_connects(hex("63"), hex("62"));
        }
        if (stage == Stage::connected) {
            EXPECT_EQ(t_accept(endpoint.fd, endpoint.fd, &call), 0) << t_strerror(t_errno);
        } else {
            endpoint.acceptor = bound("/dev/vcdev", {});
        }
        // Drops the requests of the set-up, so that a test finds only what it causes itself.
        sent_down();
        return endpoint;
    }

    void close(const Endpoint& endpoint) {
        EXPECT_EQ(t_close(endpoint.fd), 0);
        if (endpoint.acceptor >= 0) {
            EXPECT_EQ(t_close(endpoint.acceptor), 0);
        }
        sent_down();
    }

    const Octets destination = hex("01 62 04 7F 00 00 01");
};

// Each case brings the disconnection in at one point of the library's reading and lets one call
// meet it first. What follows is the same for all: refusal without asking the provider, t_rcvdis
// to take the end, and an endpoint that can be used anew.
TEST_F(StagesOfAConnection, CallsOnWhatThePeerHasEndedFailWithTLookUntilTheDisconnectionIsTaken) {
    // How far the disconnection had come when the call was made: read into the library by t_look, at the stream
    // head, there behind data that t_look has read the header of, coming only as the call's first request goes, or
    // read into the library behind its indication by a call that the provider refused.
    enum class Came { looked_at, at_head, behind_data, as_request_goes, read_behind_indication };
    enum class Call { snddis, snd, rcv, rcvconnect, accept, listen };
    struct Case {
        const char* what;
        Stage stage;
        Came came;
        Call first;
    };
    // The calls that act on what has ended at each stage. The `first` of every case is among them,
    // so it is made a second time as well.
    const auto calls_of = [](Stage stage) -> std::vector<Call> {
        switch (stage) {
        case Stage::connected: return {Call::snddis, Call::snd, Call::rcv};
        case Stage::calling:
        case Stage::confirmed: return {Call::snddis, Call::rcvconnect};
        case Stage::listening: return {Call::snddis, Call::accept};
        case Stage::indicated: return {Call::listen, Call::accept};
        }
        return {};
    };
    for (const Case& c : {
             Case{"a connection, its end looked at", Stage::connected, Came::looked_at, Call::snddis},
             Case{"a connection, its end at the head", Stage::connected, Came::at_head, Call::snddis},
             Case{"a connection, its end behind data", Stage::connected, Came::behind_data, Call::snddis},
             Case{"a connection, its end coming as the request goes", Stage::connected, Came::as_request_goes,
                  Call::snddis},
             Case{"a call, its refusal looked at", Stage::calling, Came::looked_at, Call::snddis},
             Case{"a call, its refusal at the head", Stage::calling, Came::at_head, Call::snddis},
             Case{"a call, its refusal at the head, its confirmation awaited", Stage::calling, Came::at_head,
                  Call::rcvconnect},
             Case{"a confirmed call, its end at the head", Stage::confirmed, Came::at_head, Call::snddis},
             Case{"an indication, its withdrawal looked at", Stage::listening, Came::looked_at, Call::snddis},
             Case{"an indication, its withdrawal at the head", Stage::listening, Came::at_head, Call::snddis},
             Case{"an indication, its withdrawal at the head, accepted", Stage::listening, Came::at_head, Call::accept},
             Case{"an indication, withdrawn as the response goes", Stage::listening, Came::as_request_goes,
                  Call::accept},
             Case{"an indication not listened to, its withdrawal read in behind it", Stage::indicated,
                  Came::read_behind_indication, Call::listen},
         }) {
        SCOPED_TRACE(c.what);
        Endpoint endpoint = at(c.stage);
        char out[] = "!";
        char in[8] = {};
        int flags = 0;
        // Names the indication at the stages that have one. For a connection or a call, `make`
        // passes null to t_snddis instead.
        t_call named{{}, {}, {}, endpoint.sequence};
        // Makes one call and gives its outcome as text, so that one comparison serves calls with
        // different arguments.
        const auto make = [&](Call call) {
            switch (call) {
            case Call::snddis: return outcome(t_snddis(endpoint.fd, withdrawn(c.stage) ? &named : nullptr));
            case Call::snd: return outcome(t_snd(endpoint.fd, out, 1, 0));
            case Call::rcv: return outcome(t_rcv(endpoint.fd, in, sizeof in, &flags));
            case Call::rcvconnect: return outcome(t_rcvconnect(endpoint.fd, nullptr));
            case Call::accept: return outcome(t_accept(endpoint.fd, endpoint.acceptor, &named));
            case Call::listen: {
                t_call call{{}, {}, {}, 0};
                return outcome(t_listen(endpoint.fd, &call));
            }
            }
            return std::string{};
        };
        const auto peer_ends = [&] { peer_sends(endpoint.channel, primitive::disconnect_indication, 7); };
        struct t_optmgmt defaults {
            {}, T_DEFAULT
        };
        struct t_optmgmt options {
            {}, 0
        };

        // t_look reads the header of the data before the end arrives, so the library already holds
        // part of one message when the disconnection comes in behind it.
        if (c.came == Came::behind_data) {
            peer_sends(endpoint.channel, primitive::data_indication, service::end_of_tsdu, hex("AA BB"));
            EXPECT_EQ(t_look(endpoint.fd), T_DATA);
            sent_down();
        }
        bool ended = false;
        if (c.came == Came::as_request_goes) {
            // The harness runs this just before a put, when the call has already found nothing
            // amiss and is sending. A call may put more than once, so std::exchange lets the peer
            // end things only the first time.
            served.before_put = [&](const Octets&) {
                if (!std::exchange(ended, true)) peer_ends();
            };
        } else {
            peer_ends();
        }
        if (c.came == Came::looked_at) {
            EXPECT_EQ(t_look(endpoint.fd), T_DISCONNECT);
        }
        if (c.came == Came::read_behind_indication) {
            // Looking for the withdrawal of an indication that never was, the call reads all that waits.
            t_call unknown{{}, {}, {}, endpoint.sequence + 100};
            // A number 100 past the real one belongs to no indication. The call fails with
            // TBADSEQ, but by then the indication and its withdrawal are both in the library.
            EXPECT_EQ(outcome(t_snddis(endpoint.fd, &unknown)), outcome((t_errno = TBADSEQ, -1)));
        }
        const std::string tlook = outcome((t_errno = TLOOK, -1));
        EXPECT_EQ(make(c.first), tlook);
        // The hook refers to locals of this round of the loop, so it must be gone before they are.
        served.before_put = nullptr;

        // From then on every call of what was ended is refused so, as t_look tells, without asking the provider.
        EXPECT_EQ(t_look(endpoint.fd), T_DISCONNECT);
        // Taken after the first call, which may have put a request of its own; nothing from here
        // to the second comparison may put another.
        const std::size_t puts = served.controls.size();
        for (Call call : calls_of(c.stage)) EXPECT_EQ(make(call), tlook) << static_cast<int>(call);
        // The disconnection is known but not taken, so the endpoint does not count as idle yet,
        // and unbinding is refused.
        EXPECT_EQ(outcome(t_unbind(endpoint.fd)), outcome((t_errno = TOUTSTATE, -1))) << "it is still where it was";
        EXPECT_EQ(outcome(t_optmgmt(endpoint.fd, &defaults, &options)), outcome((t_errno = TOUTSTATE, -1)))
            << "the idle provider would grant them";
        EXPECT_EQ(served.controls.size(), puts);
        t_discon discon{{}, 0, 0};
        ASSERT_EQ(t_rcvdis(endpoint.fd, &discon), 0) << t_strerror(t_errno);
        EXPECT_EQ(discon.reason, 7);
        // An indication is named by its number, also where nobody listened to it before it was
        // withdrawn; a connection or a call gives -1.
        EXPECT_EQ(discon.sequence, withdrawn(c.stage) ? endpoint.sequence : -1);
        EXPECT_EQ(t_look(endpoint.fd), 0) << "nothing of it is left";
        EXPECT_TRUE(sent_down().empty()) << "nothing went to the engine";
        // The first indication was listened to and is still unanswered. It has to be refused
        // before the endpoint counts as idle.
        if (c.stage == Stage::indicated) {
            t_call first{{}, {}, {}, endpoint.listened};
            EXPECT_EQ(t_snddis(endpoint.fd, &first), 0) << t_strerror(t_errno);
        }

        // The endpoint is idle, and begins again.
        EXPECT_EQ(outcome(t_snddis(endpoint.fd, &named)), outcome((t_errno = TOUTSTATE, -1)));
        // The callers were bound without a queue, so they begin again by connecting. The others
        // were bound to listen and take a new indication.
        if (c.stage == Stage::calling || c.stage == Stage::confirmed) {
            t_call request{given(destination), {}, {}, 0};
            EXPECT_EQ(outcome(t_connect(endpoint.fd, &request, nullptr)), outcome((t_errno = TNODATA, -1)));
        } else {
            peer_connects(hex("63"), hex("62"));
            t_call call{{}, {}, {}, 0};
            // Two calls show that no stale state is left: a library that still suspected a
            // withdrawal would look at the stream once more.
            const std::size_t calls = served.calls;
            EXPECT_EQ(t_listen(endpoint.fd, &call), 0) << t_strerror(t_errno);
            EXPECT_EQ(served.calls - calls, 2u) << "a look at the head and the read, and no look past the indication";
        }
        close(endpoint);
    }
}

// The counterpart of the test above: nothing has ended, so t_snddis must reach the engine, and
// must do so without extra looks at the stream.
TEST_F(StagesOfAConnection, ADisconnectionOfWhatStandsCostsItsRequestAndAnswerAndTakesAllThatCameOfIt) {
    struct Case {
        const char* what;
        Stage stage;
        bool data_looked_at;
    };
    // The cases differ in what the library already holds when the user disconnects: nothing, the
    // header of data, or a confirmation that t_look has read in.
    for (const Case& c : {
             Case{"a connection", Stage::connected, false},
             Case{"a connection, its data looked at", Stage::connected, true},
             Case{"a call", Stage::calling, false},
             Case{"a confirmed call, its confirmation looked at", Stage::confirmed, false},
             Case{"an indication", Stage::listening, false},
         }) {
        SCOPED_TRACE(c.what);
        Endpoint endpoint = at(c.stage);
        if (c.data_looked_at) {
            peer_sends(endpoint.channel, primitive::data_indication, service::end_of_tsdu, hex("AA BB"));
            EXPECT_EQ(t_look(endpoint.fd), T_DATA);
            sent_down();
        }
        t_call named{{}, {}, {}, endpoint.sequence};
        struct t_optmgmt defaults {
            {}, T_DEFAULT
        };
        const std::size_t calls = served.calls;
        EXPECT_EQ(outcome(t_optmgmt(endpoint.fd, &defaults, nullptr)), outcome((t_errno = TOUTSTATE, -1)));
        // The count is unchanged, so the library refused from its own state and did not ask the
        // provider.
        EXPECT_EQ(served.calls, calls) << "options are an idle endpoint's, as the provider has them";
        // `named` is passed at every stage; only for an indication does its number choose what is
        // ended.
        ASSERT_EQ(t_snddis(endpoint.fd, &named), 0) << t_strerror(t_errno);
        EXPECT_EQ(served.calls - calls, 2u) << "the request and its answer";
        auto sent = sent_down();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, primitive::disconnect_request);
        // The same channel that the peer used or was called on, so the request ends this very
        // connection, call or indication.
        EXPECT_EQ(sent[0].channel, endpoint.channel);
        // Data or a confirmation that was looked at before must vanish with the connection, or
        // t_look would still answer T_DATA or T_CONNECT.
        EXPECT_EQ(t_look(endpoint.fd), 0) << "nothing of it is left";
        EXPECT_EQ(outcome(t_snddis(endpoint.fd, &named)), outcome((t_errno = TOUTSTATE, -1)));
        close(endpoint);
    }
}

TEST_F(TransportConnections, UnitDataGoesRoundAndAnUndeliveredOneIsToldAsAnError) {
    int datagrams = bound("/dev/cltsdev", hex("01 75 04 4B 53 54 41"));
    const Octets destination = hex("01 76 04 7F 00 00 01");
    const Octets payload = hex("48 49");
    t_unitdata unit{given(destination), {}, given(payload)};
    ASSERT_EQ(t_sndudata(datagrams, &unit), 0) << t_strerror(t_errno);
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::unitdata_request);
    EXPECT_EQ(sent[0].data, payload);
    // Both ends of the permitted length are tried: no octets, and 32769 of them. Neither reaches
    // the engine.
    const Octets oversized(32769, 1);
    for (const Octets& bad : {Octets{}, oversized}) {
        t_unitdata refused{given(destination), {}, given(bad)};
        EXPECT_EQ(outcome(t_sndudata(datagrams, &refused)), outcome((t_errno = TBADDATA, -1))) << bad.size();
    }
    EXPECT_TRUE(sent_down().empty());

    as_peer([&] {
        // The peer sends to selector 75, to which the endpoint is bound, from selector 76 at 7F 00
        // 00 01. The sender's address as received must therefore equal `destination`.
        CountedOctets<32> called;
        called.assign(hex("75"));
        service::xtudta(101, *service::unitdata_address(hex("76"), hex("7F 00 00 01")), called, {},
                        chain_of(hex("01 02 03")), primitive::unitdata_indication);
    });
    EXPECT_EQ(t_look(datagrams), T_DATA);
    // Room for two of the three octets. The first read gives 01 02 with T_MORE, the second gives
    // 03 with flags 0, and the third finds no unit left.
    Buffer from(16), part(2);
    t_unitdata received{from.place(), {}, part.place()};
    int flags = 0;
    ASSERT_EQ(t_rcvudata(datagrams, &received, &flags), 0) << t_strerror(t_errno);
    EXPECT_EQ(held(received.addr), destination);
    EXPECT_EQ(held(received.udata), hex("01 02"));
    EXPECT_EQ(flags, T_MORE);
    ASSERT_EQ(t_rcvudata(datagrams, &received, &flags), 0) << t_strerror(t_errno);
    EXPECT_EQ(held(received.udata), hex("03"));
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(outcome(t_rcvudata(datagrams, &received, &flags)), outcome((t_errno = TNODATA, -1)));

    // A destination of one octet is no address: the provider tells it as an error of that unit.
    const Octets no_address = hex("00");
    t_unitdata undeliverable{given(no_address), {}, given(payload)};
    // The send itself succeeds, because the error comes back later as an event of its own. Until
    // t_rcvuderr takes it, t_rcvudata fails with TLOOK.
    ASSERT_EQ(t_sndudata(datagrams, &undeliverable), 0) << t_strerror(t_errno);
    EXPECT_EQ(t_look(datagrams), T_UDERR);
    EXPECT_EQ(outcome(t_rcvudata(datagrams, &received, &flags)), outcome((t_errno = TLOOK, -1)));
    Buffer where(16);
    t_uderr error{where.place(), {}, 0};
    ASSERT_EQ(t_rcvuderr(datagrams, &error), 0) << t_strerror(t_errno);
    EXPECT_EQ(held(error.addr), no_address);
    EXPECT_EQ(error.error, 1);
    // The error was taken by the call before, and there was only one.
    EXPECT_EQ(outcome(t_rcvuderr(datagrams, &error)), outcome((t_errno = TNOUDERR, -1)));

    char octet = 1;
    // Calls that need a connection are refused for the kind of endpoint, before its state or their
    // arguments matter.
    EXPECT_EQ(outcome(t_snd(datagrams, &octet, 1, 0)), outcome((t_errno = TNOTSUPPORT, -1)));
    t_call call{given(destination), {}, {}, 0};
    EXPECT_EQ(outcome(t_connect(datagrams, &call, nullptr)), outcome((t_errno = TNOTSUPPORT, -1)));
    t_close(datagrams);
}

TEST_F(TransportConnections, OptionsAreReadCheckedAndNegotiated) {
    int fd = bound("/dev/vcdev", hex("01 61 04 4B 53 54 41"));
    // Shared by all cases: place() starts each one with len 0, so octets of an earlier answer do
    // not count.
    Buffer room(16);
    struct Case {
        const char* what;
        long flags;
        Octets options;
        std::string result;
        long answer_flags;
        Octets answer;
    };
    // An option that the provider will not grant is no failure of the call: the odd size gives
    // result 0 and T_FAILURE in the answer's flags. Both have to be checked.
    for (const Case& c : {
             Case{"the defaults", T_DEFAULT, {}, "0", T_SUCCESS, hex("02 00 00 00 A1 00")},
             Case{"a size that may be asked", T_CHECK, hex("00 00 04 00 A1 00"), "0", T_SUCCESS,
                  hex("00 00 04 00 A1 00")},
             Case{"an odd size", T_CHECK, hex("00 00 04 01 A1 00"), "0", T_FAILURE, hex("00 00 04 01 A1 00")},
             Case{"a negotiation", T_NEGOTIATE, hex("00 00 04 00 A1 00"), "0", T_SUCCESS, {}},
             Case{"no flag", 0, {}, "-1 Incorrect flags specified", 0, {}},
         }) {
        SCOPED_TRACE(c.what);
        struct t_optmgmt request {
            given(c.options), c.flags
        };
        struct t_optmgmt answer {
            room.place(), 0
        };
        EXPECT_EQ(outcome(t_optmgmt(fd, &request, &answer)), c.result);
        // A failed call fills in no answer, so there is nothing further to compare.
        if (c.result != "0") continue;
        EXPECT_EQ(answer.flags, c.answer_flags);
        // An empty expected answer means that the octets are not compared, as for the negotiation,
        // where only the flags are.
        if (!c.answer.empty()) {
            EXPECT_EQ(held(answer.opt), c.answer);
        }
    }
    t_close(fd);
}

TEST_F(TransportConnections, TheStructuresOfEachCallAreMadeWithTheProvidersRoom) {
    int fd = t_open("/dev/vcdev", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    t_info info{};
    ASSERT_EQ(t_getinfo(fd, &info), 0);
    auto* call = static_cast<t_call*>(t_alloc(fd, T_CALL, T_ALL));
    ASSERT_NE(call, nullptr);
    // t_alloc sizes each buffer by the limits that t_getinfo reports for this provider, so the two
    // are compared instead of fixed numbers.
    EXPECT_EQ(call->addr.maxlen, static_cast<unsigned>(info.addr));
    EXPECT_EQ(call->opt.maxlen, static_cast<unsigned>(info.options));
    EXPECT_EQ(call->udata.maxlen, static_cast<unsigned>(info.connect));
    EXPECT_EQ(t_free(call, T_CALL), 0);
    // A t_discon has no address part, so asking for T_ADDR alone gives the structure without any
    // buffer.
    auto* discon = static_cast<t_discon*>(t_alloc(fd, T_DIS, T_ADDR));
    ASSERT_NE(discon, nullptr);
    EXPECT_EQ(discon->udata.buf, nullptr) << "only the parts asked for";
    EXPECT_EQ(t_free(discon, T_DIS), 0);
    // The remaining structures are only made and freed, each with the type it was made with, since
    // t_free needs the type to know which buffers to release.
    for (int type : {T_OPTMGMT, T_UNITDATA, T_UDERROR}) {
        void* made = t_alloc(fd, type, T_ALL);
        EXPECT_NE(made, nullptr) << type;
        EXPECT_EQ(t_free(made, type), 0);
    }
    // No structure has the number 99: the call gives null, and the error names the type as the
    // cause.
    EXPECT_EQ(t_alloc(fd, 99, T_ALL), nullptr);
    EXPECT_EQ(t_errno, TNOSTRUCTYPE);
    t_close(fd);
}

}  // namespace
}  // namespace kesta::test
