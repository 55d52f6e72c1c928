// Connection establishment on both sides: the CN and AC as coded, the refusals, the address checks and the CN of
// real equipment.
#include <cstdio>

#include "base/hex.h"
#include "session_fixture.h"
#include "support/paths.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;
namespace su = service::session_indication;
namespace sr = service::session_request;
namespace tp = service::transport_primitive;

// Length 0x16 = 22 covers the connect item with options and version (8 octets), the duplex
// requirement (4), and the calling and called selectors "wsr" and "prs" (5 each).
const Octets duplex_v2_cn = hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 70 72 73");
// The same items without the selectors: 8 + 4 = 12 = 0x0C.
const Octets duplex_v2_ac = hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02");

TEST_F(SessionTest, DuplexVersion2RequestSendsItsCnOnceTheTransportIsConnected) {
    chcb* user = connect(duplex_request());
    chcb* transport = last_transport_channel();
    ASSERT_NE(transport, nullptr);
    // Before the transport confirms, the CN has to be held back; nothing may have been sent yet.
    EXPECT_TRUE(tsdus(transport).empty());
    confirm_transport();
    EXPECT_EQ(kesta::test::shown(last_tsdu(transport)), kesta::test::shown(duplex_v2_cn));
    deliver(transport, duplex_v2_ac);
    ASSERT_EQ(to_user(su::connect_confirm).size(), 1u);
    const auto confirm = read_padded_record<service::SessionConnect>(to_user(su::connect_confirm)[0].parameters);
    // The top two bits hold the versions, 0x80 for version 2 and 0x40 for version 1, so this says
    // that version 2 alone was agreed.
    EXPECT_EQ(confirm.functional_units[0] & 0xC0, 0x80);
    EXPECT_EQ(confirm.functional_units[1], 0x02);
    EXPECT_EQ(context_of(transport)->scstate, state::data_transfer);
    EXPECT_NE(user, nullptr);
}

TEST_F(SessionTest, AcceptingADuplexVersion2RequestSendsTheAc) {
    service::SessionConnectFields response = duplex_request();
    Connection connection = accepted(duplex_v2_cn, response);
    ASSERT_NE(connection.user, nullptr);
    const auto indication = read_padded_record<service::SessionConnect>(to_user(su::connect)[0].parameters);
    EXPECT_EQ(indication.sap, static_cast<std::uint32_t>(called_sap));
    // The indication's address starts with the caller's selector, a length of 3 and then "wsr", as
    // item 33 of the CN gave it.
    EXPECT_EQ(kesta::test::shown(OctetSpan{indication.address.octets}.first(4)), "03 77 73 72");
    EXPECT_EQ(kesta::test::shown(last_tsdu(connection.transport)), kesta::test::shown(duplex_v2_ac));
    EXPECT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
}

// The AC's token setting names only the tokens that the agreed units make available.
TEST_F(SessionTest, TheAcCarriesNoTokenSettingForTokensNotAvailable) {
    service::SessionConnectFields response = duplex_request();
    // The user sets every token bit, yet the AC must equal the one sent without any: with duplex
    // alone there is no token to assign.
    response.token_setting = 0xFF;
    Connection connection = accepted(duplex_v2_cn, response);
    EXPECT_EQ(kesta::test::shown(last_tsdu(connection.transport)), kesta::test::shown(duplex_v2_ac));
    EXPECT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
}

/// Which S-CONNECT primitive carries the connection identifier, and how long it is.
struct IdentifierCase {
    const char* name;
    CodeWord code;
    std::size_t length;
    bool refused;
};

// Each primitive is tried at 138 and 139 octets, on both sides of the limit.
class IdentifierTest : public SessionTest, public ::testing::WithParamInterface<IdentifierCase> {};

