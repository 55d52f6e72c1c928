// Handing a connection over between registrations of the packet form: its registration gives it, naming the stream
// allowed to take it (or any), and a registration of that stream on the same SAP gets it, with its incoming count.
#include "messages/opi.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/management.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr int handled = 3;

GiveGet handover_block(const Message& message) {
    const OctetSpan block = message->data();
    return read_padded_record<GiveGet>(block.subspan(std::min(block.size(), packet_header_size)));
}

void answer(AdmCb& registration, Message message, EventCode success, EventCode failure, int error) {
    answer_management(registration, std::move(message),
                      {error == 0 ? success : failure, static_cast<std::uint16_t>(error), error == 0, true}, {});
}

/// Whether the current user identifier a get gives fits the connection, as `OsiChkId2` decides, but without
/// adopting it: a get that is refused must leave another user's connection as it was, and one that succeeds gives
/// the connection its new identifier.
bool names_user(const AdmCb& connection, std::uint32_t user_id) {
    return user_id == 0 || connection.packet_user_id == 0 || connection.packet_user_id == user_id;
}

/// The connection a get names, and whether it was given to the taker; 0, or the refusal.
int find_given(const GiveGet& request, const AdmCb& taker, AdmCb*& connection) {
    const std::uint64_t target = request.stream.value();
    const std::uint32_t user_id = request.user_id.value();
    if (target != any_stream) {
        AdmCb* giver = OsiLocAdm(target);
        if (giver == nullptr) return OPI_E_UNKNOWN_STREAM;
        int error = 0;
        // By the driver's identifier the user's is checked below, once the connection is known to be given here.
        const bool by_driver_id = request.connection.value() != 0;
        connection = OsiLocCtx(opi_record(*giver).first_registration, state::packet_connection,
                               request.connection.value(), by_driver_id ? 0 : user_id, error);
        if (connection == nullptr || !names_user(*connection, user_id)) return OPI_E_CONNECTION_ID;
        const std::uint64_t given_to = opi_record(*connection).give_target;
        if (taker.minor < 0 || given_to != static_cast<std::uint64_t>(taker.minor)) return OPI_E_NOT_GIVEN;
    } else {
        if (request.connection.value() == 0) return OPI_E_UNKNOWN_STREAM;
        connection = context_by_driver_id(request.connection.value());
        if (connection == nullptr || connection->state != state::packet_connection || !names_user(*connection, user_id))
            return OPI_E_CONNECTION_ID;
        if (opi_record(*connection).give_target != any_stream) return OPI_E_NOT_GIVEN;
    }
    return 0;
}

/// Moves the connection a get names under the taking registration; 0, or the refusal.
int take_over(const GiveGet& request, AdmCb& taker) {
    AdmCb* connection = nullptr;
    if (int refusal = find_given(request, taker, connection)) return refusal;
    AdmCb& giver = *opi_record(*connection).owner;
    if (giver.state != state::packet_registration) {
        cmn_err(CE_PANIC, "[OsiRgGet] Context %x in bad state", giver.number);
        return OPI_E_CONNECTION_ID;
    }
    if (giver.sap_index != taker.sap_index) return OPI_E_OTHER_SAP;
    // An interaction being assembled, or one held for a retry, would reach the other stream half done.
    const auto& record = opi_record(*connection);
    if (record.pending != nullptr || record.interaction.open() || !connection->retry.retry_flags.empty())
        return OPI_E_PENDING;
    const auto& taking = opi_record(taker);
    if ((connection->flags & opi_flag::counted_incoming) && taking.current_incoming >= taking.maximum_incoming)
        return OPI_E_MAXIMUM_INCOMING;
    move_connection(*connection, taker);
    connection->packet_user_id = request.new_user_id.value();
    return 0;
}

}  // namespace

int OsiRgGiv(Message message, AdmCb& registration, int error) {
    const GiveGet request = handover_block(message);
    if (error == 0) {
        AdmCb* connection = OsiLocCtx(&registration, state::packet_connection, request.connection.value(),
                                      request.user_id.value(), error);
        // The ring leads to the connections of the stream's other registrations too; those are not this one's to
        // give.
        if (connection != nullptr && opi_record(*connection).owner != &registration) {
            connection = nullptr;
            error = OPI_E_CONNECTION_ID;
        }
        if (connection != nullptr) {
            opi_record(*connection).give_target = request.stream.value();
            connection->packet_user_id = request.new_user_id.value();
        }
    }
    answer(registration, std::move(message), OPI_GIVE_DONE, OPI_GIVE_FAILED, error);
    return handled;
}

int OsiRgGet(Message message, AdmCb& registration, int error) {
    if (error == 0) error = take_over(handover_block(message), registration);
    answer(registration, std::move(message), OPI_GET_DONE, OPI_GET_FAILED, error);
    return handled;
}

}  // namespace kesta::stackmux::opi
