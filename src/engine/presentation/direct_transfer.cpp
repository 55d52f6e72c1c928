/*
 * Takes interactions between the user's channel and the session channel straight across, without
 * the event routine. Both hooks first install the presentation entity's dispatch globals, look up
 * the connection, and return 0 for whatever they do not handle, so that it is queued. A return of
 * 1 means the interaction has been handed to the opposite channel and no longer belongs to the
 * caller. Data requests are also encoded in place on the way down, while X.410-mode traffic only
 * gains or loses a mode bit and updates the connection's version, units and counters.
 */
#include "engine/presentation/direct_transfer.h"

#include <tuple>

#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/primitives.h"
#include "engine/presentation/simple_framing.h"
#include "engine/presentation/upward_builders.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;
namespace sr = kesta::service::session_request;
namespace si = kesta::service::session_indication;

/// Where a connection's user bytes 15 and 16 carry the functional units of an X.410-mode connect response.
constexpr std::size_t response_units_offset = 15;
constexpr CodeWord connect_response = 0x2201;

/// The dispatch globals of the sender, put back when a hook has done its work as the presentation entity.
class PresentationTurn {
public:
    // The member initialiser saves the globals before the body overwrites them. The body sets GLP
    // first because the configuration is read through it, and a side without an entity gives a
    // null configuration.
    PresentationTurn(intcb* interaction, chcb* channel, ChannelSide& own_side)
        : saved_{GLP, GIP, GCP, GCCP, GDCP, GSAP, GBP} {
        GLP = own_side.entity;
        GDCP = GLP != nullptr ? GLP->configuration : nullptr;
        GCCP = own_side.context;
        GCP = channel;
        GSAP = channel->sap_index;
        GIP = interaction;
        GBP = nullptr;
    }
    PresentationTurn(const PresentationTurn&) = delete;
    PresentationTurn& operator=(const PresentationTurn&) = delete;
    // Runs on each return path of a hook, declined or passed on, so the sender gets its own
    // globals back. Copying is deleted because a second object would restore them twice.
    ~PresentationTurn() { std::tie(GLP, GIP, GCP, GCCP, GDCP, GSAP, GBP) = saved_; }

private:
    std::tuple<lecb*, intcb*, chcb*, void*, ConfigurationHead*, std::int32_t, bcb*> saved_;
};

/// Passes the interaction on to `channel`, traced when the kernel marked it; it then belongs to the receiver.
void pass_on(intcb* interaction, PstConnection& connection, chcb* from, chcb* channel) {
    // Traced before the transfer, since after osixfer the interaction belongs to the receiver and
    // may not be read here.
    if (interaction->is_traced()) DspDbg(interaction, &connection, from->sap_index, from);
    osixfer(interaction, channel);
}

bool is_ready(CodeWord code, CodeWord ready, CodeWord expedited_ready) {
    return code == ready || code == expedited_ready;
}

/// Takes what an X.410-mode connect response or confirmation says of the session version and functional units.
void record_x410_connect(PstConnection& connection, const std::array<std::uint8_t, 2>& units) {
    // The version2 bit survives only when it was already in the connection's version and is also
    // set in the first unit octet; all other bits of the version are cleared.
    connection.version &= units[0] & session_requirement::version2;
    connection.response_units = units;
    report_established(GLP->kind, connection_identity(connection));
}

/// P-DATA of a connection in the data phase: encoded in place and passed on as the S-DATA request it becomes.
int data_request(intcb* interaction, PstConnection& connection, chcb* channel) {
    BufferChain& values = interaction->chain2;
    if ((connection.state & connection_state::holds_data_back) != 0 || connection.service == personality::rose)
        return 0;
    // The buffers are rewound before they are measured, and measured before encoding, so the octet
    // counter takes the user's values without the headers added below.
    for (bcb* buffer = values.get(); buffer != nullptr; buffer = buffer->next) rewind(*buffer);
    const std::int64_t octets = complen(values);
    if (simple_encoding_in_force(connection)) {
        // cuthead is called only when frames_simply holds. When the context set asks for full
        // encoding, the octets stay as the user gave them; in both cases pri1 is masked down to
        // the user_data_ends bit.
        if (frames_simply(connection) && !cuthead(values, simply_encoded_head[0])) return 0;
        values->pri1 &= pdv::user_data_ends;
    } else if (!pscdta(values, connection.sending.last_sent)) {
        return 0;
    }
    // Counting waits until the encoding has succeeded, so a request declined above leaves these
    // counters untouched.
    count_data(&connection, counter::octets_sent, octets);
    count_data(&connection, counter::from_above, 1);
    pass_on(interaction, connection, channel, connection.session_channel);
    return 1;
}

}  // namespace

