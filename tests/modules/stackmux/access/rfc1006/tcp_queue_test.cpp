/*
 * Runs Rfc1006Method and its QueueTcpStream over linked STREAMS queues, with a put procedure that
 * records what arrives in TCP's place. Requests go from the method through the stream to
 * lower.write and on to tcp_put, or stay on lower.write while TCP's queue counts as full, until a
 * test calls write_service. Data from TCP is put on lower.read and taken up by read_service to a
 * FakeUser, which records octets, indications, T-READYs and log lines. The tests call the service
 * procedures themselves, so the moment at which held messages move is fixed. The two recording
 * vectors are globals shared by the tests, so the fixture's constructor and connect() empty them.
 */
#include "modules/stackmux/access/rfc1006/tcp_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "messages/message_types.h"
#include "messages/tpi.h"
#include "modules/stackmux/access/rfc1006/fake_ports.h"
#include "platform/streams/message_block.h"
#include "platform/streams/scheduler.h"
#include "support/octets.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::hex;
using streams::Message;
using streams::MessageType;

/// What reached TCP's write side, as type and octets of each block.
std::vector<std::pair<MessageType, Octets>> reached_tcp;
/// The data blocks behind each of those messages: their type and the storage they look into.
std::vector<std::vector<std::pair<MessageType, const streams::DataBlock*>>> reached_data_blocks;

// Takes the message over and lets it go on return, so its octets are copied out first. The
// gathered octets cover the whole chain, protocol block included, while the second list starts at
// b_cont and so describes the data blocks alone. The addresses stored there are for comparison and
// must not be followed later, as their storage may be gone.
void tcp_put(streams::Queue*, Message message) {
    reached_tcp.emplace_back(message->type(), streams::gathered_octets(message.get()));
    auto& blocks = reached_data_blocks.emplace_back();
    for (const streams::MessageBlock* block = message->b_cont; block != nullptr; block = block->b_cont)
        blocks.emplace_back(block->type(), block->b_datap);
}

/// TCP's write service is never run here; having one makes its queue's water marks count.
void tcp_service(streams::Queue*) {}

constexpr streams::QueueInit tcp_write_init{tcp_put, tcp_service, nullptr, nullptr, nullptr};

