// Associations through a whole running stack to an ACSE responder of the test that speaks raw messages on
// /dev/stackmux: the operator's primitive trace of its SAP, and the interface's refusal of a ROSE request on an ACSE
// association.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>

#include <algorithm>
#include <string>

#include "base/octet_reader.h"
#include "ber_elements.h"
#include "running_stack.h"

namespace kesta::test {
namespace {

using namespace opi_bits;

constexpr std::uint32_t acse_service = 28;
constexpr std::uint32_t any_template = 0xFFFFFFFF;  ///< the engine mounts the address on a template of the service
constexpr std::uint16_t associate_indication = 0x1100, provider_abort = 0x1407, opi_error = 0x8422;
constexpr std::uint16_t abort_request = 0x2403, release_request = 0x2205,
                        release_confirmation = 0x1806;  ///< the release completed: an orderly end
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

    /// Registers the raw responder on a template of the ACSE service with the presentation selector, "s3", "s3" and
    /// this node; the SAP it was given.
    std::uint32_t register_acse_responder(std::string_view selector = "acsr") {
        auto granted =
            register_responder(*responder, any_template, acse_service, selector, hex("02 73 33 02 73 33 03 72 6b 36"));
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

/// The pool report that "show buf" answers, without its record header (which holds the time); the connection
/// event reports that come on the same channel are passed over.
Octets pool_counts(OperatorChannel& operator_channel) {
    constexpr std::size_t reporter_at = 3, code_at = 6, record_header = 8;
    constexpr std::uint8_t kernel_reporter = 99, frame_pool_answer = 3;
    if (!operator_channel.command("show buf")) return {};
    for (const Octets& report : operator_channel.reports()) {
        if (report.size() > record_header && report[reporter_at] == kernel_reporter &&
            report[code_at] == frame_pool_answer)
            return Octets(report.begin() + record_header, report.end());
    }
    return {};
}

TEST_F(AcseStack, ARequestPutsItsCpOnTheWire) {
    Rfc1006Listener called_node("127.0.0.2", stack.port);
    ASSERT_TRUE(called_node.listening());
    request_association(caller, {"s", "s3", "s3", {127, 0, 0, 2}, "c", true});
    if (HasFatalFailure()) return;
    const auto peer = called_node.accept();
    ASSERT_TRUE(peer) << "the stack calls the node";
    ASSERT_TRUE(peer->accept_transport());
    const auto connect = peer->receive();
    ASSERT_TRUE(connect);
    ASSERT_FALSE(connect->empty());
    EXPECT_EQ((*connect)[0], spdu::connect);
    EXPECT_EQ(shown(session_user_data(*connect)),
              shown(hex("31 52 a0 03 80 01 01 a2 4b 80 02 07 80 81 01 63 82 01 73 a4 23 30 0f 02 01 01 06 04 52 01 00 "
                        "01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01 88 02 06 00 61 16 "
                        "30 14 02 01 01 a0 0f 60 0d 80 02 07 80 a1 07 06 05 28 ca 22 02 03")));
}

TEST_F(AcseStack, ARawPeersCpIsAnsweredWithTheCpaAndHostileOnesLeaveTheBuffersAsTheyWere) {
    OperatorChannel operator_channel;
    ASSERT_TRUE(operator_channel.registered());
    // The listening ACSE template without its options (simple encoding, full object identifiers).
    ASSERT_TRUE(operator_channel.command("def feature 260 00000000"));
    ASSERT_FALSE(operator_channel.reports().empty());
    ASSERT_NE(register_acse_responder("s"), 0u);
    // Contexts 1 = 2.2.1.0.1 and 3 = 1.0.9506.2.1, context name 1.0.9506.2.3, from "c" to "s".
    const Octets list = hex("a4 23 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 "
                            "30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01");
    const Octets aarq = hex("60 0d 80 02 07 80 a1 07 06 05 28 ca 22 02 03");
    const Octets cp = cp_with(list, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xa0, aarq))));
    ASSERT_EQ(shown(cp),
              shown(hex("31 52 a0 03 80 01 01 a2 4b 80 02 07 80 81 01 63 82 01 73 a4 23 30 0f 02 01 01 06 04 52 01 00 "
                        "01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01 88 02 06 00 61 16 "
                        "30 14 02 01 01 a0 0f") +
                    aarq));
    const Octets cpa = hex(
        "31 4a a0 03 80 01 01 a2 43 80 02 07 80 83 01 73 a5 12 30 07 80 01 00 81 02 51 01 30 07 80 01 00 81 02 51 01 "
        "88 02 06 00 61 22 30 20 02 01 01 a0 1b 61 19 80 02 07 80 a1 07 06 05 28 ca 22 02 03 a2 03 02 01 00 a3 05 a1 "
        "03 02 01 00");

