// The primitive trace of the network service names each primitive and shows the fields its form carries.
#include <string>

#include "cons_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "engine/network/cons/entity.h"

namespace kesta::cons::test {
namespace {

namespace np = service::network_primitive;

// Runs the primitive trace on one interaction at a time and flattens its records into one string,
// so that a test can look for a label without knowing its place in the report.
class ConsTraceTest : public ConsTest {
protected:
    /// Every item of the trace record, as text, one after another.
    std::string traced(CodeWord code, OctetSpan parameters, BufferChain chain1 = {}) {
        intcb* interaction = interaction_of(code, parameters, std::move(chain1));
        // nitf takes no argument: it traces the interaction that GIP points to. GIP is set before
        // the call and cleared before relinter gives the interaction back, so it is not left
        // pointing at a released one.
        kernel::GIP = interaction;
        reports.clear();
        nitf();
        kernel::GIP = nullptr;
        act_as(transport_entity);
        kernel::relinter(interaction);
        std::string text;
        for (const auto& record : records())
            for (const auto& item : record.items) text.append(as_text(item.value)).append("|");
        return text;
    }
};

TEST_F(ConsTraceTest, ShowsWhatEachFormCarries) {
    const service::NetworkDisconnect disconnect{7, service::network_address(called_nsap())};
    const std::string request = traced(np::disconnect_request, octets_of(disconnect), chain_of(kesta::test::hex("01")));
    EXPECT_NE(request.find("N-DISCONNECT-Req"), std::string::npos);
    EXPECT_NE(request.find("Reason"), std::string::npos);
    EXPECT_NE(request.find("Responding address"), std::string::npos);
    // The request does carry one octet of user data, 01, yet its trace must not list a Buffer1. On
    // failure the whole text is printed.
    EXPECT_EQ(request.find("Buffer1"), std::string::npos) << request;

    service::NetworkConnect confirm{};
    confirm.option = 1;
    const std::string confirmation = traced(np::connect_confirm, octets_of(confirm));
    EXPECT_NE(confirmation.find("N-CONNECT-Cnf"), std::string::npos);
    EXPECT_NE(confirmation.find("Responding N-address"), std::string::npos);
    EXPECT_NE(confirmation.find("option"), std::string::npos);
    EXPECT_EQ(confirmation.find("Local Sap"), std::string::npos) << confirmation;
    EXPECT_EQ(confirmation.find("user data"), std::string::npos) << confirmation;

    // Empty parameters are enough here, as just the primitive's name is checked.
    EXPECT_NE(traced(np::qualified_data_indication, {}).find("N-Q-DT-Ind"), std::string::npos);
}

}  // namespace
}  // namespace kesta::cons::test
