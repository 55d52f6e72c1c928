// Presentation, ACSE and CMIP PDUs as the BER printer names them.
#include <initializer_list>

#include "base/hex.h"
#include "lib/printers/ber.h"
#include "lib/printers/presentation.h"
#include "lib/printers/session.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

/// One BER element with a definite length.
Octets tlv(std::uint8_t identifier, std::initializer_list<Octets> parts) {
    Octets contents;
    for (const auto& part : parts) contents.insert(contents.end(), part.begin(), part.end());
    Octets element{identifier};
    if (contents.size() < 0x80) {
        element.push_back(static_cast<std::uint8_t>(contents.size()));
    } else {
        element.push_back(0x82);
        element.push_back(static_cast<std::uint8_t>(contents.size() >> 8));
        element.push_back(static_cast<std::uint8_t>(contents.size()));
    }
    element.insert(element.end(), contents.begin(), contents.end());
    return element;
}

Octets cat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Octets basic_encoding = hex("06 02 51 01");
const Octets acse_context = tlv(0x30, {hex("02 01 01 06 04 52 01 00 01"), tlv(0x30, {basic_encoding})});
const Octets cmip_context = tlv(0x30, {hex("02 01 03 06 04 59 01 01 04"), tlv(0x30, {basic_encoding})});

/// A P-CONNECT request defining ACSE as context 1 and CMIP as 3, with an A-ASSOCIATE request.
Octets connect_ppdu() {
    auto cmip_user_info = tlv(0x28, {hex("02 01 03"), tlv(0xA0, {tlv(0x30, {hex("80 02 06 80")})})});
    auto aarq = tlv(0x60, {tlv(0xA1, {hex("06 03 2A 86 48")}), tlv(0xBE, {cmip_user_info})});
    auto user_data = tlv(0x61, {tlv(0x30, {hex("02 01 01"), tlv(0xA0, {aarq})})});
    auto mode = tlv(0xA0, {hex("80 01 01")});
    auto contexts = tlv(0xA4, {acse_context, cmip_context});
    return tlv(0x31, {mode, tlv(0xA2, {contexts, user_data})});
}

/// An M-GET invoke in context 3.
Octets get_ppdu() {
    auto roiv = tlv(0xA1, {hex("02 01 01 02 01 03"), tlv(0x30, {hex("80 02 51 01")})});
    return tlv(0x61, {tlv(0x30, {hex("02 01 03"), tlv(0xA0, {roiv})})});
}

/// A session SPDU with one parameter group (or none) and the user data after it.
Octets spdu(std::uint8_t si, std::uint8_t pgi, const Octets& data) {
    auto group = tlv(pgi, {data});
    return tlv(si, {group});
}

class Presentation : public PrinterTest {};

TEST_F(Presentation, DataWithoutAKnownContextIsGenericBer) {
    show({"pres"});
    EXPECT_TRUE(printers::pres_print(trace, hex("61 0a 30 08 02 01 01 a0 03 02 01 ff"), 0));
    EXPECT_TRUE(holds_in_order(printed(), {"PRES  12 bytes,\n", "PRES  Fully-encoded-data\n", "PRES    SEQUENCE\n",
                                           "Presentation-context-identifier = 1\n", "PRES      Single-ASN.1-type\n",
                                           "BER         INTEGER = -1\n", "\n"}));
}

TEST_F(Presentation, OnlyTheElementLinesHaveTheTimeColumn) {
    trace.time_text = "  1.25 ";
    for (auto [word, head] : {std::pair{"pres", "PRES  "}, std::pair{"ber", "BER   "}}) {
        trace.display = {};
        show({word});
        trace.frame.direction_text = "Rcvd ";
        EXPECT_TRUE(printers::pres_print(trace, hex("61 03 02 01 05"), 0));
        auto text = printed();
        EXPECT_TRUE(text.starts_with(std::string{head} + "Rcvd 5 bytes,\n  1.25 " + head)) << text;
    }
}

TEST_F(Presentation, AnAssociationPrintsThroughItsContexts) {
    show({"ses", "pres+"});
    auto& ses = *printers::find_level("ses");
    trace.frame.transport_reference = 7;
    EXPECT_TRUE(ses.print(trace, spdu(13, 0xC1, connect_ppdu())));
    auto connect = printed();
    EXPECT_TRUE(holds_in_order(
        connect,
        {"PRES  CP-type", "Mode-selector", "INTEGER = 1  (normal-mode)", "Presentation-context-definition-list",
         "Abstract-syntax-name = <2.2.1.0.1>  (ACSE)", "Fully-encoded-data",
         "Presentation-context-identifier = 1  (ACSE)", "ACSE            A-Associate-Request",
         "Presentation-context-identifier = 3  (CMIP)", "CMIP-user-info (in A-ASSOCIATE)",
         "Protocol-version (2 bits) = <1 0 >", "[ version1 ON", "version2 OFF ]"}))
        << connect;

    EXPECT_TRUE(ses.print(trace, cat({hex("01 00 01 00"), get_ppdu()})));
    EXPECT_TRUE(holds_in_order(printed(), {"CMIP ROSE Invoke PDU (ROIV)", "Invoke-id = 1", "Operation = 3  (M-Get)",
                                           "SEQUENCE", "Object-class (oid) = <2.1.1>  (BER)"}));

    // A Disconnect still names its contexts, and then they are gone.
    EXPECT_TRUE(ses.print(trace, spdu(10, 0xC1, get_ppdu())));
    EXPECT_TRUE(holds_in_order(printed(), {"(CMIP)", "(M-Get)"}));
    EXPECT_TRUE(trace.presentation.contexts.empty());
    EXPECT_TRUE(ses.print(trace, cat({hex("01 00 01 00"), get_ppdu()})));
    auto after = printed();
    EXPECT_EQ(after.find("M-Get"), std::string::npos) << after;
}

