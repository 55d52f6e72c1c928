// Named-pipe mailboxes and the shared pool: naming and ownership, buffers in the pipe and through the pool between
// two processes, the allocator's splitting, merging and reclaiming, and headers that lie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/octet_writer.h"
#include "lib/cmd/commands.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/pipe_mailbox.h"
#include "lib/cmd/shared_pool.h"
#include "lib/cmd/utilities.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::cmd {
namespace {

// The clock that the pool reads. It lies at namespace scope because the lambda given to
// set_pool_clock has no captures, and a test moves it forward instead of waiting.
std::time_t now = 1000;

/// A root with OSIROOT's mbx directory and a fresh pool of 4096 octets.
class PipeMailboxes : public testing::Test {
protected:
    void SetUp() override {
        setenv("OSIROOT", "/osi", 1);
        std::filesystem::create_directories(root.path("/osi/mbx"));
        keys = key_get();
        // Removes a pool that an earlier run may have left under the same keys, so that shm_init
        // makes a fresh one.
        shm_end(keys);
        std::int32_t configuration[] = {1, 4096};
        ASSERT_EQ(shm_init(keys, configuration), 0);
        set_pool_clock([] { return now; });
    }
    void TearDown() override {
        shm_end(keys);
        unsetenv("OSIROOT");
    }

    /// Attaches the pool and makes a mailbox of `name` that the test both writes and reads.
    int own_mailbox(std::string name) {
        // The name is a copy, so the caller would not see a change made to it by stmbor; in the
        // fresh root of each test the name is free and stays as given. The one descriptor serves
        // both stmbuw and stmbur, so a test can read what it has just written.
        EXPECT_EQ(p_mbx_init(), 0);
        int descriptor = -1;
        EXPECT_EQ(stmbor(name, &descriptor), 0);
        return descriptor;
    }

    PoolStatistics statistics() {
        PoolStatistics result{};
        EXPECT_EQ(shm_monitor(pool_number, result), 0);
        return result;
    }

