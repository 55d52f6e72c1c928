// The trace of the X.25 subnetwork service names each primitive by its direction and shows its labelled fields.
#include "engine/service/subnetwork_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/kernel/scheduler.h"
#include "engine/service/subnetwork_primitives.h"
#include "support/engine/engine_fixture.h"

namespace kesta::service {
namespace {

// Lets the trace write about an interaction that is never sent: traced() builds it, makes it the
// current one and collects the texts.
class SubnetworkTrace : public kernel::test::EngineTest {
protected:
    SubnetworkTrace() {
        add_entity({0, 8, 8, true});
        add_entity({80, 8, 8, true});
        start();
    }
    /// Every text written for the interaction, one after the other.
    std::string traced(CodeWord code, OctetSpan parameters) {
        kernel::intcb* interaction = interaction_of(code, parameters);
        // snitf() takes no arguments and finds the interaction through GIP, so this must be set
        // before the call and cleared before the interaction is released.
        kernel::GIP = interaction;
        // Drops earlier reports, so that a second call in one test returns only its own texts.
        reports.clear();
        snitf();
        kernel::GIP = nullptr;
        act_as(0);
        kernel::relinter(interaction);
        std::string texts;
        // Items are joined with a bar, which keeps the end of one text from running into the start
        // of the next.
        for (const auto& record : records())
            for (const auto& item : record.items) texts += std::string(as_text(item.value)) + "|";
        return texts;
    }
};

TEST_F(SubnetworkTrace, AConfirmationShowsItsRespondingAddressAndSkipsTheCallingOne) {
    // Both addresses are absent, so the test is about which labels are written, not about address
    // values.
    const SnConnect parameters{be32{11}, absent_sn_address, absent_sn_address, 1, 0, {}, be32{128}, {}, {}, {}};
    const std::string confirm = traced(subnetwork_primitive::connect_confirm, octets_of(parameters));
    EXPECT_NE(confirm.find("SN-CONNECT-Cnf"), std::string::npos) << confirm;
    EXPECT_NE(confirm.find("Called SN-address"), std::string::npos) << confirm;
    EXPECT_EQ(confirm.find("Calling SN-address"), std::string::npos) << confirm;
    EXPECT_NE(confirm.find("Size"), std::string::npos) << confirm;

    // The same parameters under the request code do show the calling address, so the code decides
    // which fields appear.
    const std::string request = traced(subnetwork_primitive::connect_request, octets_of(parameters));
    EXPECT_NE(request.find("SN-CONNECT-Req"), std::string::npos) << request;
    EXPECT_NE(request.find("Calling SN-address"), std::string::npos) << request;
}

TEST_F(SubnetworkTrace, EachPrimitiveHasItsNameInBothDirections) {
    EXPECT_NE(traced(subnetwork_primitive::reset_indication, std::array<std::uint8_t, 2>{7, 0}).find("SN-RESET-Ind"),
              std::string::npos);
    EXPECT_NE(
        traced(subnetwork_primitive::disconnect_request, std::array<std::uint8_t, 2>{0, 241}).find("SN-DISCONNECT-Req"),
        std::string::npos);
    // A code without a name here yields no text at all, rather than a line with an unknown name.
    EXPECT_EQ(traced(0x1209, {}), "");
}

}  // namespace
}  // namespace kesta::service
