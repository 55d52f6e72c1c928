// framereader: prints frames stored as hexadecimal text with the protocol printers of the trace programs.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "lib/printers/levels.h"
#include "lib/printers/trace.h"
#include "programs/framereader/dump_reader.h"

namespace kesta::framereader {

namespace {

constexpr std::string_view usage_text = "Usage: framereader [-a] [-u] [-i level] [-l line length]\n"
                                        "Followed by one or more of:\n"
                                        "       llc snap hdlc x25 clnp cons esis inactive tp ses ber\n"
                                        "       ber_debug pres pres+ acse cmip\n";

[[noreturn]] void usage() {
    std::fputs(usage_text.data(), stderr);
    std::exit(EXIT_FAILURE);
}

struct Options {
    bool user_data_dump = true;
    bool dumps_to_error = false;
    bool line_buffered = false;
    std::optional<std::string_view> level;
    std::size_t line_length = DumpReader::default_line_length;
    int first_word = 1;
};

std::size_t line_length(const char* text) {
    constexpr long shortest = 2;  // one octet
    char* end = nullptr;
    long length = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || length < shortest) usage();
    return static_cast<std::size_t>(length);
}

/// Options are arguments of "-" and one letter; the first other argument starts the display words.
Options read_options(int argc, char** argv) {
    Options options;
    int i = 1;
    auto argument = [&] {
        if (i + 1 >= argc) usage();
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word.size() != 2 || word[0] != '-') break;
        switch (word[1]) {
        case 'a': options.user_data_dump = false; continue;
        case 'e':
            options.dumps_to_error = true;
            options.user_data_dump = true;
            options.line_buffered = true;
            continue;
        case 'i': options.level = argument(); continue;
        case 'l': options.line_length = line_length(argument()); continue;
        case 'u': options.line_buffered = true; continue;
        }
        break;
    }
    options.first_word = i;
    return options;
}

}  // namespace

int run(int argc, char** argv) {
    Options options = read_options(argc, argv);
    if (options.line_buffered) std::setvbuf(stdout, nullptr, _IOLBF, 0);

    printers::FileSink out{stdout};
    printers::FileSink error{stderr};
    printers::Trace trace{out, options.dumps_to_error ? static_cast<printers::Sink&>(error) : out};
    trace.prints_nested_frames = false;
    trace.display.user_data_dump = options.user_data_dump;

    if (!options.level) {
        trace.print("Using level %s\n", "net");
        options.level = "net";
    }
    const printers::Level* level = printers::find_level(*options.level);
    if (!level) usage();
    for (int i = options.first_word; i < argc; ++i)
        if (!printers::apply_display_word(trace.display, argv[i])) usage();

    DumpReader reader{stdin, options.line_length};
    while (auto frame = reader.next()) {
        if (auto notes = reader.take_notes(); !notes.empty()) error.write(notes);
        trace.start_frame();
        if (level->has_mac_header) trace.frame.mac = printers::MacHeader::read(*frame);
        if (!level->print(trace, *frame)) {
            trace.print_text("** Interpretation failed.\n");
            trace.dump(*frame);
        }
        trace.flush();
    }
    if (auto notes = reader.take_notes(); !notes.empty()) error.write(notes);
    if (!reader.error().empty()) {
        trace.flush();
        error.write(reader.error());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace kesta::framereader

int main(int argc, char** argv) {
    return kesta::framereader::run(argc, argv);
}
