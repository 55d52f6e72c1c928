#include <gtest/gtest.h>

#include <random>

#include "../multiplexer_fixture.h"
#include "base/octet_writer.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/user_interfaces.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

const Octets started_query = hex("88 00 42 22 00 00 00 00 00 00 00 00 00 00 00 00");

TEST_F(OpiStreamTest, AnOperatorRegistersOnItsMinorAndAsksWhetherTheEngineHasStarted) {
    auto operator_stream = register_operator();
    ASSERT_EQ(operator_stream.put(started_query, std::nullopt), 0);
    EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{"80 00 82 25 00 00 00 00 00 00 00 00 00 00 00 00"});
    start(operator_stream);
    ASSERT_EQ(operator_stream.put(started_query, std::nullopt), 0);
    EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{"80 00 82 25 00 00 00 00 00 00 00 00 00 01 00 00"});
}

TEST_F(OpiStreamTest, AnUnprivilegedOperatorRegistrationOnTheCloneNodeIsRefused) {
    [[maybe_unused]] auto operator_stream = started_operator();  // keeps the engine running
    auto user = harness.open("stackmux");
    ASSERT_TRUE(user.open());
    ASSERT_EQ(user.put(hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 01 00"), std::nullopt), 0);
    auto answers = waiting(user);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].substr(0, 29), "88 00 88 62 00 00 00 00 00 6F");
}

TEST_F(OpiStreamTest, BadMessagesAreRefusedWithTheirCodeAndTheEngineStaysUp) {
    auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_TRUE(user.open());
    struct Case {
        const char* what;
        Octets message;
        std::uint16_t code;
        std::uint16_t event;
    };
    const Case cases[] = {
        {"no interface bit", hex("08 00 41 41 00 00 00 00 00 20 00 01 00 00 00 00"), 70, 0x4141},
        {"unknown version", hex("88 00 41 41 00 00 00 00 00 30 00 01 00 00 00 00"), 12, 0x4141},
        {"unknown option", hex("88 00 41 41 00 00 00 00 00 20 00 02 00 00 00 00"), 13, 0x4141},
        {"no registration", hex("88 00 22 02 00 00 00 00 00 00 00 00 00"), 11, 0x2202},
        {"a short registration of option 0", hex("88 00 41 41 00 00 00 00 00 20 00 00"), 22, 0x4141},
        {"cancel without registration", hex("88 00 42 42 00 00 00 00 00 20 00 00 00 00 00 00"), 11, 0x4242},
        {"no interface bit on a message shorter than a header", hex("08 00 42 22"), 70, 0x4222},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(user.put(c.message, std::nullopt), 0);
        auto refusal = user.get();
        EXPECT_TRUE(refusal.high_priority);
        EXPECT_EQ(shown(refusal.control.value_or(Octets{})), error_answer(c.code, c.event));
        EXPECT_TRUE(waiting(user).empty());
    }
    // On a registered stream, events the tables do not know and commands longer than their allowance.
    const Case registered[] = {
        {"an engine bit beside a management bit", hex("88 00 62 E0 00 00 00 00 00 00 00 00 00"), 23, 0x62E0},
        {"past the event table", hex("88 00 42 68 00 00 00 00 00 00 00 00 00 00 00 00"), 23, 0x4268},
        {"a user registration on the operator's minor", hex("88 00 41 41 00 00 00 00 00 20 00 01") + Octets(16), 23,
         0x4141},
    };
    for (const auto& c : registered) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(operator_stream.put(c.message, std::nullopt), 0);
        EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{error_answer(c.code, c.event)});
    }
    ASSERT_EQ(operator_stream.put(hex("88 00 42 66 00 00 00 00 00 00 00 00 00 00 00 00"), Octets(300, 'x')), 0);
    EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{error_answer(88, 0x4266)});
    ASSERT_EQ(operator_stream.put(hex("88 00 41 61 00 00 00 00 00 21 00 01 00 00 01 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(operator_stream), std::vector<std::string>{error_answer(15, 0x4161)});
    EXPECT_TRUE(kernel::engine_started());
}

TEST_F(OpiStreamTest, ARefusedRegistrationLeavesTheStreamOpenForAnother) {
    [[maybe_unused]] auto operator_stream = started_operator();  // keeps the engine running
    auto user = harness.open("stackmux");
    ASSERT_TRUE(user.open());
    const Octets registration = hex("88 00 41 41 00 00 00 00 00 20 00 01 00 89 00 00 00 00 00 D9 00 00 00 1C "
                                    "00 00 00 00 01 70 01 73 01 74 03 72 6B 36");
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(user.put(registration, std::nullopt), 0);
        auto answers = waiting(user);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].substr(0, 11), "88 00 88 42") << "refused by the binding, not by the state";
    }
}