TEST_F(Presentation, AnAbortForgetsTheContextsAfterItIsPrinted) {
    show({"pres", "acse"});
    trace.frame.transport_reference = 9;
    ASSERT_TRUE(printers::pres_print(trace, connect_ppdu(), 13));
    auto abrt = tlv(0x64, {hex("80 01 01")});
    auto user_abort = tlv(0xA0, {tlv(0x61, {tlv(0x30, {hex("02 01 01"), tlv(0xA0, {abrt})})})});
    printed();
    EXPECT_TRUE(printers::pres_print(trace, user_abort, 25));
    EXPECT_TRUE(
        holds_in_order(printed(), {"User-abort", "(ACSE)", "A-Abort", "Abort-source = 1  (acse-service-provider)"}));
    EXPECT_TRUE(trace.presentation.contexts.empty());
}

TEST_F(Presentation, OnlyAcseSelectedPrintsTheApduAtTheTop) {
    show({"acse"});
    ASSERT_TRUE(printers::pres_print(trace, connect_ppdu(), 13));
    auto text = printed();
    EXPECT_TRUE(holds_in_order(text, {"ACSE  A-Associate-Request\n", "ACSE    Application-context-name\n"})) << text;
    EXPECT_EQ(text.find("PRES"), std::string::npos) << text;
    EXPECT_EQ(text.find("CMIP  "), std::string::npos) << text;
}

struct ValueCase {
    const char* octets;
    const char* shown;
};

TEST_F(Presentation, Values) {
    show({"ber"});
    constexpr ValueCase cases[]{
        {"02 01 ff", "INTEGER = -1\n"},
        {"02 02 00 80", "INTEGER = 128\n"},
        {"02 05 01 02 03 04 05", "INTEGER 01 02 03 04 05 \n"},
        {"06 04 52 01 00 01", "OID = <2.2.1.0.1>  (ACSE)\n"},
        {"06 03 88 37 03", "OID = <2.999.3>\n"},
        {"06 04 59 00 00 02", "(ISO 10040 SYS MGMT)"},
        {"01 01 00", "BOOLEAN = FALSE\n"},
        {"05 00", "NULL = NULL\n"},
        {"04 03 41 00 42", "OCTET STRING = 41 00 42 <A.B>\n"},
        {"16 02 68 69", "IA5String = <hi>\n"},
        {"83 02 41 42", "[3] = <AB>\n"},
        {"03 02 06 c0", "BIT STRING (2 bits) = <1 1 >\n"},
        {"30 80 02 01 05 00 00", "SEQUENCE(OF)\nBER     INTEGER = 5\nBER     EOC\n"},
        {"5f 81 01 00", "[A129] = (zero length)\n"},
        {"0a 01 05", "ENUMERATED = 5\n"},
        {"10 01 41", "SEQUENCE(OF) ** Not Constructed ** = <A>\n"},
    };
    for (auto [octets, shown] : cases) {
        EXPECT_TRUE(printers::pres_print(trace, hex(octets), 0)) << octets;
        EXPECT_TRUE(holds_in_order(printed(), {shown})) << octets;
    }
}

TEST_F(Presentation, LongValuesRunInRowsUnderTheirName) {
    show({"ber"});
    const std::string text = "The quick brown fox jumps over the lazy ";
    const std::string printable = to_hex(as_octets(text), LetterCase::lower, " ");
    const std::string rows = "BER   ";
    struct Case {
        std::string octets;
        std::string shown;
    };
    const Case cases[]{
        // Sixteen octets a row and their characters, which keep their column on a short last row.
        {"04 14 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f 90 91 92 93",
         "OCTET STRING = \n" + rows + "80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f <................>\n" + rows +
             "90 91 92 93" + std::string(37, ' ') + "<....>\n"},
        // Printable text, 32 characters a row.
        {"16 28 " + printable, "IA5String = \n" + rows + "<The quick brown fox jumps over t\n" + rows + "he lazy >\n"},
        // Values of no form of their own: their octets, sixteen a row from eight on.
        {"01 02 01 02", "BOOLEAN 01 02 \n"},
        {"02 11 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11",
         "INTEGER \n" + rows + "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 \n" + rows + "11 \n"},
        {"04 00", "OCTET STRING = (zero length)\n"},
    };
    for (const auto& [octets, shown] : cases) {
        EXPECT_TRUE(printers::pres_print(trace, hex(octets), 0)) << octets;
        auto printed_text = printed();
        EXPECT_NE(printed_text.find(rows + shown), std::string::npos) << printed_text;
    }
}