// The connection identifier the user gives fits PGI 1, 138 octets at most; a longer one refuses the primitive.
TEST_P(IdentifierTest, AConnectionIdentifierBeyondItsParameterIsRefused) {
    const IdentifierCase& c = GetParam();
    BufferChain identifier = chain_of(Octets(c.length, 0x0A));
    // Stays null when a request is refused, because that happens before there is a transport
    // connection to confirm.
    chcb* transport = nullptr;
    if (c.code == sr::connect) {
        connect(duplex_request(), {}, std::move(identifier));
        if (!c.refused) transport = confirm_transport();
    } else {
        transport = indicate_transport();
        deliver(transport, duplex_v2_cn);
        ASSERT_EQ(to_user(su::connect).size(), 1u);
        chcb* user = to_user(su::connect)[0].channel;
        act_as(user_entity);
        // For an answer, a CN is received first, and the identifier goes on the user's reply to
        // it.
        if (c.code == sr::connect_accept) {
            service::xscon(user, duplex_request(), std::move(identifier), {}, sr::connect_accept);
        } else {
            service::xsref(user, 0, 0, {}, std::move(identifier), {}, sr::connect_refuse);
        }
        run();
    }
    const auto aborts = to_user(su::provider_abort);
    if (c.refused) {
        // A refused refusal ends the connection as the user meant it to end: it hears nothing more.
        if (c.code == sr::connect_refuse) {
            EXPECT_TRUE(aborts.empty());
        } else {
            ASSERT_EQ(aborts.size(), 1u);
            // 0xFF is the reason the user sees when its own primitive is refused.
            EXPECT_EQ(aborts[0].parameters[0], 0xFF);
        }
        if (transport != nullptr) {
            // When a transport connection exists the peer is told with an abort ending in 09; a
            // protocol error by the peer ends in 05 instead.
            EXPECT_EQ(kesta::test::shown(last_tsdu(transport)), "19 03 11 01 09");
        }
        return;
    }
    EXPECT_TRUE(aborts.empty());
    ASSERT_NE(transport, nullptr);
    // The identifier is the SPDU's first parameter: PGI 1 with its 138 octets.
    EXPECT_EQ(kesta::test::shown(OctetSpan{last_tsdu(transport)}.subspan(2, 2)), "01 8A");
}

INSTANTIATE_TEST_SUITE_P(Primitives, IdentifierTest,
                         ::testing::Values(IdentifierCase{"Request138", sr::connect, 138, false},
                                           IdentifierCase{"Request139", sr::connect, 139, true},
                                           IdentifierCase{"Acceptance138", sr::connect_accept, 138, false},
                                           IdentifierCase{"Acceptance139", sr::connect_accept, 139, true},
                                           IdentifierCase{"Refusal138", sr::connect_refuse, 138, false},
                                           IdentifierCase{"Refusal139", sr::connect_refuse, 139, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ACnForAnUnknownSelectorIsRefusedWithReason0x81) {
    chcb* transport = indicate_transport();
    // This is duplex_v2_cn with the called selector changed to "xyz", which no SAP here has.
    deliver(transport, hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 78 79 7A"));
    EXPECT_EQ(kesta::test::shown(last_tsdu(transport)), "0C 03 32 01 81");
    EXPECT_TRUE(to_user(su::connect).empty());
    // After the RF the session side waits in closing for the peer to release the transport, and
    // once time runs on it disconnects by itself.
    EXPECT_EQ(context_of(transport)->scstate, state::closing);
    tick(60);
    EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), 1u);
}

/// An RF the calling side receives, and the refusal its user hears of.
struct ReceivedRefusal {
    const char* rf;
    std::uint8_t reason;
    const char* user_data;
};

// The reason is the RF's reason code (PI 50), 0 when it has none: never its transport disconnect octet. The called
// user's data travel only with reason 2 or a reason this system does not know, which becomes 0.
TEST_F(SessionTest, ARefusalReachesTheUserWithTheReasonCodeOfItsRf) {
    // In the second case both codes are present and the one behind 32 wins. Reason 0x85 is
    // unknown, so it becomes 0 but keeps its data, while 0x81 is known and loses them.
    const ReceivedRefusal cases[] = {
        {"0C 03 11 01 01", 0x00, ""},
        {"0C 06 11 01 01 32 01 01", 0x01, ""},
        {"0C 05 32 03 02 68 69", 0x02, "68 69"},
        {"0C 05 32 03 85 68 69", 0x00, "68 69"},
        {"0C 05 32 03 81 68 69", 0x81, ""},
    };
    for (const ReceivedRefusal& c : cases) {
        SCOPED_TRACE(c.rf);
        // Deliveries pile up over the loop, so each case compares with the count taken before it.
        const std::size_t refusals = to_user(su::connect_refused).size();
        connect(duplex_request());
        chcb* transport = confirm_transport();
        // Each connection may reuse the channel of the one before.
        const std::size_t disconnects = to_transport(transport, tp::disconnect_request).size();
        deliver(transport, hex(c.rf));
        const auto refused = to_user(su::connect_refused);
        ASSERT_EQ(refused.size(), refusals + 1);
        EXPECT_EQ(refused.back().parameters[1], c.reason);
        EXPECT_EQ(kesta::test::shown(refused.back().chain2), c.user_data);
        EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), disconnects + 1);
    }
    // Not one of the refusals may also reach the user as an abort.
    EXPECT_TRUE(to_user(su::provider_abort).empty());
}

