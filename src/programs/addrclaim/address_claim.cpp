#include "programs/addrclaim/address_claim.h"

#include <errno.h>
#include <fcntl.h>
#include <kesta/tli.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lib/nsapresolv/c_helpers.h"
#include "lib/nsapresolv/name_files.h"
#include "lib/nsapresolv/nsap_text.h"

namespace kesta::addrclaim {
namespace {

constexpr const char* device = "/dev/cltsdev";
constexpr const char* provider = "cltsdev";
constexpr const char* hosts_path = "/etc/net/cltsdev/hosts";
constexpr const char* services_path = "/etc/net/cltsdev/services";
constexpr const char* default_service = "rpcbind";

struct Options {
    std::string service = default_service;
    bool verbose = false;
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    opterr = 0;
    optind = 0;  // a fresh scan: 1 would go on inside an option cluster a refused earlier call left
    for (int option; (option = getopt(argc, argv, "vs:")) != -1;) {
        switch (option) {
        case 'v': options.verbose = true; break;
        case 's': options.service = optarg; break;
        default: std::fprintf(stderr, "Usage: %s [ -s <service name>] [-v]\n", argv[0]); return std::nullopt;
        }
    }
    // A word after the options is a mistyped command line: it is refused rather than ignored.
    if (optind < argc) {
        std::fprintf(stderr, "Usage: %s [ -s <service name>] [-v]\n", argv[0]);
        return std::nullopt;
    }
    return options;
}

/// A file of the provider that must open: the system's message for its path when it does not.
bool readable(const std::string& real, const char* shown) {
    if (FILE* file = std::fopen(real.c_str(), "re")) {
        std::fclose(file);
        return true;
    }
    std::perror(shown);
    return false;
}

/// The bind itself: the request points at the built address, and takes the bound one back.
int bind_endpoint(int fd, std::basic_string<unsigned char>& address, const char* program) {
    auto* request = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ADDR));
    if (!request) {
        std::fprintf(stderr, "Error: %s %s cannot allocate netbuf \n", program, device);
        t_error(device);
        return 1;
    }
    char* allocated = request->addr.buf;
    request->qlen = 0;
    request->addr.buf = reinterpret_cast<char*>(address.data());
    request->addr.len = request->addr.maxlen = static_cast<unsigned>(address.size());
    int result = t_bind(fd, request, request);
    request->addr.buf = allocated;
    t_free(request, T_BIND);
    if (result != 0) {
        t_error("t_bind");
        return 1;
    }
    return 0;
}

}  // namespace

int claim_address(int argc, char** argv) {
    auto options = read_options(argc, argv);
    if (!options) return 1;
    const char* program = argv[0];
    int fd = t_open(device, O_RDWR, nullptr);
    if (fd < 0) {
        t_error(device);
        return 1;
    }
    utsname names{};
    if (uname(&names) != 0) {
        std::fprintf(stderr, "Error: %s Unable to get hostname\n", program);
        return 1;
    }
    std::string node = names.nodename;
    if (options->verbose) std::printf("Get hostname : %s\n", node.c_str());

    std::string hosts = nsap::hosts_file(provider);
    if (!readable(hosts, hosts_path)) return 1;
    auto nsap_text = nsap::nsap_of_host(hosts, node);
    if (!nsap_text) {
        std::fprintf(stderr, "Error: %s Unable to get NSAP from %s with hostname %s\n", program, hosts_path,
                     node.c_str());
        std::fprintf(stderr, "Add a line of this node's NSAP and the name %s to %s.\n", node.c_str(), hosts_path);
        return 1;
    }
    if (options->verbose) std::printf("NSAP read from %s is : %s\n", hosts_path, nsap_text->c_str());
    std::string digits(2 * nsap_text->size() + 1, '\0');
    if (str2nsap(digits.data(), nsap_text->c_str()) != 0) {
        std::fprintf(stderr, "Error: %s Invalid NSAP %s in %s\n", program, nsap_text->c_str(), hosts_path);
        return 1;
    }
    digits.resize(std::strlen(digits.c_str()));

    std::string services = nsap::services_file(provider);
    if (!readable(services, services_path)) return 1;
    auto tsel = nsap::search_service(services, options->service, true);
    if (!tsel) {
        std::fprintf(stderr, "Error: %s Unable to get services for %s\n", program, options->service.c_str());
        return 1;
    }
    if (options->verbose) std::printf("TSEL read from %s is : %s\n", services_path, tsel->c_str());
    std::fflush(stdout);
    if (tsel->size() > nsap::most_octets) {
        std::fprintf(stderr, "Error: %s TSEL of %s in %s is longer than %zu characters\n", program,
                     options->service.c_str(), services_path, nsap::most_octets);
        return 1;
    }

    std::basic_string<unsigned char> address(2 + tsel->size() + digits.size() / 2, 0);
    int length = tsap2net(address.data(), digits.c_str(), tsel->c_str());
    if (length < 0) {
        std::fprintf(stderr, "Error: %s Invalid NSAP %s in %s\n", program, nsap_text->c_str(), hosts_path);
        return 1;
    }
    address.resize(static_cast<std::size_t>(length));
    if (bind_endpoint(fd, address, program) != 0) return 1;
    t_close(fd);
    return 0;
}

}  // namespace kesta::addrclaim
