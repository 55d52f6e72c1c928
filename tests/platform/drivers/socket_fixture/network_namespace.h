// A network of the test's own: the test process moves into a new network namespace (inside a new user namespace
// when it is not root), where it makes veth pairs; nothing it sends reaches the host's real interfaces.
#pragma once

#include <optional>
#include <string>

namespace kesta::test {

/// Moves the process into a new network namespace of its own, a fresh one at each call, so that the tests of one
/// process find none of each other's interfaces; empty on success, else why it could not.
std::optional<std::string> enter_network_namespace();

/// Whether a test that cannot have its namespace must fail rather than skip: under CI, it must.
bool namespaces_required();

/// Makes a veth pair with both ends up; empty on success, else why not.
std::optional<std::string> make_veth_pair(const std::string& name, const std::string& peer);

/// Runs an `ip` command in the test's namespace, such as "link set v0 down"; whether it succeeded.
bool run_ip(const std::string& arguments);

}  // namespace kesta::test

/// Enters the namespace, or skips the test (fails it under CI) with the reason.
#define KESTA_NEED_NETWORK_NAMESPACE()                                                                \
    do {                                                                                              \
        if (auto why_not = ::kesta::test::enter_network_namespace()) {                                \
            if (::kesta::test::namespaces_required()) FAIL() << "no network namespace: " << *why_not; \
            GTEST_SKIP() << "no network namespace: " << *why_not;                                     \
        }                                                                                             \
    } while (false)
