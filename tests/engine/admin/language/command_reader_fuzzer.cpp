// Reads any text as an operator command against a tree that has every kind of parameter, with small buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/admin/language/command_reader.h"

namespace kesta::admin {
namespace {

std::int32_t number32;
std::int64_t number64;
std::int16_t number16;
std::uint16_t unsigned16;
// Room for the count octet, ten characters and a closing zero, exactly the longest value that text
// allows. A single octet more would leave the array.
std::array<std::uint8_t, 12> text_cell;
// One count octet and five octets; hex values get no closing zero.
std::array<std::uint8_t, 6> octet_cell;
std::array<std::uint8_t, 12> selector_cell;
// Four padded characters and a closing zero, without a count.
std::array<std::uint8_t, 5> fixed_cell;

// Gives each command an executor that can be called without any effect.
void nothing(const Command&) {}

constexpr Parameter text{ParameterType::text, {ParameterFlag::optional}, 0, 0, 10, "T", ValueCell{text_cell}};
constexpr Parameter octets{ParameterType::hex, {}, 0, 1, 5, "H", ValueCell{octet_cell}};
constexpr Parameter selector{ParameterType::text_or_hex, {ParameterFlag::optional}, 0, 0, 10, "Z",
                             ValueCell{selector_cell}};
constexpr Parameter fixed{ParameterType::text, {ParameterFlag::fixed_field}, '*', 0, 4, "F", ValueCell{fixed_cell}};
// The range is that of the type itself, so overflow has to be caught while the digits are
// converted and not by comparing with the limits.
constexpr Parameter wide{ParameterType::int64, {}, 0, INT64_MIN, INT64_MAX, "L", &number64};
constexpr Parameter narrow{ParameterType::int16, {ParameterFlag::optional}, 3, -5, 5, "S", &number16};
constexpr Parameter word{ParameterType::uint16, {}, 0, 0, 65535, "B", &unsigned16};
constexpr Parameter index{ParameterType::int32, {ParameterFlag::optional}, 2, 0, 1023, "I", &number32};

constexpr std::array<Command, 2> leaves{{{"One", nothing, {}}, {"Two", nothing, {}}}};
const CommandList leaf_list{{leaves}};
constexpr Parameter leaf{ParameterType::sub_list, {}, 0, 0, 0, "", &leaf_list};

constexpr std::array<const Parameter*, 3> texts{&text, &octets, &selector};
constexpr std::array<const Parameter*, 4> numbers{&wide, &narrow, &word, &fixed};
// The sub-list comes last, after the number that is read before its keyword.
constexpr std::array<const Parameter*, 2> branch{&index, &leaf};
constexpr std::array<Command, 3> top_commands{
    {{"Text", nothing, texts}, {"Number", nothing, numbers}, {"Branch", nothing, branch}}};
const CommandList top{{top_commands}};

}  // namespace
}  // namespace kesta::admin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::admin;
    // Built from pointer and size, since the input has no closing zero and may contain zeros.
    std::string_view text{reinterpret_cast<const char*>(data), size};
    // Rooms this small let short inputs reach the handling of overlong tokens and of cut help
    // text.
    CommandReader reader{text, "FUZZ", {.token_room = 16, .help_room = 40}};
    // A refused command yields null, so there is no executor to call.
    if (const auto* command = reader.get_command(top)) command->executor(*command);
    // The help text must stay below its room of 40, as one place is kept back.
    return reader.help().size() < 40 ? 0 : 1;
}
