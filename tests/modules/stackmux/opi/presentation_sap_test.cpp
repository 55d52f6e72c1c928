// The presentation SAPs of the default tree through the programming interface: an ACSE user registers on one, and
// the object-identifier registry answers its commands.
#include <gtest/gtest.h>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/engine_assembly.h"
#include "opi_fixture.h"

namespace kesta::test {
namespace {

// Picks the SAP tree in the constructor, so it is in place before a test body calls
// started_operator.
class OpiPresentationTest : public OpiStreamTest {
protected:
    OpiPresentationTest() { stackmux::use_sap_tree(default_tree_over_the_timer); }
};

/// The registration of SAP 163 ("ftam", ACSE) by index, taking incoming connections.
const Octets acse_registration =
    hex("88 00 41 41 00 00 00 00 00 20 00 01 00 11 00 00 00 00 00 A3 00 00 00 1C 00 00 00 00");

// The log of the start is checked before any user opens a stream. One registered stream then sends
// the commands in turn.
TEST_F(OpiPresentationTest, AnAcseUserRegistersAndTheRegistryAnswersItsCommands) {
    [[maybe_unused]] auto operator_stream = started_operator();
    for (const std::string& line : log) EXPECT_EQ(line.find("serv:28"), std::string::npos) << line;
    for (const std::string& line : log) EXPECT_EQ(line.find("serv:29"), std::string::npos) << line;
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(acse_registration, std::nullopt), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 A3 00 00 00 A3"});

    struct Case {
        const char* what;
        Octets command;
        std::optional<Octets> image;
        std::string answer;  ///< The answer's index (0 when refused) and diagnostic octets.
    };
    // The two inserts differ only in the top bit of the image's first octet (02 against 82). The
    // reads name a row in octets 16 to 19: 0E is row 14, which the inserts leave empty, and 32 is
    // row 50, beyond the table.
    const Case cases[] = {
        {"insert the basic encoding rules",
         hex("88 00 20 30 00 00 00 00 00 00 00 00 00 00 00 A3 00 00 00 00 00 00 00 00"), hex("02 51 01"),
         "00 00 00 01 00"},
        {"insert them as an abstract syntax",
         hex("88 00 20 30 00 00 00 00 00 00 00 00 00 00 00 A3 00 00 00 00 00 00 00 00"), hex("82 51 01"),
         "00 00 00 00 07"},
        {"read an empty row", hex("88 00 20 32 00 00 00 00 00 00 00 00 00 00 00 A3 00 00 00 0E 00 00 00 00"),
         std::nullopt, "00 00 00 00 04"},
        {"read past the table", hex("88 00 20 32 00 00 00 00 00 00 00 00 00 00 00 A3 00 00 00 32 00 00 00 00"),
         std::nullopt, "00 00 00 00 03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(user.put(c.command, c.image), 0);
        const auto answers = waiting(user);
        ASSERT_EQ(answers.size(), 1u);
        // Character 6 starts octet 2, the event code: command 20 30 is answered by 10 30.
        EXPECT_EQ(answers[0].substr(6, 5), c.command[3] == 0x30 ? "10 30" : "10 32");
        // Each octet takes three characters in the dump, so character 48 is octet 16, and 14
        // characters hold five octets: four of index, one of diagnostic.
        EXPECT_EQ(answers[0].substr(16 * 3, 14), c.answer) << answers[0];
    }
}

}  // namespace
}  // namespace kesta::test
