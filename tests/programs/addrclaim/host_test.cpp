// The installed addrclaim against a real stack host whose engine an operator has started with the node's
// network address: the bind of the service's address succeeds, and fails while another endpoint holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/tli.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include "../../lib/cmd/started_engine.h"
#include "../../system/host_process.h"
#include "lib/cmd/device_mailbox.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"

namespace kesta::addrclaim {
namespace {

std::string node_name() {
    utsname names{};
    uname(&names);
    return names.nodename;
}

class ClaimedHost : public testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
        operator_minor = cmd::start_engine({"def suf 130 H49000102000000000101"});
        ASSERT_GE(operator_minor, 0);
        host.root.write("/etc/net/cltsdev/hosts", "49.0001.0200.0000.0001.01 " + node_name() + "\n");
        host.root.write("/etc/net/cltsdev/services", "rpcbind rpcb\nsvc abcd\n");
    }
    void TearDown() override {
        if (operator_minor >= 0) cmd::oxmbcl("", operator_minor);
    }

    /// Runs the installed program: its exit status, with what it printed on each output.
    int claim(std::vector<std::string> arguments) {
        int status = 0;
        waitpid(
            test::spawn_program(host.root, test::build_path("usr/bin/addrclaim"), std::move(arguments), "addrclaim"),
            &status, 0);
        output = host.root.read("/addrclaim.out").value_or("");
        errors = host.root.read("/addrclaim.err").value_or("");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(test::free_port()) + "\n"};
    int operator_minor = -1;
    std::string output, errors;
};

TEST_F(ClaimedHost, BindsTheServicesAddressUnlessAnotherEndpointHoldsIt) {
    EXPECT_EQ(claim({"-v", "-s", "svc"}), 0) << errors;
    EXPECT_EQ(output, "Get hostname : " + node_name() +
                          "\nNSAP read from /etc/net/cltsdev/hosts is : 49.0001.0200.0000.0001.01\n"
                          "TSEL read from /etc/net/cltsdev/services is : abcd\n");

    const int holder = t_open("/dev/cltsdev", O_RDWR, nullptr);
    ASSERT_GE(holder, 0);
    unsigned char address[] = {4, 'a', 'b', 'c', 'd', 10, 0x49, 0, 1, 2, 0, 0, 0, 0, 1, 1};
    struct t_bind request {};
    request.addr.buf = reinterpret_cast<char*>(address);
    request.addr.len = request.addr.maxlen = sizeof address;
    ASSERT_EQ(t_bind(holder, &request, nullptr), 0);
    EXPECT_EQ(claim({"-s", "svc"}), 1);
    EXPECT_TRUE(errors.starts_with("t_bind: ")) << errors;
    // Another service's address is free.
    EXPECT_EQ(claim({}), 0) << errors;
    t_close(holder);
    EXPECT_EQ(claim({"-s", "svc"}), 0) << errors;
}

}  // namespace
}  // namespace kesta::addrclaim
