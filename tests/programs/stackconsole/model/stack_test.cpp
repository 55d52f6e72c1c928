// The console's models against a running stack: the file it writes boots the stack through the init script,
// the restart brings it back, and what the engine reports reads into the models and out to the files.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "base/files.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/model/engine.h"
#include "programs/stackconsole/model/entity_editing.h"
#include "programs/stackconsole/model/restart.h"
#include "programs/stackconsole/model/saving.h"
#include "programs/stackconsole/model/startup.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

// Fixture that fills a temporary root with the shipped script and configuration and stops the
// stack after the test. No stack runs until a test calls restart(), and attach() has to follow it,
// since the live values are read from the engine.
class RunningStack : public testing::Test {
protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        setenv("KESTA_PROGRAMS", test::build_path("usr/sbin").c_str(), 1);
        root.write("/etc/DARIvave/stackplumb/stackhost.toml",
                   "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(test::free_port()) + "\n");
        root.write(init_script_path, *read_file(test::source_path("etc/init.d/stackplumb")));
        // The restart executes this copy, so it needs its execute bits.
        chmod(root.path(init_script_path).c_str(), 0755);
        root.write(configuration_path, *read_file(test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
        // Parsing comes last: it throws when the root holds neither a backup nor a configuration
        // file.
        read();
    }

    void TearDown() override {
        detach_engine(ctx);
        // Runs the stop stage alone. The start stage is launched from child_ended(), which is not
        // called here, so the stack stays down. The wait lets the script finish while the
        // temporary root still exists, as the members are destroyed after TearDown.
        StackRestart stop;
        if (stop.begin() == RestartOutcome::stopping) waitpid(stop.child(), nullptr, 0);
    }

    void read() {
        // Starting from an empty object makes sure that a value seen after a restart was read
        // again and is not left over from before it.
        configuration = Configuration{};
        std::ostringstream out, err;
        parse_configuration(configuration, state, {out, err});
    }

    /// Stops and starts the stack with the console's restart, to its last stage.
    RestartOutcome restart() {
        StackRestart restart;
        auto outcome = restart.begin();
        // child() is non-zero while a stage runs. A good restart goes round twice: the end of the
        // stop script launches the start script, and the end of that one gives the outcome up. A
        // failed stage leaves no child and ends the loop with its outcome.
        while (restart.child()) {
            int status = 0;
            // Copied first, because child_ended() may replace the child with that of the next
            // stage.
            pid_t child = restart.child();
            waitpid(child, &status, 0);
            outcome = restart.child_ended(child, status);
        }
        if (outcome != RestartOutcome::up)
            ADD_FAILURE() << restart.log_text().value_or("") << *root.read(configuration_path);
        return outcome;
    }

    void attach() {
        // The attachment result is input for read_saps(), which fixes the order of these calls.
        auto attachment = attach_engine(ctx, configuration);
        read_saps(ctx, configuration, attachment);
        read_addresses(ctx, configuration);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::TemporaryRoot root;
    ConsoleState state;
    Configuration configuration;
    cmd::ConnectionContext ctx;
    ConfigurationSaver saver{getpid(), [] { return std::time(nullptr); }};
};

TEST_F(RunningStack, BootsFromWhatTheConsoleWritesAndComesBackTheSame) {
    ASSERT_EQ(restart(), RestartOutcome::up);
    attach();
    // The first boot used the shipped file. This save replaces it with the console's own text, so
    // the next restart shows that the stack accepts what the console writes.
    saver.save(configuration, ModelSelector::stack);
    detach_engine(ctx);
    ASSERT_EQ(restart(), RestartOutcome::up);
    attach();
    const auto& session = configuration.entities.by_number(50);
    EXPECT_GT(session.parameter_count, 0);
    EXPECT_GT(session.contexts_allocated, 0);
    // Copies, not references: read() below replaces the whole configuration, and these values are
    // compared after it.
    auto clnp = configuration.addresses.clnp;
    auto net = configuration.addresses.net_in_use;

    // A pool size and an NSAP changed in the models survive a save and a restart.
    configuration.entities.set_contexts(*entity_position(50), 200);
    ASSERT_TRUE(set_cons_nsap(ctx, configuration, {false, "3912"}));
    saver.save(configuration, ModelSelector::stack);
    auto saved = *root.read(configuration_path);
    // The space after 200 makes the whole number match, so 2000 would not pass.
    EXPECT_NE(saved.find("initoper \"def ent 50 200 "), std::string::npos);
    EXPECT_NE(saved.find("sendoper \"def suf 30 H3912\" on opdv\n"), std::string::npos);
    detach_engine(ctx);
    ASSERT_EQ(restart(), RestartOutcome::up);

    read();
    attach();
    EXPECT_EQ(configuration.entities.by_number(50).contexts_allocated, 200);
    EXPECT_EQ(configuration.addresses.cons.text, "3912");
    EXPECT_EQ(configuration.addresses.clnp.text, clnp.text);
    EXPECT_EQ(configuration.addresses.net_in_use.text, net.text);
    EXPECT_EQ(configuration.stack().devices[0].connections, 32);
}

TEST_F(RunningStack, WritesALiveEntityChangeAndTheEnginesSapsToTheBackup) {
    ASSERT_EQ(restart(), RestartOutcome::up);
    attach();
    EXPECT_EQ(configuration.saps.section(), "###### SAP Configuration Manager ######\n\n");

    auto& session = configuration.entities.by_number(50);
    int maximum = 0;
    cmd::parm_get_val(session, 1, maximum, cmd::parameter_field::maximum);
    ASSERT_EQ(cmd::parm_set_val(ctx, session, 1, maximum, 0), 0);
    ASSERT_EQ(cmd::sap_suf(ctx, 50, "H612062"), 0);
    // save() gets no connection and writes what the models hold, so the suffix just defined in the
    // engine must be read into them first.
    read_saps(ctx, configuration, {});
    saver.save(configuration, ModelSelector::backup);
    auto backup = *root.read(backup_path);
    EXPECT_NE(backup.find(fmt::format("sendoper \"vary entity 50 parm 1 {}\" on opdv\n", maximum)), std::string::npos)
        << backup;
    EXPECT_NE(backup.find("sendoper \"def suffix 50 H612062\" on opdv\n"), std::string::npos);
    // The backup is the running stack's: the configuration file is not rewritten.
    EXPECT_EQ(*root.read(configuration_path),
              *read_file(test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
}

TEST_F(RunningStack, ForcesEveryEntityButTheLowerBoundaryOff) {
    ASSERT_EQ(restart(), RestartOutcome::up);
    attach();
    auto& entities = configuration.entities;
    entities.force_stop(ctx);
    for (int number : {30, 40, 41, 50, 60}) {
        auto& record = entities.by_number(number);
        // Skipped here, because the checks below would make no sense for it.
        if (record.parameter_count <= 0) continue;  // an entity this stack does not run
        // Checked twice: first the record as force_stop() left it, then after ent_update() has
        // asked the engine.
        EXPECT_EQ(record.state, cmd::entity_stopped) << number;
        ASSERT_EQ(cmd::ent_update(ctx, record), 0) << number;
        EXPECT_EQ(record.state, cmd::entity_stopped) << number;
    }
    // The lower boundary holds the last position. Its record is refreshed first, so that the
    // running state is the engine's answer and not an old value.
    auto& lower = entities.at_position(entity_positions - 1);
    ASSERT_EQ(cmd::ent_update(ctx, lower), 0);
    EXPECT_EQ(lower.state, cmd::entity_running);
}

TEST_F(RunningStack, AppliesWhatTheStackManagerEditedAndNothingElse) {
    ASSERT_EQ(restart(), RestartOutcome::up);
    attach();
    EntityEditing editing{configuration.entities};
    editing.select(1);  // the session entity
    editing.refresh(ctx);
    // refresh() brings the engine's values into the model and take_model() copies them into the
    // edited values. With both equal, nothing counts as modified and apply() returns false.
    editing.take_model();
    EXPECT_FALSE(editing.modified());
    EXPECT_FALSE(editing.apply(ctx));

    const auto& session = configuration.entities.by_number(50);
    // A copy, since session refers to the live record, whose current value changes with apply().
    auto parameter = session.parameters[1];
    EXPECT_FALSE(editing.set_parameter(1, parameter.maximum + 1));
    ASSERT_TRUE(editing.set_parameter(1, parameter.maximum));
    EXPECT_TRUE(editing.modified());

    // Only the main panel's values take part; a value of the additional window waits.
    editing.mark_main();
    EXPECT_TRUE(editing.modified_taking_part());
    editing.mark_additional();
    EXPECT_FALSE(editing.modified_taking_part());
    editing.mark_main();
    ASSERT_TRUE(editing.apply(ctx));
    EXPECT_EQ(configuration.entities.by_number(50).parameters[1].current, parameter.maximum);

    // The engine took it: a fresh read says so.
    editing.refresh(ctx);
    EXPECT_EQ(configuration.entities.by_number(50).parameters[1].current, parameter.maximum);
    editing.take_model();
    editing.defaults();
    // defaults() changes the edited values alone. The model still holds the applied maximum, which
    // is why reset_parameter() brings that back and not the default.
    EXPECT_EQ(editing.parameter(1), session.parameters[1].default_value);
    editing.reset_parameter(1);
    EXPECT_EQ(editing.parameter(1), parameter.maximum);
    EXPECT_FALSE(editing.stopped());
}

}  // namespace
}  // namespace kesta::console
