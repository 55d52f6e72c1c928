// The states in which each primitive of the user, and each answer of the engine by the primitive it becomes, is
// allowed.
#include <algorithm>
#include <array>

#include "modules/dgxport/dgxport.h"

namespace kesta::dgxport {
namespace {

using namespace kesta::tpi;

struct StateRow {
    std::int32_t primitive;
    State allowed;
};

/// `valid_states_tb`. The older codes of bind and option management are checked as the newer ones.
constexpr std::array valid_states_tb{
    StateRow{T_BIND_REQ, TS_UNBND},    StateRow{T_UNBIND_REQ, TS_IDLE},    StateRow{T_UNITDATA_REQ, TS_IDLE},
    StateRow{T_OPTMGMT_REQ, TS_IDLE},  StateRow{T_BIND_ACK, TS_WACK_BREQ}, StateRow{T_OK_ACK, TS_WACK_UREQ},
    StateRow{T_UNITDATA_IND, TS_IDLE}, StateRow{T_OPTMGMT_ACK, TS_IDLE},
};

constexpr std::int32_t newer_code(std::int32_t primitive) {
    switch (primitive) {
    case O_T_BIND_REQ: return T_BIND_REQ;
    case O_T_OPTMGMT_REQ: return T_OPTMGMT_REQ;
    default: return primitive;
    }
}

}  // namespace

bool check_tpi_state(std::int32_t primitive, State state) {
    const std::int32_t code = newer_code(primitive);
    return std::ranges::any_of(valid_states_tb,
                               [&](const StateRow& row) { return row.primitive == code && row.allowed == state; });
}

}  // namespace kesta::dgxport
