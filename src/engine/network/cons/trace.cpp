#include <array>

#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/network/cons/entity.h"

namespace kesta::cons {
namespace {

using kernel::itf_row;
using kernel::kind_word;
using kernel::ParameterDescriptor;
namespace dk = kernel::display_kind;

constexpr std::int16_t word = kind_word(0, dk::word32);
constexpr std::int16_t octet = kind_word(1, dk::raw);
constexpr std::int16_t address = kind_word(42, dk::prefixed);
constexpr std::int16_t connect_data = kind_word(17, dk::raw);

const ParameterDescriptor connect_fields[5] = {
    {word, "Local Sap", &connect_fields[1]},         {address, "Remote N-address", &connect_fields[2]},
    {connect_data, "user data", &connect_fields[3]}, {octet, "option", &connect_fields[4]},
    {address, "Local N-address", nullptr},
};
/// A response or confirmation shows its responding address and its options only.
const ParameterDescriptor confirm_fields[4] = {
    {word, nullptr, &confirm_fields[1]},
    {address, "Responding N-address", &confirm_fields[2]},
    {connect_data, nullptr, &confirm_fields[3]},
    {octet, "option", nullptr},
};
const ParameterDescriptor disconnect_fields[2] = {{octet, "Reason", &disconnect_fields[1]},
                                                  {address, "Responding address", nullptr}};
const ParameterDescriptor reset_fields[1] = {{octet, "Reason", nullptr}};

constexpr std::array<itf_row, 10> up_rows{{
    {0, connect_fields, "N-CONNECT-Ind", "User data", nullptr},
    {0, confirm_fields, "N-CONNECT-Cnf", "User data", nullptr},
    {0, nullptr, "N-DATA-Ind", "User Data", nullptr},
    {0, disconnect_fields, "N-DISCONNECT-Ind", "User data", nullptr},
    {0, nullptr, "N-READY-Ind", nullptr, nullptr},
    {0, reset_fields, "N-RESET-Ind", nullptr, nullptr},
    {0, nullptr, "N-RESET-Cnf", nullptr, nullptr},
    {0, nullptr, "N-EXP-Ind", "User data", nullptr},
    {0, nullptr, "N-EXP-READY-Ind", nullptr, nullptr},
    {0, nullptr, "N-Q-DT-Ind", "User data", nullptr},
}};
constexpr std::array<itf_row, 10> down_rows{{
    {0, connect_fields, "N-CONNECT-Req", "User data", nullptr},
    {0, confirm_fields, "N-CONNECT-Rsp", "User data", nullptr},
    {0, nullptr, "N-DATA-Req", "User Data", nullptr},
    {0, disconnect_fields, "N-DISCONNECT-Req", nullptr, nullptr},
    {0, nullptr, "N-READY-Req", nullptr, nullptr},
    {0, reset_fields, "N-RESET-Req", nullptr, nullptr},
    {0, nullptr, "N-RESET-Rsp", nullptr, nullptr},
    {0, nullptr, "N-EXP-Req", "User data", nullptr},
    {0, nullptr, "N-EXP-READY-Req", nullptr, nullptr},
    {0, nullptr, "N-Q-DT-Req", "User data", nullptr},
}};

}  // namespace

void nitf() {
    const kernel::CodeWord code = kernel::GIP->code_word();
    const auto& rows = (code & kernel::code::up) != 0 ? up_rows : down_rows;
    const std::size_t row = code & kernel::code::primitive_mask;
    if (row < rows.size()) kernel::itf_display(rows[row]);
}

}  // namespace kesta::cons
