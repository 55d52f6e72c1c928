// On the stack's own SAP tree the X.25 method is in place for its SAPs, and serves the SN-SAPs below its root.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/default_sap_tree.h"
#include "modules/stackmux/access/x25_lam.h"
#include "platform/streams/kernel_log.h"
#include "support/engine/engine_fixture.h"

namespace kesta::stackmux {
namespace {

// Builds the stack's configured entities and default tree, then starts the engine and installs the
// X.25 method. The log sink goes in first, so that lines logged during the set-up are caught too.
class DefaultTree : public kernel::test::EngineTest {
protected:
    DefaultTree() {
        streams::set_log_sink([this](const streams::LogEntry& entry) { warnings.push_back(entry.text); });
        for (const auto& configuration : kernel::configured_entities) add_configured_entity(configuration);
        kernel::install_default_sap_tree();
        start();
        install_x25_if_configured();
    }
    // The method and the sink are set outside this object and would outlive it. The sink's lambda
    // holds this, so it must be gone before warnings is destroyed.
    ~DefaultTree() override {
        install_access_method(kernel::access_method::x25, nullptr);
        streams::set_log_sink(nullptr);
    }
    bool warned(std::string_view text) const {
        return std::ranges::any_of(warnings, [&](const std::string& line) { return line.find(text) != line.npos; });
    }
    // Holds the text of every entry the sink receives, whatever its severity.
    std::vector<std::string> warnings;
};

TEST_F(DefaultTree, TheX25SapsHaveTheirMethod) {
    EXPECT_EQ(access_method_desc(kernel::access_method::x25), &dscX25);
    // Must run before the log is searched, since a complaint it makes about the method would be
    // found there.
    OsiInitAndCheck();
    EXPECT_FALSE(warned("LAM(12)"));
    EXPECT_EQ(lower_saps(kernel::access_method::x25).first, 80);
}

}  // namespace
}  // namespace kesta::stackmux
