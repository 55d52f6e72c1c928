// The console's configuration reader and writer: what a file reads into, what a model writes, and that the two
// agree with each other and with the daemon's checker.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "base/files.h"

#include "programs/confreport/confreport.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/reader.h"
#include "programs/stackconsole/model/writer.h"
#include "support/paths.h"
#include "support/text.h"

namespace kesta::console {
namespace {

// The writer takes the date as an argument, so a fixed value keeps the written text the same from
// run to run; a second date is made by adding to it.
constexpr std::time_t some_time = 1'700'000'000;

// The reader's two streams, kept apart: `out` gets characters that belong to no statement, `err`
// gets warnings and syntax errors.
struct ReadResult {
    std::string out;
    std::string err;
};

// Reads on top of what `configuration` already holds, so a test can read twice into the same one.
// A ConsoleError is not caught here: a text the reader rejects ends the test as failed.
ReadResult read_into(Configuration& configuration, std::string_view text,
                     ModelSelector selector = ModelSelector::stack) {
    std::istringstream file{std::string{text}};
    std::ostringstream out, err;
    read_configuration(file, selector, configuration, {out, err});
    return {out.str(), err.str()};
}

/// The code of the corrupt-configuration error that reading `text` ends with, or 0.
int corrupt_code(std::string_view text, std::string* errors = nullptr) {
    // Starts from a fresh configuration, so one case cannot influence the next. `errors` is set
    // only when the reader throws; after a text that reads to its end it keeps its former value.
    Configuration configuration;
    std::istringstream file{std::string{text}};
    std::ostringstream out, err;
    try {
        read_configuration(file, ModelSelector::stack, configuration, {out, err});
    } catch (const ConsoleError& error) {
        if (errors) *errors = err.str();
        // Checked here for every rejected text, so the callers compare only the code.
        EXPECT_TRUE(error.corrupt_configuration());
        return error.code();
    }
    return 0;
}

// Erases from the ident mark up to the end of its line but leaves the newline, so the line count
// stays the same. The text must hold an ident line: without one, `start` is npos and erase throws
// std::out_of_range.
std::string without_date(std::string text) {
    auto start = text.find("# ident ");
    auto end = text.find('\n', start);
    return text.erase(start, end - start);
}

/// How many errors the daemon's checker finds in a file.
std::string checker_summary(const std::string& text) {
    std::istringstream file{text};
    std::ostringstream out, err;
    confreport::report(file, "stackplumbd.conf", out, err);
    auto report = out.str();
    auto found = report.find("Found: ");
    // Gives the summary line without its newline, for example "Found: 0 Warning(s), 0 Error(s)".
    // When the checker printed no summary the whole report comes back, so that the failed
    // comparison shows what it did print.
    return found == std::string::npos ? report : report.substr(found, report.find('\n', found) - found);
}

/// A stack with a LAN device carrying a full and a null subnet, an X.25 device and an RFC 1006 device.
constexpr std::string_view full_file =
    "trace on\n"
    "lan0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"/dev/eth0\" ppa 1 fla 3 nla 4\n"
    "set multicast 0x09002b000004 lan0\n"
    "npidevB0 = \"/dev/x25\" type npi address "
    "0x000000070004123400000000000000000000000000000000000000000000000000000000 conind_number 3\n"
    "tcpdev = \"/dev/tcp\" type ositcp conind_number 4 # the RFC 1006 listener\n"
    "initoper \"def ent 50 200 100\" on opdv\n"
    "initoper \"e2i set  41 100 3 1 218 20 25 40 2102\" on opdv\n"
    "initoper \"e2i res  41 100 3 10 20 30 40\" on opdv\n"
    "sendoper \"e2i laup 41 100 3\" on opdv\n"
    "sendoper \"e2i ladown 41 100 4\" on opdv\n"
    "sendoper \"e2i laup 41 100 1\" on opdv\n"
    "sendoper \"e2i add xgr 41 100 32767 H# H# 0 3 1 1 0 0 0 H# H#\" on opdv\n"
    "sendoper \"def trsudt 0102\" on opdv\n"
    "sendoper \"def allsubn 01\" on opdv\n"
    "close opdv\n";

TEST(ConfigurationFile, ReadsBackWhatItWritesAndTheCheckerFindsNoError) {
    // The empty view is a marker for the configuration file in the source tree, which is loaded
    // two lines below; it is not read as an empty file.
    for (std::string_view shipped : {std::string_view{full_file}, std::string_view{}}) {
        std::string first_text{shipped};
        if (shipped.empty()) first_text = *read_file(test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf"));
        Configuration first;
        read_into(first, first_text);
        // The comparison starts from this text and not from the input, because the input's own
        // spacing, comments and statement order need not survive reading.
        auto written = configuration_text(first, ModelSelector::stack, some_time);

        Configuration second;
        read_into(second, written);
        // Written an hour later, so only the ident line may differ between the two texts, and
        // without_date takes that out on both sides.
        auto rewritten = configuration_text(second, ModelSelector::stack, some_time + 3600);
        EXPECT_EQ(without_date(written), without_date(rewritten));
        EXPECT_EQ(checker_summary(written), "Found: 0 Warning(s), 0 Error(s)") << written;
    }

    // Which links come up at the next start is the file's own: a subnet left down stays down.
    Configuration read;
    read_into(read, full_file);
    auto written = configuration_text(read, ModelSelector::stack, some_time);
    // The closing quote belongs to the pattern: without it "e2i laup 41 100 1" would also match a
    // line for subnet 10 or 100.
    for (std::string_view line : {"e2i laup 41 100 3\"", "e2i ladown 41 100 4\"", "e2i laup 41 100 1\""})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
}

// The devices are looked up by slot: lan0, npidevB0 and tcpdev stand in slots 0, 1 and 2, in the
// order of their statements in the file.
TEST(ConfigurationFile, TakesTheDevicesSubnetsAndValuesOfAFile) {
    Configuration configuration;
    auto output = read_into(configuration, full_file);
    EXPECT_EQ(output.err, "");
    const auto& stack = configuration.stack();
    EXPECT_EQ(stack.trace, TraceSetting::on);

    const auto& lan = stack.devices[0];
    EXPECT_EQ(lan.kind, DeviceKind::dlpi);
    // The two device paths are kept differently: the MAC device loses its "/dev/" while the LLC
    // device keeps it.
    EXPECT_EQ(lan.mac_device, "eth0");
    EXPECT_EQ(lan.llc_device, "/dev/llc");
    EXPECT_EQ(lan.lsap, "0xfe");
    EXPECT_EQ(lan.ppa, 1);
    EXPECT_EQ(lan.fla, 3);
    EXPECT_EQ(lan.nla, 4);
    // The roles come from the device statement: `fla 3` makes subnet 3 the full one on slot 0 and
    // `nla 4` makes subnet 4 the null one.
    EXPECT_EQ(stack.subnets[3].subset, Subset::full);
    EXPECT_EQ(stack.subnets[3].device, 0);
    // The "e2i set" text mixes number bases: 218 is read as decimal, while the last field, 2102,
    // is hexadecimal without a prefix and becomes 0x2102.
    EXPECT_EQ(stack.subnets[3].features, 218);
    EXPECT_EQ(stack.subnets[3].flags_proto, 0x2102);
    // From "e2i res  41 100 3 10 20 30 40", the first number after the subnet is the static
    // entries and the last the SII entries.
    EXPECT_EQ(stack.subnets[3].static_entries, 10);
    EXPECT_EQ(stack.subnets[3].sii_entries, 40);
    // The default comes from the "add xgr" line with entry 32767, which names subnet 3. It is held
    // twice, as this flag on the subnet and as `default_subnet`, and the two must agree.
    EXPECT_EQ(stack.subnets[3].is_default, 1);
    EXPECT_EQ(stack.subnets[4].subset, Subset::null);
    EXPECT_EQ(stack.subnets[3].state, SubnetState::configured_up);
    EXPECT_EQ(stack.subnets[4].state, SubnetState::configured_down);
    EXPECT_EQ(stack.subnets[1].state, SubnetState::configured_up);
    // No statement of the file names subnet 5, so it stays free.
    EXPECT_EQ(stack.subnets[5].state, SubnetState::free);
    EXPECT_EQ(configuration.default_subnet, 3);

    const auto& x25 = stack.devices[1];
    EXPECT_EQ(x25.kind, DeviceKind::x25);
    EXPECT_EQ(x25.connections, 3);
    // The address is read by octet position: 00000007 is the link number, then 0004 gives four
    // digits, which follow two to an octet as 12 34.
    EXPECT_EQ(x25.x25_address.link_number(), 7u);
    EXPECT_EQ(x25.x25_address.dte_digits(), "1234");
    EXPECT_EQ(stack.devices[2].kind, DeviceKind::rfc1006);
    EXPECT_EQ(stack.devices[2].connections, 4);

    // Pools are indexed by position and not by entity number, so 50 has to go through
    // entity_position first. "def ent 50 200 100" gives contexts before channels.
    EXPECT_EQ(configuration.entities.new_contexts(*entity_position(50)), 200);
    EXPECT_EQ(configuration.entities.new_channels(*entity_position(50)), 100);
    EXPECT_EQ(configuration.unmanaged.transport_user_data[0], "0102");
    EXPECT_EQ(configuration.unmanaged.all_subnets, "01");

    // The backup model takes the devices, but the pool sizes are the configuration file's alone.
    Configuration backup;
    read_into(backup, full_file, ModelSelector::backup);
    EXPECT_EQ(backup.backup().devices[0].name, "lan0");
    // A configuration holds both models, and reading into the backup one must leave the stack's
    // table empty; find returns -1 when no slot has the kind.
    EXPECT_EQ(backup.stack().devices.find(DeviceKind::dlpi), -1);
    EXPECT_EQ(backup.entities.new_contexts(*entity_position(50)), 0);
}

// Looks at the device part of the text first with no device at all, then with one X.25 device
// whose number has an even and then an odd count of digits.
TEST(ConfigurationFile, WritesTheDevicesWithTheirStreamsAndSuffixes) {
    Configuration configuration;
    auto none = configuration_statements(configuration, ModelSelector::stack);
    // With no X.25 device to take a number from, the suffix is this fixed text; the leading C
    // marks characters, where H marks hexadecimal digits.
    EXPECT_NE(none.find("initoper \"def suf 80 CNOX25DEVICE\" on opdv\n"), std::string::npos);
    // The pattern spans several lines on purpose: the timer link must follow the stack statement
    // directly and the commands must follow that, which proves that no device lines come between.
    EXPECT_NE(none.find("stack = \"/dev/stackmux1\" type kestax\n\nlink timerdev under stack\n\n#\n# Commands"),
              std::string::npos);

    // Slot 2 gives the stream names their letter C, as slot 0 would give A.
    auto& x25 = configuration.stack().devices[2];
    x25.kind = DeviceKind::x25;
    x25.in_use = true;
    x25.connections = 3;
    // The return value is the number of digits stored. The check is an ASSERT because the expected
    // texts below are all built from this number.
    ASSERT_EQ(set_x25_snpa(x25, "1234"), 4u);
    auto text = configuration_statements(configuration, ModelSelector::stack);
    // Eight zeros for link number 0, then 0004 for the digit count, then 1234, with zeros after
    // it.
    EXPECT_NE(text.find("npidevC0 = \"/dev/x25\" type npi address 0x00000000000412340000"), std::string::npos);
    // Stream 0 carries the device's address and the connections take the numbers from 1 on, so
    // three connections give npidevC1 to npidevC3 and no npidevC4.
    for (int pool = 1; pool <= 3; ++pool)
        EXPECT_NE(text.find(fmt::format("link npidevC{} under stack\n", pool)), std::string::npos);
    EXPECT_EQ(text.find("npidevC4"), std::string::npos);
    // The suffix is the digit count followed by the digits, filled up with a 0 to whole octets: 4,
    // 1234 and 0 give 412340. Five digits need no filler, so 12345 gives 512345 below.
    EXPECT_NE(text.find("initoper \"def suf 80 H412340\" on opdv\n"), std::string::npos);
    EXPECT_NE(text.find("sendoper \"def alias 30 H361234 1\" on opdv\n"), std::string::npos);
    // An X.25 device in use brings the entity 30 link up; with none, the same place holds a
    // "ladown", as the next test shows.
    EXPECT_NE(text.find("sendoper \"e2i laup 30 0 0\" on opdv\n"), std::string::npos);

    ASSERT_EQ(set_x25_snpa(x25, "12345"), 5u);
    EXPECT_NE(configuration_statements(configuration, ModelSelector::stack).find("def suf 80 H512345\""),
              std::string::npos);
}

TEST(ConfigurationFile, WritesTheEsisSectionWithTheDefaultsOfNoSubnet) {
    Configuration configuration;
    auto text = configuration_statements(configuration, ModelSelector::stack);
    // An untouched model still writes a complete "e2i set" line for subnet 0, so the section has
    // the same shape whether or not a device exists.
    EXPECT_NE(text.find("initoper \"e2i set  41 100 0 1 2048 30 30 30 0002\" on opdv\n"), std::string::npos);
    EXPECT_NE(text.find("sendoper \"e2i ladown 30 0 0\" on opdv\n"), std::string::npos);
    // The X.25 CLNP subnet keeps its defaults and stays down.
    EXPECT_NE(text.find("initoper \"e2i set  41 100 1 1 1154 30 30 30 0002\" on opdv\n"), std::string::npos);
    EXPECT_NE(text.find("sendoper \"e2i ladown 41 100 1\" on opdv\n"), std::string::npos);
    // The local route is written even without an NSAP, with H# in the place of the address. The
    // double newline pins it as the last line of its section.
    EXPECT_NE(text.find("sendoper \"e2i add xgr 41 100 0 H# H# 4 0 1 0 130 5 4 H# H#\" on opdv\n\n"),
              std::string::npos);
}

// Separates three outcomes: a statement that does not parse, one that parses but holds a value the
// model cannot take, and an operator text that ends before its arguments do.
TEST(ConfigurationFile, StatementsItCannotTakeAreCorrupt) {
    std::string errors;
    // Keywords are matched by case, so "TRACE" is scanned as an identifier, and no statement can
    // begin with this one.
    EXPECT_EQ(corrupt_code("TRACE ON\n", &errors), error_code::syntax);
    EXPECT_EQ(errors, "RAD Ezuziroverizev Oder: syntax error on line 1: Identifier Unexpected\n");
    EXPECT_EQ(corrupt_code("trace on\nclose\n", &errors), error_code::syntax);
    EXPECT_EQ(errors, "RAD Ezuziroverizev Oder: syntax error on line 3: Newline  Unexpected\n");

    struct Case {
        std::string file;
        int code;
    };
    // Code 0 means the file reads to its end. Among the value cases, subnets 128, 200 and 300 are
    // out of range, yet 255 is taken for `nla`. The last case shows that a statement needs its
    // newline: "trace on" at the very end of a file is a syntax error.
    const std::vector<Case> cases{
        {"trace on # and a comment\nclose opdv\n", 0},
        {"# only comments\n\n#\n", 0},
        {"a = \"/dev/x\" type oper\n; timerdev = \"/dev/ticker\" type timer\n", 0},
        {"a = \"/dev/x\"\n", error_code::semantic},
        {"l = \"/dev/llc\" type lli lsap 0xfe\n", error_code::semantic},
        {"push \"mod\" on a\n", error_code::semantic},
        {"initoper \"e2i set  41 100 200 1 218 30 30 30 0002\" on opdv\n", error_code::semantic},
        {"initoper \"e2i res  41 100 128 1 0 0 0\" on opdv\n", error_code::semantic},
        {"sendoper \"e2i add xgr 41 100 32767 H# H# 0 300 1 1 0 0 0 H# H#\" on opdv\n", error_code::semantic},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe fla 128\n", error_code::semantic},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe nla 255 fla 2\n", 0},
        {"trace \"" + std::string(600, 'x') + "\"\n", error_code::semantic},
        {"sendoper \"def trsudt 0123456789ab\" on opdv\n", error_code::semantic},
        {"sendoper \"def trsudt\" on opdv\n", error_code::short_text},
        {"initoper \"\" on opdv\n", error_code::short_text},
        {"initoper \"e2i\" on opdv\n", error_code::short_text},
        {"sendoper \"def\" on opdv\n", error_code::short_text},
        {"initoper \"def ent 50 200\" on opdv\n", error_code::short_text},
        {"initoper \"e2i res  30 0 0 1 2 3 4\" on opdv\n", 0},
        {"n = \"/dev/x25\" type npi address 0x" + std::string(74, '0') + " conind_number 2\n", error_code::semantic},
        {"trace on", error_code::syntax},
    };
    for (const auto& c : cases) EXPECT_EQ(corrupt_code(c.file), c.code) << c.file;
}

// Covers what is tolerated and not corrupt: left-out options, options in another order, devices
// that cannot be stored and a stray character.
TEST(ConfigurationFile, StoresWhatTheStatementsSayAndPassesOverTheRest) {
    Configuration configuration;
    auto output = read_into(configuration, "a = \"/dev/llc\" type dlpi lsap 0xfe nla 5 fla 3\n"
                                           "t = \"/dev/tcp\" type ositcp\n"
                                           "n = \"/dev/x25\" type npi address 0x00\n"
                                           "m = \"/dev/X25\" type npi address 0x00000001 conind_number 2\n"
                                           "initoper \"e2i res  41 100 2 10 20 30 40\" on opdv\n"
                                           "link a under stack |\nclose opdv\n");
    const auto& devices = configuration.stack().devices;
    // Statement "a" gives neither `macdev` nor `ppa`, so these are the defaults. It also gives
    // `nla` before `fla`, and both still land in their own fields.
    EXPECT_EQ(devices[0].mac_device, "eth");
    EXPECT_EQ(devices[0].ppa, 0);
    EXPECT_EQ(devices[0].fla, 3);
    EXPECT_EQ(devices[0].nla, 5);
    // Slot 1 holds "m", as its link number 1 shows. "t" and "n", both without a `conind_number`,
    // took no slot, and next_in_use finds nothing after slot 1.
    EXPECT_EQ(devices[1].kind, DeviceKind::x25);
    EXPECT_EQ(devices[1].x25_address.link_number(), 1u);
    EXPECT_EQ(devices.next_in_use(1), -1);
    EXPECT_EQ(configuration.stack().subnets[2].static_entries, 10);
    EXPECT_EQ(configuration.stack().subnets[2].sii_entries, 40);
    // The bar after "stack" belongs to no token, so it is copied to the output and reading goes on
    // with the "close" statement.
    EXPECT_EQ(output.out, "|");
    EXPECT_EQ(output.err, "Warning : Invalid X25 Device name found\n");
}

TEST(ConfigurationFile, AFullDeviceTableLeavesTheRestOut) {
    std::string text;
    // One device more than there are slots. They all give `fla 255`, so it is the device table
    // that runs out and not the subnet numbers.
    for (int n = 0; n < device_slots + 1; ++n)
        text += fmt::format("l{} = \"/dev/llc\" type dlpi lsap 0xfe fla 255\n", n);
    Configuration configuration;
    auto output = read_into(configuration, text);
    // A device without a slot costs one message and no exception; the others stay stored. The
    // spelling is part of the expected text.
    EXPECT_EQ(output.err, "store_dlpi : No slot availlable \n");
    EXPECT_EQ(configuration.stack().devices.dlpi_count(), device_slots);
    // The counts are the stack table's own, whatever was read before.
    read_into(configuration, text, ModelSelector::backup);
    EXPECT_EQ(configuration.stack().devices.dlpi_count(), device_slots);
}

}  // namespace
}  // namespace kesta::console
