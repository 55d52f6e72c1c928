// Feeds arbitrary files to the configuration parser in both dialects.
#include <sstream>

#include "lib/config/parser.h"

namespace {

// Accepts each statement and does nothing with it, so a run reaches the lexer and the parser but
// no device.
class Ignore : public kesta::config::StatementHandler {
public:
    void push_module(const std::string&, const std::string&) override {}
    void pop_module(const std::string&, const std::string&) override {}
    void open_device(const kesta::config::DeviceStatement&) override {}
    void link(const std::string&, const std::string&) override {}
    void set_multicast(kesta::OctetSpan, const std::string&) override {}
    void send_operator(const std::string&, const std::string&, kesta::config::OperatorText) override {}
    void trace(bool) override {}
    void trace_device(const std::string&) override {}
    void close_device(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::config;
    for (auto dialect : {Dialect::daemon, Dialect::report}) {
        // The size is passed because the input may hold NULs and need not end in one. The stream
        // is built anew for each dialect, as the first parse uses it up.
        std::istringstream input{std::string{reinterpret_cast<const char*>(data), size}};
        Lexer lexer{input, dialect};
        Ignore handler;
        Parser parser{lexer, handler, [](int, const std::string&) {}};
        // LanguageError is the regular answer to bad input. Another exception type leaves the
        // function and so counts as a finding.
        try {
            parser.parse();
        } catch (const LanguageError&) {
        }
    }
    return 0;
}
