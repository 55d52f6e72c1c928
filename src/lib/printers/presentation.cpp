#include "lib/printers/presentation.h"

#include "lib/printers/ber.h"
#include "lib/printers/syntax.h"

namespace kesta::printers {

namespace {

/// The SPDUs whose user data holds a PPDU other than user data (ISO 8327 clause 8.3, ISO 8823 clause 8).
enum class CarrierSpdu : std::uint8_t {
    disconnect = 10,
    refuse = 12,
    connect = 13,
    accept = 14,
    abort = 25,
    typed_data = 33,
};

struct TopSyntax {
    const SyntaxElement* table;
    bool ends_connection;  // the connection's presentation contexts go once the block is printed
};

TopSyntax top_syntax(std::uint8_t spdu) {
    switch (static_cast<CarrierSpdu>(spdu)) {
    case CarrierSpdu::disconnect: return {a_pres_user_data, true};
    case CarrierSpdu::refuse: return {a_pres_cp_type, true};
    case CarrierSpdu::connect:
    case CarrierSpdu::accept: return {a_pres_cp_type, false};
    case CarrierSpdu::abort: return {a_pres_abort_type, false};
    case CarrierSpdu::typed_data: return {a_pres_typed_data, false};
    }
    return {a_pres_user_data, false};
}

}  // namespace

bool pres_print(Trace& trace, OctetSpan data, std::uint8_t spdu) {
    // The block's own line has no time column; the lines of its elements have.
    if (trace.shows(Layer::presentation))
        trace.print("PRES  %s%d bytes,\n", trace.frame.direction_text, data.size());
    else if (trace.shows(Layer::ber))
        trace.print("BER   %s%d bytes,\n", trace.frame.direction_text, data.size());

    auto& memory = trace.presentation;
    auto top = top_syntax(spdu);
    memory.forget_connection = top.ends_connection;
    auto consumed = ber_print(trace, 0, data, Protocol::presentation, false, top.table);
    // A release, refusal or abort still names its contexts while it is printed.
    if (memory.forget_connection) memory.forget(trace.frame.transport_reference);
    memory.forget_connection = false;
    if (!consumed) return false;
    if (*consumed < data.size()) {
        trace.print("** %d extra octets\n", data.size() - *consumed);
        return false;
    }
    trace.print("\n");
    return true;
}

}  // namespace kesta::printers