    test::TemporaryRoot root;
    PoolKeys keys{};
};

TEST_F(PipeMailboxes, ASecondMailboxOfANameGetsAUniqueOne) {
    ASSERT_EQ(p_mbx_init(), 0);
    // A mailbox without a name is called apimbx. When that name is taken, stmbor changes the
    // string to a longer one of 12 characters, the first 6 of them apimbx. stmbdl must get the
    // changed string to remove the right file.
    std::string first, second;
    int reading = -1, other = -1;
    ASSERT_EQ(stmbor(first, &reading), 0);
    EXPECT_EQ(first, "apimbx");
    second = "apimbx";
    ASSERT_EQ(stmbor(second, &other), 0);
    EXPECT_EQ(second.size(), 12u);
    EXPECT_TRUE(second.starts_with("apimbx"));
    struct stat status {};
    ASSERT_EQ(stat(root.path("/osi/mbx/apimbx").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    stmbdl(first, reading);
    stmbdl(second, other);
    EXPECT_FALSE(std::filesystem::exists(root.path("/osi/mbx/apimbx")));
}

TEST_F(PipeMailboxes, AWriterNeedsAReaderThatHoldsTheLock) {
    std::string path = root.path("/osi/mbx/orphan");
    // The pipe is made by hand, so at first nobody reads it and the open fails. A plain open for
    // reading then gives it a reader but takes no lock, and the writer still refuses it, now with
    // pipe_lock.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int writing = -1;
    EXPECT_EQ(stmbow("orphan", &writing), 1);
    EXPECT_EQ(mbxerrno.code, error_code::pipe_open);
    int unlocked_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(stmbow("orphan", &writing), 1);
    EXPECT_EQ(mbxerrno.code, error_code::pipe_lock);
    ::close(unlocked_reader);
}

/// What the reading process saw of one message.
std::string seen(const MailboxReceipt& receipt, const usrbufT* list) {
    // The list must hold at least one octet, since the last one is read at length - 1 behind the
    // offset.
    auto* data = static_cast<const std::uint8_t*>(list->data) + list->offset;
    return std::to_string(receipt.event) + " type " + std::to_string(list->type) + " length " +
           std::to_string(list->length) + " last " + std::to_string(data[list->length - 1]) + " tag " +
           std::to_string(list->pi1) + ";";
}

TEST_F(PipeMailboxes, SmallBuffersRideInThePipeAndLargerOnesThroughThePool) {
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t reader = fork();
    if (reader == 0) {
        std::string name = "engine";
        int descriptor = -1;
        if (p_mbx_init() != 0 || stmbor(name, &descriptor) != 0) _exit(2);
        // The parent can open the mailbox for writing once the reader has it open and locked, and
        // this octet tells it so.
        write(ready[1], "r", 1);
        std::string text;
        for (int message = 0; message < 2; ++message) {
            usrbufT* list = nullptr;
            MailboxReceipt receipt;
            timermbx(10);
            if (stmbur(&descriptor, receipt, &list, nullptr) != 0 || !list) _exit(3);
            text += seen(receipt, list);
            p_relusrbuf(list);
        }
        write(report[1], text.data(), text.size());
        stmbdl(name, descriptor);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(p_mbx_init(), 0);
    int writing = -1;
    ASSERT_EQ(stmbow("engine", &writing), 0);
    // 127 is the longest buffer that travels in the pipe, received as type 1; 128 goes through the
    // pool and arrives as type 2. The last octet holds the length, so the report shows that the
    // buffer came whole.
    for (std::int32_t length : {127, 128}) {
        std::vector<std::uint8_t> octets(static_cast<std::size_t>(length), 0x5A);
        octets.back() = static_cast<std::uint8_t>(length);
        usrbufT buffer{length, 0, 7, 8, buffer_type::caller_memory, nullptr, octets.data(), -1};
        ASSERT_EQ(stmbuw(&writing, {0, "console_adm", 0, 42, mailbox_event::answer, {}, &buffer}), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char text[256] = {};
    read(report[0], text, sizeof text - 1);
    EXPECT_STREQ(text, "65309 type 1 length 127 last 127 tag 7;65309 type 2 length 128 last 128 tag 7;");
    stmbcl("engine", writing);
    // One free block at the end shows that the reader's p_relusrbuf gave back the block of the
    // 128-octet buffer and that it merged with the rest.
    auto after = statistics();
    EXPECT_EQ(after.blocks, 1);
    EXPECT_EQ(after.free_blocks, 1);
    for (int descriptor : {ready[0], ready[1], report[0], report[1]}) ::close(descriptor);
}

TEST_F(PipeMailboxes, RefusesParametersPastTheirLimitBeforeWriting) {
    std::string name = "limits";
    int descriptor = own_mailbox(name);
    Octets parameters(257);
    EXPECT_EQ(stmbuw(&descriptor, {0, "", 1, 2, 0x10, parameters}), 1);
    EXPECT_EQ(mbxerrno.code, error_code::shared_write);
    EXPECT_EQ(mbxerrno.reason, error_reason::parameter_size);
    // Form 1 refuses 129 octets, a size that form 0 takes. The last read times out, which shows
    // that the refused messages left nothing in the pipe.
    Octets packet(129);
    EXPECT_EQ(stmbuw(&descriptor, {1, "", 1, 2, 0x10, packet}), 1);
    Octets accepted(129);
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, 0x10, accepted}), 0);
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(stmbur(&descriptor, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(receipt.parameter_length, 129);
    timermbx(-1);
    ASSERT_EQ(stmbur(&descriptor, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(receipt.event, mailbox_event::timed_out);
    stmbdl(name, descriptor);
}

TEST_F(PipeMailboxes, WaitsOnAMailboxOfAnyDescriptorNumber) {
    std::string name = "numbered";
    int descriptor = own_mailbox(name);
    // A program with many files open gets numbers beyond what a select set can hold.
    int high = fcntl(descriptor, F_DUPFD, 1500);
    ASSERT_GE(high, 1500);
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, 0x10, Octets{1, 2, 3}}), 0);
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(stmbur(&high, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(receipt.event, 0x10);
    EXPECT_EQ(receipt.parameter_length, 3);
    timermbx(-1);
    ASSERT_EQ(stmbur(&high, receipt, nullptr, nullptr), 0);
    EXPECT_EQ(receipt.event, mailbox_event::timed_out);
    // A wait of negative seconds is refused, not taken for a wait without end.
    timermbx(-2);
    EXPECT_NE(stmbur(&high, receipt, nullptr, nullptr), 0);
    ::close(high);
    stmbdl(name, descriptor);
}

TEST_F(PipeMailboxes, AHeaderThatLiesCostsThatMessageOnly) {
    std::string name = "forged";
    int descriptor = own_mailbox(name);
    // Writes the 28 octets in front of a message: 20 with the flags, the event 0x1234 and the
    // sizes of name and parameters, then two 32-bit words for the buffers, where -1 means none.
    // With flag 0x80 the first word is the length of a buffer in the pipe, otherwise a block
    // number in the pool.
    auto header = [](std::uint8_t flags, std::uint16_t name_size, std::uint16_t parameters, std::int32_t buffer1) {
        Octets octets;
        OctetWriter{octets}.u8(0).u8(1).u16(flags).u32(0).u32(0).u16(0).u16(0x1234).u16(name_size).u16(parameters);
        OctetWriter{octets}.u32(static_cast<std::uint32_t>(buffer1)).u32(0xFFFFFFFF);
        return octets;
    };
    struct Case {
        const char* what;
        Octets message;
    };
    // Each row announces something that the message or the pool cannot bear out: 10 octets of
    // parameters with 3 present, a pipe buffer of 200 where 127 is the longest, or 6 octets of a
    // 28-octet header.
    const Case cases[] = {
        {"a reply name longer than any", header(0, 200, 0, -1)},
        {"more parameters than a message holds", header(0, 0, 300, -1)},
        {"a pipe buffer longer than one", header(0x80, 0, 0, 200)},
        {"a block that is not in the pool", header(0, 0, 0, 999)},
        {"a block number past the pool", header(0, 0, 0, 0x7FFFFFF0)},
        {"parameters cut short", header(0, 0, 10, -1) + test::hex("01 02 03")},
        {"a header cut short", test::hex("00 01 00 00 00 00")},
    };
    for (const auto& each : cases) {
        ASSERT_EQ(::write(descriptor, each.message.data(), each.message.size()),
                  static_cast<ssize_t>(each.message.size()));
        usrbufT* list = nullptr;
        MailboxReceipt receipt;
        timermbx(-1);
        EXPECT_EQ(stmbur(&descriptor, receipt, &list, nullptr), 1) << each.what;
        EXPECT_EQ(mbxerrno.code, error_code::shared_read) << each.what;
        p_relusrbuf(list);
        // Whatever the lie left in the pipe is drained before the next case.
        std::uint8_t rest[512];
        // The loop ends because a read of the empty pipe returns at once with an error, although
        // the test still holds the pipe open for writing.
        while (::read(descriptor, rest, sizeof rest) > 0) {
        }
    }
    // A buffer in the pipe beside a block that is not in the pool: the message fails whole, and the next one is
    // read from its own start.
    Octets mixed = header(0x80, 0, 0, 3);
    // Octets 24 to 27 are the second buffer word, which now names block 999, while the first word
    // still announces 3 octets in the pipe.
    OctetWriter{MutableOctetSpan{mixed.data() + 24, 4}}.u32(999);
    append(mixed, test::hex("00 00 00 01 00 00 00 02 0A 0B 0C"));
    ASSERT_EQ(::write(descriptor, mixed.data(), mixed.size()), static_cast<ssize_t>(mixed.size()));
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, 0x4321, {}}), 0);
    // The first read must fail and yet consume all 39 octets of the mixed message. If it stopped
    // at the bad block, the second would begin in the middle and not find the event 0x4321.
    for (std::uint32_t expected : {1u, 0u}) {
        usrbufT* list = nullptr;
        MailboxReceipt receipt;
        timermbx(-1);
        EXPECT_EQ(stmbur(&descriptor, receipt, &list, nullptr), static_cast<int>(expected));
        if (!expected) {
            EXPECT_EQ(receipt.event, 0x4321);
        }
        p_relusrbuf(list);
    }

    // A block whose length claims more than the block holds, also where length and offset together pass the
    // largest 32-bit number.
    for (auto [length, offset] : {std::pair<std::uint32_t, std::uint32_t>{5000, 0}, {0x7FFFFFF0, 0x7FFFFFF0}}) {
        int number = 0;
        void* block = getmemu(pool_number, 40, &number, 0);
        ASSERT_NE(block, nullptr);
        OctetWriter{MutableOctetSpan{static_cast<std::uint8_t*>(block), 20}}.u32(length).u32(offset).u32(0).u32(0).u32(
            0xFFFFFFFF);
        Octets lying = header(0, 0, 0, number);
        ::write(descriptor, lying.data(), lying.size());
        usrbufT* list = nullptr;
        MailboxReceipt receipt;
        timermbx(-1);
        EXPECT_EQ(stmbur(&descriptor, receipt, &list, nullptr), 1) << length;
        EXPECT_EQ(mbxerrno.code, error_code::shared_read) << length;
        p_relusrbuf(list);
        // The refused block has gone back to the pool, although nothing was handed to the caller.
        EXPECT_EQ(statistics().blocks, 1) << length;
    }
    stmbdl(name, descriptor);
}

TEST_F(PipeMailboxes, AReadLeavesNoDescriptorHoldingPoolMemoryItGaveUp) {
    std::string name = "holders";
    int descriptor = own_mailbox(name);

    // A small buffer into a list of two pool blocks: the first descriptor takes it, the second gives its block
    // back to the pool.
    Octets small(10, 0x33);
    usrbufT sent{10, 0, 1, 2, buffer_type::caller_memory, nullptr, small.data(), -1};
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, mailbox_event::answer, {}, &sent}), 0);
    usrbufT* list = p_getusrbuf(40);
    ASSERT_NE(list, nullptr);
    list->next = p_getusrbuf(40);
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(stmbur(&descriptor, receipt, &list, nullptr), 0);
    EXPECT_EQ(list->type, buffer_type::small_local);
    EXPECT_EQ(list->next, nullptr);
    p_relusrbuf(list);
    EXPECT_EQ(statistics().blocks, 1);
    EXPECT_EQ(statistics().free_blocks, 1);

