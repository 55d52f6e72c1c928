#include "programs/echoprobe/echoprobe.h"

#include <clocale>
#include <cstdio>

#include "programs/echoprobe/host_cache.h"

namespace kesta::echoprobe {

int echoprobe_main(int argc, char** argv, const Clock& clock) {
    std::setlocale(LC_ALL, "");
    auto parsed = parse_command_line(argc, argv);
    if (parsed.fault) {
        std::fprintf(stderr, "%s%s", parsed.fault->c_str(), usage);
        return outcome::fault;
    }
    auto& request = parsed.request;
    if (!request.host && request.nsap.empty()) {
        std::fprintf(stderr, "At least a host name or a Nsap must be provided\n%s", usage);
        return outcome::fault;
    }
    HostCache cache;
    if (request.host) {
        if (request.nsap.empty()) {
            auto recorded = cache.getnsap(*request.host);
            if (!recorded || recorded->empty()) {
                std::fprintf(stderr, "Unknown host %s\n", request.host->c_str());
                return outcome::fault;
            }
            request.nsap = *recorded;
        }
        cache.setnsap(*request.host, request.nsap);
    }
    return probe(request, clock);
}

}  // namespace kesta::echoprobe
