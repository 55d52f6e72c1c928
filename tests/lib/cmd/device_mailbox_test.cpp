// The device transport against a played engine: the forms it writes, how it waits and reads, how it places what
// it reads, and how it fails.
#include <gtest/gtest.h>

#include <kesta/streams.h>

#include <cerrno>

#include "base/octet_writer.h"
#include "lib/cmd/buffer_chains.h"
#include "lib/cmd/device_mailbox.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/utilities.h"
#include "scripted_stream.h"

namespace kesta::cmd {
namespace {

using test::hex;
using test::ScriptedMessage;
using test::ScriptedStreams;
using test::shown;

// Each test gets its own played engine and one mailbox already open on it. Members are constructed
// before SetUp runs, so the engine is in place when the first open is made. A test that opens more
// mailboxes lists them in opened, and TearDown closes them too.
class DeviceMailbox : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(x_mbx_init(), 0);
        ASSERT_EQ(oxmbow("/dev/stackmux", &stream), 0);
    }
    void TearDown() override {
        for (int descriptor : opened) oxmbcl("", descriptor);
        oxmbcl("", stream);
    }

    /// Queues a message at the stream's head.
    void arrives(ScriptedMessage message) { engine.heads[stream].push_back(std::move(message)); }

    int write(std::uint16_t event, Octets parameters, int form = 0) {
        return oxmbuw(&stream, {form, {}, 0, 0, event, parameters});
    }

    int read(MailboxReceipt& receipt, usrbufT** list1 = nullptr, usrbufT** list2 = nullptr) {
        // A wait request of -1 makes the read poll with a timeout of 0, so it returns at once when
        // nothing is queued. Without a request the read would wait without end. One read uses the
        // request up, so it is made anew each time.
        timermbx(-1);
        return oxmbur(&stream, receipt, list1, list2);
    }

    ScriptedStreams engine;
    int stream = -1;
    std::vector<int> opened;
};

TEST_F(DeviceMailbox, WritesTheRegistrationInTheModeItsBlockAsksFor) {
    struct Case {
        Octets block;
        const char* control;
    };
    // The last four octets of the control part carry the mode. 0xFF in the block's eighth octet
    // gives 00 00 00 BF, 1 in its sixth octet gives 00 00 01 00, and an empty block is treated
    // like the first case.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0xFF}, "88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 BF"},
        {{0, 0, 0, 0, 0, 1, 0, 0}, "88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"},
        {{}, "88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 BF"},
    };
    for (const auto& each : cases) {
        engine.puts.clear();
        ASSERT_EQ(write(mailbox_event::register_operator, each.block), 0);
        ASSERT_EQ(engine.puts.size(), 1u);
        EXPECT_EQ(shown(engine.puts[0].control), each.control);
        EXPECT_FALSE(engine.puts[0].data);
    }
}

