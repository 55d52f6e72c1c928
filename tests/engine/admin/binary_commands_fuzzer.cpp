// Runs any octets as a binary operator command, against the kernel's table and a table that reads every kind of
// parameter. The engine's start (the kernel's slot 0) is left out: it needs an assembled engine.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/admin/binary_commands.h"
#include "engine/kernel/report_writer.h"

namespace kesta::admin {
namespace {

int read_all_kinds() {
    std::array<std::int32_t, 2> numbers{};
    if (mgetscal(numbers)) return 1;
    if (!TLVstring(true) || !TLVstring(false)) return 1;
    return TLVscalar() ? 0 : 1;
}

constexpr std::array<BinaryCommand, 2> slots{read_all_kinds, nullptr};
constexpr bcomtab reader_table{7, slots};

bool registered = [] {
    osiadbcom(reader_table);
    return true;
}();

}  // namespace
}  // namespace kesta::admin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta;
    OctetSpan command{data, size};
    bool starts_engine = size >= 3 && data[0] == admin::kernel_binary_class && data[1] == 0 && data[2] == 0;
    if (!starts_engine) admin::osibcom(command);
    return kernel::bmr.bmrmsk == kernel::report_class ? 0 : 1;
}
