// framewatch: prints the frames of a trace source, live, layer by layer, as a filter expression selects them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/octet_reader.h"
#include "kesta/streams.h"
#include "lib/printers/rfc1006_record.h"
#include "lib/printers/trace.h"
#include "programs/framewatch/capture.h"
#include "programs/framewatch/expression.h"
#include "programs/framewatch/trace_record.h"

namespace kesta::framewatch {

namespace {

constexpr std::string_view usage_text = "Usage: framewatch [-a] [-t] [-u] [-v] [-x] [-T]\n"
                                        "       [-c cnt] [-l length] [-i interface]  [-f ipaddress] expression\n"
                                        "operators in expressions are:\n"
                                        "       and or not \\( \\)\n"
                                        "       Note: concatenation is interpreted as \"and\".\n"
                                        "expressions are:\n"
                                        "       llc hdlc snap x25 cons clnp clnp_er esis inactive\n"
                                        "       tcp tp tp_er ses ber ber_debug pres pres+ acse cmip\n"
                                        "       x25lcn [+|<num>] tpref [+|<num>:<num>]\n"
                                        "       srcnsap dstnsap nsap betweennsap srcmac dstmac mac betweenmac\n"
                                        "       multicast less greater provider pdu{,_in,_out}\n";

constexpr std::string_view default_device = "/dev/llc";
constexpr std::string_view rfc1006_tap = "/dev/rfcsn";
constexpr std::string_view x25_device = "/dev/x25";

// The start-trace commands of the trace sources.
constexpr int rfcsnoop_trace = 0x5202;
// The letter goes in the high octet and the command number in the low one, as STREAMS ioctl codes
// are built. With ASCII 'N' as 0x4E this is 0x4E00 | 11 = 0x4E0B, and the next line gives 0x4C07.
constexpr int x25_trace = 'N' << 8 | 11;
constexpr int llc_trace = 'L' << 8 | 7;
constexpr std::size_t trace_request_size = 1036;

// Room for one getmsg call, not a bound on a message: read_message joins the pieces, so 10000
// octets can arrive as 4096, 4096 and 1808.
constexpr std::size_t data_room = 4096;

void print_usage() {
    // fputs needs a terminating zero, which a string_view does not promise; it is there because
    // the view covers a whole string literal.
    std::fputs(usage_text.data(), stderr);
}

[[noreturn]] void usage() {
    print_usage();
    std::exit(EXIT_FAILURE);
}

struct Options {
    std::optional<long> count;
    bool dumps_to_error = false;
    bool line_buffered = false;
    std::optional<std::string_view> device;
    printers::Display display;
    int first_word = 1;
};

std::array<std::uint8_t, 4> ip_address(const char* text) {
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) {
        std::fprintf(stderr, "framewatch: %s is not a legal IP address\n", text);
        std::exit(EXIT_FAILURE);
    }
    std::array<std::uint8_t, 4> octets;
    std::memcpy(octets.data(), &address, octets.size());
    return octets;
}

/// The number an option takes: a count or length of digits alone. Anything else (a mistyped value, a sign) is
/// refused with the usage text rather than read as 0.
long number_of(char option, const char* text) {
    long value = 0;
    const std::string_view digits{text};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The empty test has to come before front(). from_chars takes a minus sign by itself, hence
    // the test for one, and stops at the first character that is no digit, hence the test of end:
    // "12x" yields 12 but leaves end on the x. A number too large for a long sets error and is
    // refused as well.
    if (digits.empty() || digits.front() == '-' || error != std::errc{} || end != digits.data() + digits.size()) {
        std::fprintf(stderr, "framewatch: -%c takes a number, not \"%s\"\n", option, text);
        usage();
    }
    return value;
}

Options read_options(int argc, char** argv) {
    Options options;
    options.display.time_column = true;
    int i = 1;
    // Moves i onto the value, so that the ++i of the loop then steps past it. An option that
    // stands last without its value exits with the usage text.
    auto argument = [&] {
        if (i + 1 >= argc) usage();
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string_view word = argv[i];
        // An option is a dash and one letter. "-c5" or "-av" is longer, so it ends the options and
        // becomes the first word of the expression.
        if (word.size() != 2 || word[0] != '-') break;
        // In here, continue goes on to the next word, while an unknown letter falls out of the
        // switch to the break below it, which leaves that word to the expression. Later options
        // win: "-t -T" ends with the time column on, "-T -t" with it off.
        switch (word[1]) {
        case 'a': options.display.user_data_dump = false; continue;
        case 'c': options.count = number_of('c', argument()); continue;
        case 'e':
            options.dumps_to_error = true;
            options.display.user_data_dump = true;
            options.line_buffered = true;
            continue;
        case 'f': options.display.only_address = ip_address(argument()); continue;
        case 'i': options.device = argument(); continue;
        // The cast cannot wrap, since number_of refuses negative numbers.
        case 'l': options.display.raw_dump_limit = static_cast<std::size_t>(number_of('l', argument())); continue;
        case 't': options.display.time_column = false; continue;
        case 'T':
            options.display.time_deltas = true;
            options.display.time_column = true;
            options.display.fast_transport = true;
            continue;
        case 'u': options.line_buffered = true; continue;
        case 'v': ++options.display.x25_verbose; continue;
        case 'x': ++options.display.raw_dumps; continue;
        }
        break;
    }
    options.first_word = i;
    return options;
}

// Parsing may change options.display, so the display has to be copied into the trace after this
// call, not before. The words are views into argv, which lasts until the process ends. On a bad or
// empty expression the function exits instead of returning.
Expression parse_expression(int argc, char** argv, Options& options) {
    std::vector<std::string_view> words(argv + options.first_word, argv + argc);
    if (words.empty()) {
        std::fputs("No filter expression\n", stdout);
        std::fflush(stdout);
        usage();
    }
    try {
        auto expression = Expression::parse(words, options.display);
        std::printf("Parsed: %s\n", expression.text().c_str());
        return expression;
    } catch (const ParseError& error) {
        // Pushes out what stdout still holds, so that it stands before the message when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fputs(error.what(), stderr);
        if (error.with_usage) print_usage();
        std::exit(EXIT_FAILURE);
    }
}

// errno is saved first because printf and fflush may change it, and put back for perror. The
// format must take a string and then an int when a path is given, and a single int when path is
// null.
void report_system_error(const char* format, const char* path) {
    int error = errno;
    if (path)
        std::printf(format, path, error);
    else
        std::printf(format, error);
    std::fflush(stdout);
    errno = error;
    std::perror("framewatch");
}

/// Opens the trace source and asks it to start tracing; -1 after the reasons why not.
int initdevice(std::string_view path) {
    std::string name{path};
    int fd = str_open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        report_system_error("Could not open requested device %s: errno %d\n", name.c_str());
        return -1;
    }
    if (str_ioctl(fd, I_SRDOPT, RMSGD) < 0) {
        report_system_error("Problem with ioctl(I_SRDOPT): errno %d\n", nullptr);
        str_close(fd);
        return -1;
    }
    std::array<char, trace_request_size> request{};
    request[0] = 1;  // trace on
    request[8] = 1;  // of every link
    strioctl command{};
    // The command is chosen by the exact path; a device under another name, even a link to one of
    // these two, gets the LLC command.
    command.ic_cmd = path == rfc1006_tap ? rfcsnoop_trace : path == x25_device ? x25_trace : llc_trace;
    command.ic_timout = 0;
    command.ic_len = static_cast<int>(request.size());
    command.ic_dp = request.data();
    if (str_ioctl(fd, I_STR, &command) < 0) {
        report_system_error("Problem with setting up trace stream: errno %d\n", nullptr);
        str_close(fd);
        return -1;
    }
    return fd;
}

