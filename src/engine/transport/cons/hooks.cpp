// The policy hooks of the entity: references, TPDU size and credit, multiplexing, the hold times of an unused NC,
// and the extra CR and CC parameters.
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

ExtraParameters codpr;

}  // namespace

bool trscnum(trxcb* tc) {
    const std::optional<std::uint16_t> reference = reference_for(++CD_40.reference_counter, tc->number);
    if (!reference) return false;
    tc->tc().locref = *reference;
    return true;
}

trxcb* context_of(std::uint16_t reference) {
    auto* ctx = static_cast<trxcb*>(kernel::osilxcb(context_of_reference(reference)));
    if (ctx == nullptr || !ctx->is_tc() || ctx->tc().locref != reference) return nullptr;
    return ctx;
}

std::int32_t tr_pdus() {
    return std::int32_t{128} << CD_40.value(setting::tpdu_size);
}

std::uint8_t tr_nfc(std::uint8_t qos) {
    return qos < CD_40.value(setting::qos_no_flow_control) ? class_option::no_explicit_flow_control : 0;
}

std::uint8_t t_dec43() {
    return CD_40.flags[1] & (flag1::propose_class4 | flag1::propose_class3);
}

std::uint8_t tr_crd(const trxcb* tc) {
    const int maximum = CD_40.value(setting::maximum_credit);
    return static_cast<std::uint8_t>(
        credit_for(maximum, CD_40.value(setting::quantum_size), tc->tc().tpdusz, static_cast<std::uint16_t>(maximum)));
}

std::uint8_t tr_mux(std::uint8_t qos) {
    return qos < CD_40.value(setting::qos_multiplexing) ? static_cast<std::uint8_t>(CD_40.value(setting::maxmux_out))
                                                        : 1;
}

std::int64_t tr_tim(bool initiator, std::uint8_t limit) {
    return initiator && limit == 1 ? CD_40.tens_of_seconds(setting::short_net_time_out)
                                   : CD_40.tens_of_seconds(setting::long_net_time_out);
}

std::int64_t tr_ctim() {
    return CD_40.tens_of_seconds(setting::time_out);
}

std::uint16_t tr_iqs() {
    const tpdu_dec& record = decoded();
    if (record.priority.size() != 2) return 0;
    return static_cast<std::uint16_t>(record.priority.octets[0] << 8 | record.priority.octets[1]);
}

void tr_qos(trxcb* tc) {
    codpr.for_cr(tc->tc().prio, tc->tc().cr_parameters.view());
    tc->tc().cr_parameters.clear();
}

void tr_xqos(OctetSpan user_parameters) {
    codpr.for_cc(user_parameters);
}

void add_reassignment_time() {
    // ISO 8073 clause 13.3.4 h: the time in seconds.
    const auto seconds = static_cast<std::uint16_t>(CD_40.value(setting::ttr_time_out) * 10);
    const std::array<std::uint8_t, 4> reass{parameter::reassignment_time_alternative, 2,
                                            static_cast<std::uint8_t>(seconds >> 8),
                                            static_cast<std::uint8_t>(seconds)};
    codpr.append(reass);
}

void clear_extra_parameters() {
    codpr.clear();
}

OctetSpan extra_parameters() {
    return codpr.view();
}

}  // namespace kesta::transport::cons
