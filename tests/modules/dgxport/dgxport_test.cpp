// The connectionless TPI module on a stream whose driver the test plays: what the user's primitives become below,
// and what the multiplexer's answers and indications become above.
#include <gtest/gtest.h>

#include "messages/tpi.h"
#include "modules/dgxport/dgxport.h"
#include "modules/stackmux/clns_tables.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace kesta::streams;
using namespace kesta::tpi;

template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

/// An NSAP of `size` octets: 49 00 01, then counting.
Octets nsap(std::size_t size, std::uint8_t seed = 0x10) {
    Octets octets{0x49, 0x00, 0x01};
    while (octets.size() < size) octets.push_back(static_cast<std::uint8_t>(seed + octets.size()));
    octets.resize(size);
    return octets;
}

const Octets own = nsap(20);
const Octets peer = nsap(20, 0x40);

Octets bind_request(const Octets& address, std::int32_t primitive = T_BIND_REQ) {
    TBindReq request;
    request.PRIM_type = primitive;
    request.ADDR_length = static_cast<std::int32_t>(address.size());
    request.ADDR_offset = address.empty() ? 0 : static_cast<std::int32_t>(sizeof request);
    return fixed(request) + address;
}

Octets unitdata_request(const Octets& destination) {
    TUnitdataReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = sizeof request;
    return fixed(request) + destination;
}

Octets route_query(std::int32_t level = 0, std::int32_t name = 1, std::int32_t flags = T_DEFAULT,
                   std::int32_t primitive = T_OPTMGMT_REQ) {
    const TOptmgmt request{primitive, static_cast<std::int32_t>(sizeof(TOptionHeader)),
                           static_cast<std::int32_t>(sizeof(TOptmgmt)), flags};
    return fixed(request) +
           fixed(TOptionHeader{static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(name), 0});
}

/// What the multiplexer sends up: an OPI header with its parameters, or an M_CTL.
Octets opi(std::uint16_t type, std::uint16_t event, std::uint16_t pi1 = 0, std::uint16_t pi2 = 0) {
    Octets header;
    for (std::uint16_t word : {type, event, std::uint16_t{0}, std::uint16_t{0}, pi1, pi2}) {
        header.push_back(static_cast<std::uint8_t>(word >> 8));
        header.push_back(static_cast<std::uint8_t>(word));
    }
    return header;
}

const Octets registration_confirmed = opi(0xA800, 0x8243) + hex("00 00 00 87 00 00 00 00");
const Octets registration_refused = opi(0x9800, 0x8842, 0x32) + hex("00 00 00 00 00 00 00 00");
const Octets cancel_acknowledged = opi(0xA800, 0x8223);

/// An N-UNITDATA indication from `source` to the bound NSAP.
Octets indication(const Octets& source) {
    Octets parameters = hex("00 00 00 87");
    parameters.push_back(static_cast<std::uint8_t>(source.size()));
    parameters = parameters + source;
    parameters.resize(4 + 42, 0);
    parameters.push_back(0);
    parameters.push_back(static_cast<std::uint8_t>(own.size()));
    parameters = parameters + own;
    parameters.resize(92, 0);
    return opi(0x8800, 0x1000) + parameters;
}

/// One route entry of the CLNS MIB table: the NSAP's length and the NSAP, the rest a pattern.
Octets route_entry(const Octets& destination) {
    Octets entry = hex("00 00 00") + Octets{static_cast<std::uint8_t>(destination.size())} + destination;
    entry.resize(24, 0);
    return entry + pattern(68, static_cast<unsigned>(destination.back()));
}

struct Below {
    MessageType type;
    Octets control;
    Octets data;
};

class Dgxport : public testing::Test {
protected:
    Dgxport() {
        harness.add(dgxport::linkage());
        harness.add(below);
        user.emplace(harness.open("clns"));
        EXPECT_EQ(user->push("dgxport"), 0);
    }
    ~Dgxport() override {
        user->close(true);
        harness.run();
        EXPECT_EQ(block_census(), harness.blocks_at_start());
    }

