// Feeds arbitrary answers of the providers to a configuration that uses every kind of lower stream: the operator
// channel's, the LLC provider's, the X.25 provider's and TCP's. Each request is answered by the next piece of the
// input: a length octet (its top bit for high priority), then that many octets; nothing once the input ends.
#include <sstream>

#include "base/octet_reader.h"
#include "fake_streams.h"
#include "lib/config/parser.h"
#include "programs/stackplumbd/statement_executor.h"

namespace {

using namespace kesta;
using namespace kesta::plumb;

constexpr const char* every_stream = "opdv = \"/dev/stackmux0\" type oper\n"
                                     "initoper \"start\" on opdv\n"
                                     "sendoper \"show sap\" on opdv\n"
                                     "stack = \"/dev/stackmux1\" type kestax\n"
                                     "lan = \"/dev/llc\" type dlpi lsap 0xfe\n"
                                     "set multicast 0x09002b000004 lan\n"
                                     "x = \"/dev/x25\" type npi address 0x1234 conind_number 4\n"
                                     "tcp = \"/dev/tcp\" type ositcp conind_number 2\n"
                                     "link lan under stack\n"
                                     "link x under stack\n"
                                     "link tcp under stack\n";

constexpr std::uint8_t high_priority_bit = 0x80;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader input{OctetSpan{data, size}};
    test::FakeStreams streams;
    auto answer_from_input = [&input](test::FakeStreams& fake, int stream, OctetSpan) {
        auto length = input.u8();
        if (!length) return;
        bool high_priority = (*length & high_priority_bit) != 0;
        auto control = input.take_up_to(*length & ~high_priority_bit);
        std::optional<Octets> data_part;
        if (input.u8() == 1) data_part = to_octets(input.take_up_to(input.u8().value_or(0)));
        fake.answer(stream, to_octets(control), data_part, high_priority);
    };
    for (auto& [path, responder] : streams.responders) responder = answer_from_input;

    Settings settings{.verbose = 2, .debug = true, .config_path = "fuzzed"};
    DaemonLog log{[](const std::string&) {}, [](const std::string&) {}};
    std::istringstream file{every_stream};
    config::Lexer lexer{file, config::Dialect::daemon};
    Plumbing plumbing{settings, log, streams, [&lexer] { return lexer.line(); }};
    StatementExecutor executor{plumbing};
    config::Parser parser{lexer, executor, [](int, const std::string&) {}};
    try {
        parser.parse();
    } catch (const DaemonExit&) {
    }
    return 0;
}
