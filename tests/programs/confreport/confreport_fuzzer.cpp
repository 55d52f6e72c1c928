// Feeds arbitrary files to the configuration report: its statement checks, command interpretation and report.
#include <sstream>

#include "programs/confreport/confreport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream file{std::string{reinterpret_cast<const char*>(data), size}};
    std::ostringstream out, err;
    kesta::confreport::report(file, "fuzzed", out, err);
    return 0;
}