    ScriptedUnit& unit() { return below.unit(); }
    std::vector<Below> taken() {
        std::vector<Below> all;
        while (auto message = below.take(unit())) {
            Below item{(*message)->type(), to_octets((*message)->data()), {}};
            if ((*message)->b_cont != nullptr) item.data = gathered_octets((*message)->b_cont);
            all.push_back(std::move(item));
        }
        return all;
    }
    void up(MessageType type, const Octets& control, const std::vector<Octets>& data = {}) {
        Message message = message_of(type, control);
        for (const Octets& block : data) linkb(message, message_of(M_DATA, block));
        below.send_up(unit(), std::move(message));
        harness.run();
    }
    void up(const Octets& control, const Octets& data = {}) {
        up(M_PROTO, control, data.empty() ? std::vector<Octets>{} : std::vector<Octets>{data});
    }
    ReceivedMessage next() { return user->get(1024, 8192); }
    /// The control part of the next message, shown; "none" when nothing waits.
    std::string next_control() {
        auto received = next();
        return received.control ? shown(*received.control) : "none";
    }
    static std::string error_ack(std::int32_t primitive, std::int32_t error, std::int32_t unix_error = 0) {
        return shown(fixed(TErrorAck{T_ERROR_ACK, primitive, error, unix_error}));
    }
    std::int32_t current_state() {
        EXPECT_EQ(user->put(fixed(TPrimitiveOnly{T_INFO_REQ}), std::nullopt, true), 0);
        auto received = next();
        if (!received.control || received.control->size() != sizeof(TInfoAck)) return -1;
        return read_padded_record<TInfoAck>(*received.control).CURRENT_state;
    }
    /// A stream bound to `own`, with what went down taken.
    void bind() {
        user->put(bind_request(own), std::nullopt);
        taken();
        up(registration_confirmed);
        ASSERT_EQ(next_control(), shown(fixed(TBindAck{T_BIND_ACK, 0, 0, 0})));
    }

    StreamsHarness harness;
    ScriptedDriver below{"clns"};
    std::optional<UserStream> user;
};

TEST_F(Dgxport, AnswersItsInformationWithTheCurrentState) {
    user->put(fixed(TPrimitiveOnly{T_INFO_REQ}), std::nullopt, true);
    auto received = next();
    ASSERT_TRUE(received.control);
    EXPECT_EQ(shown(*received.control), "00 00 00 10 00 00 80 00 FF FF FF FE FF FF FF FE FF FF FF FE 00 00 00 36 "
                                        "FF FF FF FF 00 00 80 00 00 00 00 03 00 00 00 00 00 00 00 00");
    bind();
    EXPECT_EQ(current_state(), TS_IDLE);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Dgxport, BindsByRegisteringItsNsapOnTheConnectionlessSap) {
    user->put(bind_request(own, O_T_BIND_REQ), std::nullopt);
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, M_PROTO);
    EXPECT_EQ(shown(down[0].control), "A8 00 41 41 00 00 00 00 00 20 00 01 00 86 00 00 00 00 00 87 00 00 00 02 "
                                      "00 00 00 00 14 " +
                                          shown(own));
    // A second bind while the first waits is out of state.
    user->put(bind_request(own), std::nullopt);
    EXPECT_EQ(next_control(), error_ack(O_T_BIND_REQ, TOUTSTATE));
    EXPECT_TRUE(taken().empty());
    up(registration_confirmed);
    EXPECT_EQ(next_control(), shown(fixed(TBindAck{T_BIND_ACK, 0, 0, 0})));
    EXPECT_EQ(current_state(), TS_IDLE);
}

TEST_F(Dgxport, RefusesABindWithoutAUsableAddress) {
    Octets outside = bind_request(own);
    outside.resize(outside.size() - 1);
    struct Case {
        const char* what;
        Octets request;
        std::int32_t error;
    };
    const Case cases[] = {
        {"no address", bind_request({}), TBADADDR},
        {"42 octets", bind_request(nsap(42)), TBADADDR},
        {"past the request", outside, TBADADDR},
        {"short", hex("00 00 00 1A 00 00 00 14"), TBADSEQ},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        user->put(refused.request, std::nullopt);
        EXPECT_EQ(next_control(), error_ack(O_T_BIND_REQ, refused.error));
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(current_state(), TS_UNBND);
    }
    // The longest the network service holds is taken.
    user->put(bind_request(nsap(41)), std::nullopt);
    EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Dgxport, ARefusedRegistrationLeavesTheStreamFreeToBindAgain) {
    user->put(bind_request(own), std::nullopt);
    taken();
    up(registration_refused);
    EXPECT_EQ(next_control(), error_ack(O_T_BIND_REQ, TNOADDR));
    EXPECT_EQ(current_state(), TS_UNBND);
    // So does a registration the engine cannot take at all.
    user->put(bind_request(own), std::nullopt);
    taken();
    up(opi(0x9800, 0x8422, 0x0B, 0x4141));
    EXPECT_EQ(next_control(), error_ack(O_T_BIND_REQ, TSYSERR, EPROTO));
    bind();
}

