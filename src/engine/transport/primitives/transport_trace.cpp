/*
 * Maps a transport primitive's code word to a constant row, which names the primitive and its
 * parameters, and hands that row to the kernel's display routine. The direction picks one of two
 * tables and the primitive number indexes it, while a code word without phase bits bypasses both
 * and gets a unitdata row. Rows point into linked chains of parameter descriptors; all of this is
 * constant data, so a returned row stays valid and is not released. A code without a row leaves no
 * trace record.
 */
#include "engine/transport/primitives/transport_trace.h"

#include <array>

#include "engine/kernel/engine.h"

namespace kesta::transport {
namespace {

using kernel::itf_row;
using kernel::kind_word;
using kernel::ParameterDescriptor;
namespace display = kernel::display_kind;

constexpr auto word = kind_word(4, display::word32);
constexpr auto octet = kind_word(1, display::raw);
constexpr auto connect_address = kind_word(42, display::transport_address);

// T-CONNECT request and indication.
constexpr ParameterDescriptor connect_local{connect_address, "Local T-address", nullptr};
// Each descriptor points at the one declared before it, so the chain is built from its tail.
// Followed from `connect_sap` it runs Local Sap, Size, Class/Options, Qos, Remote T-address, Local
// T-address, the reverse of the source order.
constexpr ParameterDescriptor connect_remote{connect_address, "Remote T-address", &connect_local};
constexpr ParameterDescriptor connect_qos{octet, "Qos", &connect_remote};
constexpr ParameterDescriptor connect_class{octet, "Class/Options", &connect_qos};
constexpr ParameterDescriptor connect_size{word, "Size", &connect_class};
constexpr ParameterDescriptor connect_sap{word, "Local Sap", &connect_size};

// T-CONNECT response and confirmation.
constexpr ParameterDescriptor accept_size{word, "Size", nullptr};
constexpr ParameterDescriptor accept_class{octet, "Class/Options", &accept_size};

constexpr ParameterDescriptor data_eot{octet, "EOT", nullptr};
constexpr ParameterDescriptor disconnect_reason{octet, "Reason", nullptr};

// T-UNITDATA.
constexpr ParameterDescriptor unitdata_qos{kind_word(9, display::prefixed), "Qos", nullptr};
constexpr ParameterDescriptor unitdata_local{kind_word(33, display::prefixed), "Local T-Sel", &unitdata_qos};
constexpr ParameterDescriptor unitdata_remote{kind_word(54, display::transport_address), "Remote Address",
                                              &unitdata_local};
constexpr ParameterDescriptor unitdata_sap{word, "Local Sap", &unitdata_remote};

constexpr const char* user_data = "User Data";

/// Room for ten primitives; the service uses the first seven.
using TraceTable = std::array<itf_row, 10>;

// A row's position is its primitive number, so the order must not change. The three rows left out
// are zeroed, and their null name marks them as absent.
constexpr TraceTable upward{{
    {0, &connect_sap, "T-CONNECT-Ind", user_data, nullptr},
    {0, &accept_class, "T-CONNECT-Cnf", user_data, nullptr},
    {0, &data_eot, "T-DATA-Ind", user_data, nullptr},
    {0, &disconnect_reason, "T-DISCONNECT-Ind", user_data, nullptr},
    {0, nullptr, "T-READY-Ind", nullptr, nullptr},
    {0, nullptr, "T-EXPE-Ind", user_data, nullptr},
    {0, nullptr, "T-EXP-READY-Ind", nullptr, nullptr},
}};

constexpr TraceTable downward{{
    {0, &connect_sap, "T-CONNECT-Req", user_data, nullptr},
    {0, &accept_class, "T-CONNECT-Rsp", user_data, nullptr},
    {0, &data_eot, "T-DATA-Req", user_data, nullptr},
    {0, nullptr, "T-DISCONNECT-Req", user_data, nullptr},
    {0, nullptr, "T-READY-Req", nullptr, nullptr},
    {0, nullptr, "T-EXPE-Req", user_data, nullptr},
    {0, nullptr, "T-EXPE-READY-Req", nullptr, nullptr},
}};

constexpr itf_row unitdata_indication{0, &unitdata_sap, "T-UNIT-DT-Indication", "User data", nullptr};
constexpr itf_row unitdata_request{0, &unitdata_sap, "T-UNIT-DT-Request", "User data", nullptr};

/// The connection primitives have a phase bit; T-UNITDATA has none.
constexpr kernel::CodeWord phase_bits = 0x0F00;

}  // namespace

const itf_row* transport_trace_row(kernel::CodeWord code) {
    const bool up = kernel::travels_up(code);
    // Has to come before the table lookup: the primitive number plays no part for T-UNITDATA and
    // would otherwise select a connection row.
    if ((code & phase_bits) == 0) return up ? &unitdata_indication : &unitdata_request;
    const TraceTable& table = up ? upward : downward;
    const auto primitive = static_cast<std::size_t>(kernel::primitive_of(code));
    // The size check comes first so that the name is read only inside the array. Number 8 is
    // inside but unnamed, number 12 is outside; both give null.
    if (primitive >= table.size() || table[primitive].name == nullptr) return nullptr;
    return &table[primitive];
}

void titf() {
    if (kernel::GIP == nullptr) return;
    if (const itf_row* row = transport_trace_row(kernel::GIP->code_word())) kernel::itf_display(*row);
}

}  // namespace kesta::transport
