// The console's start and end: who may run it, the single-instance file, reading both models, the error exit's reports,
// and the restart's stages with an init script that does what a test says.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <sstream>

#include "platform/host/settings.h"
#include "programs/stackconsole/model/restart.h"
#include "programs/stackconsole/model/startup.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

/// A process that has ended and been reaped: its number names no process.
pid_t ended_process() {
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers inherited from the test program, which
    // would otherwise run or be flushed twice.
    if (child == 0) _exit(0);
    // Until it is reaped, an ended child still occupies its number as a zombie.
    waitpid(child, nullptr, 0);
    return child;
}

// Whom the console admits is whom the host holds privileged. The temporary root is this process's own, so its user
// stands for the host's user; the group that the settings name is this process's own, which the settings' reader
// must find on the system.
TEST(Privilege, AdmitsWhomTheHostHoldsPrivileged) {
    test::TemporaryRoot root;
    const group* own = getgrgid(getegid());
    // The group needs an entry in the system's group database, because the settings give it by
    // name.
    ASSERT_NE(own, nullptr);
    const std::string group_setting = fmt::format("admin_group = \"{}\"\n", own->gr_name);
    const uid_t host_user = geteuid();
    // A user that is neither root nor the host's, so that its cases can be admitted through a
    // group alone.
    const uid_t stranger = host_user + 4242;
    const gid_t member = own->gr_gid;
    const gid_t other = member + 1;
    // Takes the real group list of this process but swaps the user, so the case built from it
    // tests membership and not ownership.
    host::ProcessIdentity own_groups = host::own_identity();
    own_groups.user = stranger;

    struct Case {
        const char* who;
        std::optional<std::string> settings;  ///< none: no settings file
        host::ProcessIdentity process;
        bool admitted;
    };
    // Root and the host's user pass without settings, while a member needs a settings file that
    // the host accepts and that names the group. In the last case one unknown key makes the host
    // refuse the file, so the valid admin_group line in it does not count either.
    const std::vector<Case> cases{
        {"root", group_setting, {0, other, {}}, true},
        {"root, no settings", std::nullopt, {0, other, {}}, true},
        {"the host's user", group_setting, {host_user, other, {other}}, true},
        {"the host's user, no settings", std::nullopt, {host_user, other, {}}, true},
        {"a member by a supplementary group", group_setting, {stranger, other, {other, member}}, true},
        {"a member by the primary group", group_setting, {stranger, member, {}}, true},
        {"a member by this process's own groups", group_setting, own_groups, true},
        {"a stranger", group_setting, {stranger, other, {other, other + 1}}, false},
        {"a member, no group configured", "[tcp]\nport = 10102\n", {stranger, member, {member}}, false},
        {"a member, no settings file", std::nullopt, {stranger, member, {member}}, false},
        {"a member, settings the host refuses",
         group_setting + "no_such_key = 1\n",
         {stranger, member, {member}},
         false},
    };
    root.write(configuration_path, "");  // the stack directory, this process's own
    for (const Case& c : cases) {
        // Cases share one root, so a case without settings has to remove the file that an earlier
        // one wrote.
        if (c.settings)
            root.write(host::settings_path, *c.settings);
        else
            unlink(root.path(host::settings_path).c_str());
        EXPECT_EQ(privileged_user(c.process), c.admitted) << c.who;
    }
    // The refused settings of the last case are still in place, so no group can admit this process
    // and its user has to.
    EXPECT_TRUE(privileged_user()) << "this process, the host's user";
}

class SingleInstance : public testing::Test {
protected:
    std::optional<std::string> recorded() const { return root.read(pid_file_path); }

    test::TemporaryRoot root;
};