TEST_F(Dgxport, ARefusalThatWaitsForMemoryIsStillAnswered) {
    // The refusal's answer finds no memory at first; once it can be had, the waiting request is answered all the
    // same, and the stream is where the refusal leaves it.
    struct Case {
        const char* what;
        bool bound;
        Octets request;
        Octets refusal;
        std::string answer;
        std::int32_t state;
    };
    const Case cases[] = {
        {"registration refused", false, bind_request(own), registration_refused, error_ack(O_T_BIND_REQ, TNOADDR),
         TS_UNBND},
        {"registration not taken", false, bind_request(own), opi(0x9800, 0x8422, 0x0B, 0x4141),
         error_ack(O_T_BIND_REQ, TSYSERR, EPROTO), TS_UNBND},
        {"cancel not taken", true, fixed(TPrimitiveOnly{T_UNBIND_REQ}), opi(0x9800, 0x8422, 0x0B, 0x4243),
         error_ack(T_UNBIND_REQ, TSYSERR, EPROTO), TS_IDLE},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        if (refused.bound) bind();
        user->put(refused.request, std::nullopt);
        EXPECT_EQ(taken().size(), 1u);
        harness.fail_allocb(without_end, 1);
        up(refused.refusal);
        harness.advance(hz);
        EXPECT_EQ(next_control(), "none");
        harness.stop_failing();
        harness.advance(1);
        EXPECT_EQ(next_control(), refused.answer);
        EXPECT_EQ(current_state(), refused.state);
        if (refused.state == TS_IDLE) {
            user->put(fixed(TPrimitiveOnly{T_UNBIND_REQ}), std::nullopt);
            taken();
            up(cancel_acknowledged);
            EXPECT_EQ(next_control(), "00 00 00 13 00 00 00 07");
        }
    }
}

TEST_F(Dgxport, SendsEachDatagramFromTheBoundNsap) {
    user->put(unitdata_request(peer), hex("01 02 03"));
    EXPECT_EQ(next_control(), error_ack(T_UNITDATA_REQ, TOUTSTATE));
    bind();
    user->put(unitdata_request(peer), hex("01 02 03"));
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    Octets expected = opi(0x8800, 0x2000) + hex("00 00 00 87 14") + peer;
    expected.resize(58, 0);
    expected = expected + hex("00 14") + own;
    expected.resize(106, 0);
    EXPECT_EQ(shown(down[0].control), shown(expected));
    EXPECT_EQ(shown(down[0].data), "01 02 03");

    // What names no destination the network service can hold is dropped without an answer.
    Octets outside = unitdata_request(peer);
    outside.pop_back();
    for (const Octets& dropped : {unitdata_request(nsap(42)), outside, hex("00 00 00 08 00 00 00 14")}) {
        user->put(dropped, hex("01"));
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(next_control(), "none");
    }
}

TEST_F(Dgxport, HandsEachIndicationToTheUserWithItsSource) {
    bind();
    up(M_PROTO, indication(peer), {hex("AA BB"), hex("CC")});
    auto received = next();
    ASSERT_TRUE(received.control);
    EXPECT_EQ(shown(*received.control), "00 00 00 14 00 00 00 14 00 00 00 14 00 00 00 00 00 00 00 00 " + shown(peer));
    ASSERT_TRUE(received.data);
    EXPECT_EQ(shown(*received.data), "AA BB CC");
    EXPECT_FALSE(received.high_priority);

    // One whose source is longer than an address field holds, or cut short, is dropped.
    Octets cut = indication(peer);
    cut.resize(20);
    Octets long_source = indication(peer);
    long_source[16] = 42;
    for (const Octets& dropped : {cut, long_source}) {
        up(dropped, hex("01"));
        EXPECT_EQ(next_control(), "none");
    }
}

TEST_F(Dgxport, DropsIndicationsWhileTheUserDoesNotRead) {
    bind();
    constexpr int sent = 12;
    for (int k = 0; k < sent; ++k) up(indication(peer), pattern(1000, static_cast<unsigned>(k)));
    int received = 0;
    while (next().control) ++received;
    EXPECT_GT(received, 0);
    EXPECT_LT(received, sent);
    // Nothing of them waits in the module, and the next one gets through.
    up(indication(peer), hex("01"));
    EXPECT_NE(next_control(), "none");
}

