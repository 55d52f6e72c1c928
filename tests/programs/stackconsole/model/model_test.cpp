// The console's models apart from the file: device fields, SAP lines, the hosts line, routes and saving.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/saving.h"
#include "programs/stackconsole/model/writer.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

// Set_dlpi_fields asks a function whether a device path exists. Answering yes lets the field
// checks run on a machine that has none of these devices.
bool every_device_exists(const std::string&) {
    return true;
}

// Edits slot 1 while slot 0 already holds lan0, so that the duplicate check has a name to find.
TEST(DeviceModel, RefusesDlpiFieldsThatWouldBreakTheFile) {
    DeviceTable table;
    table[0].kind = DeviceKind::dlpi;
    table[0].in_use = true;
    table[0].name = "lan0";
    table[1].kind = DeviceKind::dlpi;

    // The fields stand in the order name, LLC device, MAC device, LSAP and PPA.
    struct Case {
        DlpiFields fields;
        DlpiFieldError error;
    };
    // The names refused as invalid include words the configuration file uses itself, such as
    // "link" and "stack", since a device of that name could not be read back. "lan0" is well
    // formed and refused only because slot 0 has it; a duplicate gets the same error as a
    // malformed name.
    const std::vector<Case> cases{
        {{"", "llc", "eth", "fe", "0"}, DlpiFieldError::name_empty},
        {{"a/b", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"link", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"stack", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"eth0.5", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"lan*", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"lan?", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"1a", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"lan0", "llc", "eth", "fe", "0"}, DlpiFieldError::name_invalid},
        {{"lan1", "llc", "eth", "zz", "0"}, DlpiFieldError::lsap_invalid},
        {{"lan1", "llc", "eth", "fe", "-1"}, DlpiFieldError::ppa_invalid},
        {{"lan1", "llc", "", "fe", "0"}, DlpiFieldError::mac_device_invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_dlpi_fields(table, 1, c.fields, every_device_exists), c.error) << c.fields.name;
        // A refused edit must leave the entry as it was. The name of slot 1 was never set, so it
        // is still empty after each case.
        EXPECT_EQ(table[1].name, "") << c.fields.name;
    }
    // Accepted input is brought to one form: the blanks before the name go, "llc" gains "/dev/",
    // "/dev/eth" loses it, and "0xFE" becomes "0xfe". The list label is rebuilt from these forms.
    EXPECT_EQ(set_dlpi_fields(table, 1, {"  lan1", "llc", "/dev/eth", "0xFE", "2"}, every_device_exists),
              DlpiFieldError::none);
    EXPECT_EQ(table[1].name, "lan1");
    EXPECT_EQ(table[1].llc_device, "/dev/llc");
    EXPECT_EQ(table[1].mac_device, "eth");
    EXPECT_EQ(table[1].lsap, "0xfe");
    EXPECT_EQ(table[1].label, "DLPI     /dev/llc         lan1");
    // Its own name is no duplicate.
    EXPECT_EQ(set_dlpi_fields(table, 0, {"lan0", "llc", "eth", "fe", "0"}, every_device_exists), DlpiFieldError::none);
    // The function rejects "/dev/llc" while the field says just "llc", so this also shows that the
    // directory is added before the existence check.
    EXPECT_EQ(set_dlpi_fields(table, 1, {"lan2", "llc", "eth", "fe", "0"},
                              [](const std::string& path) { return path != "/dev/llc"; }),
              DlpiFieldError::llc_device_missing);
}

