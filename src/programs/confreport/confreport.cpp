#include "programs/confreport/confreport.h"

#include <fmt/printf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/root.h"
#include "lib/config/parser.h"
#include "programs/confreport/command_interpreter.h"
#include "programs/confreport/device_checks.h"
#include "programs/confreport/esis_model.h"
#include "programs/confreport/stack_model.h"

namespace kesta::confreport {
namespace {

constexpr const char* default_configuration = "/etc/DARIvave/stackplumb/stackplumbd.conf";

struct Options {
    int verbose = 0;  // counted, and nothing more
    std::string file = default_configuration;
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    optind = 0;  // from the start, also when called again
    opterr = 0;
    for (int option; (option = getopt(argc, argv, "vf:")) != -1;) {
        switch (option) {
        case 'v': ++options.verbose; break;
        case 'f': options.file = optarg; break;
        default: return std::nullopt;
        }
    }
    // The file is named only by -f: a word after the options is a mistyped command line, not a second name.
    if (optind < argc) return std::nullopt;
    return options;
}

/// The parts of the report, in its order.
void print_report(std::ostream& out, const StackModel& stack, const DeviceChecks& devices, const EsisModel& esis) {
    out << fmt::sprintf("\n\t\t%s\n\n", text(Text::gen_banner));
    out << fmt::sprintf("%s\n\n", text(Text::gen_stack));
    stack.print_entities(out);
    stack.print_application_selectors(out);
    devices.print_devices(out);
    stack.print_resources(out);
    esis.print_esis(out);
    stack.print_network_addresses(out);
    esis.print_routes(out);
}

}  // namespace

int run(int argc, char** argv, std::ostream& out, std::ostream& err) {
    auto options = read_options(argc, argv);
    if (!options) {
        // A mistyped command line reads nothing; like the usage of getopt's own programs, it ends with status 0.
        err << "Usage: confreport [-f filename]\n";
        return 0;
    }
    const std::string path = rooted(options->file);
    std::ifstream file{path};
    // A directory opens, but its read fails as if the file ended at once.
    const int refusal = !file ? errno : std::filesystem::is_directory(path) ? EISDIR : 0;
    if (refusal != 0) {
        err << "confreport: " << std::strerror(refusal) << "\n";
        // The name is taken under the root: the file tried is named as it lies there.
        err << "confreport: " << path << ": " << std::strerror(refusal) << "\n";
        return 1;
    }
    return report(file, options->file, out, err);
}

int report(std::istream& file, const std::string& name, std::ostream& out, std::ostream& err) {
    load_texts(KESTA_RELEASE);
    Diagnostics diagnostics{err};
    StackModel stack{diagnostics};
    EsisModel esis{diagnostics};
    CommandInterpreter commands{diagnostics, stack, esis};
    DeviceChecks devices{diagnostics, stack, [&](const std::string& text) { commands.interpret(text); }};

    config::Lexer lexer{file, config::Dialect::report};
    diagnostics.count_lines_with([&] { return lexer.line(); });
    config::Parser parser{lexer, devices,
                          [&](int line, const std::string& unexpected) { diagnostics.syntax_error(line, unexpected); }};
    try {
        parser.parse();
    } catch (const config::LanguageError& error) {
        if (!error.message().empty())
            err << fmt::sprintf("Error on line %d: ", error.line()) << error.message() << "\n";
        if (!error.fatal_state().empty())
            err << fmt::sprintf("confreport: Internal error default state %s\n", error.fatal_state());
        return 1;
    }

    print_report(out, stack, devices, esis);
    out << fmt::sprintf("Parsed: %s\n", name);
    out << fmt::sprintf("Found: %d Warning(s), %d Error(s)\n", diagnostics.warnings(), diagnostics.errors());
    return 0;
}

}  // namespace kesta::confreport