// The text goes in the data part, and its NUL counts towards a limit of 300 octets: 8 characters
// travel as 9, 61 00 62 63 is cut to 61 00, and 299 letters fill the limit exactly. 300 letters
// without a NUL would need 301 octets and are refused.
TEST_F(DeviceMailbox, SendsATextUpToItsFirstNulOrWithOneAdded) {
    ASSERT_EQ(write(mailbox_event::text_command, to_octets(as_octets("show sap"))), 0);
    EXPECT_EQ(shown(engine.puts.back().control), "88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(engine.puts.back().data, to_octets(as_octets(std::string_view{"show sap\0", 9})));
    ASSERT_EQ(write(mailbox_event::text_command, hex("61 00 62 63")), 0);
    EXPECT_EQ(engine.puts.back().data, hex("61 00"));
    ASSERT_EQ(write(mailbox_event::text_command, Octets(299, 'a')), 0);
    EXPECT_EQ(engine.puts.back().data->size(), 300u);

    // None of the three writes below may reach the stream: the text that is too long, an event
    // this form does not know, and the end event, which succeeds although nothing is put out for
    // it.
    auto sent = engine.puts.size();
    EXPECT_EQ(write(mailbox_event::text_command, Octets(300, 'a')), 1);
    EXPECT_EQ(mbxerrno.code, error_code::mailbox_write);
    EXPECT_EQ(mbxerrno.reason, error_reason::parameter_size);
    EXPECT_EQ(write(0x1234, {}), 1);
    EXPECT_EQ(mbxerrno.code, error_code::event_type);
    EXPECT_EQ(mbxerrno.reason, error_reason::register_event);
    EXPECT_EQ(write(mailbox_event::end, {}), 0);
    EXPECT_EQ(engine.puts.size(), sent);
}

TEST_F(DeviceMailbox, HoldsTenMailboxesAndRefusesAnEleventh) {
    // SetUp has opened the first mailbox, so nine more make ten.
    for (int i = 1; i < 10; ++i) {
        int descriptor = -1;
        ASSERT_EQ(oxmbow("/dev/stackmux", &descriptor), 0);
        opened.push_back(descriptor);
    }
    int eleventh = -1;
    EXPECT_EQ(oxmbow("/dev/stackmux", &eleventh), 1);
    EXPECT_EQ(mbxerrno.code, error_code::device_open);
    EXPECT_EQ(mbxerrno.reason, static_cast<std::uint32_t>(EMFILE));
    // Closing one makes room, and closing it again does nothing.
    EXPECT_EQ(oxmbcl("", opened.back()), 0);
    EXPECT_EQ(oxmbcl("", opened.back()), 0);
    EXPECT_EQ(oxmbow("/dev/stackmux", &opened.back()), 0);
}

TEST_F(DeviceMailbox, AReadThatCannotBeTrustedFails) {
    struct Case {
        const char* what;
        int poll_error;
        ScriptedMessage message;
        std::uint32_t code;
        std::uint32_t reason;
    };
    auto with_type = [](const char* control) { return ScriptedMessage{hex(control), std::nullopt}; };
    // Each row gives the read one reason to fail. In the header the first 16-bit word holds type
    // bits and the second the event. 0x8000 lacks the bit 0x0800 and comes back as the reason
    // itself; 0x8C00 adds 0x0400, the mark of a destroyed message. The registration row announces
    // 4 octets of data in its third word. In the refusal row the fifth word, 0x0083, becomes the
    // reason 131. The type 0xC800 goes with a header of 20 octets, so the last row, with 14, fails
    // with EPROTO.
    const Case cases[] = {
        {"a failed wait", EIO, {}, error_code::first_getmsg, EIO},
        {"a hung-up stream", 0, {Octets{}, Octets{}}, error_code::first_getmsg, 0},
        {"a control part without its header", 0, with_type("88 00 82 6D 00"), error_code::first_getmsg, EPROTO},
        {"a cut control part",
         0,
         {hex("88 00 82 6D 00 00 00 00 00 00 00 00"), std::nullopt, MORECTL},
         error_code::getmsg_parts,
         error_reason::control_too_small},
        {"a cut data part",
         0,
         {hex("88 00 82 6D 00 00 00 00 00 00 00 00"), Octets(4), MOREDATA},
         error_code::getmsg_parts,
         error_reason::data_too_small},
        {"no event bit", 0, with_type("80 00 82 6D 00 00 00 00 00 00 00 00"), error_code::message_type, 0x8000},
        {"a destroyed message", 0, with_type("8C 00 82 6D 00 00 00 00 00 00 00 00"), error_code::destroyed_message, 0},
        {"a registration with data", 0, with_type("88 00 82 63 00 04 00 00 00 00 00 00"),
         error_code::registration_answer, error_reason::buffer_presence},
        {"an operator answer of no known kind", 0, with_type("88 00 82 70 00 00 00 00 00 00 00 00"),
         error_code::event_type, error_reason::register_event},
        {"a refusal of the interface", 0, with_type("C8 00 84 22 00 00 00 00 00 83 00 00 00 00 00 00 00 00 00 00"),
         error_code::interface_error, 131},
        {"a short packet header", 0, with_type("C8 00 12 34 00 00 00 00 00 00 00 00 00 00"), error_code::first_getmsg,
         EPROTO},
    };
    for (const auto& each : cases) {
        // Queue and mbxerrno are both reset, so that neither a message nor an error left by the
        // previous row can satisfy this one.
        engine.heads[stream].clear();
        engine.poll_error = each.poll_error;
        if (!each.poll_error) arrives(each.message);
        mbxerrno = {};
        MailboxReceipt receipt;
        EXPECT_EQ(read(receipt), 1) << each.what;
        EXPECT_EQ(mbxerrno.code, each.code) << each.what;
        EXPECT_EQ(mbxerrno.reason, each.reason) << each.what;
    }
}

// 0x8263 and 0x8862 are turned into the library's own event values, while 0x826C comes through
// unchanged.
TEST_F(DeviceMailbox, MapsTheOperatorAnswers) {
    MailboxReceipt receipt;
    arrives(ScriptedStreams::operator_answer(0x8263));
    ASSERT_EQ(read(receipt), 0);
    EXPECT_EQ(receipt.event, mailbox_event::registered);
    EXPECT_EQ(receipt.form, 0);
    arrives(ScriptedStreams::operator_answer(0x8862));
    ASSERT_EQ(read(receipt), 0);
    EXPECT_EQ(receipt.event, mailbox_event::refused);
    arrives(ScriptedStreams::operator_answer(0x826C));
    ASSERT_EQ(read(receipt), 0);
    EXPECT_EQ(receipt.event, 0x826C);
}

TEST_F(DeviceMailbox, PlacesAnswerDataByTheDescriptorItFinds) {
    Octets records = hex("00 00 00 63 63 80 0F 40 81 00 01 0C 00");
    MailboxReceipt receipt;

    // No list: the data is discarded.
    arrives(ScriptedStreams::operator_answer(0x826D, records));
    ASSERT_EQ(read(receipt), 0);
    EXPECT_EQ(receipt.event, mailbox_event::answer);

    // An empty list gets a local buffer holding the data.
    usrbufT* list = nullptr;
    arrives(ScriptedStreams::operator_answer(0x826D, records));
    ASSERT_EQ(read(receipt, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, buffer_type::local);
    EXPECT_EQ(list->length, static_cast<std::int32_t>(records.size()));
    EXPECT_EQ(list->offset, 0);
    EXPECT_EQ(Octets(static_cast<std::uint8_t*>(list->data), static_cast<std::uint8_t*>(list->data) + list->length),
              records);
    x_relusrbuf(list);

    // A descriptor without a buffer yet becomes a local buffer, whose release gives the buffer back to the pool.
    usrbufT* empty = x_getusrbuf(0);
    ASSERT_EQ(empty->type, buffer_type::no_buffer);
    arrives(ScriptedStreams::operator_answer(0x826D, records));
    ASSERT_EQ(read(receipt, &empty), 0);
    EXPECT_EQ(empty->type, buffer_type::local);
    EXPECT_EQ(empty->length, static_cast<std::int32_t>(records.size()));
    // The address is kept now because the descriptor must not be read after its release. The pool
    // hands out the buffer released last, so getting the same address back shows that x_relusrbuf
    // returned the data buffer too.
    void* received = empty->data;
    x_relusrbuf(empty);
    void* recycled = getprp(strpool);
    EXPECT_EQ(recycled, received);
    relprp(strpool, recycled);

    // The caller's memory, too small.
    std::uint8_t room[8];
    // The 13 octets of records do not fit the 8 of room, and the read fails rather than cutting
    // them. The descriptor lies on the stack, so it is not given to x_relusrbuf.
    usrbufT own{sizeof room, 0, 0, 0, buffer_type::caller_memory, nullptr, room, -1};
    usrbufT* own_list = &own;
    arrives(ScriptedStreams::operator_answer(0x826D, records));
    EXPECT_EQ(read(receipt, &own_list), 1);
    EXPECT_EQ(mbxerrno.code, error_code::user_buffer);
    EXPECT_EQ(mbxerrno.reason, error_reason::local_buffer_small);
}

TEST_F(DeviceMailbox, AppendsEverySegmentAtTheEndOfAChain) {
    usrbufT* chain = x_getusrbuf(0);
    chain->type = buffer_type::chain;
    // Builds the 20-octet packet header: type, event, two buffer lengths, two tags and two
    // identifiers. The first tag, 7, is what each buffer of the chain must show as tag1.
    auto segment = [](std::uint16_t type, std::uint16_t bln1, Octets data) {
        Octets control;
        OctetWriter{control}.u16(type).u16(0x1234).u16(bln1).u16(0).u16(7).u16(9).u32(0).u32(0);
        return ScriptedMessage{control, data};
    };
    // The three messages make up one buffer of 6 octets and are taken by a single read. The length
    // word counts down what is still to come, the segment's own two octets included: 6, 4, 2. The
    // type bit 0x0020 is set as long as another segment follows.
    arrives(segment(0xC820, 6, hex("01 02")));
    arrives(segment(0xC028, 4, hex("03 04")));
    arrives(segment(0xC008, 2, hex("05 06")));
    MailboxReceipt receipt;
    ASSERT_EQ(read(receipt, &chain), 0);
    EXPECT_EQ(receipt.event, 0x1234);
    EXPECT_EQ(receipt.form, 1);
    auto* buffers = static_cast<Bcb*>(chain->data);
    ASSERT_EQ(chain_length(buffers), 6);
    Octets joined;
    for (Bcb* buffer = buffers; buffer; buffer = buffer->next) {
        Octets part(static_cast<std::size_t>(buffer->length));
        osistxb(buffer, 0);
        osirdb(buffer, part.data(), buffer->length);
        append(joined, part);
        EXPECT_EQ(buffer->tag1, 7u);
    }
    EXPECT_EQ(joined, hex("01 02 03 04 05 06"));
    x_relusrbuf(chain);
}

TEST_F(DeviceMailbox, TheWaitRequestCountsForOneReadOnly) {
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(oxmbur(&stream, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(receipt.event, mailbox_event::nothing);
    timermbx(2000);
    ASSERT_EQ(oxmbur(&stream, receipt, nullptr, nullptr), 0);
    arrives(ScriptedStreams::operator_answer(0x8263));
    ASSERT_EQ(oxmbur(&stream, receipt, nullptr, nullptr), 0);
    // There is one entry per read: the request -1 polls with 0, 2000 is passed on, and the third
    // read, made without a request, waits without end. The answer is queued before that read so
    // that it can return.
    EXPECT_EQ(engine.poll_timeouts, (std::vector<int>{0, 2000, -1}));
}

TEST_F(DeviceMailbox, AReadOnTheWholeSetTakesTheFirstReadyMailbox) {
    int second = -1;
    ASSERT_EQ(oxmbow("/dev/stackmux", &second), 0);
    opened.push_back(second);
    engine.heads[second].push_back(ScriptedStreams::operator_answer(0x8263));
    // The value 0 asks for any open mailbox, and the read replaces it with the descriptor that had
    // the message. The first mailbox, stream, has nothing queued and is passed over.
    int any = 0;
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(oxmbur(&any, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(any, second);
    EXPECT_EQ(receipt.event, mailbox_event::registered);
}

TEST_F(DeviceMailbox, WritesThePacketForm) {
    EXPECT_EQ(write(0x1200, Octets(129), 1), 1);
    EXPECT_EQ(mbxerrno.code, error_code::mailbox_write);
    EXPECT_TRUE(engine.puts.empty());

    std::uint8_t first[] = {1, 2, 3}, second[] = {4};
    // Each buffer becomes a message of its own. Both messages repeat the lengths 3 and 1 and the
    // identifiers 0x11 and 0x22, and each carries its own buffer's tags, 5 and 6 or 0 and 0. The
    // parameter AA goes with the first alone; the second has four zero octets in its place.
    usrbufT one{3, 0, 5, 6, buffer_type::caller_memory, nullptr, first, -1};
    usrbufT two{1, 0, 0, 0, buffer_type::caller_memory, nullptr, second, -1};
    Octets parameters = hex("AA");
    MailboxMessage message{1, {}, 0x11, 0x22, 0x1200, parameters, &one, &two};
    ASSERT_EQ(oxmbuw(&stream, message), 0);
    ASSERT_EQ(engine.puts.size(), 2u);
    EXPECT_EQ(shown(engine.puts[0].control), "C8 20 12 00 00 03 00 01 00 05 00 06 00 00 00 11 00 00 00 22 AA");
    EXPECT_EQ(engine.puts[0].data, hex("01 02 03"));
    EXPECT_EQ(shown(engine.puts[1].control), "C0 10 12 00 00 03 00 01 00 00 00 00 00 00 00 11 00 00 00 22 00 00 00 00");
    EXPECT_EQ(engine.puts[1].data, hex("04"));

    // Memory this transport cannot send from: a block list of the pipes, or a small buffer of theirs.
    struct Refusal {
        std::uint32_t type, code;
        const char* text;
    };
    for (auto [type, code, text] :
         {Refusal{buffer_type::shared_list, error_code::mailbox_write, ""},
          Refusal{buffer_type::small_local, error_code::buffer_write, "<usrmbx> Invalid memory type (1)\n"}}) {
        engine.puts.clear();
        usrbufT foreign{1, 0, 0, 0, type, nullptr, second, -1};
        EXPECT_EQ(oxmbuw(&stream, {1, {}, 0x11, 0x22, 0x1200, {}, &foreign}), 1) << type;
        EXPECT_EQ(mbxerrno.code, code) << type;
        EXPECT_EQ(mbxerrno.reason, error_reason::buffer_type) << type;
        if (*text) {
            EXPECT_EQ(usrmsgb(), text);
        }
        EXPECT_TRUE(engine.puts.empty()) << type;
    }

    engine.puts.clear();
    MailboxMessage registration{1, {}, 0, 0x22, mailbox_event::packet_register, {}};
    // On the stream the values 8, 10 and 7 follow the identifiers in that order, which is not the
    // order of the structure.
    registration.registration = {0x1, 7, 8, 9, 10};
    ASSERT_EQ(oxmbuw(&stream, registration), 0);
    EXPECT_EQ(shown(engine.puts[0].control), "C8 00 41 41 00 00 00 00 00 20 00 01 00 00 00 00 00 00 00 22 "
                                             "00 19 00 00 00 00 00 08 00 00 00 0A 00 00 00 07 00 00 00 00");
}

// Uses no fixture because SetUp insists on a successful open. The error number of the failed open
// must reach the caller as the reason.
TEST(DeviceWithoutHost, AnOpenThatFailsSaysWhy) {
    ScriptedStreams engine;
    engine.open_error = ENXIO;
    int descriptor = -1;
    EXPECT_EQ(oxmbow("/dev/stackmux", &descriptor), 1);
    EXPECT_EQ(mbxerrno.code, error_code::device_open);
    EXPECT_EQ(mbxerrno.reason, static_cast<std::uint32_t>(ENXIO));
}

}  // namespace
}  // namespace kesta::cmd