    // Two blocks, of which the second finds no room: the block the first descriptor took goes back with the rest.
    Octets large(200, 0x44);
    usrbufT second{200, 0, 0, 0, buffer_type::caller_memory, nullptr, large.data(), -1};
    usrbufT first{200, 0, 0, 0, buffer_type::caller_memory, &second, large.data(), -1};
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, mailbox_event::answer, {}, &first}), 0);
    std::uint8_t room[10];
    // The descriptor comes from p_getusrbuf and is then filled anew, so that p_relusrbuf can
    // release the whole list. Its 10 octets cannot hold the second buffer of 200, and the read
    // fails after the first descriptor has taken a block.
    usrbufT* narrow = p_getusrbuf(0);
    *narrow = usrbufT{10, 0, 0, 0, buffer_type::caller_memory, nullptr, room, -1};
    list = p_getusrbuf(0);
    list->type = buffer_type::local;
    list->next = narrow;
    timermbx(-1);
    EXPECT_EQ(stmbur(&descriptor, receipt, &list, nullptr), 1);
    EXPECT_EQ(mbxerrno.code, error_code::shared_read);
    // This allocation takes pool memory again after the failed read. If the list still named its
    // old block, p_relusrbuf would release memory that now has another owner, so the block must
    // still be in use afterwards.
    int reused = 0;
    ASSERT_NE(getmemu(pool_number, 200, &reused, 0), nullptr);
    p_relusrbuf(list);
    EXPECT_TRUE(block_in_use(pool_number, reused));
    EXPECT_EQ(relmemu(pool_number, reused), 0);
    EXPECT_EQ(statistics().blocks, 1);
    stmbdl(name, descriptor);
}