TEST(DeviceModel, SetsTheSnpaDigitsAndKeepsTheRestOfTheAddress) {
    DeviceEntry entry;
    auto& octets = entry.x25_address.octets;
    // The NSAP part is filled beforehand so that the checks further down can tell whether setting
    // the digits spills over into it.
    octets[X25AddressBlock::nsap_length_at] = 4;
    octets[X25AddressBlock::nsap_digits_at] = 0x47;
    EXPECT_EQ(set_x25_snpa(entry, "12345"), 5u);
    EXPECT_EQ(octets[X25AddressBlock::dte_length_at], 5);
    // Two digits go into an octet, the first in the high half. An odd count leaves the last low
    // half zero: 12345 becomes 12 34 50, and only the length octet says that the final 0 is no
    // digit.
    EXPECT_EQ(octets[6], 0x12);
    EXPECT_EQ(octets[7], 0x34);
    EXPECT_EQ(octets[8], 0x50);
    EXPECT_EQ(octets[X25AddressBlock::nsap_length_at], 4);
    EXPECT_EQ(octets[X25AddressBlock::nsap_digits_at], 0x47);
    // An empty text, one with letters and one of 19 digits are refused. The return value 0 means
    // refused, and the earlier number has to survive.
    for (std::string_view bad : {"", "12AB", "1234567890123456789"}) {
        EXPECT_EQ(set_x25_snpa(entry, bad), 0u) << bad;
        EXPECT_EQ(entry.x25_address.dte_digits(), "12345") << bad;
    }
    // Nothing is put under this temporary root, so the lookup finds no provider, whatever the
    // machine running the test has installed.
    test::TemporaryRoot root;
    EXPECT_EQ(check_x25_provider(entry), X25ProviderCheck::no_provider);
    // Slots 0 to 25 take the letters A to Z. From slot 26 on a Z is put before the letter and the
    // alphabet starts again, so slot 26 is ZA.
    EXPECT_EQ(x25_stream_name(2, 0), "npidevC0");
    EXPECT_EQ(x25_stream_name(26, 3), "npidevZA3");
}

// Takes records as the engine would report them and checks that the section holds a line only for
// those that differ from the built-in defaults.
TEST(SapModel, WritesOnlyWhatDiffersFromTheDefaults) {
    SapModel saps;
    EXPECT_EQ(saps.section(), "###### SAP Configuration Manager ######\n\n");
    // Null means that the number has no default record. For 200 this changes at the end of the
    // test, once compatibility mode is entered.
    EXPECT_EQ(saps.default_record(200), nullptr);
    EXPECT_EQ(saps.default_record(130), nullptr);
    ASSERT_NE(saps.default_record(100), nullptr);
    EXPECT_EQ(saps.default_record(100)->alias_count, 3);

    // A copy of the default with one field changed plays the engine's record, so that field is the
    // only difference the model can find.
    auto changed = *saps.default_record(50);
    // The blank decides the form: "a b" is written as H612062 (octets 61 20 62), while "abc" below
    // can go out as plain characters, Cabc.
    set_selector(changed, as_octets("a b"));
    saps.take_engine_record(changed);
    auto off = *saps.default_record(62);
    off.state = sap_state::off;
    saps.take_engine_record(off);
    auto plain = *saps.default_record(63);
    set_selector(plain, as_octets("abc"));
    saps.take_engine_record(plain);
    EXPECT_EQ(saps.section(), "###### SAP Configuration Manager ######\n\n"
                              "sendoper \"def suffix 50 H612062\" on opdv\n"
                              "sendoper \"var sap 62 off\" on opdv\n"
                              "sendoper \"def suffix 63 Cabc\" on opdv\n");

    saps.enter_compatibility_mode();
    EXPECT_NE(saps.default_record(200), nullptr);
}

// Rewrites the address on the lines that name the node and leaves the rest of the hosts text byte
// for byte as it was.
TEST(Addresses, RewritesTheNodesHostsLineOnly) {
    // The flag says how the text is meant: true for characters, false for hexadecimal digits.
    AddressSlot abc{true, "ABC"};
    const std::string hosts = "# node here\n"
                              "4900 node\n"
                              "4901 other\n"
                              "lonely\n"
                              "4902 node alias\n";
    // Both lines of the node change and the second keeps its alias. The comment that mentions the
    // node, the other host and the line with a single word stay as they are.
    EXPECT_EQ(replace_hosts_lines(hosts, abc, "node"),
              "# node here\n'ABC'\t\tnode\n4901 other\nlonely\n'ABC'\t\tnode alias\n");
    // A hosts text without the node comes back unchanged: no line is added for it.
    EXPECT_EQ(replace_hosts_lines("4901 other\n", abc, "node"), "4901 other\n");
    // An NSAP not known leaves the node's lines their own.
    EXPECT_EQ(replace_hosts_lines(hosts, AddressSlot{}, "node"), hosts);
    EXPECT_EQ(hosts_line({false, "414243"}, "node"), "414243\t\tnode\n");
    // A quote would end the resolver's quoted part, so such an address goes out in digits.
    EXPECT_EQ(hosts_line({true, "a'b"}, "node"), "612762\t\tnode\n");

    // The three forms of an address in an operator command: H# for an empty one, H with digits
    // when the characters include a blank, and C with the characters otherwise.
    EXPECT_EQ(AddressSlot{}.operator_form(), "H#");
    EXPECT_EQ((AddressSlot{true, "a b"}.operator_form()), "H612062");
    EXPECT_EQ((AddressSlot{true, "ab"}.operator_form()), "Cab");
    // The prefix depends on the first digit and the filler on the count. A number not starting
    // with 0 gets 36 and, when odd, a 0 in front: 12345 gives 36 0 12345. One starting with 0 gets
    // 52 and a 1: 01234 gives 52 1 01234. The filler thus differs from the first digit and cannot
    // be mistaken for one.
    EXPECT_EQ(cons_alias_nsap("1234"), "361234");
    EXPECT_EQ(cons_alias_nsap("12345"), "3601234"
                                        "5");
    EXPECT_EQ(cons_alias_nsap("0123"), "520123");
    EXPECT_EQ(cons_alias_nsap("01234"), "52101234");
}