class OpiRegistrationTest : public OpiStreamTest {
protected:
    OpiRegistrationTest() { stackmux::use_sap_tree(install_transport_sap); }

    /// A user registered on the transport SAP with a connection requested, its answers read.
    UserStream connected_user() {
        auto user = harness.open("stackmux");
        EXPECT_EQ(user.put(transport_registration, std::nullopt), 0);
        EXPECT_EQ(user.put(hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(96), std::nullopt), 0);
        waiting(user);
        return user;
    }
};

/// The engine buffers in use.
std::size_t buffers_in_use() {
    std::size_t count = 0;
    for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++count;
    return count;
}

TEST_F(OpiRegistrationTest, ARegistrationBindsItsSapAnswersItsRequestsAndIsCancelled) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(transport_registration, std::nullopt), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 5B 00 00 00 5B"});
    struct Case {
        const char* what;
        Octets request;
        std::string answer;
    };
    const Case cases[] = {
        {"status", hex("88 00 42 45 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         "88 00 82 48 00 00 00 00 00 00 00 00 00 00 00 01 00 01 00 00"},
        {"a status does not store the word at octet 24",
         hex("88 00 42 45 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         "88 00 82 48 00 00 00 00 00 00 00 00 00 00 00 01 00 01 00 00"},
        {"modify to none", hex("88 00 42 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         "88 00 82 44 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00"},
        {"modify above the limit", hex("88 00 42 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02"),
         "88 00 82 45 00 00 00 00 00 3C 00 00 00 00 00 00 00 01 00 00"},
        {"modify without its word", hex("88 00 42 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         "88 00 82 45 00 00 00 00 00 16 00 00 00 00 00 00 00 01 00 00"},
        {"a second registration", transport_registration, error_answer(11, 0x4141)},
        {"cancel", hex("88 00 42 42 00 00 00 00 00 20 00 00 00 00 00 00"),
         "88 00 82 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"a registration after the cancel", transport_registration,
         "88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 5B 00 00 00 5B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(user.put(c.request, std::nullopt), 0);
        EXPECT_EQ(waiting(user), std::vector<std::string>{c.answer});
    }
    user.close();
    auto next = harness.open("stackmux");
    ASSERT_EQ(next.put(transport_registration, std::nullopt), 0);
    EXPECT_EQ(waiting(next), std::vector<std::string>{"88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 5B 00 00 00 5B"})
        << "the closed stream's binding went with it";
}

TEST_F(OpiRegistrationTest, ACancelOfAStreamWithItsConnectionEndsBoth) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(transport_registration, std::nullopt), 0);
    waiting(user);
    ASSERT_EQ(user.put(hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(96), std::nullopt), 0);
    EXPECT_EQ(kernel::sap_at(transport_sap)->channels, 1);
    ASSERT_EQ(user.put(hex("88 00 42 42 00 00 00 00 00 20 00 00 00 00 00 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"});
    EXPECT_EQ(kernel::sap_at(transport_sap)->channels, 0) << "the connection was cut off";
    ASSERT_EQ(user.put(hex("88 00 42 45 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{error_answer(11, 0x4245)}) << "no registration is left";
}

TEST_F(OpiRegistrationTest, AMessageRefusedInTheMiddleOfAnInteractionGivesBackWhatWasGathered) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = connected_user();
    const auto before = buffers_in_use();
    // A transport data request takes no user data: the second message's is refused with 89.
    ASSERT_EQ(user.put(hex("88 20 22 02 00 00 00 00 00 00 00 00 80"), Octets(10, 1)), 0);
    ASSERT_EQ(user.put(hex("80 10 22 02 00 00 00 00 00 00 00 00"), Octets(10, 2)), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{error_answer(89, 0x2202)});
    EXPECT_EQ(buffers_in_use(), before) << "the first segment went with the refused interaction";
    ASSERT_EQ(user.put(hex("A8 00 22 02 00 00 00 00 00 00 00 00 80"), Octets(10, 3)), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 23 00 00 00 00 00 00 22 02"})
        << "the next interaction starts afresh";
}

TEST_F(OpiRegistrationTest, AFlushDropsTheInteractionBeingGathered) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = connected_user();
    const auto before = buffers_in_use();
    for (int which : {streams::FLUSHW, streams::FLUSHRW}) {
        SCOPED_TRACE(which);
        ASSERT_EQ(user.put(hex("88 20 22 02 00 00 00 00 00 00 00 00 80"), Octets(10, 1)), 0);
        EXPECT_GT(buffers_in_use(), before);
        ASSERT_EQ(user.stream().flush(which), 0);
        EXPECT_EQ(buffers_in_use(), before) << "the segment gathered went with the interaction";
        ASSERT_EQ(user.put(hex("A8 00 22 02 00 00 00 00 00 00 00 00 80"), Octets(10, 3)), 0);
        EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 23 00 00 00 00 00 00 22 02"})
            << "the next interaction starts afresh";
    }
}

TEST_F(OpiRegistrationTest, AUserWhoBreaksTheInterfaceLosesItsBindingAtOnce) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(transport_registration, std::nullopt), 0);
    waiting(user);
    ASSERT_EQ(user.put(hex("88 00 41"), std::nullopt), 0);
    EXPECT_EQ(user.get().error, EPROTO);
    auto next = harness.open("stackmux");
    ASSERT_EQ(next.put(transport_registration, std::nullopt), 0);
    EXPECT_EQ(waiting(next), std::vector<std::string>{"88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 5B 00 00 00 5B"})
        << "the binding went before the stream was put in error, not at its close";
    user.close();
}

TEST_F(OpiStreamTest, RandomMessagesFromAnUnprivilegedUserNeverStopTheEngine) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_TRUE(user.open());
    std::mt19937 random{4};
    const std::uint16_t events[] = {0x4141, 0x4161, 0x4222, 0x4242, 0x4243, 0x4244, 0x4245, 0x4421,
                                    0x4266, 0x4267, 0x2100, 0x2202, 0x2000, 0x62E0, 0x4268, 0x0000};
    int delivered = 0;
    for (int round = 0; round < 3000; ++round) {
        Octets control(random() % 48);
        for (auto& octet : control) octet = static_cast<std::uint8_t>(random());
        if (control.size() >= 4) {
            control[0] |= round % 5 ? 0x80 : 0x00;
            const auto event = events[random() % std::size(events)];
            if (event != 0) {
                control[2] = static_cast<std::uint8_t>(event >> 8);
                control[3] = static_cast<std::uint8_t>(event);
            }
        }
        std::optional<Octets> data;
        if (random() % 4 == 0) data = Octets(random() % 400, 0x33);
        if (user.put(control, data, random() % 8 == 0) == 0) {
            ++delivered;
            waiting(user);
            continue;
        }
        // A stream its user broke is in error until closed: the next messages go on a new one.
        user.close();
        user = harness.open("stackmux");
        ASSERT_TRUE(user.open());
    }
    EXPECT_GT(delivered, 2000);
    EXPECT_TRUE(kernel::engine_started());
}

}  // namespace
}  // namespace kesta::test
