// The "E2I" operator commands on the CLNP entity's LAN SAP, in text and binary form, as the stack's configuration
// sends them, with the ES hellos that follow and the answers an operator reads.
#include <gtest/gtest.h>

#include "engine/admin/binary_commands.h"
#include "engine/admin/text_commands.h"
#include "engine/network/esis/clnp_esis.h"
#include "engine/network/esis/commands.h"
#include "engine/network/esis/routing.h"
#include "engine/service/network_unitdata.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::network::esis {
namespace {

using kernel::test::ReportRecord;
using test::hex;
using test::shown;

constexpr int clnp = 41;
constexpr int lan_sap = 100;
const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
const Octets our_mac = hex("02 00 00 00 00 01");
/// An NSAP ending in the selector 0, which the ESH announces with its twin ending in 0x1E.
const Octets entity_nsap = hex("49 00 01 02 00 00 00 00 01 00");

// Drives the commands as an operator would: a command goes in as text or octets, its answer comes
// back as report records, and the helpers below pick values out of them by tag. The tests then
// compare the answer with the state of the block that the command worked on.
class E2iCommands : public kernel::test::EngineTest {
protected:
    E2iCommands() {
        // The interpreter and the binary tables outlive a single test, so they are emptied both
        // here and in the destructor. Otherwise commands registered for one test's block could
        // still be in place for the next.
        admin::interpreter().reset();
        admin::reset_binary_tables();
        forget_commands();
        // Entities 0 and 80 are boundaries. What CLNP sends down to its provider 0, such as a
        // hello, ends up in left, where a test can read it.
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = clnp, .channels = 4, .contexts = 4});
        add_entity({.number = 50, .channels = 4, .contexts = 4});
        add_entity({.number = 80, .boundary = true});
        // The kind decides whether a command accepts an entity: 41 with kind 6 is served, while 50
        // with kind 8 gets the same code as a number that does not exist.
        entity(clnp).entity.kind = 6;
        entity(50).entity.kind = 8;
        // The LAN's parent describes two subnetworks of one attachment each; the LAN SAP's address and alias name
        // them, and a transport SAP above it has our NSAP.
        auto& parent = add_sap(
            {.index = 99, .user = clnp, .provider = 0, .service = kernel::service::none, .selector = hex("00")});
        parent.subnetwork[0] = 2;
        add_sap({.index = lan_sap,
                 .user = clnp,
                 .provider = 0,
                 .parent = 99,
                 .service = kernel::service::lan_subnetwork,
                 .selector = our_mac});
        // A LAN SAP like 100, but used by entity 50. It is there to show that a command naming
        // entity 41 is refused for a SAP that 41 does not use.
        add_sap({.index = 101, .user = 50, .provider = 0, .parent = 99, .service = kernel::service::lan_subnetwork});
        add_sap({.index = 102,
                 .user = 80,
                 .provider = clnp,
                 .parent = lan_sap,
                 .service = kernel::service::transport,
                 .selector = our_nsap});
        // The second NSAP adds two addresses to the hello, itself and its twin, so that together
        // with our_nsap the hello announces three.
        add_sap({.index = 103,
                 .user = 80,
                 .provider = clnp,
                 .parent = lan_sap,
                 .service = kernel::service::transport,
                 .selector = entity_nsap});
        // The SAPs must all be in place by now: esis.start builds its blocks from the SAPs it
        // finds, and a LAN SAP added later would have none.
        start();
        act_as(clnp);
        esis.start(entity(clnp).entity);
    }
    ~E2iCommands() override {
        // This body runs before the member esis is destroyed, so the commands are forgotten while
        // the block they work on still exists.
        admin::interpreter().reset();
        admin::reset_binary_tables();
        forget_commands();
    }

    /// Runs a text command; the records of its answer.
    std::vector<ReportRecord> command(std::string_view text) {
        // Without the clearing, records() would also return the answers of earlier commands, and
        // result_of, which looks at the first record, would read an old result.
        reports.clear();
        help.clear();
        // Use this for commands the interpreter accepts, even if their answer is a refusal code.
        // Text that the interpreter itself rejects makes osicommand return false and has to be
        // tested by calling it directly.
        EXPECT_TRUE(admin::osicommand(text, help)) << text << ": " << help;
        return records();
    }
    std::vector<ReportRecord> binary(std::string_view octets) {
        reports.clear();
        admin::osibcom(hex(octets));
        return records();
    }

    /// Item 0x109 of an answer.
    static std::int64_t result_of(const std::vector<ReportRecord>& answer) {
        // An answer without a result item gives -1, so that the comparison fails instead of
        // indexing an empty vector. Later records are not searched.
        if (answer.empty() || answer[0].values(answer_item::result).empty()) return -1;
        return number(answer[0].values(answer_item::result)[0]);
    }
    static std::int64_t number(const Octets& value) {
        // Values are big-endian two's complement of any length. Starting from -1 when the top bit
        // is set extends the sign: FF FE gives -1, then -1, then -2. A positive 0x8150 therefore
        // needs a leading zero octet, 00 81 50. An empty value counts as 0.
        std::int64_t n = value.empty() || !(value[0] & 0x80) ? 0 : -1;
        for (auto octet : value) n = n << 8 | octet;
        return n;
    }
    /// All values of a tag across the records of an answer.
    static std::vector<std::int64_t> numbers(const std::vector<ReportRecord>& answer, std::uint16_t tag) {
        // Values keep the order of the report, and a tag that does not occur gives an empty
        // vector, so a comparison checks count, order and contents at once.
        std::vector<std::int64_t> found;
        for (const auto& record : answer)
            for (const auto& value : record.values(tag)) found.push_back(number(value));
        return found;
    }

    EsisBlock& block() { return *esis.block(lan_sap); }

    ClnpEsis esis;
    std::string help;
};

