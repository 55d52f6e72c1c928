// What the entity shows of its contexts, and how it matches them against the operator's find-context criteria.
#include "cons_transport_fixture.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/transport/cons/entity.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;

// Brings up one incoming TC before each test. The constructor opens an NC from NSAP A, feeds it a
// CR by hand and finds the resulting context through the channel of the T-CONNECT indication.
// `netch` is the network side's channel and `tc` the entity's own context.
class Shown : public ConsTransportTest {
protected:
    Shown() {
        netch = incoming(network_sap_b, nsap_a());
        // The length octet 0D counts the 13 octets after it. The CR's source reference 00 01 and
        // its called TSEL 62 62 are the values that the tests below look for again.
        data(netch, hex("0D E5 00 00 00 01 20 C0 01 09 C2 02 62 62"));
        drain(netch);
        tc = connection(to_user(tp::connect_indication).at(0).channel);
    }

    /// The records the show hook writes for the context.
    std::vector<kernel::test::ReportRecord> show(trxcb* ctx) {
        // The record list keeps growing, so only what lies behind the old count belongs to this
        // context. The flush has to come before the second reading.
        const std::size_t before = records().size();
        act_as(transport_entity);
        // The hook takes no argument and finds its context through this global.
        kernel::GCCP = ctx;
        tshow();
        kernel::osibflush(0);
        const std::vector<kernel::test::ReportRecord> all = records();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    /// Whether the find-context request with these criteria marks the context.
    bool found(trxcb* ctx, const admin::ContextCriteria& criteria) {
        act_as(transport_entity);
        kernel::GCCP = ctx;
        // The answer comes back as a mark in the context itself. The found mark is cleared first,
        // or a match from an earlier call would count for this one.
        ctx->entity_word |= admin::context_mark::searching;
        ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::found);
        tspec(kernel::spec_code::find_context, const_cast<admin::ContextCriteria*>(&criteria));
        return (ctx->entity_word & admin::context_mark::found) != 0;
    }

    chcb* netch = nullptr;
    trxcb* tc = nullptr;
};

TEST_F(Shown, ATcAndItsNcShowTheirOwnRecords) {
    const std::vector<kernel::test::ReportRecord> tc_records = show(tc);
    ASSERT_EQ(tc_records.size(), 1u);
    EXPECT_EQ(tc_records[0].code, 1);
    EXPECT_EQ(tc_records[0].values(0x0104).size(), 1u);
    EXPECT_EQ(tc_records[0].values(0x8100).size(), 2u);
    // The second value is the peer's reference, 00 01 as in the CR.
    EXPECT_EQ(tc_records[0].values(0x0600).at(1), hex("00 01"));

    const std::vector<kernel::test::ReportRecord> nc_records = show(tc->tc().nc);
    ASSERT_EQ(nc_records.size(), 1u);
    EXPECT_EQ(nc_records[0].code, 2);
    EXPECT_EQ(nc_records[0].values(0x0106).at(0), hex("01"));
    // A length octet of 10 precedes the ten octets of the calling NSAP.
    EXPECT_EQ(nc_records[0].values(0x8604).at(0), hex("0A") + nsap_a());
}

TEST_F(Shown, FindContextMatchesTcsByAddressAndReferencesOnly) {
    const Octets any_address = hex("FF");
    // The first octet counts the rest: 12 is the FF that admits any TSEL, the NSAP's length octet
    // 0A and its ten octets.
    const Octets by_nsap = hex("0C FF 0A") + nsap_a();
    const Octets other_nsap = hex("0C FF 0A") + nsap_b();
    const std::uint16_t locref = tc->tc().locref;
    // Four octets follow the length: the local reference, high octet first, then the peer's
    // reference 1 from the CR.
    const Octets references{4, static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref), 0, 1};
    // The peer's half is right here, so the mismatch rests on the local half alone.
    const Octets wrong_references{4, 0, 0, 0, 1};
    const Octets three_octets{3, 0, 0, 0};
    // The called TSEL of its CR, at any NSAP.
    const Octets local_tsel = hex("04 02 62 62 FF");
    const Octets other_local_tsel = hex("04 02 62 63 FF");
    struct Case {
        const char* name;
        const Octets* address;
        const Octets* local_address;  ///< The sixth criterion.
        const Octets* references;     ///< The seventh.
        bool matches;
    };
    const Case cases[]{
        {"any address", &any_address, nullptr, nullptr, true},
        {"its NSAP", &by_nsap, nullptr, nullptr, true},
        {"another NSAP", &other_nsap, nullptr, nullptr, false},
        {"its local TSEL", &any_address, &local_tsel, nullptr, true},
        {"another local TSEL", &any_address, &other_local_tsel, nullptr, false},
        {"its references", &any_address, nullptr, &references, true},
        {"other references", &any_address, nullptr, &wrong_references, false},
        {"references of another length are ignored", &any_address, nullptr, &three_octets, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A null pointer leaves that criterion out of the comparison, so each row tests the
        // address and at most one more.
        const admin::ContextCriteria criteria{each.address->data(),
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              each.local_address != nullptr ? each.local_address->data() : nullptr,
                                              each.references != nullptr ? each.references->data() : nullptr};
        EXPECT_EQ(found(tc, criteria), each.matches);
    }
    // These are the criteria of the first row, which matched the TC. The NC must stay unmarked
    // even so.
    const admin::ContextCriteria everything{any_address.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_FALSE(found(tc->tc().nc, everything));
}

}  // namespace
}  // namespace kesta::transport::cons::test
