// The engine side of the RFC 1006 method: the transport user it serves is whatever entity uses the SAPs below the
// method's own SAP, reached through channels of the lower boundary entity and the transport service's builders.
//
// `down_interaction` turns what the engine sends down to a SAP of the method into the method's requests; the
// `EngineTransportUser` turns the method's indications into interactions, running the engine after each.
#pragma once

#include "engine/kernel/interaction.h"
#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

namespace kesta::rfc1006 {

class EngineTransportUser : public TransportUser {
public:
    std::optional<int> find_called(int lower_sap, OctetSpan tsel) override;
    bool open_channel(Rk6Context& context, int sap_index) override;
    Octets sap_selector(int sap_index) override;
    void connect_indication(Rk6Context& context, const event::ConnectIndication& indication) override;
    void connect_confirm(Rk6Context& context, const event::ConnectConfirm& confirm) override;
    void data_indication(Rk6Context& context, Octets data, bool end_of_tsdu) override;
    void ready_indication(Rk6Context& context) override;
    void disconnect_indication(kernel::chcb* channel, std::uint8_t reason) override;
    void attach(Rk6Context& context) override;
    void detach(Rk6Context& context, kernel::chcb* channel) override;
    /// On the engine's clock, as the lower boundary's timer.
    void start_cr_wait(Rk6Context& context, int seconds) override;
    void stop_cr_wait(Rk6Context& context) override;
    void log(std::string_view line) override;
    void log_made(std::string line) override;
    bool tracing() const override;
};

/// Hands an interaction that travels down to a SAP of the method to it (`RK6DownInter`). `context` is the
/// connection the channel's provider side names, null for a new connection; the interaction's chains are consumed.
void down_interaction(Rfc1006Method& method, Rk6Context* context, kernel::intcb& interaction, kernel::chcb* channel,
                      int sap_index);

}  // namespace kesta::rfc1006
