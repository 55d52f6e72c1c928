// Associations through a whole running stack to an ACSE responder of the test that speaks raw messages on
// /dev/stackmux: the operator's primitive trace of its SAP, and the interface's refusal of a ROSE request on an ACSE
// association.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>

#include <algorithm>
#include <string>

#include "base/octet_reader.h"
#include "running_stack.h"

namespace kesta::test {
namespace {

using namespace opi_bits;

constexpr std::uint32_t acse_service = 28;
constexpr std::uint32_t any_template = 0xFFFFFFFF;  ///< the engine mounts the address on a template of the service
constexpr std::uint16_t associate_indication = 0x1100, opi_error = 0x8422;
constexpr std::uint16_t data_indication = 0x1202;

/// Whether some report holds `text`.
bool reported(const std::vector<Octets>& reports, std::string_view text) {
    return std::ranges::any_of(reports, [&](const Octets& report) {
        return std::string_view(reinterpret_cast<const char*>(report.data()), report.size()).find(text) !=
               std::string_view::npos;
    });
}

class AcseStack : public ::testing::Test {
protected:
    void SetUp() override {
        const auto started = stack.start();
        if (started.skipped) GTEST_SKIP() << started.failure;
        ASSERT_EQ(started.failure, "");
        responder.emplace();
        ASSERT_TRUE(responder->open());
    }

    void TearDown() override {
        if (caller >= 0) ap_close(caller);
    }

    /// Registers the raw responder at selectors "acsr", "s3", "s3" and this node; the SAP it was given.
    std::uint32_t register_acse_responder() {
        auto granted =
            register_responder(*responder, any_template, acse_service, "acsr", hex("02 73 33 02 73 33 03 72 6b 36"));
        EXPECT_TRUE(granted) << "the engine takes no ACSE responder";
        return granted.value_or(0);
    }

    /// Accepts the association the raw responder was offered and awaits the caller's confirmation.
    void accept() {
        ASSERT_TRUE(accept_association(*responder));
        const Received confirmation = receive(caller);
        ASSERT_EQ(confirmation.result, 0) << ap_error();
        ASSERT_EQ(confirmation.sptype, A_ASSOC_CNF);
        ASSERT_EQ(confirmation.cdata.assoc_cnf.res, 0);
    }

    RunningStack stack;
    std::optional<RawStream> responder;  ///< opened once the stack runs
    int caller = -1;
};

TEST_F(AcseStack, ATracedSapShowsTheAssociationIndicationWithTheRemoteSelector) {
    OperatorChannel operator_channel;
    ASSERT_TRUE(operator_channel.registered());
    const std::uint32_t sap = register_acse_responder();
    ASSERT_NE(sap, 0u);
    ASSERT_TRUE(operator_channel.command("vary sap " + std::to_string(sap) + " trace on"));
    ASSERT_FALSE(operator_channel.reports().empty()) << "the command is answered";

    request_association(caller, {"acsr", "s3", "s3"});
    if (HasFatalFailure()) return;
    const auto indication = responder->interaction();
    ASSERT_FALSE(indication.empty()) << stack.host_log();
    EXPECT_EQ(indication[0].event, associate_indication);

    const auto reports = operator_channel.reports();
    EXPECT_TRUE(reported(reports, "ACS_ASSOCIATE_Id"));
    EXPECT_TRUE(reported(reports, "Remote Ps sel"));
    // The session parameters of the same indication follow as a second report.
    EXPECT_TRUE(reported(reports, "Calling AP id"));
    EXPECT_TRUE(reported(reports, "SSAP Add"));
}

TEST_F(AcseStack, ARoseInvokeOnAnAcseAssociationIsRefusedAndTheAssociationGoesOn) {
    ASSERT_NE(register_acse_responder(), 0u);
    request_association(caller, {"acsr", "s3", "s3"});
    if (HasFatalFailure()) return;
    const auto indication = responder->interaction();
    ASSERT_FALSE(indication.empty()) << stack.host_log();
    ASSERT_EQ(indication[0].event, associate_indication);
    accept();
    if (HasFatalFailure()) return;

    // RO-INVOKE of operation 3, invoke identifier 5, in context 1: not a primitive of the ACSE service.
    Octets invoke(24, 0);
    invoke[11] = 5;
    invoke[15] = 3;
    invoke[19] = 1;
    ASSERT_TRUE(responder->put({osipi | event, 0x22A1, 0, 0, invoke, {}}));
    const auto answer = responder->get();
    ASSERT_TRUE(answer) << "no answer to the RO-INVOKE";
    EXPECT_EQ(answer->event, opi_error);
    EXPECT_EQ(answer->pi1, 23) << "event code invalid";

    // The association is unharmed: data still passes (fully encoded, one octet string in context 1).
    Octets data = hex("61 0a 30 08 02 01 01 a0 03 04 01 07");
    ap_cdata_t cdata{};
    ap_ubuf_t sent{static_cast<unsigned>(data.size()), static_cast<unsigned>(data.size()), data.data()};
    ASSERT_EQ(ap_snd(caller, P_DATA_REQ, &cdata, &sent, 0), 0) << ap_error();
    const auto delivered = responder->interaction();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered[0].event, data_indication);
}

TEST_F(AcseStack, CallsToSelectorsNoSapAnswersAreRefusedWithTheLayerThatRefused) {
    ASSERT_NE(register_acse_responder(), 0u);
    struct Case {
        Called called;
        long result, source, diagnostic;
    };
    const Case cases[] = {
        {{"nope", "s3", "s3"}, 2, AP_PRES_SERV_PROV, 107},   // the presentation selector: a CPR, reason 7
        {{"acsr", "zz", "s3"}, 1, AP_SESS_SERV_PROV, -127},  // the session selector: a refusal of the session
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.called.p + std::string("/") + c.called.s);
        request_association(caller, c.called);
        if (HasFatalFailure()) return;
        const Received confirmation = receive(caller);
        ASSERT_EQ(confirmation.result, 0) << ap_error();
        ASSERT_EQ(confirmation.sptype, A_ASSOC_CNF);
        EXPECT_EQ(confirmation.cdata.assoc_cnf.res, c.result);
        EXPECT_EQ(confirmation.cdata.assoc_cnf.res_src, c.source);
        EXPECT_EQ(confirmation.cdata.assoc_cnf.diag, c.diagnostic);
        ap_close(caller);
        caller = -1;
    }
    EXPECT_FALSE(responder->get()) << "the responder is offered nothing";
}

}  // namespace
}  // namespace kesta::test