    // A whole association, answered by the raw responder; the peer then drops the connection.
    const auto associate = [&](Rfc1006Peer& peer) {
        ASSERT_TRUE(peer.connect_transport("s3"));
        ASSERT_TRUE(peer.send(session_connect("s3", cp)));
        const auto indication = responder->interaction();
        ASSERT_FALSE(indication.empty()) << stack.host_log();
        ASSERT_EQ(indication[0].event, associate_indication);
        ASSERT_TRUE(accept_association(*responder));
        const auto answer = peer.receive();
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->empty());
        EXPECT_EQ((*answer)[0], spdu::accept);
        EXPECT_EQ(shown(session_user_data(*answer)), shown(cpa));
    };
    {
        // The responder releases the association; the peer answers the RLRQ with an RLRE.
        Rfc1006Peer peer(stack.port);
        associate(peer);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(responder->put({osipi | event, release_request, 0, 0, Octets{0}, {}}));
        const auto finish = peer.receive();
        ASSERT_TRUE(finish);
        ASSERT_FALSE(finish->empty());
        EXPECT_EQ((*finish)[0], spdu::finish);
        EXPECT_EQ(shown(session_user_data(*finish)), shown(hex("61 0c 30 0a 02 01 01 a0 05 62 03 80 01 00")));
        ASSERT_TRUE(peer.send(session_spdu(spdu::disconnect, hex("61 0c 30 0a 02 01 01 a0 05 63 03 80 01 00"))));
        const auto confirmation = responder->get();
        ASSERT_TRUE(confirmation);
        EXPECT_EQ(confirmation->event, release_confirmation);
    }
    const auto before = pool_counts(operator_channel);
    ASSERT_FALSE(before.empty());

    // The AARQ's user information names its transfer syntax by a direct reference of 127 octets.
    const Octets external = tlv(0x28, tlv(0x06, Octets(127, 0x2A)) + hex("02 01 01") + tlv(0x81, hex("00")));
    const Octets long_reference_aarq = tlv(0x60, hex("80 02 07 80 a1 07 06 05 28 ca 22 02 03") + tlv(0xbe, external));
    // One context with thirty transfer syntaxes of ten octets.
    Octets syntaxes;
    for (std::uint8_t n = 0; n < 30; ++n)
        syntaxes = syntaxes + tlv(0x06, hex("2a 03 04 05 06 07 08 09 0a") + Octets{n});
    Octets endless;
    for (int n = 0; n < 100; ++n) endless = endless + hex("30 80");
    struct Case {
        const char* what;
        Octets cp;
        Octets arp;  ///< the ARP an abort carries, when the case is known to end in one
    };
    const Case cases[] = {
        {"long direct reference",
         cp_with(list, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xa0, long_reference_aarq))))},
        {"thirty syntaxes", cp_with(tlv(0xa4, tlv(0x30, hex("02 01 01 06 03 2a 03 04") + tlv(0x30, syntaxes))), {})},
        {"endless nesting", endless, hex("30 06 80 01 01 81 01 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rfc1006Peer peer(stack.port);
        ASSERT_TRUE(peer.connect_transport("s3"));
        ASSERT_TRUE(peer.send(session_connect("s3", c.cp)));
        const auto answer = peer.receive();
        ASSERT_TRUE(answer) << "the CP is answered";
        ASSERT_FALSE(answer->empty());
        EXPECT_TRUE((*answer)[0] == spdu::refuse || (*answer)[0] == spdu::abort) << shown(*answer);
        if (!c.arp.empty()) {
            EXPECT_EQ(shown(session_user_data(*answer)), shown(c.arp));
        }
    }
    // A result item of 200 octets from the user fails the response and aborts both ways.
    {
        Rfc1006Peer peer(stack.port);
        ASSERT_TRUE(peer.connect_transport("s3"));
        ASSERT_TRUE(peer.send(session_connect("s3", cp)));
        ASSERT_FALSE(responder->interaction().empty());
        Octets item{200, 0x00, 0x00, 0x01, 0x80, 100};
        item.resize(201, 0x2A);
        ASSERT_TRUE(accept_association(*responder, item));
        const auto abort = responder->get();
        ASSERT_TRUE(abort);
        EXPECT_EQ(abort->event, provider_abort);
        const auto answer = peer.receive();
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->empty());
        EXPECT_EQ((*answer)[0], spdu::abort);
    }
    EXPECT_EQ(shown(pool_counts(operator_channel)), shown(before));

    // Data that is no presentation user data aborts the association with an ARP both ways.
    {
        Rfc1006Peer peer(stack.port);
        associate(peer);
        if (HasFatalFailure()) return;
        // An S-DATA: an empty GT and a DT (ISO 8327 clause 8.3.11), the user information behind them.
        const Octets give_tokens_and_data{0x01, 0x00, 0x01, 0x00};
        ASSERT_TRUE(peer.send(give_tokens_and_data + hex("01 02 03")));
        const auto abort = responder->get();
        ASSERT_TRUE(abort);
        EXPECT_EQ(abort->event, provider_abort);
        EXPECT_EQ(
            shown(Octets(abort->block.begin(), abort->block.begin() + std::min<std::size_t>(2, abort->block.size()))),
            "FB 05");
        const auto arp = peer.receive();
        ASSERT_TRUE(arp);
        ASSERT_FALSE(arp->empty());
        EXPECT_EQ((*arp)[0], spdu::abort);
        EXPECT_EQ(shown(session_user_data(*arp)), shown(hex("30 06 80 01 05 81 01 07")));
    }

    // The next association works, and the responder's abort, naming context 3 beside ACSE's, reaches the peer as an
    // ARU with the ABRT.
    Rfc1006Peer peer(stack.port);
    associate(peer);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(responder->put({osipi | event, abort_request, 0, 0, {}, hex("06 00 03 00 02 51 01")}));
    const auto abort = peer.receive();
    ASSERT_TRUE(abort);
    ASSERT_FALSE(abort->empty());
    EXPECT_EQ((*abort)[0], spdu::abort);
    EXPECT_EQ(shown(session_user_data(*abort)),
              shown(hex("a0 22 a0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0c 30 0a 02 01 01 a0 05 "
                        "64 03 80 01 00")));
}

