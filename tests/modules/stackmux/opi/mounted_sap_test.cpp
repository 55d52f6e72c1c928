// Registrations that mount their own SAPs on an ACSE template, through the multiplexer in a STREAMS layer: the SAPs
// live as long as the registration, whichever way its user leaves, and what the connection sent down ends with it.
#include <gtest/gtest.h>

#include <vector>

#include "../multiplexer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/interaction.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/engine_assembly.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

/// A root and the network SAP "rk6", and below it the marked transport, session and ACSE templates, on which a
/// registration mounts its transport, session and presentation selectors.
struct Row {
    std::int16_t index;
    // A negative value makes the row a root: its state is root and its selector is kept out of
    // addresses. Only SAP 110 is one.
    std::int16_t parent;
    std::string_view selector;
    std::uint8_t service;
    bool marked;
};
// Each SAP hangs below the one in the row before, so installing in table order puts a parent in
// place before its child.
constexpr Row tree[] = {
    {110, -1, "", kernel::service::none, false},      {111, 110, "rk6", kernel::service::connection_network, false},
    {112, 111, "", kernel::service::transport, true}, {113, 112, "", kernel::service::session, true},
    {114, 113, "", kernel::service::acse, true},
};
constexpr int acse_template = 114;
// Entries point into this vector, so it gets its full size here and is never resized; growing it
// would move the selectors and leave those pointers dangling.
std::vector<kernel::Selector> selectors(std::size(tree));
std::vector<kernel::SapEntry> entries(std::size(tree));

void install_mount_tree() {
    install_timer_sap();
    for (std::size_t k = 0; k < std::size(tree); ++k) {
        const Row& row = tree[k];
        selectors[k] = kernel::make_selector(16, as_octets(row.selector));
        // Starts from a fresh entry each time, because these globals outlive a test and would
        // carry values over from an earlier installation.
        kernel::SapEntry& entry = entries[k] = kernel::SapEntry{};
        // Only the ACSE template faces the application: its user is the upper boundary and it
        // alone gets the programming interface below. The other SAPs run between engine entities.
        entry.user = row.index == acse_template ? kernel::GCB.upper_boundary : kernel::GCB.first_entity;
        entry.provider = kernel::GCB.first_entity;
        entry.index = row.index;
        entry.parent = row.parent;
        entry.selector = &selectors[k];
        entry.service = row.service;
        entry.state = row.parent < 0 ? kernel::sap_state::root : kernel::sap_state::open;
        entry.selector_flags = row.parent < 0 ? kernel::selector_flag::not_in_address : 0;
        entry.lower_access = recording_method;
        entry.upper_access = row.index == acse_template ? kernel::upper_access::programming_interface : 0;
        if (row.marked) entry.mount = kernel::mount_word::marked;
        kernel::install_sap(entry);
    }
}

/// A basic-form registration that mounts its selectors (form 0x80, shared, taking incoming connections) on any
/// ACSE template, or on the SAP given.
Octets mounting_registration(std::uint8_t sap = 0xFF) {
    // Octet 13 carries the form and its options: 0x89 is 0x80 with the shared and incoming bits,
    // and 0x88 drops incoming. The last ten octets are selectors, each after its length: "p", "s",
    // "t" and "rk6", the last matching SAP 111.
    Octets message = hex("88 00 41 41 00 00 00 00 00 20 00 01 00 89 00 00 FF FF FF FF 00 00 00 1C 00 00 00 00 "
                         "01 70 01 73 01 74 03 72 6B 36");
    // Octets 16 to 19 hold the SAP number, high octet first: 217 gives 00 00 00 D9. The default
    // 0xFF leaves all four at FF, meaning any template, so this helper cannot name SAP 255.
    if (sap != 0xFF) message[16] = message[17] = message[18] = 0, message[19] = sap;
    return message;
}

// Counts the SAPs that registrations mounted. The installed tree does not count, so 0 means
// nothing is left over. Index sapnb itself is included, and unoccupied indexes give null and are
// skipped.
int dynamic_saps() {
    int count = 0;
    for (int index = 0; index <= kernel::sapnb; ++index)
        if (const kernel::SapEntry* sap = kernel::sap_at(index); sap && sap->is_dynamic()) ++count;
    return count;
}