TEST_F(SingleInstance, TakesAFreeOrStaleFileAndRefusesALiveOne) {
    ASSERT_TRUE(take_single_instance(4711));
    EXPECT_EQ(recorded(), "4711\n");
    struct stat status {};
    ASSERT_EQ(stat(root.path(pid_file_path).c_str(), &status), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly
    // read-only for everyone.
    EXPECT_EQ(status.st_mode & 07777, 0444u);

    // A live process keeps it.
    unlink(root.path(pid_file_path).c_str());
    // The test's own number is certain to belong to a live process.
    root.write(pid_file_path, std::to_string(getpid()) + "\n");
    // A live holder is an ordinary refusal, reported by false and not by an exception, and the
    // file keeps its number.
    EXPECT_FALSE(take_single_instance(4712));
    EXPECT_EQ(recorded(), std::to_string(getpid()) + "\n");

    // An ended one, no number, or 0 give it up, and the file holds only the new number.
    for (const std::string& old :
         {std::to_string(ended_process()) + "0000000\n", std::string{}, std::string{"x\n"}, std::string{"0\n"}}) {
        root.write(pid_file_path, old);
        EXPECT_TRUE(take_single_instance(4713)) << old;
        EXPECT_EQ(recorded(), "4713\n") << old;
    }

    // The read-only file of a console that ended is replaced, by a user other than root too.
    unlink(root.path(pid_file_path).c_str());
    // Leaves a 0444 file with a dead number. An ordinary user cannot open that for writing, so the
    // second call has to put a new file in its place.
    ASSERT_TRUE(take_single_instance(ended_process()));
    EXPECT_TRUE(take_single_instance(4714));
    EXPECT_EQ(recorded(), "4714\n");
    ASSERT_EQ(stat(root.path(pid_file_path).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
}

TEST_F(SingleInstance, NeverWritesThroughALink) {
    root.write("/tmp/target", "precious\n");
    ASSERT_EQ(symlink(root.path("/tmp/target").c_str(), root.path(pid_file_path).c_str()), 0);
    // The target holds no number, yet this is not treated like the stale "x" file above: a link at
    // the path throws, and the text behind it stays as it was.
    EXPECT_THROW(take_single_instance(4711), ConsoleError);
    EXPECT_EQ(root.read("/tmp/target"), "precious\n");

    // Removes the symbolic link itself, not its target.
    unlink(root.path(pid_file_path).c_str());
    // A hard link looks like a regular file, here with a link count of 2, so a test for symbolic
    // links would not notice it.
    ASSERT_EQ(link(root.path("/tmp/target").c_str(), root.path(pid_file_path).c_str()), 0);
    EXPECT_THROW(take_single_instance(4711), ConsoleError);
    EXPECT_EQ(root.read("/tmp/target"), "precious\n");
}

TEST(Reading, ReadsTheBackupOrElseTheConfigurationIntoTheBackupModel) {
    test::TemporaryRoot root;
    std::ostringstream out, err;
    ConsoleState state;
    Configuration configuration;
    // With neither file present there is nothing to read, which is an error and not an empty
    // configuration.
    EXPECT_THROW(parse_configuration(configuration, state, {out, err}), ConsoleError);

    root.write(configuration_path, "trace on\n");
    parse_configuration(configuration, state, {out, err});
    // Without a backup file, the configuration file fills the backup model as well.
    EXPECT_EQ(configuration.backup().trace, TraceSetting::on);

    // The first line is valid and the second is not, so reading stops after one setting has been
    // taken.
    root.write(backup_path, "trace off\nTRACE\n");
    try {
        parse_configuration(configuration, state, {out, err});
        ADD_FAILURE() << "read";
    } catch (const ConsoleError& error) {
        // Gets the same state object that parse_configuration() worked with.
        auto report = error_report(error, state, 0, {});
        EXPECT_TRUE(report.remove_backup);
        EXPECT_EQ(report.notice, "The stackconsole backup file has been corrupted.\nYou should exit and restart the "
                                 "OSI daemon.");
        EXPECT_EQ(report.exit_status, 1);
    }
    // The stack model comes from the configuration file and the backup model from the backup. The
    // setting read before the bad line stays in the model after the exception.
    EXPECT_EQ(configuration.stack().trace, TraceSetting::on);
    EXPECT_EQ(configuration.backup().trace, TraceSetting::off);
}

TEST(ErrorExit, ShowsAndWritesWhatEachErrorCalls) {
    ConsoleState state;
    // One error with the system and engine codes that go with it, and the two texts expected: what
    // goes to standard error, and the notice to show. No notice is not the same as an empty one.
    struct Case {
        ConsoleError error;
        int system_error;
        cmd::MailboxError engine;
        std::string standard_error;
        std::optional<std::string> notice;
    };
    const std::string daemon_text =
        "OSI Driver communication failure.\nCheck that the OSI driver is loaded or\nthe OSI daemon is not "
        "running.\nRestart the daemon before running stackconsole.";
    // Code and class decide together: generic in the engine class reports the mailbox error, while
    // system errors append the text of the errno value. Known engine codes get their own text and
    // others are printed in decimal, so 0xFC04 with 7 shows as [64516#7].
    const std::vector<Case> cases{
        {{error_code::not_root, ErrorClass::configuration}, 0, {}, "", "You must be root to run stackconsole."},
        {{error_code::another_copy, ErrorClass::configuration},
         0,
         {},
         "",
         "Check if there is another copy of stackconsole running.\nIf there isn't, delete file /tmp/stackconsole_pid "
         "and try again."},
        {{error_code::short_text, ErrorClass::configuration},
         0,
         {},
         "",
         "The deamon configuration file </etc/DARIvave/stackplumb/stackplumbd.conf> is corrupted.\nYou should exit "
         "and restore a backup file.\nThen, restart the OSI daemon."},
        {{3, ErrorClass::configuration}, 0, {}, "stackconsole: Unknown error code.\n\n", std::nullopt},
        {{error_code::generic, ErrorClass::engine}, 0, {0xFA01, 2}, daemon_text + "\n", daemon_text},
        {{error_code::generic, ErrorClass::engine},
         0,
         {0, 0},
         "Get extra messages in response to a command\n\n",
         "Get extra messages in response to a command\n"},
        {{error_code::generic, ErrorClass::engine},
         0,
         {0xFC04, 7},
         "OSI Driver communication failure.\nInternal Error Code [64516#7].\n",
         "OSI Driver communication failure.\nInternal Error Code [64516#7]."},
        {{error_code::configuration_file, ErrorClass::system},
         ENOENT,
         {},
         "Can't open </etc/DARIvave/stackplumb/stackplumbd.conf> file .\nReason is: No such file or directory.\n",
         "Can't open </etc/DARIvave/stackplumb/stackplumbd.conf> file .\nReason is: No such file or directory."},
        {{error_code::new_file, ErrorClass::system},
         ENOSPC,
         {},
         "Fatal Error due to UNIX System Error.\nReason is: No space left on device.\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto report = error_report(c.error, state, c.system_error, c.engine);
        EXPECT_EQ(report.standard_error, c.standard_error) << c.error.code();
        EXPECT_EQ(report.notice, c.notice) << c.error.code();
        EXPECT_EQ(report.exit_status, 1);
        EXPECT_FALSE(report.abort);
    }
    // The same generic code in the configuration class means an internal error, the one case here
    // that asks for an abort.
    auto design = error_report(ConsoleError{error_code::generic, ErrorClass::configuration}, state, 0, {});
    EXPECT_TRUE(design.abort);
    EXPECT_EQ(design.standard_error, "stackconsole internal design error.\n\n");
}

/// An init script whose stop and start end as the test writes them.
class Restart : public testing::Test {
protected:
    // The echo puts the stage name and the root into the log, so a test can tell which stage wrote
    // it and that KESTA_ROOT reached the script. The arguments are shell commands placed in the
    // two case branches.
    void script(std::string_view stop, std::string_view start) {
        root.write(init_script_path, fmt::format("#!/bin/sh\necho \"$1 in $KESTA_ROOT\"\ncase $1 in\nstop) {} ;;\n"
                                                 "start) {} ;;\nesac\n",
                                                 stop, start));
        chmod(root.path(init_script_path).c_str(), 0755);
    }

    /// Waits for the running child and hands its end to the restart.
    RestartOutcome finish() {
        int status = 0;
        // Copied, because child_ended() may start the next stage and change child().
        pid_t child = restart.child();
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // Hands over the raw wait status, which keeps an exit code apart from a signal.
        return restart.child_ended(child, status);
    }

    test::TemporaryRoot root;
    StackRestart restart;
};

TEST_F(Restart, StopsThenStartsAndKeepsTheOutput) {
    script("exit 0", "exit 0");
    EXPECT_EQ(restart.begin(), RestartOutcome::stopping);
    // A second begin() during a stage, and the end of a process that is not the current child, are
    // ignored and leave the stage as it was.
    EXPECT_EQ(restart.begin(), RestartOutcome::ignored);
    EXPECT_EQ(restart.child_ended(restart.child() + 1, 0), RestartOutcome::ignored);
    EXPECT_EQ(finish(), RestartOutcome::starting);
    EXPECT_EQ(finish(), RestartOutcome::up);
    // Just the start stage's line is left: its log replaced that of the stop stage.
    EXPECT_EQ(restart.log_text(), "start in " + root.path() + "\n");
    std::remove(root.path(restart_log_path).c_str());
    EXPECT_EQ(restart.log_text(), std::nullopt);
}

TEST_F(Restart, TellsEachFailedStage) {
    struct Case {
        std::string stop, start;
        RestartOutcome first, second;
    };
    // Exit code 17 from stop means the stack is in use, and other failures are a failed stop. A
    // script killed by signal 9 has the raw status 9, whose exit code byte is 0, so looking at
    // that byte alone would take it for success. After a failed stop no start follows, and second
    // is not looked at.
    const std::vector<Case> cases{
        {"exit 17", "exit 0", RestartOutcome::stack_in_use, RestartOutcome::ignored},
        {"exit 1", "exit 0", RestartOutcome::stop_failed, RestartOutcome::ignored},
        {"kill -9 $$", "exit 0", RestartOutcome::stop_failed, RestartOutcome::ignored},
        {"exit 0", "exit 1", RestartOutcome::starting, RestartOutcome::start_failed},
        {"exit 0", "kill -TERM $$", RestartOutcome::starting, RestartOutcome::start_failed},
    };
    for (const auto& c : cases) {
        script(c.stop, c.start);
        // The same restart object serves each case, so begin() has to work again after a failed
        // stage.
        ASSERT_EQ(restart.begin(), RestartOutcome::stopping) << c.stop;
        EXPECT_EQ(finish(), c.first) << c.stop;
        if (c.first == RestartOutcome::starting) {
            EXPECT_EQ(finish(), c.second) << c.start;
        }
    }
}

TEST_F(Restart, WritesItsLogAfreshWhateverStandsAtItsPath) {
    script("exit 0", "exit 0");
    root.write("/tmp/target", "precious\n");
    ASSERT_EQ(symlink(root.path("/tmp/target").c_str(), root.path(restart_log_path).c_str()), 0);
    ASSERT_EQ(restart.begin(), RestartOutcome::stopping);
    EXPECT_EQ(finish(), RestartOutcome::starting);
    // Checked once the stop stage has ended, when its output has already gone to the log. The link
    // must have been replaced and not followed.
    EXPECT_EQ(root.read("/tmp/target"), "precious\n");
    EXPECT_EQ(finish(), RestartOutcome::up);
}

TEST_F(Restart, AScriptThatCannotRunFailsItsStage) {
    root.write(init_script_path, "not a program\n");
    // begin() still reports stopping, because the failure to run the script shows up only as the
    // end of the child.
    ASSERT_EQ(restart.begin(), RestartOutcome::stopping);
    EXPECT_EQ(finish(), RestartOutcome::stop_failed);
}

}  // namespace
}  // namespace kesta::console