TEST_F(Dgxport, UnbindsByCancellingTheRegistration) {
    user->put(fixed(TPrimitiveOnly{T_UNBIND_REQ}), std::nullopt);
    EXPECT_EQ(next_control(), error_ack(T_UNBIND_REQ, TOUTSTATE));
    bind();
    user->put(fixed(TPrimitiveOnly{T_UNBIND_REQ}), std::nullopt);
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(shown(down[0].control), "A8 00 42 43 00 00 00 00 00 20 00 01 00 00 00 00 00 00 00 00");
    // A datagram that comes meanwhile does not answer the unbind.
    up(indication(peer), hex("01"));
    EXPECT_EQ(next_control(), "none");
    up(cancel_acknowledged);
    EXPECT_EQ(next_control(), "00 00 00 13 00 00 00 07");
    EXPECT_EQ(current_state(), TS_UNBND);
    bind();
}

TEST_F(Dgxport, AsksTheMultiplexerForTheRouteTable) {
    bind();
    user->put(route_query(), std::nullopt);
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, M_CTL);
    EXPECT_EQ(shown(down[0].control), "00 00 00 00 53 54 45 00 00 00 00 00");

    const Octets first = route_entry(peer);
    const Octets second = route_entry(nsap(8));
    up(M_CTL, hex("00 00 00 00 53 54 45 00 00 00 00 B8"), {first, second});
    auto received = next();
    ASSERT_TRUE(received.control);
    EXPECT_TRUE(received.high_priority);
    const std::string header = "00 00 00 16 00 00 00 C4 00 00 00 10 00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 B8";
    EXPECT_EQ(shown(*received.control), header + " " + shown(first + second));

    // An empty table: the option header alone.
    user->put(route_query(0, 2, T_DEFAULT, O_T_OPTMGMT_REQ), std::nullopt);
    EXPECT_EQ(shown(taken().at(0).control), "00 00 00 00 53 54 45 01 00 00 00 00");
    up(M_CTL, hex("00 00 00 00 53 54 45 01 00 00 00 00"));
    EXPECT_EQ(next_control(), "00 00 00 16 00 00 00 0C 00 00 00 10 00 00 00 10 00 00 00 00 00 00 00 02 00 00 00 00");
}

TEST_F(Dgxport, TakesNoMoreEntriesThanTheAnswerHolds) {
    bind();
    user->put(route_query(), std::nullopt);
    taken();
    // The length announces two entries, but the second block is cut short.
    const Octets first = route_entry(peer);
    Octets short_entry = route_entry(nsap(8));
    short_entry.resize(50);
    up(M_CTL, hex("00 00 00 00 53 54 45 00 00 00 00 B8"), {first, short_entry});
    auto received = next();
    ASSERT_TRUE(received.control);
    EXPECT_EQ(received.control->size(), 28u + 92u);
    EXPECT_EQ(shown(Octets(received.control->begin() + 4, received.control->begin() + 8)), "00 00 00 68");
}

TEST_F(Dgxport, IsAnsweredByTheMultiplexerEvenWhenMemoryIsShort) {
    bind();
    // The multiplexer's own answer, with no ES-IS entity and so no entries: the option header alone.
    auto ask_multiplexer = [&] {
        user->put(route_query(), std::nullopt);
        auto query = below.take(unit());
        ASSERT_TRUE(query);
        stackmux::AdmCb stream;
        stackmux::SteCtl(stream, WR(unit().read_queue), std::move(*query));
        harness.run();
    };
    const std::string empty_table =
        "00 00 00 16 00 00 00 0C 00 00 00 10 00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 00";
    ask_multiplexer();
    EXPECT_EQ(next_control(), empty_table);
    // Without memory for its answer, it answers in the query's block (made with the request, before the shortage).
    harness.fail_allocb(without_end, 2);
    ask_multiplexer();
    harness.stop_failing();
    harness.advance(1);
    EXPECT_EQ(next_control(), empty_table);
}

