/*
 * Checks how the host's settings text becomes a Settings value, how that value is then held
 * against the modules in the build, and how modules are named, loaded and logged. The work has two
 * stages: the parse judges what the text alone can tell, while check_variables and check_nodes run
 * later on the parsed value and know the modules. Both stages refuse with a text that begins with
 * the file name and the line, so the tables pair an input with its refusal. The module tests
 * depend on the modules having been built into usr/lib/kesta, the folder their loader is pointed
 * at.
 */
#include "platform/host/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "platform/drivers/tcp/tcp_driver.h"
#include "platform/host/module_loader.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"
#include "support/paths.h"

namespace kesta::host {
namespace {

// ADD_FAILURE marks the test as failed but lets it go on, and the caller then works on default
// Settings. Later expectations in the same test can fail merely as a result, so the parse error's
// text is the one to read first.
Settings parsed(std::string_view text) {
    auto result = parse_settings(text, "stackhost.toml");
    if (auto* error = std::get_if<SettingsError>(&result)) ADD_FAILURE() << error->text;
    return std::get_if<Settings>(&result) ? std::get<Settings>(result) : Settings{};
}

// Gives "accepted" in place of an error text, so a text that parses by mistake shows up as a
// failed comparison and not as a null dereference.
std::string refusal(std::string_view text) {
    auto result = parse_settings(text, "stackhost.toml");
    auto* error = std::get_if<SettingsError>(&result);
    return error ? error->text : "accepted";
}

TEST(Settings, EverySettingIsOptional) {
    Settings settings = parsed("");
    EXPECT_FALSE(settings.admin_group);
    EXPECT_FALSE(settings.tcp.address);
    EXPECT_EQ(settings.tcp.port, 102);
    EXPECT_TRUE(settings.variables.empty());

    test::TemporaryRoot root;  // and a missing file gives the same
    auto read = read_settings();
    ASSERT_TRUE(std::holds_alternative<Settings>(read));
}

TEST(Settings, TheSectionsAreRead) {
    Settings settings = parsed(R"(admin_group = "root"
[tcp]
address = "127.0.0.2"   # the local address
port = 10102
[variables]
RK6_PduSz_Refuse = 0
compat_mode = 1
[nodes.echo]
driver = "echodrv"
clone = false
minor = 3
privileged = false
)");
    // The parse resolves the group's name to its number, so the setting holds a gid; root is group
    // 0.
    EXPECT_EQ(settings.admin_group, gid_t{0});
    // inet_addr gives network byte order, so the address is held that way, while the port beside
    // it is a plain number in host order.
    EXPECT_EQ(settings.tcp.address, inet_addr("127.0.0.2"));
    EXPECT_EQ(settings.tcp.port, 10102);
    EXPECT_EQ(settings.variables.at("RK6_PduSz_Refuse").value, 0);
    EXPECT_EQ(settings.variables.at("RK6_PduSz_Refuse").line, 6u);
    EXPECT_EQ(settings.variables.at("compat_mode").value, 1);
    ASSERT_EQ(settings.nodes.size(), 1u);
    EXPECT_EQ(settings.nodes[0].driver, "echodrv");
    EXPECT_EQ(settings.nodes[0].minor, 3u);
    EXPECT_FALSE(settings.nodes[0].clone);
    EXPECT_FALSE(settings.nodes[0].privileged);
}

TEST(Settings, TheX25LinkGivesItsListeningPlaceAndRoutes) {
    Settings settings = parsed(R"([[x25]]
link = 0
listen = "127.0.0.2:1998"
routes = { "5678" = "127.0.0.3:1998", "56" = "127.0.0.4:1998" }
modulo = 128
)");
    ASSERT_EQ(settings.x25.size(), 1u);
    const X25Setting& link = settings.x25[0];
    EXPECT_EQ(link.link, 0);
    ASSERT_TRUE(link.listen);
    EXPECT_EQ(link.listen->sin_addr.s_addr, inet_addr("127.0.0.2"));
    // The listening place is a socket address, whose port is in network byte order, so it must go
    // through ntohs before it is compared.
    EXPECT_EQ(ntohs(link.listen->sin_port), 1998);
    EXPECT_EQ(link.routes.at("5678"), "127.0.0.3:1998");
    // One prefix may begin another: 56 and 5678 stay two separate routes, and neither replaces the
    // other.
    EXPECT_EQ(link.routes.size(), 2u);
    EXPECT_EQ(link.modulo, 128);
    EXPECT_TRUE(parsed("").x25.empty());

    // The first link gives no modulo and gets 8. The two tables are accepted together because
    // their link numbers differ and only one of them listens.
    const Settings two = parsed("[[x25]]\nlink = 0\n[[x25]]\nlink = 1\nlisten = \"127.0.0.2:1999\"\n");
    ASSERT_EQ(two.x25.size(), 2u);
    EXPECT_EQ(two.x25[0].modulo, 8);
    EXPECT_EQ(two.x25[1].link, 1);
    EXPECT_EQ(ntohs(two.x25[1].listen->sin_port), 1999);
}

TEST(Settings, AnUnknownKeyOrABadValueIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* refusal;
    } cases[] = {
        {"colour = 1\n", "stackhost.toml:1: unknown key \"colour\""},
        {"admin_group = \"no-such-group-here\"\n", "stackhost.toml:1: admin_group \"no-such-group-here\" is no group"},
        {"\n[tcp]\naddress = \"127.0.0.256\"\n", "stackhost.toml:3: address \"127.0.0.256\" is no IPv4 address"},
        {"[tcp]\nport = 0\n", "stackhost.toml:2: port must be an integer from 1 to 65535"},
        {"[tcp]\nport = \"102\"\n", "stackhost.toml:2: port must be an integer"},
        {"tcp = 4\n", "stackhost.toml:1: tcp must be a table"},
        {"[[x25]]\nlisten = \"127.0.0.2\"\n", "stackhost.toml:2: listen \"127.0.0.2\" is no IPv4 address and port"},
        {"[[x25]]\nroutes = { \"5x\" = \"127.0.0.3:1998\" }\n", "stackhost.toml:2: route \"5x\" is no prefix"},
        {"[[x25]]\nlink = 1\n[[x25]]\nlink = 1\n", "stackhost.toml:3: x25 link 1 is given twice"},
        {"[[x25]]\nlisten = \"127.0.0.2:1998\"\n[[x25]]\nlink = 1\nlisten = \"127.0.0.2:1998\"\n",
         "stackhost.toml:3: two x25 links listen at one place"},
        {"[[x25]]\nmodulo = 16\n", "stackhost.toml:2: modulo must be 8 or 128"},
        {"[nodes.x]\nminor = 1\n", "stackhost.toml:1: node \"x\" names no driver"},
        {"\n[nodes.\"\"]\ndriver = \"d\"\n", "stackhost.toml:2: node \"\" is no file name under /dev"},
        {"[nodes.\"a/b\"]\ndriver = \"d\"\n", "stackhost.toml:1: node \"a/b\" is no file name under /dev"},
        {"[nodes.\"..\"]\ndriver = \"d\"\n", "stackhost.toml:1: node \"..\" is no file name under /dev"},
        {"[[x25]]\nroutes = { \"12\" = 3 }\n", "stackhost.toml:2: routes.\"12\" must be a string"},
        {"[nodes.x]\ndriver = \"d\"\nmode = 1\n", "stackhost.toml:3: unknown key \"nodes.x.mode\""},
        {"[tcp]\nport = 1\nport = 2\n", "stackhost.toml:3:"},
    };
    // Comparing only the beginning lets a case leave the wording open: for the port given twice
    // just the line, 3, is expected. The streamed text shows the full refusal when a case fails.
    for (const auto& c : cases) EXPECT_TRUE(refusal(c.text).starts_with(c.refusal)) << refusal(c.text);
}

/// Settings that parse, and what a check after the parse says of them: its refusal, or "accepted".
struct CheckCase {
    const char* text;
    const char* refusal;
};

void expect_checks(std::span<const CheckCase> cases,
                   const std::function<std::optional<SettingsError>(const Settings&)>& check) {
    for (const auto& c : cases) {
        // Every case has to get through the parse, since a text that does not is reported by
        // parsed and then checked as default settings. Here the whole refusal must match, not only
        // its beginning.
        const auto refused = check(parsed(c.text));
        EXPECT_EQ(refused ? refused->text : "accepted", c.refusal) << c.text;
    }
}

/// The loader of the modules that the build made, none of them loaded yet.
ModuleLoader built_modules(std::map<std::string, std::int32_t, std::less<>> variables = {}) {
    return ModuleLoader{test::build_path("usr/lib/kesta"), std::move(variables)};
}

TEST(ModuleVariables, OnlyWhatAModuleDeclaresAVariableCanBeSetWithinItsRange) {
    // The loader is a temporary that is gone after this statement, so the declarations have to
    // stand on their own for the rest of the test.
    const DeclaredVariables declared = built_modules().declared_variables();
    // A fatal assertion, because the lookups with at below need the name to be there.
    ASSERT_TRUE(declared.contains("StackmuxSendPrio"));
    EXPECT_EQ(declared.at("StackmuxSendPrio").lowest, 0);
    EXPECT_EQ(declared.at("StackmuxSendPrio").highest, 1);
    EXPECT_TRUE(declared.contains("RK6_PduSz_Refuse"));
    EXPECT_TRUE(declared.contains("testmod_step"));
    EXPECT_FALSE(declared.contains("kesta_module_linkage")) << "a function is no variable";

    // These texts must pass the parse even with a boolean, a string or a fraction as the value,
    // since only the module's declaration gives the range that the refusal names. 4294967296 is 2
    // to the power of 32: cut to 32 bits it would become 0, which lies within 0 to 1 and would be
    // accepted, so the width has to be judged before the value is narrowed.
    const CheckCase cases[] = {
        {"[variables]\nStackmuxSendPrio = 0\nRK6_PduSz_Refuse = 1\n", "accepted"},
        {"[tcp]\nport = 10102\n[variables]\nStackmuxSendPrioo = 0\n",
         "stackhost.toml:4: no module declares a variable \"StackmuxSendPrioo\""},
        {"[variables]\nkesta_module_linkage = 1\n",
         "stackhost.toml:2: no module declares a variable \"kesta_module_linkage\""},
        {"[variables]\nRK6_PduSz_Refuse = 0\nStackmuxSendPrio = 2\n",
         "stackhost.toml:3: StackmuxSendPrio must be an integer from 0 to 1"},
        {"[variables]\nStackmuxSendPrio = -1\n", "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
        // A value that is no integer, or none of 32 bits, is refused with the range its module declares.
        {"[variables]\nStackmuxSendPrio = 4294967296\n",
         "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
        {"[variables]\nStackmuxSendPrio = true\n", "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
        {"[variables]\nStackmuxSendPrio = \"1\"\n",
         "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
        {"[variables]\nStackmuxSendPrio = 0.5\n", "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
    };
    expect_checks(cases,
                  [&](const Settings& settings) { return check_variables(settings, declared, "stackhost.toml"); });
}

TEST(ModuleVariables, ALoadedModuleTakesItsOwnVariablesAndNoOtherSymbolIsWritten) {
    // The name of the function that gives the module's linkage: writing to it would break the module.
    ModuleLoader modules = built_modules({{"kesta_module_linkage", 1}, {"testmod_step", 3}});
    const streams::ModuleLinkage* linkage = modules.load("testmod");
    ASSERT_NE(linkage, nullptr);
    // A name that reads correctly through the linkage shows that the function's symbol was left
    // alone, although the settings gave a value for it.
    EXPECT_EQ(std::string_view{linkage->name}, "testmod");
    modules.unload("testmod");
}

TEST(ModuleNodes, ANodeMustNameADriverTheHostHas) {
    const ModuleLoader modules = built_modules();
    // check_nodes asks about drivers through a callable, so it needs no loader of its own. The
    // lambda refers to modules, which must outlive it.
    const auto has_driver = [&](std::string_view driver) { return modules.has(driver); };
    const CheckCase cases[] = {
        {"[nodes.mine]\ndriver = \"testmod\"\n[nodes.other]\ndriver = \"stackmux\"\n", "accepted"},
        {"[nodes.mine]\ndriver = \"testmod\"\n[nodes.typo]\ndriver = \"testmdo\"\n",
         "stackhost.toml:3: node \"typo\" names the driver \"testmdo\", which is no module of the host"},
        {"[nodes.up]\ndriver = \"../testmod\"\n",
         "stackhost.toml:1: node \"up\" names the driver \"../testmod\", which is no module of the host"},
    };
    expect_checks(cases, [&](const Settings& settings) { return check_nodes(settings, has_driver, "stackhost.toml"); });
}

// A node's driver that is missing from the module folder is an installation's fault, which the log names with the
// file and why it could not be loaded, once however often it is opened; the open itself fails as any driver that
// cannot be loaded does.
TEST(ModuleLoading, ANodesDriverThatIsNotInstalledIsNamedInTheLogWithWhy) {
    std::vector<std::string> logged;
    // The sink writes into logged by reference, so it must be removed before logged goes out of
    // scope.
    streams::set_log_sink([&](const streams::LogEntry& entry) { logged.push_back(entry.text); });
    {
        // The registry is built over the loader, so it is declared after it and destroyed before
        // it.
        streams::Scheduler scheduler;
        ModuleLoader modules = built_modules();
        streams::Registry registry{modules};
        registry.declare_node({.name = "gone", .driver = "gonedrv"});
        const streams::Credentials anyone{};
        // Each open tries the driver again; the log has its reason once.
        for (int open = 0; open < 3; ++open) EXPECT_EQ(registry.open("gone", 0, anyone).error, ENXIO);
        // A name that was never declared gives ENOENT, while a declared node whose driver cannot
        // be had gives ENXIO. This open must add nothing to the log, or the count of one entry
        // below would fail.
        EXPECT_EQ(registry.open("nonode", 0, anyone).error, ENOENT);
    }
    // The scheduler, loader and registry are gone by now, so a line logged while they were torn
    // down would be counted too.
    streams::set_log_sink(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("cannot load module gonedrv: " + test::build_path("usr/lib/kesta/gonedrv.so")),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[0].find("No such file or directory"), std::string::npos) << logged[0];
}

// What `--trace` may name: the ids of the modules' queues and those a module declares besides (the multiplexer's
// traces go by 1, its queues by 0), of the built-in drivers too.
TEST(ModuleLoading, TheLogIdsAreThoseOfTheInstalledModulesAndTheBuiltInDrivers) {
    ModuleLoader modules = built_modules();
    // Has to come before log_ids, or the set would lack the ids of the built-in driver.
    modules.add_built_in(tcp::tcp_driver());
    const auto ids = modules.log_ids();
    for (std::uint16_t id : {0, 1, 7, 18, 207, 250, 5010}) EXPECT_TRUE(ids.contains(id)) << id;
    for (std::uint16_t id : {2, 999, 5020}) EXPECT_FALSE(ids.contains(id)) << id;
}

// A module's name becomes part of a path, as in gonedrv.so above, so an empty name, a slash or a
// dot must not get through. Lower-case letters, digits and the underscore pass; seven characters
// are still accepted and eleven are not.
TEST(ModuleNames, OnlyPlainShortNamesCanNameAModule) {
    for (std::string_view good : {"testmod", "fcgate", "tcp", "a_1"}) EXPECT_TRUE(valid_module_name(good)) << good;
    for (std::string_view bad : {"", "../evil", "toolongname", "Upper", "a/b", "a.so"})
        EXPECT_FALSE(valid_module_name(bad)) << bad;
}

}  // namespace
}  // namespace kesta::host
