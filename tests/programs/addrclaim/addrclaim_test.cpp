// addrclaim on the multiplexer's connectionless node, with the provider's files in the test's root; and the
// installed program's usage and its failure without a host.
#include "../../modules/stackmux/tpi/tpi_fixture.h"
// (first: the interface's names of the TLI errors would otherwise shadow the primitives' header's.)

#include <fcntl.h>
#include <kesta/tli.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "platform/tli/harness_streams.h"
#include "programs/addrclaim/address_claim.h"
#include "support/paths.h"

namespace kesta::test {
namespace {

// The hosts file must carry this name for the program to find the node's NSAP, so the tests take
// it from the system they run on.
std::string node_name() {
    utsname names{};
    uname(&names);
    return names.nodename;
}

// Runs the program's code inside the test process. `served` routes its transport calls to the
// fixture's multiplexer, and the constructor writes a hosts and a services file that name this
// node and two services; a test that needs faulty files overwrites them.
class AddressClaim : public TpiTest {
protected:
    AddressClaim() {
        root.write("/etc/net/cltsdev/hosts", "# the test's node\n4b.5354.41\t\t" + node_name() + "\n");
        root.write("/etc/net/cltsdev/services", "rpcbind xy\nsvc abcd\n");
    }

    /// The program's status, with what it wrote on both outputs.
    int claim(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "addrclaim");
        std::vector<char*> argv;
        // The pointers are taken after the insertion above, which moves the strings. The final
        // null is not part of the count passed on.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = addrclaim::claim_address(static_cast<int>(arguments.size()), argv.data());
        output = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        return status;
    }

    TemporaryRoot root;
    HarnessStreams served{harness, StreamsHarness::user};
    std::string output, errors;
};

TEST_F(AddressClaim, BindsTheNodesAddressForTheService) {
    EXPECT_EQ(claim({"-v", "-s", "svc"}), 0) << errors;
    // The NSAP is printed as the file spells it, dots included, and the comment line before it is
    // skipped.
    EXPECT_EQ(output, "Get hostname : " + node_name() +
                          "\nNSAP read from /etc/net/cltsdev/hosts is : 4b.5354.41\n"
                          "TSEL read from /etc/net/cltsdev/services is : abcd\n");
    EXPECT_EQ(errors, "");
    // The endpoint was closed: the address is free again, for the default service too.
    EXPECT_EQ(claim({"-s", "svc"}), 0) << errors;
    EXPECT_EQ(claim({}), 0) << errors;
}

TEST_F(AddressClaim, AnAddressAnotherEndpointHoldsIsATransportError) {
    int holder = t_open("/dev/cltsdev", O_RDWR, nullptr);
    // The address the program builds for "svc": a length octet 04 with the selector "abcd" (61 62
    // 63 64), then a length octet 04 with the NSAP 4B 53 54 41 from the hosts file. It must match
    // octet for octet, or the two binds would not collide.
    Octets address = hex("04 61 62 63 64 04 4B 53 54 41");
    struct t_bind request {
        {static_cast<unsigned>(address.size()), static_cast<unsigned>(address.size()),
         reinterpret_cast<char*>(address.data())},
            0
    };
    ASSERT_EQ(t_bind(holder, &request, nullptr), 0);
    EXPECT_EQ(claim({"-v", "-s", "svc"}), 1);
    EXPECT_EQ(errors, "t_bind: Incorrect address format\n");
    // The files were read before the bind failed, so the verbose lines are there as well as the
    // error.
    EXPECT_NE(output.find("TSEL read from"), std::string::npos);
    // The holder stays open until here, since closing it frees the address.
    t_close(holder);
}

// The cases build on one another: each rewrites one file and relies on what the former ones left
// in the other.
TEST_F(AddressClaim, SaysWhatTheFilesLack) {
    EXPECT_EQ(claim({"-s", "nosuch"}), 1);
    EXPECT_EQ(errors, "Error: addrclaim Unable to get services for nosuch\n");
    // The NSAP and name are right, but the leading # makes the line a comment, so the node has no
    // entry.
    root.write("/etc/net/cltsdev/hosts", "#4b535441 " + node_name() + "\n");
    EXPECT_EQ(claim({}), 1);
    EXPECT_EQ(errors, "Error: addrclaim Unable to get NSAP from /etc/net/cltsdev/hosts with hostname " + node_name() +
                          "\nAdd a line of this node's NSAP and the name " + node_name() +
                          " to /etc/net/cltsdev/hosts.\n");
    // Nine hexadecimal digits do not make whole octets.
    root.write("/etc/net/cltsdev/hosts", "4b5354410 " + node_name() + "\n");
    EXPECT_EQ(claim({}), 1);
    EXPECT_NE(errors.find("Invalid NSAP"), std::string::npos);
    // A selector longer than its length octet holds is the services file's fault, not the NSAP's.
    root.write("/etc/net/cltsdev/hosts", "4b535441 " + node_name() + "\n");
    root.write("/etc/net/cltsdev/services", "long " + std::string(256, 's') + "\n");
    EXPECT_EQ(claim({"-s", "long"}), 1);
    EXPECT_EQ(errors, "Error: addrclaim TSEL of long in /etc/net/cltsdev/services is longer than 255 characters\n");
    // The hosts file is good again by now, so the missing file is the sole fault.
    std::remove(root.path("/etc/net/cltsdev/services").c_str());
    EXPECT_EQ(claim({}), 1);
    EXPECT_EQ(errors, "/etc/net/cltsdev/services: No such file or directory\n");
}

/// Runs the installed program: its status and standard error.
std::pair<int, std::string> run_installed(std::vector<std::string> arguments) {
    int errors[2];
    EXPECT_EQ(pipe(errors), 0);
    std::string program = build_path("usr/bin/addrclaim");
    arguments.insert(arguments.begin(), program);
    pid_t child = fork();
    if (child == 0) {
        // Standard output is not redirected; the usage and the failures looked for are on standard
        // error.
        dup2(errors[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached if the exec fails. _exit keeps the child from running the test program's exit
        // handlers, and 127 matches none of the expected statuses.
        _exit(127);
    }
    // While the parent held this end, reading would not come to an end of file.
    close(errors[1]);
    FileDescriptor reading{errors[0]};
    // Read before waiting: a child that filled the pipe would otherwise block, and the wait with
    // it.
    auto text = read_all(reading.get()).value_or("");
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit status equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(InstalledAddressClaim, GivesItsUsageForAnUnknownOptionAndFailsWithoutAHost) {
    TemporaryRoot root;
    std::string program = build_path("usr/bin/addrclaim");
    auto [status, errors] = run_installed({"-x"});
    EXPECT_EQ(status, 1);
    // The usage names the program as it was called, here by its full path.
    EXPECT_EQ(errors, "Usage: " + program + " [ -s <service name>] [-v]\n");
    // An option without its value, and operands left over with and without -s, are all refused.
    for (const auto& mistyped : {std::vector<std::string>{"-s"}, std::vector<std::string>{"-v", "osi"},
                                 std::vector<std::string>{"-s", "osi", "more"}}) {
        std::tie(status, errors) = run_installed(mistyped);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors, "Usage: " + program + " [ -s <service name>] [-v]\n");
    }
    std::tie(status, errors) = run_installed({});
    EXPECT_EQ(status, 1);
    // Just the start is compared, as the reason after the device name is the system's.
    EXPECT_TRUE(errors.starts_with("/dev/cltsdev: ")) << errors;
}

}  // namespace
}  // namespace kesta::test