// Runs each test over the mount tree. The tree is chosen in the constructor, ahead of started(),
// and what reaches the network SAP's lower side is recorded in sent_down().
class MountedSapTest : public OpiStreamTest {
protected:
    MountedSapTest() { stackmux::use_sap_tree(install_mount_tree); }
    ~MountedSapTest() override { remove_recording_method(); }

    /// The operator, with the recording method in place before the engine starts.
    UserStream started() {
        auto operator_stream = register_operator();
        install_recording_method();
        start(operator_stream);
        return operator_stream;
    }

    /// Registers with the selectors, then connects: the connect leaves for the subnetwork.
    void register_and_connect(UserStream& user) {
        ASSERT_EQ(user.put(mounting_registration(), std::nullopt), 0);
        auto answers = waiting(user);
        ASSERT_EQ(answers.size(), 1u);
        // Ten octets print as 29 characters, two digits each and nine spaces. Only these are
        // compared; the rest of the confirmation is shown if the check fails.
        EXPECT_EQ(answers[0].substr(0, 29), "88 00 82 43 00 00 00 00 00 00") << answers[0];
        EXPECT_EQ(dynamic_saps(), 3) << "session, presentation and ACSE SAPs of the selectors";
        // A8 instead of 88 asks for an acknowledgement, which is the answer expected next; it ends
        // with the acknowledged event, 21 00.
        ASSERT_EQ(user.put(hex("A8 00 21 00 00 00 00 00 00 00 00 00") + Octets(116), std::nullopt), 0);
        EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 23 00 00 00 00 00 00 21 00"});
        // Compares the whole record, so a caller that has already sent something must clear
        // sent_down() first.
        EXPECT_EQ(sent_down(), std::vector<kernel::CodeWord>{0x2100});
    }
};

TEST_F(MountedSapTest, ARegistrationMountsItsSelectorsAndATemplateThatIsNotThereIsRefused) {
    [[maybe_unused]] auto operator_stream = started();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(mounting_registration(217), std::nullopt), 0);
    auto refused = waiting(user);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 29), "88 00 88 42 00 00 00 00 00 35") << "53: SAP 217 is no template";
    EXPECT_EQ(dynamic_saps(), 0);
    // The same stream tries again: a refused registration leaves it unregistered and free to
    // register.
    ASSERT_EQ(user.put(mounting_registration(), std::nullopt), 0);
    auto confirmed = waiting(user);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].substr(0, 11), "88 00 82 43");
    EXPECT_EQ(dynamic_saps(), 3);
    user.close();
    EXPECT_EQ(dynamic_saps(), 0);
}

// Both ways of leaving must give the same result: one abort sent down and no mounted SAP left.
TEST_F(MountedSapTest, AUserWhoBreaksTheInterfaceOrLeavesMidConnectionAbortsItAndFreesItsSaps) {
    [[maybe_unused]] auto operator_stream = started();
    for (bool breaks_the_interface : {true, false}) {
        SCOPED_TRACE(breaks_the_interface ? "three octets" : "killed");
        sent_down().clear();
        auto user = harness.open("stackmux");
        register_and_connect(user);
        if (breaks_the_interface) {
            // Three octets are too short for a message header. The put itself still succeeds; the
            // error appears on the stream at the next get.
            ASSERT_EQ(user.put(hex("88 00 41"), std::nullopt), 0);
            EXPECT_EQ(user.get().error, EPROTO);
            EXPECT_EQ(dynamic_saps(), 0) << "gone before the close";
        }
        user.close();
        // The list is exact, so in the first round the close after the protocol error must not
        // send a second abort.
        EXPECT_EQ(sent_down(), (std::vector<kernel::CodeWord>{0x2100, 0x2403})) << "the peer is told of the abort";
        EXPECT_EQ(dynamic_saps(), 0);
    }
    // The engine must have survived both departures, and the same selectors must mount afresh: the
    // helper expects exactly three dynamic SAPs again.
    sent_down().clear();
    auto next = harness.open("stackmux");
    register_and_connect(next);
    EXPECT_TRUE(kernel::engine_started());
}

