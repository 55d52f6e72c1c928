// The installed echoprobe against a real stack host whose engine an operator has started with a network
// address: a probe of that address is answered by the engine's own Ping, and the host's name is kept for the
// next probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../lib/cmd/started_engine.h"
#include "../../system/host_process.h"
#include "base/files.h"
#include "lib/cmd/device_mailbox.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"

namespace kesta::echoprobe {
namespace {

constexpr const char* own_nsap = "49000102000000000101";

class ProbedHost : public testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
        operator_minor = cmd::start_engine({std::string{"def suf 130 H"} + own_nsap});
        ASSERT_GE(operator_minor, 0);
    }
    void TearDown() override {
        if (operator_minor >= 0) cmd::oxmbcl("", operator_minor);
    }

    /// Runs the installed program: its exit status, with its standard output.
    int probe(std::vector<std::string> arguments) {
        const std::string program = test::build_path("usr/bin/echoprobe");
        const std::string printed = host.root.path("/tmp/echoprobe.out");
        arguments.insert(arguments.begin(), "echoprobe");
        pid_t child = fork();
        if (child == 0) {
            int file = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(file, STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        output = read_file(printed).value_or("");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(test::free_port()) + "\n"};
    int operator_minor = -1;
    std::string output;
};

TEST_F(ProbedHost, TheNodesOwnAddressIsAliveByNumberAndThenByName) {
    EXPECT_EQ(probe({"-n", own_nsap, "alpha"}), 0);
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(probe({"alpha"}), 0);
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(probe({"-d", "64", "-n", own_nsap}), 0);
    EXPECT_EQ(output, std::string{own_nsap} + " is alive\n");
}

}  // namespace
}  // namespace kesta::echoprobe
