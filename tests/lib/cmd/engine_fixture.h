// The multiplexer with its real programming interface in the test's STREAMS layer, over the engine's default SAP
// tree, started by an operator as the daemon starts it; libcmd reaches it through its device transport. The LAN
// and X.25 access methods of the tree are stand-ins that carry nothing.
#pragma once

#include "../../modules/stackmux/opi/opi_fixture.h"
#include "lib/cmd/commands.h"
#include "platform/tli/harness_streams.h"

namespace kesta::test {

class LibraryOnEngine : public OpiStreamTest {
protected:
    LibraryOnEngine();
    ~LibraryOnEngine() override;

    /// Attaches the console's way: kind 1, "/dev/stackmux", no root.
    void connect();

    UserStream start_with_default_tree();

    HarnessStreams device{harness, StreamsHarness::privileged};
    UserStream operator_minor;
    cmd::ConnectionContext ctx;
    std::string error;
};

}  // namespace kesta::test