TEST_F(E2iCommands, TheConfigurationOfALanNodeSendsEsHellosToAllIntermediateSystems) {
    // The low octet of a result belongs to the command and the rest says how it went. laup answers
    // 0x81 (129) on success, 0x181 when the attachment is already up and 0xE81 for a wrong SAP;
    // rout answers 0x50 (80) or, with no route, 0x8150.
    EXPECT_EQ(result_of(command("e2i set 41 100 0 1 218 30 30 30 0002")), 64);
    EXPECT_EQ(result_of(command("e2i res 41 100 0 50 50 50 50")), 65);
    EXPECT_EQ(result_of(command("e2i laup 41 100 0")), 129);
    // With no rule a route test finds nothing.
    EXPECT_EQ(result_of(command("e2i rout 41 100 H49000102000000000201")), 0x8150);
    EXPECT_EQ(result_of(command("e2i relay 41 100 H49000102000000000201")), 0x8160);
    // An empty mask and an empty result match every NSAP, which makes this entry the default
    // route. The same route test that found nothing above succeeds after it.
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 32767 H# H# 0 0 1 1 0 0 0 H# H#")), 38);
    const Subnetwork& lan = *block().subnetworks[0];
    EXPECT_EQ(lan.features, 218);
    // The last parameter of set, 0002, holds two octets: 00 for the flags and 02 for the protocol
    // subset.
    EXPECT_EQ(lan.flags, 0);
    EXPECT_EQ(lan.protocol_subset, 2);
    EXPECT_EQ(lan.es_hello_period, 30);
    EXPECT_EQ(lan.element_pool.available(), 50u);

    // Within ten seconds the first ESH leaves, to the all-IS group, with twice the ES timer as holding time.
    left.clear();
    esis.elapse(20);
    // The timer pass just queues the hello as an interaction; run() carries it to the boundary,
    // where it appears in left.
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, service::clns_primitive::unitdata_request);
    const auto parameters = read_padded_record<service::NetworkUnitdata>(left[0].parameters);
    EXPECT_EQ(parameters.local_sap.value(), std::uint32_t{lan_sap});
    EXPECT_EQ(shown(parameters.remote.view()), "09 00 2B 00 00 05");
    // The length 2B is 43: nine octets of fixed header, one for the address count 03, and three
    // addresses of 1 + 10 octets. The holding time 00 3C is 60, twice the ES timer of 30. The
    // third address is the twin of entity_nsap, ending in 1E.
    EXPECT_EQ(shown(left[0].chain1), "82 2B 01 00 02 00 3C 00 00 03 0A " + shown(our_nsap) + " 0A " +
                                         shown(entity_nsap) + " 0A 49 00 01 02 00 00 00 00 01 1E");

    // A second laup changes nothing. The default route sends to all end systems, which relay mode refuses.
    EXPECT_EQ(result_of(command("e2i laup 41 100 0")), 0x181);
    EXPECT_EQ(result_of(command("e2i rout 41 100 H49000102000000000201")), 80);
    EXPECT_EQ(result_of(command("e2i relay 41 100 H49000102000000000202")), 0x8060);
}