TEST_F(SessionTest, GarbageBeforeTheCnCostsOnlyTheTransportConnection) {
    chcb* transport = indicate_transport();
    deliver(transport, hex("77 02 01 02"));
    EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), 1u);
    EXPECT_TRUE(tsdus(transport).empty());
    EXPECT_TRUE(user_codes().empty());
    // The session entity must write no report either, so nothing but the transport disconnect
    // shows that the octets came.
    for (const auto& record : records()) EXPECT_NE(record.number, session_entity) << record.code;
}

TEST_F(SessionTest, AVersion2CnOf10240OctetsInPiecesGivesOneIndication) {
    const Octets data = kesta::test::pattern(10240);
    // The CN and its user data both use the long length form, FF and two octets. The data length
    // is 0x2800 = 10240.
    Octets cn = hex("0D FF 28 1C 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 70 72 73 C2 FF 28 00");
    // The CN's length is worked out and written over the one in the text: 22 for the usual items +
    // 4 for the data's header + 10240 = 10266 = 0x281A.
    cn[3] = static_cast<std::uint8_t>((22 + 4 + data.size()) & 0xFF);
    cn[2] = static_cast<std::uint8_t>((22 + 4 + data.size()) >> 8);
    append(cn, data);
    chcb* transport = indicate_transport();
    // 10270 octets go in seven deliveries, six of 1521 and one of 1144, and only the last is
    // marked as the end. The session side has to join them before it can decode the CN.
    for (std::size_t at = 0; at < cn.size(); at += 1521) {
        const std::size_t piece = std::min<std::size_t>(1521, cn.size() - at);
        deliver(transport, OctetSpan{cn}.subspan(at, piece), at + piece == cn.size());
    }
    ASSERT_EQ(to_user(su::connect).size(), 1u);
    EXPECT_EQ(to_user(su::connect)[0].chain2.size(), data.size());
}

TEST_F(SessionTest, RequestsAreRefusedLocallyWhenTheirDataOrFieldsAreTooLong) {
    struct Case {
        const char* what;
        std::size_t data;
        std::uint8_t versions;
        std::uint8_t capability_length;
    };
    // Each case is one past its limit: 10240 octets for version 2, 512 for version 1 and 16 for a
    // capability item.
    const Case cases[] = {
        {"10241 octets of version 2 data", 10241, 0x80, 0},
        {"513 octets of version 1 data", 513, 0x40, 0},
        {"a capability item of 17 octets", 0, 0x80, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        service::SessionConnectFields fields = duplex_request(c.versions);
        chcb* user = open_channel(calling_sap, user_entity);
        static const service::SessionAddressField prs = [] {
            service::SessionAddressField field;
            // Three fields, each with its length in front: session selector "prs", transport
            // selector 00 01 and network address 49 00 01.
            const Octets octets = hex("03 70 72 73 02 00 01 03 49 00 01");
            std::copy(octets.begin(), octets.end(), field.octets);
            return field;
        }();
        fields.address = &prs;
        // The record is filled in by hand and sent with request(), so that it can hold a
        // capability length the service would have to refuse.
        service::SessionConnect parameters{};
        parameters.functional_units[0] = fields.functional_units[0];
        parameters.functional_units[1] = fields.functional_units[1];
        parameters.initial_serial = -1;
        std::copy_n(prs.octets, sizeof prs.octets, parameters.address.octets);
        parameters.capability.length = c.capability_length;
        request(user, sr::connect, octets_of(parameters), {},
                c.data ? chain_of(kesta::test::pattern(c.data)) : BufferChain{});
        // The refusal comes before any transport connection is asked for, so the peer never hears
        // of it.
        EXPECT_EQ(last_transport_channel(), nullptr);
        ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
        EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFF);
    }
}

TEST_F(SessionTest, AnAcOnAConnectionThatIsNotWaitingForOneIsAProtocolError) {
    Connection connection = established_duplex();
    // The AC is well formed; only the state is wrong, since the connection is already in data
    // transfer. The peer gets an abort with 05, and the user one with reason 0xFA.
    deliver(connection.transport, duplex_v2_ac);
    EXPECT_EQ(kesta::test::shown(last_tsdu(connection.transport)), "19 03 11 01 05");
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFA);
}

