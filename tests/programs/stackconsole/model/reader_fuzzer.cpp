// Feeds arbitrary files to the console's configuration reader, then writes and reads back what it took.
#include <sstream>

#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/reader.h"
#include "programs/stackconsole/model/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::console;
    Configuration configuration;
    std::istringstream file{std::string{reinterpret_cast<const char*>(data), size}};
    std::ostringstream out, err;
    try {
        read_configuration(file, ModelSelector::stack, configuration, {out, err});
    } catch (const ConsoleError&) {
        return 0;
    }
    // What the reader took, the writer writes in a form the reader takes again.
    std::istringstream written{configuration_text(configuration, ModelSelector::stack, 0)};
    Configuration again;
    read_configuration(written, ModelSelector::stack, again, {out, err});
    return 0;
}