TEST_F(E2iCommands, TheCheckRefusesOtherEntitiesAndSaps) {
    auto unknown = command("e2i show sbn 42 100 -1");
    ASSERT_EQ(unknown.size(), 1u);
    // With no entity to speak for itself, the answer comes from kind 99, number 99, and the
    // refused number is returned in the further item.
    EXPECT_EQ(unknown[0].kind, 99);
    EXPECT_EQ(unknown[0].number, 99);
    EXPECT_EQ(unknown[0].code, unknown_entity_code);
    EXPECT_EQ(numbers(unknown, answer_item::further), std::vector<std::int64_t>{42});
    // Entity 50 exists, but it is not one that these commands serve, so it is treated as unknown.
    auto session = command("e2i show sbn 50 101 -1");
    EXPECT_EQ(session[0].code, unknown_entity_code);
    EXPECT_EQ(numbers(session, answer_item::further), std::vector<std::int64_t>{50});

    auto other_sap = command("e2i show sbn 41 101 -1");
    // Here the entity is right and the SAP is wrong, so entity 41 answers in its own name and puts
    // the refusal in the result.
    EXPECT_EQ(other_sap[0].kind, 6);
    EXPECT_EQ(other_sap[0].number, clnp);
    EXPECT_EQ(other_sap[0].code, answer_code);
    EXPECT_EQ(result_of(other_sap), 0xE10);
    // Entity 41 is the provider of SAP 102, not its user, and the service there is transport; that
    // is refused as well.
    EXPECT_EQ(result_of(command("e2i laup 41 102 0")), 0xE81);
}