TEST_F(MountedSapTest, WhereAUserListensAnotherUsersListenerIsRefusedAndCallersOfAnyUserShareTheAddress) {
    [[maybe_unused]] auto operator_stream = started();
    constexpr streams::Credentials stranger{1001, 1001, 4343, false};
    Octets calling = mounting_registration();
    calling[13] = 0x88;  // takes no incoming connections
    // Sent twice on the caller's stream: refused with 0x27 while another user listens at the
    // address, granted once those listeners have closed.
    const Octets listening_again = hex("88 00 42 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
    struct Case {
        const char* what;
        streams::Credentials credentials;
        Octets request;
        std::string answer;  // its first ten octets
    };
    // The order matters, as each case meets the streams left open by those before it. The first
    // listener mounts the SAPs, the second joins them, and the stranger is then refused as a
    // listener but accepted as a caller.
    const Case cases[] = {
        {"the user's listener", StreamsHarness::user, mounting_registration(), "88 00 82 43 00 00 00 00 00 00"},
        {"a second of the same user", StreamsHarness::user, mounting_registration(), "88 00 82 43 00 00 00 00 00 00"},
        {"another user's listener", stranger, mounting_registration(), "88 00 88 42 00 00 00 00 00 27"},
        {"another user's caller", stranger, calling, "88 00 82 43 00 00 00 00 00 00"},
    };
    // Keeps every stream open after its case. Positions follow the table: 0 and 1 are the
    // listeners, 2 the refused stream, and back() the stranger's caller.
    std::vector<UserStream> streams;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        streams.push_back(harness.open("stackmux", c.credentials));
        ASSERT_EQ(streams.back().put(c.request, std::nullopt), 0);
        const auto answers = waiting(streams.back());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].substr(0, 29), c.answer) << answers[0];
    }
    // Three of the four streams are bound, yet the count stays at 3; separate mounts would have
    // made 9.
    EXPECT_EQ(dynamic_saps(), 3) << "every stream that was bound shares the one ACSE SAP";
    // Nor may the caller become a listener there.
    ASSERT_EQ(streams.back().put(listening_again, std::nullopt), 0);
    EXPECT_EQ(waiting(streams.back()).at(0).substr(0, 29), "88 00 82 45 00 00 00 00 00 27");

    // Once the user's listeners have gone, the address is the other user's to listen on.
    streams[0].close();
    streams[1].close();
    ASSERT_EQ(streams.back().put(listening_again, std::nullopt), 0);
    EXPECT_EQ(waiting(streams.back()).at(0).substr(0, 29), "88 00 82 44 00 00 00 00 00 00");
    // The request refused in the third case now passes, since the listener at the address belongs
    // to the same user.
    auto later = harness.open("stackmux", stranger);
    ASSERT_EQ(later.put(mounting_registration(), std::nullopt), 0);
    EXPECT_EQ(waiting(later).at(0).substr(0, 29), "88 00 82 43 00 00 00 00 00 00");
    // Streams 0 and 1 were closed above and are skipped. The SAPs outlived the stream that first
    // mounted them and go only with the last one bound.
    for (auto& stream : streams)
        if (stream.open()) stream.close();
    later.close();
    EXPECT_EQ(dynamic_saps(), 0);
}

/// The default tree: the registration mounts its selectors on the ACSE template under the RFC 1006 root "rk6".
class DefaultTreeMountTest : public OpiStreamTest {
protected:
    DefaultTreeMountTest() { stackmux::use_sap_tree(default_tree_over_the_timer); }
};

TEST_F(DefaultTreeMountTest, TheRegistrationOfTheSelectorsIsConfirmedAndATemplateThatIsNotThereIsRefused) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(mounting_registration(), std::nullopt), 0);
    auto confirmed = waiting(user);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].substr(0, 29), "88 00 82 43 00 00 00 00 00 00") << confirmed[0];
    EXPECT_EQ(dynamic_saps(), 3);
    // Here the refusal comes while another stream's registration stands, and on a stream of its
    // own.
    auto other = harness.open("stackmux");
    ASSERT_EQ(other.put(mounting_registration(217), std::nullopt), 0);
    auto refused = waiting(other);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 29), "88 00 88 42 00 00 00 00 00 35");
    user.close();
    // The refused stream is still open at this point, so it holds no SAP of its own.
    EXPECT_EQ(dynamic_saps(), 0);
}

}  // namespace
}  // namespace kesta::test