TEST_F(Presentation, MalformedBlocksFailWithOneLine) {
    show({"ber"});
    constexpr ValueCase cases[]{
        {"03 01 08", "** Bad initial octet in BitString: 0x08\n"},
        {"03 00", "** Bad BitString: length = 0\n"},
        {"1f 81 82 83 84 05 00", "** Tag too large: can only handle 28 bits:\n8182838405\n"},
        {"04 85 01 02 03 04 05", "** Length too large: can only handle 28 bits:\n0102030405\n"},
        {"30 05 02 01 01", "** Consumed 2 octets too many\n"},
        {"04 84 ff ff ff ff 00", "** Consumed 4294967294 octets too many\n"},
        {"06 02 2a 86", "** Too short OID encoding\n"},
        {"02 80 00 00", "** Indefinite length and not constructed\n"},
        {"30", "** Element header cut short\n"},
    };
    for (auto [octets, shown] : cases) {
        EXPECT_FALSE(printers::pres_print(trace, hex(octets), 0)) << octets;
        EXPECT_TRUE(holds_in_order(printed(), {shown})) << octets;
    }
}

TEST_F(Presentation, DeepNestingIsRefused) {
    Octets nested;
    for (int level = 0; level < 4000; ++level) nested.insert(nested.end(), {0x30, 0x80});
    EXPECT_FALSE(printers::pres_print(trace, nested, 0));
    EXPECT_TRUE(holds_in_order(printed(), {"** BER elements nested more than 100 deep\n"}));
}

class Cmip : public PrinterTest {
protected:
    std::string walk(const Octets& pdu) {
        show({"cmip"});
        EXPECT_TRUE(printers::ber_print(trace, 0, pdu, printers::Protocol::cmip, false, printers::a_cmip_pdu));
        return printed();
    }
};

TEST_F(Cmip, ParametersFollowTheOperationOrErrorCode) {
    // A result of M-Delete walks its SEQUENCE as a common result.
    EXPECT_TRUE(
        holds_in_order(walk(tlv(0xA2, {hex("02 01 01"), tlv(0x30, {hex("02 01 09"), tlv(0x30, {hex("85 01 41")})})})),
                       {"CMIP ROSE Result PDU (RORS)", "Operation = 9  (M-Delete)", "Current-time = <A>"}));
    // An error 14 gives its rows to the include after "Error-value".
    EXPECT_TRUE(holds_in_order(walk(tlv(0xA3, {hex("02 01 01 02 01 0e"), tlv(0xA0, {hex("80 01 01")})})),
                               {"Error-value = 14  (noSuchArgument)", "Action-id", "Object-class (oid)"}));
    // An error 7 chooses the SEQUENCE's table by its code.
    EXPECT_TRUE(holds_in_order(walk(tlv(0xA3, {hex("02 01 01 02 01 07"), tlv(0x30, {hex("85 00")})})),
                               {"Error-value = 7  (getListError)", "SEQUENCE", "Current-time"}));
    // A code of two octets has no name, and its SEQUENCE no table.
    auto unnamed = walk(tlv(0xA1, {hex("02 01 01 02 02 00 03"), tlv(0x30, {hex("85 00")})}));
    EXPECT_TRUE(holds_in_order(unnamed, {"Operation = 3\n", "SEQUENCE\n", "[5] = (zero length)"})) << unnamed;
    // M-Linked-Reply carries a get result.
    EXPECT_TRUE(holds_in_order(walk(tlv(0xA1, {hex("02 01 01 02 01 02"), tlv(0xA0, {hex("85 00")})})),
                               {"Operation = 2  (M-Linked-Reply)", "Get-result", "Current-time"}));
}

TEST_F(Cmip, RejectsAndChoices) {
    EXPECT_TRUE(holds_in_order(walk(tlv(0xA4, {hex("02 01 01 81 01 01")})),
                               {"CMIP ROSE Reject PDU (RORJ)", "Invoke-problem = 1  (unrecognizedOperation)"}));
    auto attribute =
        tlv(0xA1, {hex("02 01 01 02 01 08"), tlv(0x30, {tlv(0xA7, {tlv(0x30, {hex("80 02 51 01 80 01 05")})})})});
    EXPECT_TRUE(holds_in_order(walk(attribute),
                               {"Attribute-list", "Attribute", "Attribute-id (oid) = <2.1.1>", "[0] = 05 <.>"}));
}

}  // namespace
}  // namespace kesta::test