TEST_F(AcseStack, UserInformationOfTwoExternalsGoesUpAsOneSegment) {
    OperatorChannel operator_channel;
    ASSERT_TRUE(operator_channel.registered());
    // Full encoding on the listening template, so that each EXTERNAL's value is decoded on its own.
    ASSERT_TRUE(operator_channel.command("def feature 260 00000000"));
    ASSERT_NE(register_acse_responder("s"), 0u);
    const Octets list = hex("a4 23 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 "
                            "30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01");
    const Octets information =
        tlv(0xbe, tlv(0x28, hex("02 01 03 a0 03 02 01 05")) + tlv(0x28, hex("02 01 03 a0 03 02 01 06")));
    const Octets aarq = tlv(0x60, hex("80 02 07 80 a1 07 06 05 28 ca 22 02 03") + information);
    Rfc1006Peer peer(stack.port);
    ASSERT_TRUE(peer.connect_transport("s3"));
    ASSERT_TRUE(
        peer.send(session_connect("s3", cp_with(list, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xa0, aarq)))))));
    const auto indication = responder->interaction();
    ASSERT_FALSE(indication.empty()) << stack.host_log();
    ASSERT_EQ(indication[0].event, associate_indication);
    ASSERT_GT(indication[0].block.size(), 96u);
    EXPECT_EQ(indication[0].block[96], 0x05) << "the context list and the user information";
    // Chain 1 is every message before the one that opens the second data part.
    std::vector<Octets> chain1;
    for (const Message& message : indication) {
        if ((message.type & buffer2) != 0) break;
        chain1.push_back(message.data);
    }
    ASSERT_EQ(chain1.size(), 2u) << "a user takes one segment for each bit";
    EXPECT_EQ(shown(chain1[1]), "02 01 05 02 01 06");
}

}  // namespace
}  // namespace kesta::test