/// Reads the next message; none at the end of the trace, after the line that says why.
std::optional<Message> read_message(int fd, printers::Trace& trace, int& status) {
    bool hung_up = false;
    for (;;) {
        pollfd wanted{fd, POLLIN | POLLPRI, 0};
        if (str_poll(&wanted, 1, -1) < 0) {
            if (errno == EINTR) continue;
            trace.print("Poll failed: errno %d\n", errno);
            status = EXIT_FAILURE;
            return std::nullopt;
        }
        if (wanted.revents & (POLLERR | POLLNVAL)) {
            trace.print("Error from Trace stream\n");
            status = EXIT_FAILURE;
            return std::nullopt;
        }
        // A hang-up ends the trace just when nothing is left to read. POLLHUP together with POLLIN
        // goes on to the read below, so queued messages are still delivered. This end counts as
        // success, unlike the two above.
        if ((wanted.revents & (POLLIN | POLLPRI)) == 0 && (wanted.revents & POLLHUP)) {
            trace.print("Error from Trace stream\n");
            status = EXIT_SUCCESS;
            return std::nullopt;
        }
        hung_up = (wanted.revents & POLLHUP) != 0;
        if (wanted.revents & (POLLIN | POLLPRI)) break;
    }
    Message message;
    std::array<char, control_room> control{};
    std::array<char, data_room> data{};
    bool first = true;
    // getmsg hands over what fits and sets MORECTL or MOREDATA while the rest of the same message
    // waits. Stopping before both are clear would make the next call start in the middle of this
    // message.
    for (;;) {
        strbuf control_part{static_cast<int>(control.size()), 0, control.data()};
        strbuf data_part{static_cast<int>(data.size()), 0, data.data()};
        int flags = 0;
        int more = str_getmsg(fd, &control_part, &data_part, &flags);
        if (more < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            trace.print("Problem with getmsg: errno %d\n", errno);
            status = EXIT_FAILURE;
            return std::nullopt;
        }
        // Control octets are kept from the first piece alone. A message without a control part
        // reports a length of -1, which fails the test.
        if (first && control_part.len > 0) message.control.assign(control.begin(), control.begin() + control_part.len);
        first = false;
        // An absent data part has length -1; without max the cast would turn it into a huge size.
        const auto piece = static_cast<std::size_t>(std::max(data_part.len, 0));
        // Once a piece is dropped, so is every one after it: the data kept is never a record with a hole in it.
        if (message.dropped == 0 && message.data.size() + piece <= most_record_data)
            message.data.insert(message.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(piece));
        else
            message.dropped += piece;
        if ((more & (MORECTL | MOREDATA)) == 0) break;
    }
    // A stream that has hung up stays readable, with empty messages.
    if (hung_up && message.control.empty() && message.data.empty()) {
        trace.print("Error from Trace stream\n");
        status = EXIT_SUCCESS;
        return std::nullopt;
    }
    return message;
}

}  // namespace