TEST_F(E2iCommands, ShowSbnDescribesEverySubnetworkAndItsAttachments) {
    command("e2i define 41 100 1 0 7 CLAN");
    // Keywords may be shortened, here "s sb" for "show sbn". The selector -1 takes every
    // subnetwork.
    auto answer = command("e2i s sb 41 100 -1");
    EXPECT_EQ(result_of(answer), 16);
    EXPECT_EQ(numbers(answer, answer_item::subnetwork), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(numbers(answer, answer_item::examined), std::vector<std::int64_t>{2});
    // Each subnetwork group ends with Local HT Timer, and the summary with the number shown.
    EXPECT_EQ(numbers(answer, answer_item::last), (std::vector<std::int64_t>{1, 1, 2}));
    std::vector<Octets> snpas;
    for (const auto& record : answer)
        for (const auto& value : record.values(answer_item::snpa)) snpas.push_back(value);
    ASSERT_EQ(snpas.size(), 2u);
    EXPECT_EQ(shown(snpas[0]), shown(our_mac));

    // "define" makes the subnetwork selectable by its key.
    auto by_key = command("e2i show sbn 41 100 32775");
    EXPECT_EQ(numbers(by_key, answer_item::subnetwork), std::vector<std::int64_t>{1});
    // The parent SAP describes subnetworks 0 and 1 alone, so 9 is refused.
    EXPECT_EQ(result_of(command("e2i define 41 100 9 0 7 CX")), 0x442);
    // A key of 0 leaves the present key as it is, which is why 7 is still there afterwards.
    command("e2i define 41 100 1 3 0 H#");
    EXPECT_EQ(block().subnetworks[1]->key, 7);
    EXPECT_EQ(block().subnetworks[1]->state, 0);
}

TEST_F(E2iCommands, ShowSbnShowsTheAttachmentsCountersAndResetsThemWhenAsked) {
    // The first short and the first long counter each have a tag of their own. The remaining ones
    // of both kinds share the tag next, so its count is the number of all counters less two.
    constexpr std::uint16_t first_short = 0x8507, first_long = 0x850F, next = 0x8515;
    Attachment& attachment = *block().attachment(0);
    attachment.short_counters[0] = 3;
    // A 32-bit counter is shown in 31 bits, as every counter report shows it.
    attachment.long_counters[0] = 0x80000001;
    // The final 1 asks for the reset. The values are reported before they are cleared: this answer
    // still shows 3, and the next one shows 0. The long counter loses its top bit, so 0x80000001
    // is shown as 1.
    auto first = command("e2i show sbn 41 100 0 1");
    EXPECT_EQ(numbers(first, first_short), std::vector<std::int64_t>{3});
    EXPECT_EQ(numbers(first, first_long), std::vector<std::int64_t>{1});
    EXPECT_EQ(numbers(first, next).size(), attachment.short_counters.size() + attachment.long_counters.size() - 2);
    auto second = command("e2i show sbn 41 100 0");
    EXPECT_EQ(numbers(second, first_short), std::vector<std::int64_t>{0});
    EXPECT_EQ(numbers(second, first_long), std::vector<std::int64_t>{0});
}

TEST_F(E2iCommands, ShowSiiGroupsEachEntryUnderItsSubnetwork) {
    // The fourth number reserves the rule records that "add sii" draws from; each subnetwork has
    // its own pool.
    command("e2i res 41 100 0 0 0 0 5");
    command("e2i res 41 100 1 0 0 0 5");
    // Group 1 numbers 1 and 2 on subnetwork 0, group 2 number 1 on subnetwork 1.
    command("e2i add sii 41 100 0 1025 H49 H49 0 0 0");
    // An identifier is the group times 1024 plus the number in the group: 1025 is 1024 + 1 and
    // 2049 is 2 * 1024 + 1. Number 1023 stands for the whole group, so 2047 selects all of group
    // 1.
    command("e2i add sii 41 100 0 1026 H# H# 0 0 0");
    command("e2i add sii 41 100 1 2049 H# H# 0 0 0");
    // Lists the tags in report order, group marks included, so that the layout of the answer is
    // compared and not just its values.
    auto tags = [](const std::vector<ReportRecord>& answer) {
        std::vector<std::uint16_t> found;
        for (const auto& record : answer)
            for (const auto& item : record.items) found.push_back(item.tag);
        return found;
    };
    constexpr std::uint16_t mark = kernel::test::group_mark_item;
    const std::vector<std::uint16_t> heading{mark, answer_item::subnetwork, answer_item::further};
    const std::vector<std::uint16_t> rule{mark,
                                          answer_item::identifier,
                                          answer_item::mask,
                                          answer_item::result_octets,
                                          answer_item::second,
                                          answer_item::further,
                                          answer_item::last};
    // The result comes first, then one heading for the subnetwork, one group for each of its two
    // rules, and the summary.
    std::vector<std::uint16_t> expected{answer_item::result};
    for (const auto* part : {&heading, &rule, &rule}) expected.insert(expected.end(), part->begin(), part->end());
    expected.insert(expected.end(), {answer_item::examined, answer_item::last});

    // All entries of group 1 on subnetwork 0.
    auto group = command("e2i show sii 41 100 0 2047");
    EXPECT_EQ(tags(group), expected);
    EXPECT_EQ(numbers(group, answer_item::identifier), (std::vector<std::int64_t>{1025, 1026}));
    // Every subnetwork shows every entry, whatever the entry selector.
    auto every = command("e2i show sii 41 100 -1 5");
    EXPECT_EQ(numbers(every, answer_item::identifier), (std::vector<std::int64_t>{1025, 1026, 2049}));
    EXPECT_EQ(numbers(every, answer_item::examined), std::vector<std::int64_t>{3});
    // Entry 2049 lies on subnetwork 1, so nothing is shown for subnetwork 0, but both of its
    // entries still count as examined.
    auto none = command("e2i show sii 41 100 0 2049");
    EXPECT_TRUE(numbers(none, answer_item::identifier).empty());
    EXPECT_EQ(numbers(none, answer_item::examined), std::vector<std::int64_t>{2});
}

TEST_F(E2iCommands, ValuesThatDoNotFitTheirFieldsAreRefused) {
    // 48 hexadecimal digits make 24 octets, too long for the NSAP of an ES entry, though a prefix
    // entry's mask may be that long.
    const std::string long_nsap = "H" + std::string(48, '4');
    EXPECT_FALSE(admin::osicommand("e2i add esi 41 100 0 " + long_nsap + " H020000000002 0", help));
    EXPECT_FALSE(admin::osicommand("e2i add sii 41 100 0 1 H# H# 0 6 0 H010203040506070809", help));
    // In text form a timer of 0 is out of range and the command is rejected.
    EXPECT_FALSE(admin::osicommand("e2i set 41 100 0 1 218 0 30 30 0002", help));
    // The binary form keeps the ranges, but lets a timer be 0 to keep its value.
    EXPECT_EQ(binary("06 10 00 00 01 01 29 01 01 64 01 01 00 01 01 00 01 02 00 DA 01 01 00 01 01 1E 01 01 00 02 02 01 "
                     "02 00")
                  .size(),
              1u);
    // 00 DA carried the features. The IS hello period is still 1, as its 0 asked for no change,
    // and the last field, 01 02, set the flags to 1.
    EXPECT_EQ(block().subnetworks[0]->features, 0xDA);
    EXPECT_EQ(block().subnetworks[0]->es_hello_period, 30);
    EXPECT_EQ(block().subnetworks[0]->is_hello_period, 1);
    EXPECT_EQ(block().subnetworks[0]->flags, 1);
    auto refused = binary("06 10 00 00 01 01 29 01 01 64 01 01 00 01 01 00 01 02 10 00 01 01 00 01 01 1E 01 01 00 02 "
                          "02 01 02 00");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, 99);
    // This command differs from the one before in its features alone, 10 00 or 4096. It is refused
    // as a whole and the old features stay.
    EXPECT_EQ(block().subnetworks[0]->features, 0xDA);
}