TEST_F(PipeMailboxes, ABlockListWhoseFirstBlockHoldsNothingIsNotHandedOver) {
    std::string name = "empty";
    int descriptor = own_mailbox(name);
    usrbufT* kept = p_getusrbuf(40);
    ASSERT_NE(kept, nullptr);
    OctetWriter{MutableOctetSpan{static_cast<std::uint8_t*>(kept->data), 4}}.u32(0);
    usrbufT empty_list{0, 0, 0, 0, buffer_type::shared_list, nullptr, nullptr, kept->block};
    ASSERT_EQ(stmbuw(&descriptor, {0, "", 1, 2, mailbox_event::answer, {}, &empty_list}), 0);
    MailboxReceipt receipt;
    timermbx(-1);
    ASSERT_EQ(stmbur(&descriptor, receipt, nullptr, nullptr), 0);
    // The test keeps ownership: the block did not go with the message, so it is still in use after
    // the read and p_relusrbuf has to release it.
    EXPECT_TRUE(block_in_use(pool_number, kept->block));
    p_relusrbuf(kept);
    stmbdl(name, descriptor);
}

TEST_F(PipeMailboxes, ThePoolSplitsOnlyWithRoomForAHeaderAndMergesBothNeighbours) {
    ASSERT_EQ(p_mbx_init(), 0);
    auto fresh = statistics();
    // The pool has 1024 words of 4 octets and a block header takes 9, which leaves 1015. A request
    // for 1006 would leave 9, a header with nothing behind it, so the block is not split. A
    // request for 1005 leaves 10, a header and 1 free word.
    EXPECT_EQ(fresh.largest_free, 4096 / 4 - 9);
    // A request of all but 9 words takes the block whole; of all but 10, it leaves a free block of 1 word.
    int whole = 0;
    ASSERT_NE(getmemu(pool_number, (fresh.largest_free - 9) * 4, &whole, 0), nullptr);
    EXPECT_EQ(statistics().blocks, 1);
    EXPECT_EQ(relmemu(pool_number, whole), 0);
    ASSERT_NE(getmemu(pool_number, (fresh.largest_free - 10) * 4, &whole, 0), nullptr);
    EXPECT_EQ(statistics().blocks, 2);
    EXPECT_EQ(statistics().largest_free, 1);
    EXPECT_EQ(relmemu(pool_number, whole), 0);
    EXPECT_EQ(statistics().blocks, 1);

    std::int32_t sizes[] = {40, 40, 40};
    int numbers[3];
    void* addresses[3];
    ASSERT_EQ(getmemv(pool_number, sizes, numbers, addresses, 0), 0);
    EXPECT_EQ(statistics().blocks, 4);
    // Three blocks and the free rest make 4. The third merges with the rest; the second, released
    // last, joins the free block before it and the one behind it.
    EXPECT_EQ(relmemu(pool_number, numbers[0]), 0);
    EXPECT_EQ(relmemu(pool_number, numbers[2]), 0);
    EXPECT_EQ(relmemu(pool_number, numbers[1]), 0);
    EXPECT_EQ(statistics().blocks, 1);
    EXPECT_EQ(statistics().free_blocks, 1);
    // After the merge numbers[1] lies inside the one free block and has no header of its own. A
    // block at the front of the pool keeps its header when released, hence the different result
    // for the second release below.
    EXPECT_EQ(relmemu(pool_number, numbers[1]), release_result::not_a_block);
    ASSERT_NE(getmemu(pool_number, 8, &whole, 0), nullptr);
    EXPECT_EQ(relmemu(pool_number, whole), 0);
    EXPECT_EQ(relmemu(pool_number, whole), release_result::already_free);
    EXPECT_EQ(u_id(pool_number, addresses[1]), numbers[1]);
}

