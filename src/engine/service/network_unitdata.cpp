#include "engine/service/network_unitdata.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/sap_table.h"

namespace kesta::service {
namespace {

using kernel::kind_word;
using kernel::ParameterDescriptor;
namespace dk = kernel::display_kind;

constexpr std::int16_t word = kind_word(0, dk::word32);
constexpr std::int16_t address = kind_word(42, dk::prefixed);
constexpr std::int16_t octet = kind_word(1, dk::raw);

const ParameterDescriptor unitdata_fields[4] = {
    {word, "Local Sap", &unitdata_fields[1]},
    {address, "Remote N-address", &unitdata_fields[2]},
    {octet, "option", &unitdata_fields[3]},
    {address, "Local N-address", nullptr},
};

constexpr std::int16_t indication_buffers = kernel::row_flag::chain1_pri1;
constexpr std::int16_t request_buffers = kernel::row_flag::chain1_pri1 | kernel::row_flag::chain1_pri2;

const kernel::itf_row indication_row{indication_buffers, unitdata_fields, "N-UNIT-DT-Indication", "User data", nullptr};
const kernel::itf_row request_row{request_buffers, unitdata_fields, "N-UNIT-DT-Request", "User data", nullptr};

}  // namespace

void nclitf() {
    const bool indication = (kernel::GIP->code_word() & clns_primitive::unitdata_indication) != 0;
    kernel::itf_display(indication ? indication_row : request_row);
}

void register_unitdata_trace() {
    kernel::tabitf[kernel::service::connectionless_network] = nclitf;
    kernel::tabitf[kernel::service::lan_subnetwork] = nclitf;
}

}  // namespace kesta::service