// Its protocol error record carries no TSDU: none arrived, and the last one decoded was another connection's.
TEST_F(SessionTest, AStrayTransportConfirmEndsOnlyItsConnection) {
    Connection connection = established_duplex();
    Connection other = established_duplex();
    // Gives the other connection a decoded TSDU, so that a leftover from it would show up in the
    // error record checked below.
    deliver(other.transport, hex("01 00 01 00 6F 6B"));
    // Clears what the set-up wrote, so the record found below can only come from the stray
    // confirm.
    reports.clear();
    act_as(transport_entity);
    // A second confirm for a transport connection that has long been confirmed.
    service::xtacc(connection.transport, 0, 2048, {}, tp::connect_confirm);
    run();
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(kesta::test::shown(last_tsdu(connection.transport)), "19 03 11 01 05");
    EXPECT_EQ(context_of(other.transport)->scstate, state::data_transfer);
    const auto all = records();
    const auto error = std::find_if(all.begin(), all.end(), [](const kernel::test::ReportRecord& record) {
        return record.number == session_entity && record.code == 3;
    });
    ASSERT_NE(error, all.end());
    // The item must be there once but empty, which is different from the item being left out.
    ASSERT_EQ(error->values(0x8603).size(), 1u);
    EXPECT_TRUE(error->values(0x8603)[0].empty());
}

TEST_F(SessionTest, ARefusalByTheUserSendsTheReasonAndCarriesNoParameter65UnlessTheCnHadOne) {
    chcb* transport = indicate_transport();
    deliver(transport, duplex_v2_cn);
    chcb* user = to_user(su::connect).at(0).channel;
    act_as(user_entity);
    // Reason 5 is sent as 0, and as the data travel only with reason 2, the octets 01 02 do not
    // appear in the RF.
    service::xsref(user, 0, 5, {}, {}, chain_of(hex("01 02")), sr::connect_refuse);
    run();
    // A reason above 2 becomes 0, and then the user data goes.
    EXPECT_EQ(kesta::test::shown(last_tsdu(transport)), "0C 03 32 01 00");
}

/// The first TSDU each side of a capture sends, read through an outside decoder.
std::optional<std::pair<Octets, Octets>> first_tsdus(const std::string& path) {
    const std::string command = "tshark -r '" + path + "' -T fields -e tcp.srcport -e tcp.payload 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::map<bool, Octets> streams;
    char line[65536];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text{line};
        const auto tab = text.find('\t');
        if (tab == std::string::npos) continue;
        // Port 102 is the well-known port of ISO transport over TCP, so a segment sent from it
        // comes from the called side.
        const bool from_server = text.substr(0, tab) == "102";
        std::string payload = text.substr(tab + 1);
        while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.pop_back();
        if (payload.empty()) continue;
        // Segments are joined before parsing, because a TPKT may be split over several of them.
        append(streams[from_server], hex(payload));
    }
    // A nonzero exit status, for example when tshark is not installed, counts as no result, even
    // if some lines were read.
    if (pclose(pipe) != 0) return std::nullopt;
    // TPKT (RFC 1006), then a DT TPDU (ISO 8073): header length, 0xF0, EOT octet.
    const auto first_tsdu = [](const Octets& stream) {
        Octets tsdu;
        for (std::size_t at = 0; at + 4 <= stream.size();) {
            // Octets 2 and 3 of the TPKT header hold the length of the whole packet, the 4 header
            // octets included.
            const std::size_t length = static_cast<std::size_t>(stream[at + 2] << 8 | stream[at + 3]);
            // The smallest DT packet has 7 octets: 4 of TPKT and 3 of DT header. This also keeps
            // the reads of tpdu[1] and tpdu[2] below within bounds, and a packet cut off at the
            // end of the stream stops the search.
            if (length < 7 || at + length > stream.size()) break;
            const OctetSpan tpdu = OctetSpan{stream}.subspan(at + 4, length - 4);
            at += length;
            // The connection request and confirm come first in a stream and carry no session data.
            if ((tpdu[1] & 0xF0) != 0xF0) continue;
            // The header length does not count its own octet, hence the 1: a DT header with length
            // 2 takes 3 octets.
            append(tsdu, tpdu.subspan(1u + tpdu[0]));
            // The top bit marks the last DT of a TSDU; until it comes, the parts are joined.
            if (tpdu[2] & 0x80) return tsdu;
        }
        return Octets{};
    };
    // The calling side's TSDU, which holds its CN, comes first and the called side's second.
    return std::pair{first_tsdu(streams[false]), first_tsdu(streams[true])};
}