/// A lower stream of the multiplexer whose write side leads to TCP, and the method with one context on it.
class TcpQueueTest : public ::testing::Test {
protected:
    // Empties the globals first, since they outlive a fixture. The queues are then linked by hand:
    // lower.write leads to TCP's write queue and lower.read to the stream head. TCP's high water
    // mark of 1 << 20 (1048576) is far above what a test sends, so flow control acts just where a
    // test raises q_count itself. The TIDU of -1 sets no limit on a T_DATA_REQ.
    TcpQueueTest() {
        reached_tcp.clear();
        reached_data_blocks.clear();
        lower.read.q_flag.set(streams::QREADR);
        lower.write.q_next = &tcp.write;
        lower.read.q_next = &head.read;
        tcp.write.q_qinfo = &tcp_write_init;
        tcp.write.q_hiwat = 1 << 20;
        tcp.write.q_flag.set(streams::QPROCSON);
        context = method.allocate(stream, {-1, 0}, 353);
    }
    // Some tests end with messages still queued, so both sides are emptied while the queues and
    // the scheduler still exist.
    ~TcpQueueTest() override {
        streams::flushq(&lower.write, streams::FLUSHALL);
        streams::flushq(&lower.read, streams::FLUSHALL);
    }
    /// Takes `at`, a context of `on`, through its bind, TCP's connection and the peer's CC; what reached TCP is
    /// forgotten.
    void connect(Rfc1006Method& on, Rk6Context& at) {
        // The steps follow the order of a real opening, each answering the one before. The CC is
        // 17 octets (0x0011): destination reference 0001, source reference 0009, and size code 0B,
        // which settles TPDUs of 2048. Later expectations about where DTs are cut rest on that
        // size.
        on.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
        on.from_tcp(at, {true, to_octets(octets_of(tpi::TBindAck{tpi::T_BIND_ACK, 0, 0, 0})), {}});
        on.from_tcp(at, {false, to_octets(octets_of(tpi::TConnCon{tpi::T_CONN_CON, 0, 0, 0, 0})), {}});
        on.from_tcp(at, {false, {}, hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00")});
        reached_tcp.clear();
        reached_data_blocks.clear();
    }
    /// A method of its own, whose one context's stream gives TCP at most `tidu` octets a T_DATA_REQ, connected.
    struct SlicedMethod {
        // Members are initialised in the order they are declared, and allocate needs both the
        // method and the stream, so context must stay last. A constructor cannot use ASSERT, so a
        // null context is left for the caller to check. The user and lower.write are the fixture's
        // own, so counts and queued messages carry over from one SlicedMethod to the next unless a
        // test resets them.
        SlicedMethod(TcpQueueTest& test, std::int32_t tidu)
            : method{MethodSettings{}, test.user},
              stream{&test.lower.write},
              context{method.allocate(stream, {tidu, 0}, 353)} {
            if (context != nullptr) test.connect(method, *context);
        }
        Rfc1006Method method;
        QueueTcpStream stream;
        Rk6Context* context;
    };
    // The log line appears once because the CC was handed over with an empty protocol part. The
    // text is compared exactly, spelling included. A failed ASSERT here returns from connect()
    // alone, not from the test that called it.
    void connect() {
        connect(method, *context);
        ASSERT_EQ(user.confirms, 1);
        EXPECT_EQ(std::ranges::count(user.lines, "[RK6DecodeData]: M_DATA not preceeded by a M_PROTO."), 1);
    }
    // Builds the two-block form in which TCP delivers data: an M_PROTO block with T_DATA_IND and a
    // MORE flag of 0, then the octets in an M_DATA block behind it.
    static Message data_indication(OctetSpan tpkt) {
        Message message = streams::message_of(MessageType::M_PROTO, octets_of(tpi::TData{tpi::T_DATA_IND, 0}));
        streams::linkb(message, streams::message_of(MessageType::M_DATA, tpkt));
        return message;
    }

    // Declaration order matters: the scheduler is built before the queues and destroyed after
    // them, the user precedes the method that refers to it, and lower precedes the stream that
    // points into it.
    streams::Scheduler scheduler;
    streams::QueuePair lower, tcp, head;
    FakeUser user;
    Rfc1006Method method{MethodSettings{}, user};
    QueueTcpStream stream{&lower.write};
    Rk6Context* context = nullptr;
};

TEST_F(TcpQueueTest, RequestsGoToTcpAsProtocolMessagesWithTheirDataBehind) {
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    ASSERT_EQ(reached_tcp.size(), 1u);
    EXPECT_EQ(reached_tcp[0].first, MessageType::M_PCPROTO) << "the bind";
    connect();
    // The expected octets are two big-endian words, T_DATA_REQ (3) and MORE 0, then the DT. Its
    // TPKT length is 9: 7 octets of header and 2 of data. Octet 80 is the end mark. TCP had room,
    // so the T-READY came at once.
    method.data_request(*context, hex("01 02"), end_of_tsdu);
    ASSERT_EQ(reached_tcp.size(), 1u);
    EXPECT_EQ(reached_tcp[0].first, MessageType::M_PROTO);
    EXPECT_EQ(reached_tcp[0].second, hex("00 00 00 03 00 00 00 00 03 00 00 09 02 F0 80 01 02"));
    EXPECT_EQ(user.ready, 1);
}

// The DT is 7 + 10 = 17 octets, so the TIDUs listed give 17, 6, 3, 3, 2 and 1 slices.
TEST_F(TcpQueueTest, ADtLongerThanTheTiduGoesInSlicesThatJoinIntoIt) {
    const Octets tsdu = kesta::test::pattern(10);
    const Octets dt = dt_header(tsdu.size(), true) + tsdu;
    // Slices shorter than the DT's header, ending at it, crossing it, and the whole DT in one.
    for (const std::int32_t tidu : {1, 3, 7, 8, 16, 17}) {
        SCOPED_TRACE(tidu);
        SlicedMethod sliced{*this, tidu};
        ASSERT_NE(sliced.context, nullptr);

        sliced.method.data_request(*sliced.context, tsdu, end_of_tsdu);
        // Division rounded up: for a TIDU of 8, (17 + 7) / 8 = 3 slices, of 8, 8 and 1 octets.
        const std::size_t slices = (dt.size() + static_cast<std::size_t>(tidu) - 1) / static_cast<std::size_t>(tidu);
        ASSERT_EQ(reached_tcp.size(), slices);
        Octets joined;
        for (std::size_t k = 0; k < slices; ++k) {
            const auto& [type, octets] = reached_tcp[k];
            EXPECT_EQ(type, MessageType::M_PROTO);
            const auto request = read_record<tpi::TData>(octets);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->PRIM_type.value(), tpi::T_DATA_REQ);
            // MORE is 1 on every slice but the last, so a DT that fits in one slice carries 0.
            EXPECT_EQ(request->MORE_flag.value(), k + 1 < slices ? 1 : 0);
            const OctetSpan data = OctetSpan{octets}.subspan(sizeof(tpi::TData));
            EXPECT_LE(data.size(), static_cast<std::size_t>(tidu));
            append(joined, data);
        }
        EXPECT_EQ(joined, dt);
        // The next pass puts a new method on the same lower.write, so this connection is ended and
        // anything it left queued is dropped. The next SlicedMethod clears what was recorded.
        sliced.method.disconnect_request(*sliced.context);
        streams::flushq(&lower.write, streams::FLUSHALL);
    }
}

// The runs add up to 8422 octets. At 2045 octets of data a DT they make five DTs, and the
// 5000-octet run, which starts at octet 1374, is cut into pieces of 671, 2045, 2045 and 239. A
// long run is therefore shared by several messages at once.
TEST_F(TcpQueueTest, ATsduInBlocksGoesAsItsDtsWithItsLongDataRunsSharedAndTheRestCopied) {
    // Runs of the TSDU, each a block: short and long, and a long one in a block that is not M_DATA, whose octets TCP
    // would not write from a block of its own.
    struct Run {
        std::size_t size;
        MessageType type;
        bool shared;
    };
    // The M_DATA runs of 64 and 600 octets lie on either side of the length from which sharing
    // pays; the test does not pin the exact limit. The first run is long enough but is M_PROTO, so
    // it has to be copied.
    const Run runs[] = {{700, MessageType::M_PROTO, false}, {64, MessageType::M_DATA, false},
                        {600, MessageType::M_DATA, true},   {10, MessageType::M_DATA, false},
                        {5000, MessageType::M_DATA, true},  {3, MessageType::M_DATA, false},
                        {2045, MessageType::M_DATA, true}};
    Octets tsdu;
    Message chain;
    unsigned seed = 1;
    for (const Run& run : runs) {
        // A different seed for each run makes swapped or repeated runs show up in the comparison.
        const Octets octets = kesta::test::pattern(run.size, seed++);
        append(tsdu, octets);
        Message block = streams::message_of(run.type, octets);
        if (chain) {
            streams::linkb(chain, std::move(block));
        } else {
            chain = std::move(block);
        }
    }
    // The reference result comes from the flat TSDU through dt_packets, so the block-wise path is
    // checked against the plain one.
    Octets dts;
    for (const Octets& dt : dt_packets(tsdu, default_tpdu_size, true)) append(dts, dt);

    // Whole DTs, with no TIDU or one longer than a DT; slices too short for any run to be shared; slices that cut
    // the runs at no particular place.
    enum class Sharing { as_listed, none, unchecked };
    // A full DT is 2052 octets, so a TIDU of 3001 never cuts one and must share just as -1 does.
    // With 1000, how much of a run falls in one slice depends on where the cuts land, so only the
    // octets are compared.
    const std::pair<std::int32_t, Sharing> cases[] = {
        {-1, Sharing::as_listed}, {3001, Sharing::as_listed}, {5, Sharing::none}, {1000, Sharing::unchecked}};
    for (const auto& [tidu, sharing] : cases) {
        SCOPED_TRACE(tidu);
        SlicedMethod sliced{*this, tidu};
        ASSERT_NE(sliced.context, nullptr);

        // The request is given a bare pointer to the chain. The test keeps ownership and sends the
        // same blocks again in the next case.
        sliced.method.data_request(*sliced.context, TsduOctets{chain.get(), tsdu.size()}, end_of_tsdu);
        Octets joined;
        std::vector<const streams::DataBlock*> storages;
        for (std::size_t k = 0; k < reached_tcp.size(); ++k) {
            append(joined, OctetSpan{reached_tcp[k].second}.subspan(sizeof(tpi::TData)));
            for (const auto& [type, storage] : reached_data_blocks[k]) {
                EXPECT_EQ(type, MessageType::M_DATA) << "TCP writes only the M_DATA blocks of a T_DATA_REQ";
                storages.push_back(storage);
            }
        }
        EXPECT_EQ(joined, dts);
        // Block k of the chain belongs to runs[k], as one block was linked for each run, in order.
        // The chain is alive throughout, so a recorded address equal to b_datap does mean shared
        // storage and not memory used again.
        std::size_t k = 0;
        for (const streams::MessageBlock* block = chain.get(); block != nullptr && sharing != Sharing::unchecked;
             block = block->b_cont, ++k) {
            SCOPED_TRACE(k);
            const bool found = std::ranges::find(storages, block->b_datap) != storages.end();
            EXPECT_EQ(found, runs[k].shared && sharing == Sharing::as_listed);
        }
        // One TSDU earns one T-READY, however many messages it became. The user outlives the pass,
        // so the count goes back to 0 for the next.
        EXPECT_EQ(user.ready, 1);
        user.ready = 0;
        sliced.method.disconnect_request(*sliced.context);
        streams::flushq(&lower.write, streams::FLUSHALL);
    }
}

TEST_F(TcpQueueTest, DataFromTcpGoesUpTheSameInOneBlockOrInSeveral) {
    connect();
    const Octets tsdu = kesta::test::pattern(40);
    const Octets dt = dt_header(tsdu.size(), true) + tsdu;
    // The DT is 47 octets long. A cut at 5 splits its 7-octet header, while a cut at 20 leaves 13
    // octets of the TSDU in the first block. A cut at the full length makes no second block.
    auto blocks = [&](std::size_t cut) {
        Message data = streams::message_of(MessageType::M_DATA, OctetSpan{dt}.first(cut));
        if (cut < dt.size()) streams::linkb(data, streams::message_of(MessageType::M_DATA, OctetSpan{dt}.subspan(cut)));
        return data;
    };
    struct Case {
        const char* what;
        bool bare;        ///< An M_DATA without the T_DATA_IND in front.
        std::size_t cut;  ///< Where the data's first block ends.
    };
    const Case cases[] = {
        {"a T_DATA_IND, one block", false, dt.size()},
        {"a T_DATA_IND, two blocks", false, 5},
        {"an M_DATA, one block", true, dt.size()},
        {"an M_DATA, two blocks", true, 20},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        user.received.clear();
        user.data_indications = 0;
        Message message = blocks(test.cut);
        if (!test.bare) {
            Message indication = streams::message_of(MessageType::M_PROTO, octets_of(tpi::TData{tpi::T_DATA_IND, 0}));
            streams::linkb(indication, std::move(message));
            message = std::move(indication);
        }
        streams::putq(&lower.read, std::move(message));
        read_service(method, *context, stream, &lower.read);
        EXPECT_EQ(user.received, tsdu);
        EXPECT_EQ(user.data_indications, 1);
        EXPECT_EQ(lower.read.q_first, nullptr);
        // Once a TSDU has gone up, later data is held until the user's T-READY; without this call
        // the next case would deliver nothing.
        method.ready_request(*context);
    }
}

TEST_F(TcpQueueTest, HeldBackDataLeavesInOrderAndIsReadyOnlyOnceItHasGone) {
    connect();
    tcp.write.q_count = tcp.write.q_hiwat;  // TCP's queue is full: it takes nothing more
    method.data_request(*context, hex("01"), end_of_tsdu);
    method.data_request(*context, hex("02"), end_of_tsdu);
    EXPECT_TRUE(reached_tcp.empty());
    EXPECT_EQ(user.ready, 0);
    user.lines.clear();
    write_service(method, *context, &lower.write);
    EXPECT_TRUE(reached_tcp.empty()) << "still held";
    // The log names a single T_DATA_REQ although two wait: the service puts the first one back and
    // stops. Trying the second would risk sending it ahead of the first.
    EXPECT_EQ(user.lines, (std::vector<std::string>{"[RK6DownService]: Entering (ctx#1).",
                                                    "[RK6DownService]: T_DATA_REQ primitive.",
                                                    "[RK6DownService]: Blocked by flow control: message put back.",
                                                    "[RK6DownService]: Exiting (ctx#1)."}));

    // With room again, one run of the service passes both messages, oldest first. The T-READY held
    // back so far is given once for the run, not once for each message.
    tcp.write.q_count = 0;
    user.lines.clear();
    write_service(method, *context, &lower.write);
    EXPECT_EQ(std::ranges::count(user.lines, "[RK6DownService]: Calling TCP's put procedure."), 2);
    ASSERT_EQ(reached_tcp.size(), 2u);
    EXPECT_EQ(reached_tcp[0].second.back(), 0x01);
    EXPECT_EQ(reached_tcp[1].second.back(), 0x02);
    EXPECT_EQ(user.ready, 1) << "one T-READY for what the run passed on";
}

TEST_F(TcpQueueTest, SharedRunsThatWaitForTcpKeepTheirOctetsAfterTheSenderLetsItsBlocksGo) {
    connect();
    const Octets tsdu = kesta::test::pattern(5000, 3);
    Message block = streams::message_of(MessageType::M_DATA, tsdu);
    tcp.write.q_count = tcp.write.q_hiwat;
    method.data_request(*context, TsduOctets{block.get(), tsdu.size()}, end_of_tsdu);
    ASSERT_TRUE(reached_tcp.empty()) << "the DTs wait on the queue";
    // As the engine does once the request is sent: its block goes, and its storage is not free to write while TCP
    // still holds a share of it.
    EXPECT_TRUE(block->shared());
    EXPECT_EQ(block->headroom() + block->tailroom(), 0u);
    // Drops the sender's reference while the queued DTs still hold theirs. The next allocation has
    // the same size and is filled with 0xEE, so if the storage had been freed and handed out
    // again, the comparison below would very likely find those octets.
    block.reset();
    Message scribbled = streams::allocb(tsdu.size());
    scribbled->append(Octets(tsdu.size(), 0xEE));

    tcp.write.q_count = 0;
    write_service(method, *context, &lower.write);
    Octets joined;
    for (const auto& [type, octets] : reached_tcp) append(joined, OctetSpan{octets}.subspan(sizeof(tpi::TData)));
    Octets dts;
    for (const Octets& dt : dt_packets(tsdu, default_tpdu_size, true)) append(dts, dt);
    EXPECT_EQ(joined, dts);
}

TEST_F(TcpQueueTest, AHighPriorityRequestPassesDataThatFlowControlHoldsBack) {
    connect();
    tcp.write.q_count = tcp.write.q_hiwat;
    method.data_request(*context, hex("01"), end_of_tsdu);
    // The leading true in the send below marks the request as high priority, which makes it an
    // M_PCPROTO. It is queued behind the waiting data, yet the service must pass it although TCP's
    // queue is full.
    const Octets unbind = to_octets(octets_of(tpi::TPrimitiveOnly{tpi::T_UNBIND_REQ}));
    EXPECT_EQ(stream.send({true, unbind, {}}, false), Sent::queued);
    write_service(method, *context, &lower.write);
    ASSERT_EQ(reached_tcp.size(), 1u) << "the data still waits";
    EXPECT_EQ(reached_tcp[0].first, MessageType::M_PCPROTO);
    EXPECT_EQ(reached_tcp[0].second, unbind);
    // The data stays queued without the service being scheduled. If putting it back enabled the
    // queue, the service would run again and again while TCP is full.
    EXPECT_FALSE(lower.write.q_flag.has(streams::QENAB)) << "nothing put back to run the service again";
}

TEST_F(TcpQueueTest, TheReadServiceStopsWhileTheUserIsNotReadyAndRefusesIoctls) {
    connect();
    // Both messages hold a TPKT of 8 octets, 7 of header and 1 of data. The first TSDU uses up the
    // user's readiness, so the second is put back and the queue is disabled.
    streams::putq(&lower.read, data_indication(hex("03 00 00 08 02 F0 80 AA")));
    streams::putq(&lower.read, data_indication(hex("03 00 00 08 02 F0 80 BB")));
    Message ioctl = streams::message_of(MessageType::M_IOCTL, Octets(24, 0));
    read_service(method, *context, stream, &lower.read);
    EXPECT_EQ(user.received, hex("AA"));
    EXPECT_NE(lower.read.q_first, nullptr) << "the second TSDU waits on the queue";
    EXPECT_EQ(user.lines.back(), "[RK6UpService]: Exiting, message put back, queue ctx#1 disabled.");

    method.ready_request(*context);
    streams::putq(&lower.read, std::move(ioctl));
    read_service(method, *context, stream, &lower.read);
    EXPECT_EQ(user.received, hex("AA BB"));
    // A further ioctl and T-READY make sure the service gets past the data. By the end the queue
    // is empty and the last message sent down is an M_IOCNAK, so an ioctl is answered and not left
    // to wait.
    streams::putq(&lower.read, streams::message_of(MessageType::M_IOCTL, Octets(24, 0)));
    method.ready_request(*context);
    read_service(method, *context, stream, &lower.read);
    ASSERT_FALSE(reached_tcp.empty());
    EXPECT_EQ(reached_tcp.back().first, MessageType::M_IOCNAK);
    EXPECT_EQ(lower.read.q_first, nullptr);
}

TEST_F(TcpQueueTest, StreamOptionsFromTcpAreLoggedAndNotApplied) {
    connect();
    // Read mode RMSGN, high-water mark 8192, low-water mark 1024.
    streams::putq(&lower.read,
                  streams::message_of(MessageType::M_SETOPTS, hex("00 00 00 31 00 00 00 02 00 00 20 00 00 00 04 00")));
    user.lines.clear();
    reached_tcp.clear();
    read_service(method, *context, stream, &lower.read);
    // The message holds four words: 0x31, 2, 0x2000 (8192) and 0x400 (1024). The wroff, minpsz and
    // maxpsz values in the log are not among them. The search wants the three lines next to each
    // other, wherever they stand in the log.
    const std::vector<std::string> expected{"[RK6UpService]: M_SETOPTS message received (flag = 0x31):",
                                            std::string(16, ' ') + "readopt = 2, wroff = 0, minpsz = 0",
                                            std::string(16, ' ') + "maxpsz = -1, hiwat = 8192, lowat = 1024"};
    EXPECT_NE(std::ranges::search(user.lines, expected).begin(), user.lines.end());
    EXPECT_EQ(lower.read.q_first, nullptr);
    EXPECT_TRUE(reached_tcp.empty()) << "nothing goes back down";
}

TEST_F(TcpQueueTest, ATsduWhoseEndWaitsOnTheQueueGoesUpWholeAndOneWhoseEndHasNotComeInParts) {
    connect();
    const Octets long_part = kesta::test::pattern(1600);
    const Octets long_dt = dt_header(long_part.size(), false) + long_part;
    const Octets end_dt = dt_header(3, true) + hex("01 02 03");
    const Octets short_tsdu = dt_header(1, true) + hex("AA");
    struct Case {
        const char* what;
        std::vector<Octets> messages;  ///< Queued together, in order.
        int data_indications;          ///< The T-DATA indications they make.
    };
    // The first DT carries 1600 octets without the end mark, and the second carries 3 with it. In
    // the second case the messages are 1602 and 15 octets, so the long DT is complete only with
    // the second. The third case expects 2 indications, one for the short TSDU and one for the
    // whole long one.
    const Case cases[] = {
        {"cut after a DT past the high water mark", {long_dt, end_dt}, 1},
        {"cut within that DT",
         {Octets(long_dt.begin(), long_dt.end() - 5), Octets(long_dt.end() - 5, long_dt.end()) + end_dt},
         1},
        {"begun behind a TSDU that went up first", {short_tsdu + long_dt, end_dt}, 2},
        {"its end not yet come", {long_dt}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        user.received.clear();
        user.data_indications = 0;
        // All messages are queued before the service runs, because whether the end is already
        // waiting decides if the TSDU goes up whole or in parts.
        for (const Octets& message : test.messages) streams::putq(&lower.read, data_indication(message));
        read_service(method, *context, stream, &lower.read);
        // The service stops after a TSDU until the user is ready, so each pass grants a T-READY
        // and goes on until the queue is empty.
        while (lower.read.q_first != nullptr) {
            method.ready_request(*context);
            read_service(method, *context, stream, &lower.read);
        }
        EXPECT_EQ(user.data_indications, test.data_indications);
        method.ready_request(*context);
    }
    // The last TSDU's first part went up at the high water mark, but for the octet that waits to carry its end.
    EXPECT_EQ(user.received, Octets(long_part.begin(), long_part.end() - 1));
    // Continues the last case: 1599 octets are up, and the end brings the octet held back and its
    // own 3, 1603 in all.
    streams::putq(&lower.read, data_indication(end_dt));
    read_service(method, *context, stream, &lower.read);
    EXPECT_EQ(user.received, long_part + hex("01 02 03"));
}

TEST_F(TcpQueueTest, WhatFollowsATsduThatWentUpWaitsInItsMessageFromTcpUntilTheTReady) {
    const Octets first = kesta::test::pattern(600, 1);
    const Octets second = kesta::test::pattern(40, 2);
    // Both DTs travel in one message, so after the first TSDU has gone up 7 + 40 = 47 octets
    // remain pending in it.
    const Octets both = dt_header(first.size(), true) + first + dt_header(second.size(), true) + second;
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnected before the T-READY" : "the T-READY");
        // A fresh connection for each pass, since one of the two passes ends its connection.
        SlicedMethod connection{*this, -1};
        ASSERT_NE(connection.context, nullptr);
        Rk6Context& at = *connection.context;
        user.received.clear();
        // Taken after the connection is up, so the difference counted later is this message alone.
        // An equal census after the service has run shows that no block was allocated or freed.
        const streams::BlockCensus before = streams::block_census();
        streams::putq(&lower.read, data_indication(both));
        const streams::BlockCensus with_message = streams::block_census();
        read_service(connection.method, at, connection.stream, &lower.read);
        EXPECT_EQ(user.received, first);
        EXPECT_EQ(lower.read.q_first, nullptr);
        EXPECT_EQ(at.receiver().pending(), dt_header_size + second.size());
        EXPECT_EQ(streams::block_census(), with_message) << "the message is kept, its octets not copied";

        if (disconnect) {
            // The second TSDU is dropped with the connection: the user must not receive it, and
            // the message that held it must still be released.
            connection.method.disconnect_request(at);
            EXPECT_EQ(user.received, first);
        } else {
            connection.method.ready_request(at);
            EXPECT_EQ(user.received, first + second);
        }
        EXPECT_EQ(at.receiver().pending(), 0u);
        EXPECT_EQ(streams::block_census().message_blocks, before.message_blocks) << "the message is let go";
        streams::flushq(&lower.write, streams::FLUSHALL);
    }
}

}  // namespace
}  // namespace kesta::rfc1006