int psdcdw(intcb* interaction, chcb* channel) {
    if (interaction == nullptr || channel == nullptr) return 0;
    PresentationTurn turn{interaction, channel, channel->provider};
    PstConnection* connection = current_connection<PstConnection>();
    if (connection == nullptr || connection->session_channel == nullptr) return 0;
    const CodeWord code = interaction->code_word();
    // What ends the connection goes through the event routine, which lets it go.
    if ((code & kernel::code::ends) != 0) return 0;
    if ((code & x410_mode_bit) != 0) {
        // A marked interaction on a connection that is not in X.410 mode is declined with its code
        // unchanged. Otherwise the bit is removed before the session entity sees the code, and the
        // comparisons below use the plain value.
        if (connection->x410_mode == 0) return 0;
        const auto plain = static_cast<CodeWord>(code & ~x410_mode_bit);
        interaction->code_word() = plain;
        if (plain == connect_response) {
            const auto& parameters = interaction->parameters;
            record_x410_connect(*connection,
                                {parameters[response_units_offset], parameters[response_units_offset + 1]});
        }
        if (!is_ready(plain, sr::ready, sr::expedited_ready)) count_data(connection, counter::from_above, 1);
        pass_on(interaction, *connection, channel, connection->session_channel);
        return 1;
    }
    if (!channel->provider.empty()) return 0;
    if (code == sr::ready) {
        if ((connection->state & connection_state::holds_data_back) != 0) return 0;
        pass_on(interaction, *connection, channel, connection->session_channel);
        return 1;
    }
    // The ready-wanted bit is masked only for the comparison, so it stays in the code that goes
    // down. A data request without a value chain is declined.
    if ((code & ~ready_wanted_bit) == sr::data && interaction->chain2)
        return data_request(interaction, *connection, channel);
    return 0;
}

int psdcup(intcb* interaction, chcb* channel) {
    if (interaction == nullptr || channel == nullptr) return 0;
    // On this channel the presentation entity is the user, whereas in psdcdw it is the provider;
    // taking the wrong side would install another entity's context.
    PresentationTurn turn{interaction, channel, channel->user};
    PstConnection* connection = current_connection<PstConnection>();
    if (connection == nullptr || connection->user_channel == nullptr) return 0;
    const CodeWord code = interaction->code_word();
    if ((code & kernel::code::ends) != 0) return 0;
    if (connection->x410_mode != 0) {
        if (code == si::connect_confirm) {
            const auto session = kesta::service::parameters_of<kesta::service::SessionConnect>(*interaction);
            record_x410_connect(*connection, {session.functional_units[0], session.functional_units[1]});
        }
        if (!is_ready(code, si::ready, si::expedited_ready)) count_data(connection, counter::from_below, 1);
        // The reverse of psdcdw: the mode bit is set on the way up, after the code has been
        // compared and counted in its plain form.
        interaction->code_word() = static_cast<CodeWord>(code | x410_mode_bit);
        pass_on(interaction, *connection, channel, connection->user_channel);
        return 1;
    }
    // Requires at least one state bit besides setting_up, so a connection with state 0 or with
    // setting_up alone leaves READY to the event routine.
    if (code == si::ready && channel->user.empty() && (connection->state & ~connection_state::setting_up) != 0) {
        pass_on(interaction, *connection, channel, connection->user_channel);
        return 1;
    }
    return 0;
}

}  // namespace kesta::presentation