TEST_F(SessionTest, TheCnOfAControlCentreLinkGivesAnIndication) {
    const auto path = kesta::test::capture_path("control-centre-link.pcap");
    if (!path) GTEST_SKIP() << "no captures";
    const auto tsdus_of_capture = first_tsdus(*path);
    if (!tsdus_of_capture || tsdus_of_capture->first.empty()) GTEST_SKIP() << "tshark cannot read the capture";
    // Opened only after the skips, so that a machine without the capture or tshark sets nothing
    // up.
    chcb* transport = indicate_transport();
    // The equipment calls selector 00 02; the called SAP takes any selector here.
    kernel::sap_at(called_sap)->selector_flags |= kernel::selector_flag::wildcard;
    kernel::sap_at(called_sap)->selector->assign({});
    deliver(transport, tsdus_of_capture->first);
    EXPECT_EQ(to_user(su::connect).size(), 1u);
}

TEST_F(SessionTest, TheMalformedAcOfASubstationEndsOnlyThatConnection) {
    const auto path = kesta::test::capture_path("substation-read.pcap");
    if (!path) GTEST_SKIP() << "no captures";
    const auto tsdus_of_capture = first_tsdus(*path);
    if (!tsdus_of_capture || tsdus_of_capture->first.empty()) GTEST_SKIP() << "tshark cannot read the capture";
    // The capture calls a selector of its own, so the called SAP is made to take any before the CN
    // arrives.
    kernel::sap_at(called_sap)->selector_flags |= kernel::selector_flag::wildcard;
    kernel::sap_at(called_sap)->selector->assign({});
    chcb* transport = indicate_transport();
    deliver(transport, tsdus_of_capture->first);
    EXPECT_EQ(to_user(su::connect).size(), 1u);

    // A bystander that must still be in data transfer after the bad AC has been handled.
    Connection other = established_duplex();
    Connection calling;
    calling.user = connect(duplex_request());
    calling.transport = confirm_transport();
    // The second TSDU is what the substation answered, so it goes to a connection that we opened
    // and that is waiting for an AC.
    deliver(calling.transport, tsdus_of_capture->second);
    EXPECT_EQ(kesta::test::shown(last_tsdu(calling.transport)), "19 03 11 01 05");
    EXPECT_EQ(context_of(other.transport)->scstate, state::data_transfer);
    EXPECT_EQ(stops, 0);
}

/// A request to "prs" at a transport selector of 17 octets.
service::SessionAddressField long_tsel_address() {
    service::SessionAddressField field;
    // 0x11 = 17 announces the selector whose octets are appended next; the network address 49 00
    // 01 closes the field.
    Octets octets = kesta::test::hex("03 70 72 73 11");
    append(octets, kesta::test::pattern(17));
    append(octets, kesta::test::hex("03 49 00 01"));
    std::copy(octets.begin(), octets.end(), field.octets);
    return field;
}

TEST_F(SessionTest, ATransportSelectorOf17OctetsNeedsTheLongSelectorOption) {
    const service::SessionAddressField address = long_tsel_address();
    service::SessionConnectFields fields = duplex_request();
    fields.address = &address;
    connect(fields);
    // Without the option the request fails locally: no transport channel, and the user is refused
    // with reason 0xFD.
    EXPECT_EQ(last_transport_channel(), nullptr);
    ASSERT_EQ(to_user(service::session_indication::connect_refused).size(), 1u);
    EXPECT_EQ(to_user(service::session_indication::connect_refused)[0].parameters[1], 0xFD);

    // Sets the option on the transport SAP, after which the very same request goes through.
    kernel::sap_at(transport_sap)->options[1] = 0x01;
    connect(fields);
    const auto requests = to_transport(last_transport_channel(), service::transport_primitive::connect_request);
    ASSERT_EQ(requests.size(), 1u);
    const auto parameters = read_padded_record<service::TransportConnect>(requests[0].parameters);
    // The address field holds 16 octets of the selector at most, so its length says 16 although
    // the selector has 17.
    EXPECT_EQ(parameters.remote.octets[0], 16);
    const Octets tsel = kesta::test::pattern(17);
    // The octet that does not fit travels in chain1 behind a count of 01.
    EXPECT_EQ(kesta::test::shown(requests[0].chain1),
              kesta::test::shown(kesta::test::hex("01") + OctetSpan{tsel}.subspan(16) + kesta::test::hex("00 00 00")));
}

