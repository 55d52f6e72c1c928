// framereader: prints frames stored as hexadecimal text with the protocol printers of the trace programs.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "lib/printers/levels.h"
#include "lib/printers/trace.h"
#include "programs/framereader/dump_reader.h"

namespace kesta::framereader {

namespace {

constexpr std::string_view usage_text = "Usage: framereader [-a] [-u] [-i level] [-l line length]\n"
                                        "Followed by one or more of:\n"
                                        "       llc snap hdlc x25 clnp cons esis inactive tp ses ber\n"
                                        "       ber_debug pres pres+ acse cmip\n";

void print_usage() {
    std::fputs(usage_text.data(), stderr);
}

[[noreturn]] void usage() {
    print_usage();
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

    // Output asked for line by line, or read on a terminal, goes out as stdio's buffering sends it, each frame
    // flushed. Any other is gathered and written in large blocks, and whatever is held goes out before each read of
    // more input, so that a reader at the other end of a pipe never waits for a frame that has been printed.
    bool interactive = options.line_buffered || isatty(STDOUT_FILENO);
    printers::FileSink out{
        stdout, interactive ? printers::FileSink::Buffering::by_stream : printers::FileSink::Buffering::gathered};
    printers::FileSink error{stderr};
    printers::Trace trace{out, options.dumps_to_error ? static_cast<printers::Sink&>(error) : out};
    trace.prints_nested_frames = false;
    trace.display.user_data_dump = options.user_data_dump;

    if (!options.level) {
        trace.print("Using level %s\n", "net");
        options.level = "net";
    }
    // From here on a usage error returns, so that the text printed so far is written out.
    const printers::Level* level = printers::find_level(*options.level);
    bool words_known = level != nullptr;
    for (int i = options.first_word; words_known && i < argc; ++i)
        words_known = printers::apply_display_word(trace.display, argv[i]);
    if (!words_known) {
        print_usage();
        return EXIT_FAILURE;
    }

    // Notes on standard error keep their place after the frames printed before them.
    auto write_notes = [&](DumpReader& reader) {
        if (auto notes = reader.take_notes(); !notes.empty()) {
            trace.flush();
            error.write(notes);
        }
    };
    DumpReader reader{STDIN_FILENO, options.line_length, [&] { trace.flush(); }};
    while (auto frame = reader.next()) {
        write_notes(reader);
        trace.start_frame();
        if (level->has_mac_header) trace.frame.mac = printers::MacHeader::read(*frame);
        if (!level->print(trace, *frame)) {
            trace.print_text("** Interpretation failed.\n");
            trace.dump(*frame);
        }
        if (interactive) trace.flush();
    }
    write_notes(reader);
    trace.flush();
    if (std::ferror(stdout)) {
        error.write("framereader: its output could not be written\n");
        return EXIT_FAILURE;
    }
    if (!reader.error().empty()) {
        error.write(reader.error());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace kesta::framereader

int main(int argc, char** argv) {
    return kesta::framereader::run(argc, argv);
}