TEST_F(Dgxport, RefusesOptionsItDoesNotServe) {
    user->put(route_query(), std::nullopt);
    EXPECT_EQ(next_control(), error_ack(T_OPTMGMT_REQ, TOUTSTATE));
    bind();
    Octets no_options = route_query();
    no_options[7] = 0;  // OPT_length 0
    Octets past_end = route_query(0, 1, T_DEFAULT, O_T_OPTMGMT_REQ);
    past_end.resize(past_end.size() - 4);
    struct Case {
        const char* what;
        Octets request;
        std::int32_t primitive;
    };
    const Case cases[] = {
        {"negotiate", route_query(0, 1, T_NEGOTIATE), T_OPTMGMT_REQ},
        {"check", route_query(0, 2, T_CHECK), T_OPTMGMT_REQ},
        {"level 1", route_query(1), T_OPTMGMT_REQ},
        {"name 3", route_query(0, 3), T_OPTMGMT_REQ},
        {"no options", no_options, T_OPTMGMT_REQ},
        {"header past the end", past_end, O_T_OPTMGMT_REQ},
        {"short request", hex("00 00 00 1B 00 00 00 0C"), T_OPTMGMT_REQ},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        user->put(refused.request, std::nullopt);
        EXPECT_EQ(next_control(), error_ack(refused.primitive, TBADOPT));
        EXPECT_TRUE(taken().empty());
    }
}

TEST_F(Dgxport, RefusesWhatItDoesNotKnow) {
    // A primitive of the connection-mode service.
    user->put(hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), std::nullopt);
    EXPECT_EQ(next_control(), error_ack(T_BIND_REQ, TNOTSUPPORT));
    // A primitive too short to have a type is dropped.
    user->put(hex("00 00 00"), std::nullopt);
    EXPECT_EQ(next_control(), "none");
    // From below: a message that is not the programming interface's, and an event the module does not await.
    user->put(bind_request(own), std::nullopt);
    taken();
    up(hex("00 00 41 41 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(next_control(), error_ack(T_BIND_REQ, TOUTSTATE));
    up(opi(0x8800, 0x8441));
    EXPECT_EQ(next_control(), error_ack(T_BIND_REQ, TOUTSTATE));
    // An answer out of its turn changes nothing.
    up(cancel_acknowledged);
    EXPECT_EQ(next_control(), error_ack(T_OK_ACK, TOUTSTATE));
    up(registration_confirmed);
    EXPECT_EQ(next_control(), shown(fixed(TBindAck{T_BIND_ACK, 0, 0, 0})));
    up(registration_confirmed);
    EXPECT_EQ(next_control(), error_ack(O_T_BIND_REQ, TOUTSTATE));
    EXPECT_EQ(current_state(), TS_IDLE);
}

TEST_F(Dgxport, WhatFindsNoMemoryWaitsAndGoesOnceMemoryIsBack) {
    // Each message is made before memory runs short: the module finds none for what it would send.
    harness.fail_allocb(without_end, 1);
    user->put(fixed(TPrimitiveOnly{T_INFO_REQ}), std::nullopt, true);
    harness.fail_allocb(without_end, 1);
    user->put(bind_request(own), std::nullopt);
    harness.advance(hz);
    EXPECT_TRUE(taken().empty());
    harness.stop_failing();
    harness.advance(1);
    EXPECT_EQ(read_padded_record<TInfoAck>(*next().control).PRIM_type, T_INFO_ACK);
    EXPECT_EQ(taken().size(), 1u);

    // The answer waits as well, and so does what comes behind it.
    harness.fail_allocb(without_end, 1);
    up(registration_confirmed);
    harness.fail_allocb(without_end, 2);
    up(indication(peer), hex("01"));
    harness.advance(hz);
    harness.stop_failing();
    EXPECT_EQ(next_control(), "none");
    harness.advance(1);
    EXPECT_EQ(next_control(), shown(fixed(TBindAck{T_BIND_ACK, 0, 0, 0})));
    EXPECT_NE(next_control(), "none");

    // What still waits when the stream closes goes with it.
    harness.fail_allocb(without_end, 1);
    user->put(fixed(TPrimitiveOnly{T_UNBIND_REQ}), std::nullopt);
    harness.stop_failing();
}

TEST_F(Dgxport, OpensOnlyAsAPushedModule) {
    QueuePair pair;
    pair.read.q_flag.set(QREADR);
    const QueueInit* read = dgxport::linkage().table->st_rdinit;
    EXPECT_EQ(read->qi_qopen(&pair.read, nullptr, 0, DRVOPEN, nullptr), EINVAL);
    // A second open of a stream that has its block keeps it.
    int marker = 0;
    pair.read.q_ptr = &marker;
    EXPECT_EQ(read->qi_qopen(&pair.read, nullptr, 0, MODOPEN, nullptr), 0);
    EXPECT_EQ(pair.read.q_ptr, &marker);
}

}  // namespace
}  // namespace kesta::test
