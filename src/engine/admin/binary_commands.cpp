#include "engine/admin/binary_commands.h"

#include <array>

#include "base/scope.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/stop.h"

namespace kesta::admin {
namespace {

using namespace kernel;

constexpr std::size_t header_size = 4;
constexpr std::uint8_t integer_type = 1;
constexpr std::uint8_t string_bit = 0x02;
constexpr std::uint8_t absent_bit = 0x04;
/// The bits of a command's mask that its records carry in their class.
constexpr std::uint8_t report_kind_bits = 0x3F;

// The items of a refused binary command, each an empty string.
constexpr int failure_tag = 0x0201;
constexpr int unknown_tag = 0x0203;

/// The command being executed: its octets, `curtlv` (the next parameter octet) and `scal` (the last integer).
struct CommandState {
    OctetSpan command;  ///< `eobcr` is its end.
    std::size_t curtlv = 0;
    std::int64_t scal = 0;
};
CommandState current;

int start_engine() {
    osiinit();
    return 0;
}

/// "Debug": 'y' on, 'n' off, or 'm' with the subchain letter and the data length.
int bdbg() {
    const auto* choice = TLVscalar();
    if (!choice) return 1;
    switch (*choice) {
    case 'y':
    case 'n': osiadm(kernel_entity, 'd', static_cast<char>(*choice), 0); return 0;
    case 'm': {
        std::array<std::int32_t, 2> mode{};
        if (mgetscal(mode)) return 1;
        osiadm(kernel_entity, 'm', static_cast<char>(mode[0]), mode[1]);
        return 0;
    }
    default: return 1;
    }
}

int bosdsmk() {
    std::array<std::int32_t, 2> mark{};
    if (mgetscal(mark)) return 1;
    SapMark(mark[0], mark[1]);
    return 0;
}

int bosdsmt() {
    std::array<std::int32_t, 2> mount{};
    if (mgetscal(mount)) return 1;
    // The share modes of "DSap" "Mount"; any other would spill into the mount word's marked and dynamic bits.
    if (mount[1] < mount_mode::shared || mount[1] > mount_mode::exclusive) return 1;
    const auto* selector = TLVstring(false);
    if (!selector) return 1;
    SapLMount(mount[0], mount[1], OctetSpan{selector + 1, selector[0]});
    return 0;
}

constexpr auto kernel_slots = [] {
    std::array<BinaryCommand, 25> slots{};
    slots[0] = start_engine;
    slots[1] = bdbg;
    slots[21] = bosdsmk;
    slots[22] = bosdsmt;
    return slots;
}();

/// `kerbcf`: the kernel's table.
constexpr bcomtab kerbcf{kernel_binary_class, kernel_slots};

/// `routbc` and `rbcnb`: the registered tables, the kernel's first.
std::array<const bcomtab*, most_binary_tables> routbc{&kerbcf};
std::size_t rbcnb = 1;

const bcomtab* table_of_class(std::int16_t table_class) {
    for (std::size_t i = 0; i < rbcnb; ++i)
        if (routbc[i]->table_class == table_class) return routbc[i];
    return nullptr;
}

void refuse(int tag) {
    kernel_record(answer::binary_command);
    osibastr(tag, {});
    osibflush(0);
}

/// The octets of the command still to be read, up to its end.
std::size_t remaining() {
    return current.command.size() - current.curtlv;
}

/// Takes the parameter that ends at `end`, if at least one octet of the command follows it.
bool ends_inside(std::size_t end) {
    if (end >= current.command.size()) return false;
    current.curtlv = end;
    return true;
}

}  // namespace

const bcomtab& osiadbcom(const bcomtab& table) {
    if (rbcnb == routbc.size()) osiexit(stop::no_control_block);
    routbc[rbcnb++] = &table;
    return table;
}

void reset_binary_tables() {
    routbc = {&kerbcf};
    rbcnb = 1;
}

void osibcom(OctetSpan command) {
    auto mask = command.size() >= header_size ? command[3] : std::uint8_t{0};
    ScopedValue binary_answer{bmr.bmrmsk, static_cast<std::uint8_t>((mask & report_kind_bits) + binary_answer_class)};
    // A command too short for its header names no table.
    if (command.size() < header_size) {
        refuse(unknown_tag);
        return;
    }
    auto table_class = static_cast<std::int16_t>(command[2] << 8 | command[0]);
    const auto* table = table_of_class(table_class);
    auto slot = command[1];
    if (!table || slot >= table->slots.size() || !table->slots[slot]) {
        refuse(unknown_tag);
        return;
    }
    current = {command, header_size, 0};
    // The command's octets are the caller's: nothing reads them once it has run.
    ScopeExit forget{[] { current = {}; }};
    if (table->slots[slot]() != 0) refuse(failure_tag);
}

const std::int64_t* TLVscalar() {
    if (remaining() < 2 || current.command[current.curtlv] != integer_type) return nullptr;
    std::size_t length = current.command[current.curtlv + 1];
    auto value_at = current.curtlv + 2;
    if (length > current.command.size() - value_at) return nullptr;
    auto value = current.command.subspan(value_at, length);
    std::uint64_t bits = !value.empty() && (value[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (auto octet : value) bits = bits << 8 | octet;
    if (!ends_inside(value_at + length)) return nullptr;
    current.scal = static_cast<std::int64_t>(bits);
    return &current.scal;
}

const std::uint8_t* TLVstring(bool allow_absent) {
    if (remaining() < 1) return nullptr;
    auto type = current.command[current.curtlv];
    if (!(type & string_bit) || ((type & absent_bit) && !allow_absent)) return nullptr;
    auto result_at = current.curtlv + 1;
    std::size_t end = result_at + 1;
    // Any string type but the absent form is read with its length octet, so that the counted string handed back
    // never reaches past the command.
    if (!(type & absent_bit)) {
        if (result_at >= current.command.size()) return nullptr;
        end = result_at + 1 + current.command[result_at];
    }
    if (!ends_inside(end)) return nullptr;
    return current.command.data() + result_at;
}

int mgetscal(std::span<std::int32_t> results) {
    for (auto& result : results) {
        const auto* value = TLVscalar();
        if (!value) return 1;
        result = static_cast<std::int32_t>(*value);
    }
    return 0;
}

}  // namespace kesta::admin
