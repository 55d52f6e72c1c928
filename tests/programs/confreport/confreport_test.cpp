#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "base/files.h"
#include "programs/confreport/confreport.h"
#include "support/paths.h"

namespace kesta::confreport {
namespace {

// The status starts at -1 so that a report that was not run cannot pass for a success.
struct Report {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs the report on a file of the given contents, in a root of its own.
Report report_on(const std::string& contents, std::vector<std::string> arguments = {"-f", "/etc/stack.conf"}) {
    // A new root for each call, so no file of one case is seen by another.
    test::TemporaryRoot root;
    root.write("/etc/stack.conf", contents);
    arguments.insert(arguments.begin(), "confreport");
    std::vector<char*> argv;
    // The pointers go into the strings of `arguments`, so nothing may be inserted there after
    // this.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    Report report;
    report.status = run(static_cast<int>(arguments.size()), argv.data(), out, err);
    report.out = out.str();
    report.err = err.str();
    return report;
}

/// The same, for operator commands sent to a declared operator device.
Report commands(const std::vector<std::string>& texts) {
    // The device is declared because a command to an unknown id is an error of its own. Texts go
    // between the quotes as they are, so a text must not hold a quote; a backslash in one reaches
    // the file unchanged.
    std::string file = "opdv = \"/dev/stackmux0\" type oper\n";
    for (const auto& text : texts) file += "sendoper \"" + text + "\" on opdv\n";
    return report_on(file);
}

// Gives the text from the first match up to its newline, without what stands before the match on
// that line, or an empty string if there is none. Names that occur in several sections must be
// looked up in a text already cut at the right section. At a last line without a newline, substr
// stops at the end of the text.
std::string line_of(const std::string& text, const std::string& start) {
    auto at = text.find(start);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

// A statement that ends at its newline is handed on with the line count already past that newline.
TEST(Confreport, ChecksStatementsAgainstTheFileTheConsoleWrites) {
    struct Case {
        const char* file;
        const char* err;
    };
    const Case cases[] = {
        {"initoper \"start\" on opdv\n", "Error (line 2): Command sent to invalid id\n"},
        {"opdv = \"/dev/stackmux0\" type oper\ninitoper \"start\" on opdv\ninitoper \"start\" on opdv\n",
         "Warning (line 4): Duplicate \"start\" statement\n"},
        {"opdv = \"/dev/stackmux0\" type oper\nclose opdv\nclose opdv\nclose stack\n",
         "Error (line 4): Command sent to unopened device\nError (line 5): Command sent to invalid id\n"},
        {"n = \"/dev/x25\" type npi address default\n", "Error (line 2): Invalid NPI address length\n"},
        {"timerdev = \"/dev/tick\" type timer\n", "Error (line 2): Invalid TIMER device\n"},
        {"t = \"/dev/ticker\" type timer\ntimerdev = \"/dev/ticker\" type timer\n",
         "Warning (line 2): Non default TIMER id\nWarning (line 3): Duplicate TIMER statement\n"},
        {"t = \"/dev/ticker\" type timer 10\n", ""},
        {"push \"nlmap\" on x\npop \"nlmap\" off x\na = \"/dev/a\"\nl = \"/dev/l\" type lli lsap 0xfe board 1\n"
         "m = \"/dev/m\" type mip board 1\nn = \"/dev/x25\" type npiloop address 0x01\n",
         "Error (line 2): Unsupported PUSH statement\nError (line 3): Unsupported POP statement\n"
         "Error (line 4): Unsupported \"=\" statement\nError (line 5): Unsupported LLI statement\n"
         "Error (line 6): Unsupported MIP statement\nError (line 7): Unsupported NPILOOP statement\n"},
        {"link x under stack\n", "Error (line 2): Command sent to invalid id\n"},
        {"stack = \"/dev/stackmux1\" type kestax\ntimerdev = \"/dev/ticker\" type timer\nlink timerdev under stack\n"
         "link timerdev under stack\nlink tcpres1 under stack\nlink npidevA1 under stack\nlink other under stack\n",
         "Warning (line 5): Duplicate LINK statement\nError (line 8): Unknown LINK device\n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe\nset multicast 0x09002b000004 l\nset multicast 0x09002b000004 l\n"
         "set multicast 0x09002b000006 l\nset multicast 0x09002b000005 m\n",
         "Warning (line 4): Duplicate SET statement\nError (line 5): Invalid multicast address\n"
         "Error (line 6): Command sent to unopened device\n"},
        {"x = \"/dev/llc0\" type dlpi lsap 0xfe\n", "Warning (line 2): Invalid DLPI device\n"},
        {"trace on\ntrace off\ntrace off\ntrace \"/dev/rfcsnoop\"\n", "Warning (line 4): Duplicate OFF statement\n"},
        {"t = \"/dev/tcpx\" type ositcp conind_number 2\nu = \"/dev/tcp\" type ositcp conind_number 3\n",
         "Error (line 2): Invalid OSITCP device\nWarning (line 3): Duplicate OSITCP statement\n"},
    };
    for (const auto& c : cases) {
        auto report = report_on(c.file);
        // Findings in the file do not make the run fail; they are told in the output alone.
        EXPECT_EQ(report.status, 0) << c.file;
        // The whole error text is compared, so an extra complaint fails the case too.
        EXPECT_EQ(report.err, c.err) << c.file;
    }
}

TEST(Confreport, CountsSyntaxErrorsAndChecksTheLineAfterOne) {
    auto report = report_on("link a\nclose x\n");
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.err, "confreport: syntax error on line 2: Newline  Unexpected\n"
                          "Error (line 3): Command sent to invalid id\n");
    EXPECT_NE(report.out.find("Found: 0 Warning(s), 2 Error(s)\n"), std::string::npos);
}

TEST(Confreport, ReportsTheDevices) {
    // The two multicast addresses differ in their last octet: 04 is listed as ESH and 05 as ISH.
    // In the NPI address the first eight digits, 00000007, come out as link number 7; after 000c
    // the twelve digits 123456789012 are the SNPA address, and the 48 zeros fill the address to 72
    // digits.
    auto report = report_on("l0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth1\" ppa 2 fla 3\n"
                            "set multicast 0x09002b000004 l0\nset multicast 0x09002b000005 l0\n"
                            "tcpdev = \"/dev/tcp\" type ositcp conind_number 2\n"
                            "npidevA0 = \"/dev/x25\" type npi address 0x00000007000c123456789012" +
                            std::string(48, '0') + " conind_number 4\n");
    EXPECT_EQ(report.err, "");
    const char* lines[] = {
        "\t\tLLC1 Type:      \n"
        "\t\t\tDevice Name:            /dev/llc\n"
        "\t\t\tMAC Device:                 eth1\n"
        "\t\t\tPPA Number:                    2\n"
        "\t\t\tESH Multicast:    0x09002b000004\n"
        "\t\t\tISH Multicast:    0x09002b000005\n"
        "\t\t\tLSAP:                       0xfe\n\n",
        "\t\tRFC1006 Type:   \n"
        "\t\t\tDevice Name:            /dev/tcp\n"
        "\t\t\tConnection Pool:               2\n\n",
        "\t\tX.25 Type:      \n"
        "\t\t\tDevice Name:            /dev/x25\n"
        "\t\t\tLink number:                   7\n"
        "\t\t\tConnection Pool:               4\n"
        "\t\t\tSNPA Address:       123456789012\n\n",
    };
    // Searched for as blocks, tabs and padding included, because the report holds other sections
    // around them.
    for (const char* expected : lines) EXPECT_NE(report.out.find(expected), std::string::npos) << expected;

    // Both addresses have 72 digits like the one above, so their length is not the complaint. The
    // second device is refused although its digits differ from the first one's.
    auto second = report_on("a = \"/dev/x25\" type npi address 0x" + std::string(72, '1') +
                            "\nb = \"/dev/x25\" type npi address 0x" + std::string(72, '2') + "\n");
    EXPECT_EQ(second.err, "Error (line 3): Non unique NPI address\n");
}

TEST(Confreport, RefusesTheHundredAndTwentyNinthLanDevice) {
    std::string file;
    for (int i = 0; i <= 128; ++i) file += "l" + std::to_string(i) + " = \"/dev/llc\" type dlpi lsap 0xfe \n";
    auto report = report_on(file);
    EXPECT_EQ(report.err, "Error (line 130): Too many DLPI devices\n");
}

TEST(Confreport, ShowsEntityValuesBesideTheirDefaults) {
    // Keywords are given in full and shortened: "vary" and "var", "entity" and "ent". Apart from
    // the refused value, each command has its line in the checks below.
    auto report = commands({"vary entity 41 parm 2 3", "var ent 41 flag 0 1 off", "vary ent 50 flag 2 8 on",
                            "vary ent 60 parm 0 31", "vary ent 30 parm 7 8", "def ent 41 100 200 ?"});
    EXPECT_EQ(report.err, "Error (line 6): Invalid parameter value: 31\n");
    EXPECT_EQ(line_of(report.out, "\t\tMax PDU Size:"),
              "\t\tMax PDU Size:                       1024   (Default = 512)");
    EXPECT_EQ(line_of(report.out, "\t\tIgnore Acknowledgment Timer"),
              "\t\tIgnore Acknowledgment Timer          Off   (Default = On)");
    EXPECT_EQ(line_of(report.out, "\t\tAccept reuse of TC"),
              "\t\tAccept reuse of TC                    On   (Default = Off)");
    // No accepted command changed this value, so no default is printed beside it.
    EXPECT_EQ(line_of(report.out, "\t\tMax Alter Ctx Size:"), "\t\tMax Alter Ctx Size:                 4096");
    // The packet size is given as a power of two: 8 stands for 256.
    EXPECT_EQ(line_of(report.out, "\t\tDefault X.25 Packet Size:"),
              "\t\tDefault X.25 Packet Size:            256   (Default = 128)");
    EXPECT_EQ(line_of(report.out, "\t\tTransport & CLNP  "), "\t\tTransport & CLNP           100       200");
}

// A value after C is taken as characters and one after H as hexadecimal: Cfile is shown as "file",
// H0100 as 0x0100. The selectors "cmis" and "ses" are set by none of these commands and so are
// what the report shows without a definition; turning a sap off changes its state and leaves its
// selector.
TEST(Confreport, ShowsSelectorsStatesAndTheTitle) {
    auto report = commands({"vary sap 65 off", "def suf 63 Cfile", "def suffix 64 H0100", "vary sap 40 off",
                            "def alias 63 Cx 200", "def lecb_title 41 H4901", "def lecb_title 50 Cnet"});
    EXPECT_EQ(report.err, "Error (line 9): lecb_title for invalid entity\n");
    // Cut at this heading so that the names are found in the X.25 section. Were the heading
    // missing, substr would throw and the test fail.
    auto x25 = report.out.substr(report.out.find("X.25 Network:"));
    EXPECT_EQ(line_of(x25, "\t\t\tCMIP"), "\t\t\tCMIP                          cmis       Off");
    EXPECT_EQ(line_of(x25, "\t\t\tFTAM"), "\t\t\tFTAM                          file        On");
    EXPECT_EQ(line_of(x25, "\t\t\tFTI/FTR"), "\t\t\tFTI/FTR                     0x0100        On");
    EXPECT_EQ(line_of(x25, "\t\t\tCommon TSEL"), "\t\t\tCommon TSEL                    ses       Off");
    // The refused title for entity 50 came later, yet the one of entity 41 stands.
    EXPECT_EQ(line_of(report.out, "\tNET:"), "\tNET:                                            0x4901");
}

TEST(Confreport, WarnsOfCommandsTheConsoleNeverWrites) {
    auto report = commands({"show ent 41 all", "vary sap 65 trace off", "debug on", "def pool 10 64 10",
                            "e2i show sbn 41 100 2", "e2i add sii 41 100 2 1 Hff Hff 0 0 0"});
    // These commands are understood, and the message names them in a full form of its own, not as
    // typed: "show ent 41 all" becomes "show entity all". Five are warnings; the last, "e2i add
    // sii", is an error.
    EXPECT_EQ(report.err, "Warning (line 3): Command not added by stackconsole: show entity all\n"
                          "Warning (line 4): Command not added by stackconsole: vary sap trace off\n"
                          "Warning (line 5): Command not added by stackconsole: debug on\n"
                          "Warning (line 6): Command not added by stackconsole: define pool\n"
                          "Warning (line 7): Command not added by stackconsole: e2i show sbn\n"
                          "Error (line 8): Command not added by stackconsole: e2i add sii\n");
}

TEST(Confreport, RefusesCommandsTheEngineWouldNotRead) {
    auto report = commands({"bogus", "vary sap 2000 on", "e2i laup 41 99 2", "e2i set 50 100 2 0 0 1 1 1 02",
                            "e2i res 41 100 129 1 1 1 1", "def 1trsudt 03010200", "start"});
    // A text that cannot be read is quoted whole, while one that reads well but has a value out of
    // place names that value: SAP 99, entity 50, subnet 129. The last two commands, "def 1trsudt"
    // and "start", draw no complaint, which the exact comparison also checks.
    EXPECT_EQ(report.err, "Error (line 3): Invalid command: \"bogus\"\n"
                          "Error (line 4): Invalid command: \"vary sap 2000 on\"\n"
                          "Error (line 5): Invalid SAP: 99\n"
                          "Error (line 6): Invalid Entity: 50\n"
                          "Error (line 7): Invalid Subnet: 129\n");

    // A text the engine would read, but longer than its interface takes.
    const std::string spaced = "show" + std::string(251, ' ') + "buf";
    EXPECT_EQ(commands({spaced}).err,
              "Error (line 3): Command longer than the engine takes (255 characters): \"" + spaced + "\"\n");
    // With 248 spaces the text has exactly 255 characters and is read, so the limit itself is
    // allowed. The run of spaces counts as one gap, and "buf" is enough for "buffers".
    EXPECT_EQ(commands({"show" + std::string(248, ' ') + "buf"}).err,
              "Warning (line 3): Command not added by stackconsole: show buffers\n");
}

// Each stream linked under the stack device takes a context of the Low Interface, so the daemon's link fails once
// Def Ent 0 has given out fewer than the file links; other entities may be left without contexts. A link is checked
// at its newline, so its line is the next one.
TEST(Confreport, ALinkBeyondTheLowInterfacesContextsIsAnError) {
    const std::string links = "stack = \"/dev/stackmux1\" type kestax\n"
                              "timerdev = \"/dev/ticker\" type timer\n"
                              "link timerdev under stack\n"
                              "tcpdev = \"/dev/tcp\" type ositcp conind_number 2\n"
                              "link tcpdev under stack\n";
    auto sized = [&](const std::string& definitions) {
        return report_on("opdv = \"/dev/stackmux0\" type oper\n" + definitions + "initoper \"start\" on opdv\n" +
                         links);
    };
    EXPECT_EQ(sized("initoper \"def ent 0 0 0\" on opdv\n").err,
              "Error (line 7): No Low Interface context left for this LINK (Def Ent 0 gives 0)\n"
              "Error (line 9): No Low Interface context left for this LINK (Def Ent 0 gives 0)\n");
    // One context serves the first link, so the second alone fails.
    EXPECT_EQ(sized("initoper \"def ent 0 1 0\" on opdv\n").err,
              "Error (line 9): No Low Interface context left for this LINK (Def Ent 0 gives 1)\n");
    // Without a definition for entity 0 no link is refused, and two contexts suffice for two
    // links. Zeros for entity 41 do not matter here.
    for (const char* enough : {"", "initoper \"def ent 0 2 0\" on opdv\ninitoper \"def ent 41 0 0\" on opdv\n"}) {
        auto report = sized(enough);
        EXPECT_EQ(report.err, "") << enough;
        EXPECT_NE(report.out.find("Found: 0 Warning(s), 0 Error(s)\n"), std::string::npos) << enough;
    }
}
TEST(Confreport, ReportsEsisSettingsOnceTheSubnetworkIsAttached) {
    auto settings = commands({"e2i set 41 100 2 0 x88 10 20 30 0102", "e2i res 41 100 2 5 6 7 8"});
    // Without "e2i laup" the settings are accepted but their section is left out of the report.
    EXPECT_EQ(settings.out.find("CLNP/LLC1"), std::string::npos);

    // "laup" and "ladown" on one subnetwork count as two statements of the same thing, so the
    // "ladown" is a duplicate. The second "set" is one as well, though its values differ from the
    // first.
    auto report = commands({"e2i set 41 100 2 0 x88 10 20 30 0102", "e2i res 41 100 2 5 6 7 8", "e2i laup 41 100 2",
                            "e2i ladown 41 100 2", "e2i set 41 100 2 0 x80 10 20 30 02"});
    EXPECT_EQ(report.err, "Warning (line 6): Duplicate e2i ladown statement\n"
                          "Warning (line 7): Duplicate e2i set statement\n");
    auto first = commands({"e2i set 41 100 2 0 x88 10 20 30 0102", "e2i res 41 100 2 5 6 7 8", "e2i laup 41 100 2"});
    // The timers are printed in another order than they are given: of 10 20 30 the first is the IS
    // timer, the second the ES timer and the third the holding timer. Of 5 6 7 8 the first three
    // are the static, ESH and ISH entries.
    EXPECT_NE(first.out.find("* ES-IS Configuration\n\n"
                             "\tCLNP/LLC1 Subnetwork (Up)\n\n"
                             "\t\tES-IS Options:      \n"
                             "\t\t\tSend to default IS          \n"
                             "\t\t\tSend ES Hello               \n"
                             "\t\t\tSend ES Timer:                20s\n"
                             "\t\t\tSend IS Timer:                10s\n"
                             "\t\t\tHolding Timer:                30s\n"
                             "\t\tBuffer Options:     \n"
                             "\t\t\tStatic entries:                5\n"
                             "\t\t\tESH entries:                   6\n"
                             "\t\t\tISH entries:                   7\n"
                             "\t\tCLNP Options:       \n"
                             "\t\t\tFull Protocol               \n"
                             "\t\t\tUse Checksum                \n\n\n"),
              std::string::npos)
        << first.out;
}

// After the address, the second number is the subnet and the fourth gives the kind: 1 is a route
// through an IS, 2 a relayed one, and 0 a direct or extracted one. H# as the mask makes a host
// route, other masks a prefix route.
TEST(Confreport, ReportsRoutesByEntityAndKind) {
    auto report = commands({
        "e2i add xgr 41 100 1 H# H4900 0 2 0 1 0 0 0 H4901 ?",         // a host route through an IS
        "e2i add xgr 41 100 2 Hffff00 H47000500 0 2 0 2 0 0 0 H4902",  // a prefix route, relayed
        "e2i add xgr 41 100 3 Hff H49 0 1 0 0 4 12 0 H#",              // extracted from the NSAP
        "e2i add xgr 30 0 4 H# H3901 0 0 0 0 0 0 0 H3123",             // an SNPA of three digits
    });
    EXPECT_EQ(report.err, "");
    auto routes = report.out.substr(report.out.find("* Route Manager"));
    // Routes are grouped by entity and kind, not in the file's order: the fourth command, for
    // entity 30, comes first. The mask ffff00 keeps 4700 of 47000500, and of the SNPA 3123 the
    // leading 3 is the count of digits, so 123 is shown. The text is compared to its very end, so
    // no table without routes is printed after these.
    EXPECT_EQ(routes, "* Route Manager\n\n"
                      "\tCONS Host Routes:\n"
                      "\tType                              NSAP            SNPA    Subnet\n\n"
                      "\tDirect                            3901             123         0\n\n\n"
                      "\tCLNP Host Routes:\n"
                      "\tType                          NSAP/NET        SNPA/NET    Subnet\n\n"
                      "\tIS                                4900            4901         2\n\n\n"
                      "\tCLNP Prefix Routes:\n"
                      "\tType                       NSAP Prefix        SNPA/NET    Subnet\n\n"
                      "\tRelayed                           4700            4902         2\n"
                      "\tExtract                             49 Off:  4 Len: 12         1\n\n\n"
                      "Parsed: /etc/stack.conf\nFound: 0 Warning(s), 0 Error(s)\n");
}

TEST(Confreport, KeepsAtMostAThousandAndTwentyFourRoutes) {
    std::string file = "opdv = \"/dev/stackmux0\" type oper\n";
    for (int i = 0; i <= 1024; ++i) file += "sendoper \"e2i add xgr 41 100 1 H# H49 0 2 0 1 0 0 0 H4901\" on opdv\n";
    EXPECT_EQ(report_on(file).err, "Warning (line 1027): Internal table overflow\n");
}

// Unlike a syntax error, after which reading goes on, a lexical one stops the run with status 1.
// The line named is the one being read, as no newline has ended the statement yet.
TEST(Confreport, EndsAtALexicalErrorWithoutAReport) {
    struct Case {
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {"close opdv\n\"open",
         "Error on line 2: End-Of-File in string!\nconfreport: Internal error default state SBAD\n"},
        {"a = 007\n",
         "Error on line 1: Number with a leading zero!\nconfreport: Internal error default state SOCTNUM\n"},
        {"a = \"" + std::string(600, 'x') + "\"\n", "Error on line 1: String too long!\n"},
    };
    for (const auto& c : cases) {
        auto report = report_on(c.file);
        EXPECT_EQ(report.status, 1);
        EXPECT_EQ(report.out, "");
        // Just the end is compared, since the statement before the open string has its own
        // complaint. An error text shorter than expected makes substr throw, which fails the test
        // as well.
        EXPECT_EQ(report.err.substr(report.err.size() - c.err.size()), c.err);
    }
    // An end of file inside a comment is accepted, whereas one inside a string is not.
    auto comment = report_on("trace on\n# last, without a newline");
    EXPECT_EQ(comment.status, 0);
    EXPECT_EQ(comment.err, "");
}

TEST(Confreport, ReadsTheShippedConfigurationWithoutComplaint) {
    test::TemporaryRoot root;
    root.write("/etc/DARIvave/stackplumb/stackplumbd.conf",
               read_file(test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf")).value());
    // Arrays that can be written to, as argv takes no constant strings. No -f is given, so the
    // program must find the file by its built-in name under the test's root.
    char name[] = "confreport";
    char* argv[] = {name, nullptr};
    std::ostringstream out, err;
    EXPECT_EQ(run(1, argv, out, err), 0);
    EXPECT_EQ(err.str(), "");
    auto text = out.str();
    // Compared from here to the end of the output, so nothing may follow the counts.
    EXPECT_EQ(text.substr(text.find("Parsed:")),
              "Parsed: /etc/DARIvave/stackplumb/stackplumbd.conf\nFound: 0 Warning(s), 0 Error(s)\n");
    EXPECT_NE(text.find("\t\t\tConnection Pool:              32\n"), std::string::npos);
}

TEST(Confreport, RunsFromTheCommandLine) {
    test::TemporaryRoot root;
    root.write("/etc/stack.conf", "vary\n");
    auto program = test::build_path("usr/bin/confreport");
    // The shell splits the arguments, so one string can hold several. Both outputs are joined,
    // which lets one comparison cover the usage, the errors and the report.
    auto shell = [&](const std::string& arguments) {
        std::string command = "KESTA_ROOT=" + root.path() + " " + program + " " + arguments + " 2>&1";
        auto* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        while (auto read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
        // Closed after the output has been read to its end; closing gives the status of the shell,
        // which is that of the program.
        int status = pclose(pipe);
        return std::pair{WEXITSTATUS(status), output};
    };
    // A mistyped command line is refused, not read as if it were right; the usage ends with status 0.
    for (const char* mistyped : {"-x", "-f", "/etc/stack.conf", "-f /etc/stack.conf extra"})
        EXPECT_EQ(shell(mistyped), (std::pair<int, std::string>{0, "Usage: confreport [-f filename]\n"})) << mistyped;
    // The name is taken under the root, and the file tried is named as it lies there.
    EXPECT_EQ(shell("-f /etc/none.conf"),
              (std::pair<int, std::string>{1, "confreport: No such file or directory\nconfreport: " +
                                                  root.path("/etc/none.conf") + ": No such file or directory\n"}));
    // A directory opens, but reads as an empty file: it would be reported as one that ends too soon.
    EXPECT_EQ(shell("-f /etc"), (std::pair<int, std::string>{1, "confreport: Is a directory\nconfreport: " +
                                                                    root.path("/etc") + ": Is a directory\n"}));
    // The file holds the single word "vary", a syntax error, and the status is still 0. The option
    // -v is accepted beside -f.
    auto [status, output] = shell("-v -f /etc/stack.conf");
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("confreport: syntax error on line 2: Newline  Unexpected\n"), std::string::npos);
    EXPECT_NE(output.find("Found: 0 Warning(s), 1 Error(s)\n"), std::string::npos);
}

TEST(Confreport, ReadsCommandTextsAsTheEngineDoes) {
    // Capitals and short forms are read, and "showx" passes for "show". The commands with "find"
    // and "ds" draw no message. Numbers may be hexadecimal with a bare x, as in x1F.
    auto report = commands({"SH ENT 41 ALL", "showx ent 41 all", "find sap y,,5", "ds mou 5 1 Cabc",
                            "def suf 63 Ca\\ b", "def suf 64 H/A0a", "def ent 41 10 20 ?", "vary sap x1F off"});
    EXPECT_EQ(report.err, "Warning (line 3): Command not added by stackconsole: show entity all\n"
                          "Warning (line 4): Command not added by stackconsole: show entity all\n");
    auto x25 = report.out.substr(report.out.find("X.25 Network:"));
    // The backslash keeps the space in the value, which would otherwise end it: the selector is "a
    // b".
    EXPECT_EQ(line_of(x25, "\t\t\tFTAM"), "\t\t\tFTAM                           a b        On");
    // In H/A0a the slash takes the next character as itself: A is 41, and the digits 0a follow,
    // giving 0x410a.
    EXPECT_EQ(line_of(x25, "\t\t\tFTI/FTR"), "\t\t\tFTI/FTR                     0x410a        On");
    EXPECT_EQ(line_of(report.out, "\t\tTransport & CLNP  "), "\t\tTransport & CLNP            10        20");

    // The prefix 0x is not read where x alone is, and a command without its operands or with no
    // text at all is refused, each quoted as it was given.
    auto refused = commands({"vary sap 0x1F off", "def private 3 0102", "def suf 80 H0", "vary", ""});
    EXPECT_EQ(refused.err, "Error (line 3): Invalid command: \"vary sap 0x1F off\"\n"
                           "Error (line 4): Invalid command: \"def private 3 0102\"\n"
                           "Error (line 5): Invalid command: \"def suf 80 H0\"\n"
                           "Error (line 6): Invalid command: \"vary\"\n"
                           "Error (line 7): Invalid command: \"\"\n");
}

}  // namespace
}  // namespace kesta::confreport
