// Remote operations over RFC 1006 through a whole running stack: a ROSE responder speaking raw messages on
// /dev/stackmux (service 29, without the flow-control module) on a node whose configuration puts the ROSE SAP under
// the listening session SAP, called by an association-library endpoint that carries ROSE APDUs as its P-DATA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>

#include <cstring>

#include "../../lib/assoc/played_host.h"
#include "base/octet_reader.h"
#include "running_stack.h"

namespace kesta::test {
namespace {

using namespace opi_bits;

class RoseStack : public ::testing::Test {
protected:
    /// Starts the stack, with the ROSE SAP under the listening session SAP when `answering`.
    void start(bool answering) {
        std::vector<std::string> commands;
        if (answering) commands.push_back("def sap 261 251 Cros 80 60 29");
        const auto started = stack.start(commands);
        if (started.skipped) GTEST_SKIP() << started.failure;
        ASSERT_EQ(started.failure, "");
    }

    void TearDown() override {
        if (caller >= 0) ap_close(caller);
    }

    /// Registers the raw stream as a ROSE responder on SAP 261 at the presentation selector and the coded session
    /// address; whether the engine granted it.
    static bool register_rose_responder(RawStream& stream, std::string_view selector = "Cros",
                                        const Octets& session_address = hex("02 73 32 02 73 32 03 72 6b 36")) {
        constexpr std::uint32_t rose_sap = 261, rose_service = 29;
        return register_responder(stream, rose_sap, rose_service, selector, session_address).has_value();
    }

    void call_rose_sap(Called called = {"Cros", "s2", "s2"}) { request_association(caller, called); }

    RunningStack stack;
    int caller = -1;
};

TEST_F(RoseStack, WithoutItsDefinitionTheRoseSapOnlyCallsOut) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    RawStream responder;
    ASSERT_TRUE(responder.open());
    // The shipped tree's path to the ROSE SAP: session selector "prs", no transport selector, RFC 1006. A responder
    // is granted on it, but the session SAP it stands under takes no incoming connections.
    ASSERT_TRUE(register_rose_responder(responder, "", hex("03 70 72 73 00 03 72 6b 36")));
    call_rose_sap({"", "prs", ""});
    EXPECT_FALSE(responder.get()) << "no indication reaches the ROSE user";
    const Received answer = receive(caller);
    ASSERT_EQ(answer.result, 0) << ap_error();
    EXPECT_FALSE(answer.sptype == A_ASSOC_CNF && answer.cdata.assoc_cnf.res == 0) << "the call is not accepted";
}

TEST_F(RoseStack, DefinedUnderTheListeningSessionSapItAnswersACallAndItsOperations) {
    start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    RawStream responder;
    ASSERT_TRUE(responder.open());
    ASSERT_TRUE(register_rose_responder(responder)) << "the ROSE SAP takes no responder";

    call_rose_sap();

    // The indication reaches the raw ROSE stream, which accepts both contexts.
    const auto indication = responder.interaction();
    ASSERT_FALSE(indication.empty()) << stack.host_log();
    EXPECT_EQ(indication[0].event, 0x1100);
    ASSERT_TRUE(accept_association(responder));
    const Received confirmation = receive(caller);
    ASSERT_EQ(confirmation.result, 0) << ap_error();
    ASSERT_EQ(confirmation.sptype, A_ASSOC_CNF);
    ASSERT_EQ(confirmation.cdata.assoc_cnf.res, 0);

    // RO-INVOKE of operation 3, invoke identifier 5, in context 1, as the caller's P-DATA.
    Octets invoke = hex("61 0f 30 0d 02 01 01 a0 08 a1 06 02 01 05 02 01 03");
    ap_ubuf_t sent{static_cast<unsigned>(invoke.size()), static_cast<unsigned>(invoke.size()), invoke.data()};
    ap_cdata_t cdata{};
    ASSERT_EQ(ap_snd(caller, P_DATA_REQ, &cdata, &sent, 0), 0) << ap_error();
    std::optional<Message> operation;
    for (int read = 0; read < 4 && (!operation || operation->event != 0x1221); ++read) operation = responder.get();
    ASSERT_TRUE(operation);
    ASSERT_EQ(operation->event, 0x1221);
    OctetReader fields{operation->block};
    fields.skip(8);
    EXPECT_EQ(fields.u32(), 5u) << "invoke identifier";
    EXPECT_EQ(fields.u32(), 3u) << "operation";
    EXPECT_EQ(fields.u32(), 1u) << "context";

    // Its RO-RESULT reaches the caller as the RORS value.
    Octets result(20, 0);
    result[7] = 5;   // invoke identifier
    result[11] = 3;  // operation
    result[15] = 1;  // context
    result[19] = 0x20;
    ASSERT_TRUE(responder.put({osipi | event, 0x22a2, 0, 0, result, {}}));
    Received answer;
    do {
        answer = receive(caller);
        ASSERT_EQ(answer.result, 0) << ap_error();
    } while (answer.sptype != P_DATA_IND && answer.sptype != A_ABORT_IND && answer.sptype != A_PABORT_IND);
    ASSERT_EQ(answer.sptype, P_DATA_IND);
    // The caller codes its User-data itself (the ACSE template carries the simple-encoding option), and so reads it.
    EXPECT_EQ(shown(answer.data), shown(hex("61 0c 30 0a 02 01 01 a0 05 a2 03 02 01 05")));
}

}  // namespace
}  // namespace kesta::test