TEST_F(PipeMailboxes, ThePoolRefusesWhatItsSizesCannotHoldAndAPartlyHadSet) {
    ASSERT_EQ(p_mbx_init(), 0);
    int number = 0;
    EXPECT_EQ(getmemu(pool_number, 65536, &number, 0), nullptr);
    EXPECT_EQ(number, allocation_failure::impossible_size);
    // 1000 octets are 250 words, 259 with the header. Three such blocks leave 238 of the 1015
    // words, too few for a fourth. The set is all or nothing, so the three go back and one block
    // remains.
    std::int32_t sizes[] = {1000, 1000, 1000, 1000, 1000};
    int numbers[5];
    void* addresses[5];
    EXPECT_EQ(getmemv(pool_number, sizes, numbers, addresses, 0), -1);
    EXPECT_EQ(statistics().blocks, 1);
    // 65545 words less the header's 9 are 65536, one more than 16 bits can count.
    std::int32_t too_large[] = {1, 65545 * 4};
    EXPECT_EQ(shm_init(keys, too_large), -1);
}

TEST_F(PipeMailboxes, ABlockForAProcessThatDiedIsReclaimedAMinuteAfterItIsNoticed) {
    ASSERT_EQ(p_mbx_init(), 0);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // The child is collected so that its number no longer belongs to a process, not even to one
    // that has ended.
    waitpid(gone, nullptr, 0);
    int orphan = 0, other = 0;
    ASSERT_NE(getmemu(pool_number, 40, &orphan, gone), nullptr);
    // This allocation and its release let the pool notice the dead owner, but the orphan stays and
    // makes 2 blocks with the free rest. After 61 seconds on the test's clock the next allocation
    // takes it back.
    ASSERT_NE(getmemu(pool_number, 40, &other, 0), nullptr);
    EXPECT_EQ(relmemu(pool_number, other), 0);
    EXPECT_EQ(statistics().blocks, 2);
    now += 61;
    ASSERT_NE(getmemu(pool_number, 40, &other, 0), nullptr);
    EXPECT_EQ(relmemu(pool_number, other), 0);
    EXPECT_EQ(statistics().blocks, 1);
}

}  // namespace
}  // namespace kesta::cmd

