// Outgoing calls routed through the ES-IS block that the entity builds for its X.25 lines, filled by the operator's
// "E2I" commands as the stack's configuration sends them.
#include <gtest/gtest.h>

#include "cons_fixture.h"
#include "engine/admin/administration.h"
#include "engine/admin/binary_commands.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/cons/esis_routes.h"
#include "engine/network/esis/commands.h"
#include "engine/network/esis/registry.h"

namespace kesta::cons::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace np = service::network_primitive;
namespace sp = service::subnetwork_primitive;

/// The E2I answers' item that holds (result << 8) + command code.
constexpr std::uint16_t result_item = 0x109;

class EsisRouting : public ConsTest {
protected:
    EsisRouting() {
        admin::interpreter().reset();
        admin::reset_binary_tables();
        network::esis::forget_commands();
        network::esis::register_commands();
        set_route_source(&esis_routes());
    }
    ~EsisRouting() override {
        set_route_source(nullptr);
        admin::interpreter().reset();
        admin::reset_binary_tables();
        network::esis::forget_commands();
    }

    /// Runs an "E2I" text command; its result, the high octet of item 0x109.
    std::int64_t command(std::string_view text) {
        reports.clear();
        std::string help;
        EXPECT_TRUE(admin::osicommand(text, help)) << text << ": " << help;
        const auto answer = records();
        const auto results = answer.empty() ? std::vector<Octets>{} : answer[0].values(result_item);
        if (results.empty()) return -1;
        std::int64_t value = 0;
        for (std::uint8_t octet : results[0]) value = value << 8 | octet;
        return value >> 8;
    }

    /// The reason of the N-DISCONNECT indication the user got last.
    int refusal() const {
        const auto indications = to_user(np::disconnect_indication);
        return indications.empty() ? -1 : n_disconnect(indications.back()).reason;
    }
};

TEST_F(EsisRouting, TheLinesOfAGroupShareOneBlockWhoseAttachmentsTheyAre) {
    const network::esis::EsisBlock* block = esis_routes().block(x25_sap);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(network::esis::block_of(x25_sap), block) << "the E2I commands find it by the group's first SAP";
    ASSERT_EQ(block->subnetworks.size(), 1u);
    const auto& subnetwork = *block->subnetworks[0];
    EXPECT_EQ(subnetwork.type->largest_sdu, 2048);
    EXPECT_EQ(subnetwork.features, network::esis::feature::relayed);
    EXPECT_EQ(subnetwork.partial, 1);
    ASSERT_EQ(subnetwork.attachments.size(), 2u);
    EXPECT_EQ(subnetwork.attachments[0]->x25_sap, x25_sap);
    EXPECT_EQ(subnetwork.attachments[1]->x25_sap, second_line_sap);
    EXPECT_EQ(subnetwork.attachments[0]->short_counters.size(), EsisRoutes::short_counters);
    EXPECT_EQ(kernel::sap_at(second_line_sap)->user_context, subnetwork.attachments[1]);
    EXPECT_EQ(esis_routes().block(second_line_sap), nullptr) << "a line without network SAPs opens no group";
}

TEST_F(EsisRouting, ACallTakesTheRouteOfTheTablesOverTheFirstAttachmentThatIsUp) {
    connect(called_nsap());
    EXPECT_EQ(refusal(), 11) << "no route";

    EXPECT_EQ(command("e2i add xgr 30 1 1 H# H# 0 0 1 0 0 0 0 H456780 H#"), 0);
    connect(called_nsap());
    EXPECT_EQ(refusal(), 7) << "no attachment up";

    EXPECT_EQ(command("e2i laup 30 1 1 H411110"), 0);
    connect(called_nsap());
    auto calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sap_index, second_line_sap);
    EXPECT_EQ(shown(sn_connect(calls[0]).called.view()), "03 45 67 80");
    EXPECT_EQ(shown(context_of(calls[0].channel)->calling_snpa.view()), "03 41 11 10");

    EXPECT_EQ(command("e2i laup 30 1 0 H412340"), 0);
    connect(called_nsap());
    calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].sap_index, x25_sap);

    EXPECT_EQ(command("e2i ladown 30 1 0"), 0);
    EXPECT_EQ(command("e2i ladown 30 1 1"), 0);
    connect(called_nsap());
    EXPECT_EQ(refusal(), 7);
    EXPECT_EQ(to_x25(sp::connect_request).size(), 2u);
}

TEST_F(EsisRouting, TheEightPrivateOctetsOfARouteAreItsX25Profile) {
    command("e2i laup 30 1 0 H412340");
    // CONS signalling, size negotiation and throughput class disabled, a closed user group of the basic form (number
    // 7), reverse charging.
    EXPECT_EQ(command("e2i add xgr 30 1 1 H# H# 0 0 1 0 0 0 0 H456780 H8A88000700000000"), 0);
    connect(called_nsap());
    const auto calls = to_x25(sp::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(context_of(calls[0].channel)->mode, Mode::plain);
    EXPECT_EQ(shown(calls[0].chain2), "04 03 07 01 01") << "the user group, then reverse charging";
    EXPECT_EQ(shown(sn_connect(calls[0]).called.view()), "03 45 67 80") << "the profile is not part of the SNPA";
}

TEST_F(EsisRouting, CallsCountIntoTheCountersOfTheirAttachmentThatTheSubnetworkDisplayShows) {
    command("e2i laup 30 1 0 H412340");
    command("e2i add xgr 30 1 1 H# H# 0 0 1 0 0 0 0 H456780 H#");
    chcb* user = connect(called_nsap());
    chcb* call = last_x25_channel();
    confirm(call);
    ASSERT_EQ(to_user(np::connect_confirm).size(), 1u);
    from_user(user, np::data_request, 0, Octets(300, 0x55));
    from_x25(call, sp::data_indication, 0, Octets(200, 0x66));
    act_as(x25_entity);
    service::xsnrst(call, 0, 0, sp::reset_indication);
    run();
    from_user(user, np::reset_response);
    from_user(user, np::disconnect_request);
    // Another protocol's call is refused, and counted as a failed set-up on its line.
    incoming_call(dte("51 23 45"), {}, hex("81"));
    ASSERT_EQ(to_x25(sp::disconnect_request).size(), 2u);

    command("e2i show sbn 30 1 0");
    const auto answer = records();
    std::vector<std::int64_t> shown_counters;
    for (const auto& record : answer)
        for (const auto& [tag, value] : record.items) {
            if (tag != admin::item::first_counter16 && tag != admin::item::first_counter32 &&
                tag != admin::item::next_counter)
                continue;
            std::int64_t number = 0;
            for (std::uint8_t octet : value) number = number << 8 | octet;
            shown_counters.push_back(number);
        }
    // The first attachment's block: resets, established, failed set-ups, normal and abnormal releases; packets and
    // octets sent and received (128-octet packets). The second line carried nothing.
    const std::vector<std::int64_t> first_line{1, 1, 1, 1, 0, 3, 300, 2, 200};
    ASSERT_EQ(shown_counters.size(), 2 * first_line.size());
    EXPECT_EQ(std::vector<std::int64_t>(shown_counters.begin(), shown_counters.begin() + 9), first_line);
    EXPECT_EQ(std::vector<std::int64_t>(shown_counters.begin() + 9, shown_counters.end()),
              std::vector<std::int64_t>(9, 0));
}

}  // namespace
}  // namespace kesta::cons::test