TEST_F(E2iCommands, AddingAndDeletingTableEntries) {
    // This reserves no ES record and no rule record, so the first two additions fail for want of a
    // record, 0x224 and 0x321.
    command("e2i res 41 100 0 1 0 0 0");
    EXPECT_EQ(result_of(command("e2i add esi 41 100 0 H4900010203 H020000000002 0")), 0x224);
    EXPECT_EQ(result_of(command("e2i add sii 41 100 0 1 H# H# 0 0 0")), 0x321);
    EXPECT_EQ(result_of(command("e2i add sii 41 100 99 1 H# H# 0 0 0")), 0x421);
    // A mask of one octet and a result of two cannot be compared, so the rule is refused.
    EXPECT_EQ(result_of(command("e2i add sii 41 100 0 1 H49 H4900 0 0 0")), 0x121);
    EXPECT_EQ(result_of(command("e2i add sii 41 100 0 1 H# H# 20 4 0")), 0x221);
    command("e2i res 41 100 0 4 2 2 50");
    // Reservations add up: 50 rule records from the command before and 50 from this one make 100.
    command("e2i res 41 100 0 0 0 0 50");
    EXPECT_EQ(block().subnetworks[0]->rule_pool.available(), 100u);
    EXPECT_EQ(result_of(command("e2i add sii 41 100 0 1 H# H# 20 3 0")), 0x21);
    EXPECT_EQ(numbers(command("e2i del sii 41 100 0 -1"), answer_item::further), std::vector<std::int64_t>{1});
    EXPECT_EQ(result_of(command("e2i add sii 41 100 0 2 H# H# 0 0 0")), 0x21);

    EXPECT_EQ(result_of(command("e2i add esi 41 100 0 H4900010203 H020000000002 0")), 36);
    // Repeating the same NSAP is refused as a duplicate; the entry already there stays.
    EXPECT_EQ(result_of(command("e2i add esi 41 100 0 H4900010203 H020000000002 0")), 0x324);
    EXPECT_EQ(result_of(command("e2i add esi 41 100 0 H4900010204 H020000000003 100")), 36);
    // The selector is case-sensitive. L finds one of the two entries, l finds none, and with
    // subnetwork -1 both are shown whatever the selector says.
    auto locked = command("e2i show esi 41 100 0 L");
    EXPECT_EQ(numbers(locked, answer_item::last).back(), 1);
    auto lower_case = command("e2i show esi 41 100 0 l");
    EXPECT_EQ(numbers(lower_case, answer_item::last).back(), 0);
    auto every = command("e2i show esi 41 100 -1 l");
    EXPECT_EQ(numbers(every, answer_item::last).back(), 2);

    // A route through the mapping rule, to the ES entered.
    command("e2i laup 41 100 0");
    auto route = command("e2i rout 41 100 H4900010203");
    EXPECT_EQ(result_of(route), 80);
    std::vector<Octets> snpas;
    for (const auto& record : route)
        for (const auto& value : record.values(answer_item::snpa)) snpas.push_back(value);
    ASSERT_EQ(snpas.size(), 1u);
    EXPECT_EQ(shown(snpas[0]), "02 00 00 00 00 02");
    // The route test left its answer in the route cache, which is the one entry counted here.
    EXPECT_EQ(numbers(command("e2i show rci 41 100"), answer_item::examined), std::vector<std::int64_t>{1});

    auto removed = command("e2i del esi 41 100 -1 H#");
    EXPECT_EQ(numbers(removed, answer_item::further), std::vector<std::int64_t>{2});
    // The final 1 disables the rule without removing it: it is still in the table but no longer
    // enabled. The same command without the 1 then deletes it.
    EXPECT_EQ(numbers(command("e2i del sii 41 100 0 -1 1"), answer_item::further), std::vector<std::int64_t>{1});
    EXPECT_FALSE(block().subnetworks[0]->rules.front()->enabled());
    EXPECT_EQ(numbers(command("e2i del sii 41 100 0 -1"), answer_item::further), std::vector<std::int64_t>{1});
    EXPECT_TRUE(block().subnetworks[0]->rules.empty());
}