TEST(Routes, WritesEachKindAsTheEngineTakesIt) {
    route_entry cons_host;
    cons_host.entity = cons_entity;
    cons_host.nsap = "4901";
    // x25_snpa_form turns "1234" into 412340: digit count, digits and a filling 0. The saved
    // command carries that form, while the displayed route shows the plain digits again.
    cons_host.snpa = x25_snpa_form("1234");
    cons_host.snpa_format = 6;
    EXPECT_EQ(format_save(cons_host), "e2i add xgr 30 0 0 H# H4901 4 0 1 0 0 0 6 H412340 H#");
    EXPECT_EQ(format_route(cons_host), "D S     4901                          "
                                       "     1234              "
                                       "     "
                                       " 0");

    // Names no next hop but says where to find it: `skip` and `snpa_length` go out as the 3 and 6
    // near the end of the command, with H# for the missing address.
    route_entry prefix;
    prefix.entity = clnp_entity;
    prefix.entry = 10;
    prefix.mask = "fffff0";
    prefix.nsap = "470050";
    prefix.subnet = 2;
    prefix.skip = 3;
    prefix.snpa_length = 6;
    EXPECT_EQ(kind_of(prefix), RouteKind::extract_prefix);
    EXPECT_EQ(format_save(prefix), "e2i add xgr 41 100 10 Hfffff0 H470050 0 2 1 0 3 6 0 H# H#");
    // Compares the first 13 characters, which end with the fifth digit of the NSAP; that is also
    // where the mask fffff0 ends.
    EXPECT_EQ(format_route(prefix)->substr(0, 13), "X S     47005");

    RouteLists lists;
    lists.clnp = {prefix};
    // A local route with an old NSAP. The section must not write this one: its local line is built
    // from the NSAP passed to route_section, so 490001 appears below and 49 does not.
    route_entry local;
    local.entity = clnp_entity;
    local.nsap = "49";
    lists.clnp.push_back(local);
    SubnetTable subnets;
    // The default route is not in the lists either. It is derived from the subnet marked as
    // default, here 4, and written with entry 32767.
    subnets[4].state = SubnetState::configured_up;
    subnets[4].subset = Subset::null;
    subnets[4].is_default = 1;
    EXPECT_EQ(route_section(lists, subnets, "490001"),
              "###### Route Manager ######\n\n"
              "sendoper \"e2i add xgr 41 100 10 Hfffff0 H470050 0 2 1 0 3 6 0 H# H#\" on opdv\n"
              "sendoper \"e2i add xgr 41 100 32767 H# H# 0 4 1 0 0 1 5 H# H#\" on opdv\n"
              "sendoper \"e2i add xgr 41 100 0 H# H490001 4 0 1 0 130 5 4 H# H#\" on opdv\n\n");
}

// Each test gets its own root with a configuration file already in it, so there is something to
// keep or to lose. The saver has a fixed number, which ends the name of the kept copy, and a fixed
// clock, which makes the saved text predictable.
class Saving : public testing::Test {
protected:
    void SetUp() override { root.write(configuration_path, "old\n"); }

