// echoprobe's command line: [-s] [-n hexadecimal NSAP | -N character NSAP] [-d data length] [host].
#pragma once

#include <optional>
#include <string>

namespace kesta::echoprobe {

/// What to probe.
struct ProbeRequest {
    std::string nsap;  ///< "H" and the digits as typed, "C" and the characters; empty when neither was given
    std::optional<std::string> host;
    int data_length = 4;
    char mode = 'l';  ///< 'l' long-term echo, 's' short-term
};

/// The usage line, printed after every fault.
inline constexpr const char* usage = "Usage: echoprobe [-s] [-n <hexa_nsap>]|[-N <char_nsap>] [-d <datalen>] [host]\n";

/// The request, or the messages of the first fault (each ending in a newline, the usage not included; an unknown
/// option or a missing argument has none).
struct ParsedCommandLine {
    ProbeRequest request;
    std::optional<std::string> fault;
};
ParsedCommandLine parse_command_line(int argc, char** argv);

/// The name the result lines give the destination: the host, else the NSAP text without its prefix.
std::string destination_name(const ProbeRequest& request);

}  // namespace kesta::echoprobe