namespace kesta::cmd {
namespace {

/// An engine process of the test's own: it answers a registration on its pipe mailbox with a handle, a text
/// command with one answer record, and exits at the end of the connection. Its status tells what it saw.
int played_engine(int ready) {
    std::string name = "engine.mbx";
    int mailbox = -1;
    if (p_mbx_init() != 0 || stmbor(name, &mailbox) != 0) return 2;
    if (::write(ready, "r", 1) != 1) return 2;
    std::string reply;
    int answers = -1;
    for (;;) {
        MailboxReceipt receipt;
        std::uint8_t parameters[256];
        receipt.parameters = parameters;
        usrbufT* list = nullptr;
        timermbx(10);
        if (stmbur(&mailbox, receipt, &list, nullptr) != 0 || receipt.event == mailbox_event::timed_out) return 3;
        p_relusrbuf(list);
        if (receipt.event == mailbox_event::register_operator) {
            // The reply goes to the mailbox that the registration names as its sender. The 77 sent
            // there as the first identifier is the handle that the text command must then carry.
            reply = receipt.sender;
            if (reply.empty() || stmbow(reply, &answers) != 0) return 4;
            if (stmbuw(&answers, {0, "", 77, static_cast<std::uint32_t>(getpid()), mailbox_event::registered, {}}) != 0)
                return 5;
        } else if (receipt.event == mailbox_event::text_command) {
            if (receipt.first_id != 77) return 6;
            // 15 characters and the NUL make 16 octets, so the terminator must have been sent with
            // the text.
            if (std::string_view{reinterpret_cast<char*>(parameters), receipt.parameter_length} !=
                std::string_view{"show ent 12 all\0", 16})
                return 7;
            Octets record = test::hex("00 00 00 63 63 80 0F 40 81 00 01 0C 00");
            usrbufT buffer{static_cast<std::int32_t>(record.size()),
                           0,
                           0,
                           0,
                           buffer_type::caller_memory,
                           nullptr,
                           record.data(),
                           -1};
            if (stmbuw(&answers, {0, "", 77, 0, mailbox_event::answer, {}, &buffer}) != 0) return 8;
        } else if (receipt.event == mailbox_event::end) {
            stmbcl(reply, answers);
            stmbdl(name, mailbox);
            return 0;
        } else {
            return 9;
        }
    }
}

TEST_F(PipeMailboxes, AttachesToAnEngineProcessOfTheProcessTableAndExchangesACommand) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t engine = fork();
    if (engine == 0) _exit(played_engine(ready[1]));
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The table is 4 octets and ten records of 176, of which the first is filled. Its octet 4
    // holds the length 10 of the mailbox name behind it, kestad stands at 80, and the child's
    // process number at 168. It is built after the fork because that number is not known before.
    Octets table(4 + 10 * 176);
    auto* record = table.data() + 4;
    record[1] = 1;
    record[4] = 10;
    std::copy_n("engine.mbx", 10, record + 5);
    std::copy_n("kestad", 6, record + 80);
    OctetWriter{MutableOctetSpan{record + 168, 4}}.u32(static_cast<std::uint32_t>(engine));
    root.write("/osi/conf/kesta_op.data", std::string(table.begin(), table.end()));

    std::string error;
    ASSERT_EQ(kesta_init(transport_kind::named_pipe, &error), 0) << error;
    ConnectionContext ctx;
    ASSERT_EQ(kesta_connect("kestad", "/osi", &ctx, &error), 0) << error;
    EXPECT_EQ(ctx.transport, transport_kind::named_pipe);
    EXPECT_EQ(ctx.command_mailbox, "engine.mbx");
    EXPECT_EQ(ctx.answer_mailbox, "kestad_adm");
    EXPECT_EQ(ctx.peer_handle, 77u);
    bmr_list answer;
    ASSERT_EQ(kesta_cmd(ctx, "show ent 12 all", answer, &error, 1), 0) << error;
    ASSERT_NE(answer.record, nullptr);
    EXPECT_EQ(answer.record[record_octet::code], 15);
    relosibuf(answer);
    EXPECT_EQ(kesta_disconnect(ctx, &error), 0) << error;
    EXPECT_FALSE(std::filesystem::exists(root.path("/osi/mbx/kestad_adm")));
    int status = 0;
    ASSERT_EQ(waitpid(engine, &status, 0), engine);
    // The child ends with 0 on the end event alone, so this also shows that the disconnect was
    // sent and that it saw no unexpected message before.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace kesta::cmd