TEST_F(E2iCommands, RoutingEntriesAndTheirRoutes) {
    command("e2i laup 41 100 0");
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 5 HFF H49 0 0 0 1 0 0 0 H# H#")), 0x126);
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 5 HFF H49 0 0 1 0 0 0 0 H020000000007 HAB")), 38);
    // Same entry, route number and MAC address as before. Different private octets do not make it
    // another route, so it is refused.
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 5 HFF H49 0 0 1 0 0 0 0 H020000000007 H#")), 0x426);
    // Route number 2 joins the existing entry 5, which now has two routes; no new prefix entry is
    // made.
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 5 HFF H49 2 0 2 2 0 0 0 H49000102000000000901 H#")), 38);
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 5 HFF H49 6 0 1 0 0 0 0 H020000000007 H#")), 0x526);
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 6 H# H49000102000000000901 5 0 1 1 0 0 0 H# H#")), 0x126);
    EXPECT_EQ(result_of(command("e2i add gri 41 100 7 HFFFF H4900 0 H4901 -1 H#")), 34);
    EXPECT_EQ(result_of(command("e2i add gri 41 100 8 HFFFF H4900 0 H4901 1 H4902")), 34);
    // Entries 5, 7 and 8. The refused commands left none behind, and entry 8 has two routes
    // because it names two next hops.
    EXPECT_EQ(block().prefix_entries.size(), 3u);
    EXPECT_EQ(block().prefix_entries.back()->routes.size(), 2u);

    // All three entries match this NSAP: it begins with 49 under the mask FF and with 49 00 under
    // FFFF. The private octet AB shows that route 1 of entry 5 was taken.
    auto route = command("e2i rout 41 100 H49000102000000000201");
    EXPECT_EQ(result_of(route), 80);
    std::vector<Octets> extras;
    for (const auto& record : route)
        for (const auto& value : record.values(answer_item::private_octets)) extras.push_back(value);
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(shown(extras[0]), "AB");

    auto shown_entries = command("e2i show gri 41 100 -1");
    // "show gri" lists prefix entries however they were added, so entry 5 from "add xgr" is among
    // them.
    EXPECT_EQ(numbers(shown_entries, answer_item::identifier), (std::vector<std::int64_t>{5, 7, 8}));

    // The last number names the route to delete. 9 matches none; 2 leaves the entry with one
    // route; 1 takes its last route, and the entry goes with it.
    EXPECT_EQ(numbers(command("e2i del xgr 41 100 5 HFF H49 0 0 9"), answer_item::further),
              std::vector<std::int64_t>{0});
    EXPECT_EQ(numbers(command("e2i del xgr 41 100 5 HFF H49 0 0 2"), answer_item::further),
              std::vector<std::int64_t>{1});
    EXPECT_EQ(block().prefix_entries.front()->routes.size(), 1u);
    EXPECT_EQ(numbers(command("e2i del xgr 41 100 5 HFF H49 0 0 1"), answer_item::further),
              std::vector<std::int64_t>{1});
    EXPECT_EQ(block().prefix_entries.size(), 2u);

    // A prefix entry's mask and result may fill all 24 octets: the entry holds them whole, shows them and is found
    // again by them.
    const std::string full = "H" + std::string(46, '4') + "01";
    EXPECT_EQ(result_of(command("e2i add xgr 41 100 9 " + full + " " + full + " 0 0 1 0 0 0 0 H020000000007 H#")), 38);
    std::vector<Octets> keys;
    for (const auto& record : command("e2i show gri 41 100 9"))
        for (const auto& value : record.values(answer_item::nsap)) keys.push_back(value);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].size(), 24u);
    EXPECT_EQ(numbers(command("e2i del xgr 41 100 9 " + full + " " + full + " 0 0 0"), answer_item::further),
              std::vector<std::int64_t>{1});
    EXPECT_EQ(block().prefix_entries.size(), 2u);

    // Mode 1 disables the entries and sets the stamps of their routes to 0; mode 2 enables them
    // again with a stamp other than 0. Without a mode they are deleted.
    EXPECT_EQ(numbers(command("e2i del gri 41 100 -1 1"), answer_item::further), std::vector<std::int64_t>{2});
    for (const auto& entry : block().prefix_entries) {
        EXPECT_FALSE(entry->enabled());
        EXPECT_EQ(entry->routes.front()->stamp(), 0);
    }
    command("e2i del gri 41 100 -1 2");
    for (const auto& entry : block().prefix_entries) EXPECT_NE(entry->routes.front()->stamp(), 0);
    command("e2i del gri 41 100 -1");
    EXPECT_TRUE(block().prefix_entries.empty());
    // Every route record is back on the free list, so neither the deleted entries nor the refused
    // additions kept one.
    EXPECT_EQ(block().free_routes.size(), ClnpEsis::sizes.route_records);
}

