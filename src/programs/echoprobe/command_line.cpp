#include "programs/echoprobe/command_line.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace kesta::echoprobe {
namespace {

constexpr std::size_t most_hex_digits = 80;
constexpr std::size_t most_characters = 42;
constexpr int least_data = 4, most_data = 8192;

/// The checks of -n, made only when no fault is pending: some digits, at most 80 examined, hexadecimal, even.
std::string hex_faults(const std::string& digits) {
    // An empty word is no NSAP: probing it would only wait out every cycle for an answer that cannot come.
    if (digits.empty()) return "-n should be followed by a hexadecimal string\n";
    std::size_t examined = std::min(digits.size(), most_hex_digits);
    for (std::size_t i = 0; i < examined; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])))
            return "-n should be followed by a hexadecimal string\n";
    if (digits.size() > most_hex_digits) return "Maximum length for NSAP is 40 octets\n";
    if (digits.size() % 2 != 0) return "-n option requires an even number of hexadecimal digits\n";
    return {};
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv) {
    ParsedCommandLine parsed;
    auto& request = parsed.request;
    bool hex_given = false, characters_given = false;
    opterr = 0;
    optind = 0;  // a fresh scan: 1 would go on inside an option cluster a refused earlier call left
    std::string faults;
    for (int option; !parsed.fault && (option = getopt(argc, argv, "sn:N:d:")) != -1;) {
        switch (option) {
        case 's': request.mode = 's'; break;
        case 'n':
            if (hex_given) faults += "-n option must be specified only once\n";
            if (characters_given) faults += "-n and -N options are mutually exclusive\n";
            if (faults.empty()) faults = hex_faults(optarg);
            hex_given = true;
            request.nsap = std::string{"H"} + optarg;
            break;
        case 'N':
            if (characters_given) faults += "-N option must be specified only once\n";
            if (hex_given) faults += "-n and -N options are mutually exclusive\n";
            if (faults.empty() && std::string_view{optarg}.size() > most_characters)
                faults = "Maximum length for NSAP is 40 characters\n";
            characters_given = true;
            // An empty word names no NSAP: without a host the command line then names no destination.
            if (*optarg != '\0') request.nsap = std::string{"C"} + optarg;
            break;
        case 'd': {
            char* end = nullptr;
            long length = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || length < least_data || length > most_data)
                faults = "Data length must be in the range 4-8192\n";
            else
                request.data_length = static_cast<int>(length);
            break;
        }
        default: parsed.fault = ""; break;
        }
        if (!faults.empty()) parsed.fault = faults;
    }
    // The first word is the host; any after it are ignored.
    if (!parsed.fault && optind < argc) request.host = argv[optind];
    return parsed;
}

std::string destination_name(const ProbeRequest& request) {
    if (request.host) return *request.host;
    return request.nsap.empty() ? std::string{} : request.nsap.substr(1);
}

}  // namespace kesta::echoprobe
