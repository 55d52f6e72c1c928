#include "engine/service/subnetwork_trace.h"

#include <array>

#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/sap_table.h"

namespace kesta::service {
namespace {

using kernel::itf_row;
using kernel::kind_word;
using kernel::ParameterDescriptor;
namespace dk = kernel::display_kind;

constexpr std::int16_t word = kind_word(0, dk::word32);
constexpr std::int16_t octet = kind_word(1, dk::raw);
constexpr std::int16_t address = kind_word(20, dk::prefixed);

/// SN-CONNECT; a response or confirmation shows its responding address and skips the calling one.
const ParameterDescriptor connect_fields[6] = {
    {word, "Local Sap", &connect_fields[1]},
    {address, "Called SN-address", &connect_fields[2]},
    {address, "Calling SN-address", &connect_fields[3]},
    {octet, "option", &connect_fields[4]},
    {octet, "Flow", &connect_fields[5]},
    {word, "Size", nullptr},
};
const ParameterDescriptor accept_fields[6] = {
    {word, "Local Sap", &accept_fields[1]}, {address, "Called SN-address", &accept_fields[2]},
    {address, nullptr, &accept_fields[3]},  {octet, "option", &accept_fields[4]},
    {octet, "Flow", &accept_fields[5]},     {word, "Size", nullptr},
};
const ParameterDescriptor data_fields[1] = {{octet, "option", nullptr}};
const ParameterDescriptor reset_fields[2] = {{octet, "Cause", &reset_fields[1]}, {octet, "Diag", nullptr}};
const ParameterDescriptor disconnect_fields[3] = {{octet, "Cause", &disconnect_fields[1]},
                                                  {octet, "Diag", &disconnect_fields[2]},
                                                  {address, "Responding address", nullptr}};

constexpr std::array<itf_row, 9> up_rows{{
    {0, connect_fields, "SN-CONNECT-Ind", "User data", "Facilities"},
    {0, accept_fields, "SN-CONNECT-Cnf", "User data", "Facilities"},
    {0, data_fields, "SN-DATA-Ind", "User Data", nullptr},
    {0, nullptr, "SN-READY-Ind", nullptr, nullptr},
    {0, nullptr, "SN-EXP-Ind", "User data", nullptr},
    {0, nullptr, "SN-EXP-READY-Ind", nullptr, nullptr},
    {0, reset_fields, "SN-RESET-Ind", nullptr, nullptr},
    {0, nullptr, "SN-RESET-Cnf", nullptr, nullptr},
    {0, disconnect_fields, "SN-DISCONNECT-Ind", "User data", nullptr},
}};
constexpr std::array<itf_row, 9> down_rows{{
    {0, connect_fields, "SN-CONNECT-Req", "User data", "Facilities"},
    {0, accept_fields, "SN-CONNECT-Rsp", "User data", "Facilities"},
    {0, data_fields, "SN-DATA-Req", "User Data", nullptr},
    {0, nullptr, "SN-READY-Req", nullptr, nullptr},
    {0, nullptr, "SN-EXP-Req", "User data", nullptr},
    {0, nullptr, "SN-EXP-READY-Req", nullptr, nullptr},
    {0, reset_fields, "SN-RESET-Req", nullptr, nullptr},
    {0, nullptr, "SN-RESET-Rsp", nullptr, nullptr},
    {0, disconnect_fields, "SN-DISCONNECT-Req", nullptr, nullptr},
}};

/// The primitive number of a code word: its low seven bits.
constexpr kernel::CodeWord primitive_bits = 0x7F;

}  // namespace

void snitf() {
    const kernel::CodeWord code = kernel::GIP->code_word();
    const auto& rows = (code & kernel::code::up) != 0 ? up_rows : down_rows;
    const std::size_t row = code & primitive_bits;
    if (row < rows.size()) kernel::itf_display(rows[row]);
}

void register_subnetwork_trace() {
    kernel::tabitf[kernel::service::x25_subnetwork] = snitf;
}

}  // namespace kesta::service