int run(int argc, char** argv) {
    Options options = read_options(argc, argv);
    // Before any output: a stream's buffering cannot change under what it holds.
    if (options.line_buffered) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto expression = parse_expression(argc, argv, options);

    printers::FileSink out{stdout};
    printers::FileSink error{stderr};
    printers::Trace trace{out, options.dumps_to_error ? static_cast<printers::Sink&>(error) : out};
    trace.display = options.display;

    std::string_view device = options.device.value_or(default_device);
    if (!options.device || device == rfc1006_tap) trace.print("Using interface %s\n", std::string{device});
    // initdevice reports its errors straight to stdout, so the trace is emptied first to keep the
    // interface line ahead of them.
    trace.flush();
    int fd = initdevice(device);
    if (fd < 0) {
        std::fflush(stdout);
        std::fputs("framewatch: could not open trace device.\n", stderr);
        return EXIT_FAILURE;
    }

    Capture capture{trace, expression, options.count, sysconf(_SC_CLK_TCK)};
    capture.heading();
    int status = EXIT_SUCCESS;
    // The loop ends either when read_message returns none, having set the status itself, or when
    // the capture wants no more messages, which is a success.
    while (auto message = read_message(fd, trace, status)) {
        if (!capture.take(*message)) {
            status = EXIT_SUCCESS;
            break;
        }
    }
    trace.flush();
    str_close(fd);
    return status;
}

}  // namespace kesta::framewatch

int main(int argc, char** argv) {
    return kesta::framewatch::run(argc, argv);
}
