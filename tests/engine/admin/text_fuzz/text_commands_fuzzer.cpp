// Runs any text as the operator's commands, one a line, against the kernel's own command tables in a test engine
// with an entity that has settings and a title and a small SAP tree: definitions, displays, searches, macros and
// debugging all meet it. Whatever the commands, the engine does not stop, and the fixture finds every pool and block
// back at the end.
#include <cstdlib>
#include <string_view>

#include "../admin_fixture.h"
#include "support/fuzz_findings/fuzz_findings.h"

namespace kesta::admin::test {
namespace {

/// Commands an input may run; more only repeat what these reach.
constexpr int most_commands = 64;

class FuzzedOperator : public AdminTest {
public:
    FuzzedOperator() {
        add_sap(100, 41, 0, -1, "LOOP", kernel::selector_flag::not_in_address);
        add_sap(130, 41, 41, 100, "host", 0, 20);
        add_sap(140, 80, 41, 130, "ses");
    }
    void TestBody() override {}

    void run_input(std::string_view input) {
        for (int count = 0; count < most_commands && !input.empty(); ++count) {
            const std::size_t end = input.find('\n');
            run(input.substr(0, end));
            if (stops != 0) std::abort();
            input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        }
    }
};

}  // namespace
}  // namespace kesta::admin::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    kesta::admin::test::FuzzedOperator session;
    session.run_input({reinterpret_cast<const char*>(data), size});
    return 0;
}