TEST_F(E2iCommands, LadownKeepsTheSubnetworkUpWhileAnotherAttachmentIs) {
    command("e2i set 41 100 0 0 8 30 30 30 00");
    command("e2i laup 41 100 0");
    EXPECT_TRUE(block().attachment(0)->hello_es.armed());
    EXPECT_EQ(result_of(command("e2i ladown 41 100 0")), 130);
    // Taking down an attachment that is already down is answered with a code of its own, and the
    // hello timer stays disarmed.
    EXPECT_EQ(result_of(command("e2i ladown 41 100 0")), 0x182);
    EXPECT_FALSE(block().attachment(0)->hello_es.armed());
    // The subnetwork's single attachment is down, so it falls back to defined, not to 0: it can be
    // brought up again without a new definition.
    EXPECT_EQ(block().subnetworks[0]->state, subnetwork_state::defined);
    // The binary ladown answers the same code.
    EXPECT_EQ(result_of(binary("06 13 00 00 01 01 29 01 01 64 01 01 00 00")), 0x182);
    // A binary laup with the absent form empties the SNPA.
    binary("06 12 00 00 01 01 29 01 01 64 01 01 00 06 00 00");
    EXPECT_TRUE(block().attachment(0)->name.empty());
}

}  // namespace
}  // namespace kesta::network::esis