    test::TemporaryRoot root;
    Configuration configuration;
    ConfigurationSaver saver{4242, [] { return std::time_t{1'700'000'000}; }};
};

TEST_F(Saving, KeepsTheOldFileOnceAndReplacesTheConfigurationWhole) {
    saver.save(configuration, ModelSelector::stack);
    EXPECT_EQ(root.read(std::string{configuration_path} + ".4242"), "old\n");
    // The new text passes through this path on its way to the configuration file, and nothing may
    // be left there after a successful save.
    EXPECT_FALSE(root.read(new_configuration_path));
    auto saved = root.read(configuration_path);
    ASSERT_TRUE(saved);
    // The saver adds nothing of its own: the file is exactly the writer's text for the time its
    // clock gave.
    EXPECT_EQ(*saved, configuration_text(configuration, ModelSelector::stack, 1'700'000'000));
    EXPECT_TRUE(saved->starts_with("# Tarvinel OSI "));
    EXPECT_NE(saved->find("  configuation file\n#\n# ident \"/etc/DARIvave/stackplumb/stackplumbd.conf "),
              std::string::npos);

    // The second save with the same saver must not take a new copy, or the file from the first
    // save would overwrite "old", the state from before the session.
    configuration.stack().trace = TraceSetting::on;
    saver.save(configuration, ModelSelector::stack);
    EXPECT_EQ(root.read(std::string{configuration_path} + ".4242"), "old\n");
    EXPECT_NE(root.read(configuration_path)->find("\ntrace on\n"), std::string::npos);

    // The backup model has a trace setting of its own, so it is still off although the stack's was
    // switched on above.
    saver.save(configuration, ModelSelector::backup);
    EXPECT_NE(root.read(backup_path)->find("\ntrace off\n"), std::string::npos);
}

TEST_F(Saving, AFileThatCannotBeWrittenLeavesTheOldOne) {
    // A directory in the place of the new file makes opening it for writing fail for every user,
    // root included, which permission bits would not do.
    ASSERT_EQ(mkdir(root.path(new_configuration_path).c_str(), 0755), 0);
    try {
        saver.save(configuration, ModelSelector::stack);
        ADD_FAILURE() << "saved";
    } catch (const ConsoleError& error) {
        EXPECT_EQ(error.error_class(), ErrorClass::system);
        EXPECT_EQ(error.code(), error_code::new_file);
    }
    // The failure comes before the configuration file is touched, so the old text is still there
    // whole.
    EXPECT_EQ(root.read(configuration_path), "old\n");

    root.write(backup_path, "running\n");
    // The backup is also written beside its target first, under the name with ".new", so blocking
    // that name must leave the running file alone.
    ASSERT_EQ(mkdir(root.path(std::string{backup_path} + ".new").c_str(), 0755), 0);
    EXPECT_THROW(saver.save(configuration, ModelSelector::backup), ConsoleError);
    EXPECT_EQ(root.read(backup_path), "running\n");
}

}  // namespace
}  // namespace kesta::console

namespace kesta::console {
namespace {

TEST(EntityModel, WritesAPoolLineForEveryEntityTheEngineReportsOrTheFileSizes) {
    EntityModel entities;
    // Fills all positions as if the engine had reported them, with 64 contexts and 32 channels;
    // the lines below then take single entities out of that state.
    for (int position = 0; position < entity_positions; ++position) {
        auto& record = entities.at_position(position);
        record.number = static_cast<std::int16_t>(entity_numbers[position]);
        record.state = 'a';
        record.contexts_allocated = 64;
        record.channels_allocated = 32;
    }
    // An entity whose pools are empty keeps them; one that the engine never reported keeps the engine's own,
    // unless the file sized it.
    auto of = [&](int number) -> cmd::EntityRecord& { return entities.at_position(*entity_position(number)); };
    of(30).contexts_allocated = of(30).channels_allocated = 0;
    // A zero state marks an entity that the engine did not report. Entity 40 stays without sizes,
    // while entity 0 gets them from store_pools, as a file's "def ent" would give them.
    of(40).state = of(0).state = 0;
    entities.store_pools(0, 40, 40);
    // Entity 80 is written with 0 channels although its record says 32. Entity 30 keeps its
    // reported zeros, 40 becomes a comment, and 0 gets a line because the file sized it.
    EXPECT_EQ(entities.pool_section(false), "### Set Contexts and Channels Pools.\n#\n"
                                            "initoper \"def ent 80 64 0\" on opdv\n"
                                            "initoper \"def ent 60 64 32\" on opdv\n"
                                            "initoper \"def ent 50 64 32\" on opdv\n"
                                            "initoper \"def ent 41 64 32\" on opdv\n"
                                            "# entity 40: not reported by the running stack, its pools are the "
                                            "engine's own\n"
                                            "initoper \"def ent 30 0 0\" on opdv\n"
                                            "initoper \"def ent 0 40 40\" on opdv\n\n");
    // With true, the file's sizes no longer earn an unreported entity its line: entity 0 turns
    // into a comment like entity 40.
    EXPECT_NE(entities.pool_section(true).find("# entity 0: not reported"), std::string::npos);
}

TEST(DeviceModel, AddsDevicesAndRaisesTheLowerBoundaryForTheirConnections) {
    Configuration configuration;
    int tcp = configuration.add_device(DeviceKind::rfc1006);
    ASSERT_GE(tcp, 0);
    auto& entry = configuration.stack().devices[tcp];
    // Adding a device only reserves the slot with its defaults; it does not count as in use until
    // the caller says so.
    EXPECT_FALSE(entry.in_use);
    EXPECT_EQ(entry.connections, 32);
    EXPECT_TRUE(configuration.raise_lower_boundary(tcp));
    // The boundary needs five more than the connections: 32 gives 37 here, and 300 gives 305
    // below. The 6 is a position, that of entity 0, as the "def ent 0 305 305" line shows.
    EXPECT_EQ(configuration.entities.new_contexts(6), 37);
    EXPECT_EQ(configuration.entities.new_channels(6), 37);
    // The pools are already large enough, so nothing changes and the result is false.
    EXPECT_FALSE(configuration.raise_lower_boundary(tcp));
    entry.connections = 300;
    EXPECT_TRUE(configuration.raise_lower_boundary(tcp));
    EXPECT_EQ(configuration.entities.new_contexts(6), 305);

    entry.in_use = true;
    auto text = configuration_statements(configuration, ModelSelector::stack);
    EXPECT_NE(text.find("tcpdev = \"/dev/tcp\" type ositcp  conind_number 300\n"), std::string::npos);
    // The connection streams are numbered from 1, so number 300 is the last one linked.
    EXPECT_NE(text.find("link tcpres300 under stack\n"), std::string::npos);
    EXPECT_NE(text.find("initoper \"def ent 0 305 305\" on opdv\n"), std::string::npos);

    int x25 = configuration.add_device(DeviceKind::x25);
    EXPECT_EQ(configuration.stack().devices[x25].x25_address.link_number(), 255u);
    EXPECT_EQ(configuration.stack().devices[x25].connections, 16);
}

// `stack` refers to the live model, so its checks see each change made through `configuration`.
TEST(DeviceModel, ANewLanDeviceTakesAFreeSubnetAndGivesItBackWhenDeleted) {
    Configuration configuration;
    const auto& stack = configuration.stack();
    int first = configuration.add_device(DeviceKind::dlpi);
    configuration.stack().devices[first].in_use = true;
    int second = configuration.add_device(DeviceKind::dlpi);
    // The new devices take the lowest free subnets from 2 up, and the second must see that 2 is
    // already taken.
    EXPECT_EQ(stack.devices[first].fla, 2);
    EXPECT_EQ(stack.devices[second].fla, 3);
    EXPECT_EQ(stack.devices[first].label, "<Enter new DLPI entry and press apply>");
    EXPECT_EQ(stack.subnets[2].features, 0xda);
    EXPECT_EQ(stack.subnets[2].device, first);

    // Deleted before it was ever applied, it leaves no subnet behind to be saved.
    configuration.delete_device(second);
    EXPECT_FALSE(stack.subnets[3].in_use());
    EXPECT_EQ(configuration_statements(configuration, ModelSelector::stack).find("Commands for subnet 3."),
              std::string::npos);
    // Number 3 is on offer again, so deleting released the subnet and did not merely hide it.
    EXPECT_EQ(stack.subnets.new_id(), 3);
    EXPECT_EQ(stack.devices.dlpi_count(), 1);
}

}  // namespace
}  // namespace kesta::console