/// The 32-bit value of a report item.
std::uint32_t word_of(const Octets& value) {
    std::uint32_t word = 0;
    for (std::uint8_t octet : value) word = word << 8 | octet;
    return word;
}

// A request refused before it has a connection is reported with the reason word, and its second attribute word
// carries the raised priority ("Srv" 0x10) that the T-CONNECT would have asked for; one whose address cannot be read
// is reported too.
TEST_F(SessionTest, ARequestRefusedWithoutAConnectionIsReported) {
    const service::SessionAddressField long_tsel = long_tsel_address();
    // Here the session selector is the one with 17 octets (0x11), and such an address cannot be
    // read at all.
    service::SessionAddressField long_selector;
    Octets octets = kesta::test::hex("11");
    append(octets, kesta::test::pattern(17));
    append(octets, kesta::test::hex("02 00 01 03 49 00 01"));
    std::copy(octets.begin(), octets.end(), long_selector.octets);
    const struct {
        const service::SessionAddressField* address;
        CodeWord answer;
        // The two requests end differently for the user, with a refusal or an abort. In the report
        // the reason is shifted up by one octet: 0xFD becomes 0xFD00 and 0xFF becomes 0xFF00.
        std::uint32_t reason;
    } cases[] = {{&long_tsel, su::connect_refused, 0xFD00}, {&long_selector, su::provider_abort, 0xFF00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        reports.clear();
        const std::size_t answers = to_user(c.answer).size();
        service::SessionConnectFields fields = duplex_request();
        fields.address = c.address;
        // A raised priority, which must turn up in the report although no T-CONNECT is ever sent.
        fields.srv = 0x10;
        connect(fields);
        EXPECT_EQ(to_user(c.answer).size(), answers + 1);
        const auto all = records();
        // The session entity's record with code 8 is the one for a refusal.
        const auto refusal = std::find_if(all.begin(), all.end(), [](const kernel::test::ReportRecord& record) {
            return record.number == session_entity && record.code == 8;
        });
        ASSERT_NE(refusal, all.end());
        EXPECT_EQ(refusal->record_class, 194);
        ASSERT_EQ(refusal->values(0x501).size(), 1u);
        EXPECT_EQ(word_of(refusal->values(0x501)[0]), c.reason);
        ASSERT_EQ(refusal->values(0x500).size(), 2u);
        // Other bits may be set in the same word, so only the priority bit is compared.
        EXPECT_EQ(word_of(refusal->values(0x500)[1]) & 0x10, 0x10u);
    }
}

// The report of a CN refused for an unknown selector names the state the connection is left in: closing (16), or
// waiting for another CN (0) when the transport connection is kept; 0x20 marks the accepted transport connection.
TEST_F(SessionTest, TheReportOfALocalRefusalNamesTheStateItLeaves) {
    const struct {
        std::uint8_t reuse_options;
        int state;
    } cases[] = {{0, state::closing}, {reuse_option::propose, state::idle}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Set in both rounds, so that the first runs without reuse whatever the option was before.
        CD_50.options[2] = c.reuse_options;
        reports.clear();
        chcb* transport = indicate_transport();
        deliver(transport, hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 78 79 7A"));
        ASSERT_EQ(context_of(transport)->scstate, c.state);
        const auto all = records();
        const auto refusal = std::find_if(all.begin(), all.end(), [](const kernel::test::ReportRecord& record) {
            return record.number == session_entity && record.code == 8;
        });
        ASSERT_NE(refusal, all.end());
        ASSERT_EQ(refusal->values(0x500).size(), 2u);
        // The top octet of the first attribute word is the state with 0x20 added: closing (16 =
        // 0x10) gives 0x30 and idle (0) gives 0x20.
        EXPECT_EQ(word_of(refusal->values(0x500)[0]) >> 24, static_cast<std::uint32_t>(c.state | 0x20));
        // The reason of a refused CN stands in the lowest octet, unlike that of a refused request,
        // which is one octet higher.
        EXPECT_EQ(word_of(refusal->values(0x501).at(0)), 0x81u);
    }
}

}  // namespace
}  // namespace kesta::session::test
