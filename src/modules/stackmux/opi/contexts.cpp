// The registrations and connections of OPI streams. A basic-form stream's own block turns into a registration, a
// connection or an operator, and back. A packet-form stream holds rings of registrations and of operator
// registrations, each a separate context of the upper boundary entity; a registration holds a list of connections.
// Every context is found by the identifiers its messages carry, and released with what it holds.
#include <utility>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {

using namespace streams;
using namespace kesta::opi;

namespace {

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, SL_TRACE, format, arguments...);
}

/// The contexts are the upper boundary entity's, whichever entity the engine ran last.
class ActingForUsers {
public:
    // The constructor notes the current entity and the destructor puts it back, so every return
    // path restores it, and nested uses unwind in order.
    ActingForUsers() : saved_(kernel::GLP) { kernel::GLP = kernel::GCB.upper_boundary; }
    ~ActingForUsers() { kernel::GLP = saved_; }
    ActingForUsers(const ActingForUsers&) = delete;
    ActingForUsers& operator=(const ActingForUsers&) = delete;

private:
    kernel::lecb* saved_;
};

/// The sequences that make the driver's identifiers of contexts unique over time, one for each kind.
struct IdSequences {
    std::uint16_t registrations = 0;
    std::uint16_t connections = 0;
    std::uint16_t operators = 0;
} sequences;

/// A driver identifier: the context number in the low half, the kind's next sequence in the high one.
std::uint32_t next_driver_id(const AdmCb& context, std::uint16_t& sequence) {
    // The sequence is stepped before use: the first registration, on context number 5, gets
    // 0x00010005. If number 5 is later used for the next registration, that one gets 0x00020005,
    // which tells the two apart. The sequence has 16 bits and wraps.
    ++sequence;
    return static_cast<std::uint16_t>(context.number) | static_cast<std::uint32_t>(sequence) << 16;
}

constexpr kernel::BufcallFlags every_retry{kernel::BC_OUT, kernel::BC_IN, kernel::BC_HPRI};

int missing_error(StateCode kind) {
    switch (kind) {
    case state::packet_registration:
    case state::packet_operator: return OPI_E_REGISTRATION_ID;
    case state::packet_connection: return OPI_E_CONNECTION_ID;
    default: return kernel::no_context;
    }
}

/// Puts a new registration into its stream's ring: the first one makes the stream hold contexts, the others go
/// behind the first.
void join_ring(AdmCb& stream, AdmCb*& head, AdmCb& registration) {
    auto& record = opi_record(registration);
    // A lone registration links to itself, so a ring never ends in null while it has members. The
    // head keeps its place: after A, adding B gives A, B, and adding C gives A, C, B.
    if (head == nullptr) {
        head = &registration;
        record.ring = &registration;
        stream.state = state::holds_contexts;
        return;
    }
    auto& first = opi_record(*head);
    record.ring = first.ring;
    first.ring = &registration;
}

/// Takes a registration out of its stream's ring; the stream is open again once both its rings are empty.
void leave_ring(AdmCb& registration) {
    auto& record = opi_record(registration);
    AdmCb& stream = *record.owner;
    auto& owner = opi_record(stream);
    // The state selects the ring, so it must still be the packet-form one when a context leaves.
    AdmCb*& head = registration.state == state::packet_operator ? owner.first_operator : owner.first_registration;
    if (record.ring == &registration || record.ring == nullptr) {
        head = nullptr;
        // The other ring may still hold contexts. Only when both are empty may OsiInitReg reset
        // the stream, since it clears both heads.
        if (owner.first_operator == nullptr && owner.first_registration == nullptr) OsiInitReg(stream, state::open);
    } else {
        // The ring is linked one way only, so the predecessor is found by walking round from the
        // head. If the head itself leaves, its successor becomes the head.
        AdmCb* before = head;
        while (opi_record(*before).ring != &registration) before = opi_record(*before).ring;
        opi_record(*before).ring = record.ring;
        if (head == &registration) head = record.ring;
    }
    record.ring = nullptr;
}

// The list is linked both ways and ends in null on each side. New connections go to the tail, so
// OsiLocCtx meets the oldest first when two share a user identifier.
void append_connection(AdmCb& registration, AdmCb& connection) {
    auto& list = opi_record(registration);
    auto& record = opi_record(connection);
    record.previous_connection = list.last_connection;
    record.next_connection = nullptr;
    (list.last_connection ? opi_record(*list.last_connection).next_connection : list.first_connection) = &connection;
    list.last_connection = &connection;
}

// A missing neighbour means the connection was at that end of the list, and the registration's own
// first or last pointer is corrected instead.
void remove_connection(AdmCb& registration, AdmCb& connection) {
    auto& list = opi_record(registration);
    auto& record = opi_record(connection);
    (record.previous_connection ? opi_record(*record.previous_connection).next_connection : list.first_connection) =
        record.next_connection;
    (record.next_connection ? opi_record(*record.next_connection).previous_connection : list.last_connection) =
        record.previous_connection;
    record.next_connection = record.previous_connection = nullptr;
}

/// `OsiGetCtx` once the block is taken: what each kind joins.
bool place_context(AdmCb& parent, StateCode kind, AdmCb& context, std::uint32_t source, int& error) {
    auto& record = opi_record(context);
    auto& owner = opi_record(parent);
    switch (kind) {
    case state::packet_registration:
        join_ring(parent, owner.first_registration, context);
        context.packet_driver_id = next_driver_id(context, sequences.registrations);
        break;
    case state::packet_connection:
        // OsiPiDown checks a connection's events against the service in its own context, so the
        // registration's service is copied here.
        context.service = parent.service;
        context.sap_index = parent.sap_index;
        append_connection(parent, context);
        context.packet_driver_id = next_driver_id(context, sequences.connections);
        break;
    case state::packet_operator:
        // The limit is tested before the context is linked anywhere, so that OsiGetCtx can give
        // the block straight back on a refusal.
        if (OPRCB.operator_count >= OPRCB.maximum_operators) {
            error = OPI_E_OPERATORS;
            return false;
        }
        OsiLinkOper(context);
        join_ring(parent, owner.first_operator, context);
        context.packet_driver_id = next_driver_id(context, sequences.operators);
        context.mode = 0;
        break;
    default: cmn_err(CE_PANIC, "OsiGetCtx invalid kind(%x)", kind); return false;
    }
    // leave_ring and stream_of climb through this pointer, so each separate context needs it
    // before it can be used or released.
    record.owner = &parent;
    OsiSetCbhdr(parent, context);
    context.state = kind;
    context.packet_user_id = source;
    // While this flag is set, OsiPiDown releases the context when its interaction ends or its
    // message is refused. A new context therefore does not outlive a failed request.
    context.flags = opi_flag::release;
    return true;
}

/// Releases a separate context's block.
void release_block(AdmCb& context) {
    // Pending retries are cancelled and the interaction's blocks released while the context still
    // exists; the block goes back to the engine last. The caller's reference is dead afterwards.
    kernel::KmxUnBufcall(context.retry, every_retry);
    OsiRelIntcb(context);
    ActingForUsers acting;
    kernel::osirxcb(&context);
}

/// How many times a stream was cleaned: a handler that cleaned its stream has released its own context.
std::uint32_t cleanings = 0;

}  // namespace

OpiRecord& opi_record(AdmCb& stream) {
    // The record is made on first use and takes the place of whatever other interface record the
    // stream held.
    if (auto* record = stream.record<OpiRecord>()) return *record;
    stream.interface = std::make_unique<OpiRecord>();
    return *stream.record<OpiRecord>();
}

bool is_packet_context(const AdmCb& context) {
    return context.state == state::packet_registration || context.state == state::packet_connection ||
           context.state == state::packet_operator;
}

// Climbs from a connection to its registration and on to the stream, stopping at the first context
// that is not a packet-form one. A stream's own block is returned as it is.
AdmCb& stream_of(AdmCb& context) {
    AdmCb* at = &context;
    while (is_packet_context(*at)) at = opi_record(*at).owner;
    return *at;
}

AdmCb* OsiGetCtx(AdmCb& parent, StateCode kind, std::uint32_t source, int& error) {
    // Connections hang under a packet-form registration; the other kinds hang under the stream
    // itself, whether it is still open or already holds contexts.
    const bool parent_fits = kind == state::packet_connection
                                 ? parent.state == state::packet_registration
                                 : parent.state == state::open || parent.state == state::holds_contexts;
    if (!parent_fits) {
        cmn_err(CE_PANIC, "OsiGetCtx parent mismatch [parent.sta:%x req:%x]", parent.state, kind);
        return nullptr;
    }
    ActingForUsers acting;
    if (kernel::ositxcb() != 0) {
        error = OPI_E_NO_MEMORY;
        return nullptr;
    }
    auto* context = static_cast<AdmCb*>(kernel::osigxcb());
    context->device_type = parent.device_type;
    if (!place_context(parent, kind, *context, source, error)) {
        // The refused context has joined no ring or list and has no retries, so returning the
        // block is enough.
        kernel::osirxcb(context);
        return nullptr;
    }
    return context;
}

// Zero matches whatever the context has. The first other identifier is adopted: a context still at
// 0 that is asked for 7 becomes 7, and a later request for 9 finds nothing.
AdmCb* OsiChkId2(AdmCb& context, std::uint32_t user_id) {
    if (user_id == 0) return &context;
    if (context.packet_user_id == 0) context.packet_user_id = user_id;
    return context.packet_user_id == user_id ? &context : nullptr;
}

AdmCb* context_by_driver_id(std::uint32_t driver_id) {
    if (driver_id == 0) return nullptr;
    ActingForUsers acting;
    // The low half only finds the slot. The whole identifier is compared below, so an old
    // 0x00010005 does not reach a later context that carries 0x00020005 under the same number 5.
    auto* found = static_cast<AdmCb*>(kernel::osilxcb(driver_id & 0xFFFF));
    const bool named = found != nullptr && found->device_type == device_type::opi && is_packet_context(*found) &&
                       found->packet_driver_id == driver_id;
    return named ? found : nullptr;
}

void move_connection(AdmCb& connection, AdmCb& registration) {
    auto& record = opi_record(connection);
    // The giver is taken before the owner changes, because both its list and its count of incoming
    // connections need correcting.
    AdmCb& giver = *record.owner;
    remove_connection(giver, connection);
    append_connection(registration, connection);
    record.owner = &registration;
    record.give_target = 0;
    // From here on the connection uses the queues and minor of the receiving registration's
    // stream, which OsiLocCtx compares when a message names it.
    OsiSetCbhdr(registration, connection);
    // Only a connection that was counted as incoming moves its share of the count. The giver's
    // count stops at zero.
    if (connection.flags & opi_flag::counted_incoming) {
        auto& from = opi_record(giver);
        if (from.current_incoming) --from.current_incoming;
        ++opi_record(registration).current_incoming;
    }
}

// OsiPiDown compares this number before and after a handler runs. If it changed, the context may
// be gone and must not be touched.
std::uint32_t stream_cleanings() {
    return cleanings;
}

// Gives a context its stream's queues, minor and credentials, so that its answers go up the same
// stream and its retries run on that stream's queue. Of the interaction only the version and
// option are copied; a pending event stays with the context that began it.
void OsiSetCbhdr(AdmCb& stream, AdmCb& context) {
    context.write_queue = stream.write_queue;
    context.read_queue = stream.read_queue;
    context.minor = stream.minor;
    context.up = stream.up;
    context.down = stream.down;
    context.device_type = stream.device_type;
    context.privileged = stream.privileged;
    context.user_id = stream.user_id;
    context.retry.queue = stream.write_queue;
    context.retry.device_type = stream.device_type;
    const auto& from = opi_record(stream).interaction;
    auto& to = opi_record(context).interaction;
    to.version = from.version;
    to.option = from.option;
}

AdmCb* OsiLocCtx(AdmCb* start, StateCode kind, std::uint32_t destination, std::uint32_t user_id, int& error) {
    auto not_found = [&]() -> AdmCb* {
        error = missing_error(kind);
        return nullptr;
    };
    // A stream without a registration of the kind has nothing to search.
    if (start == nullptr) return not_found();
    // A driver identifier leads straight to one context, without a search. OsiChkId2 then checks
    // the user's identifier and may store it in a context that had none.
    if (destination != 0) {
        AdmCb* found = context_by_driver_id(destination);
        // The context must be the one named, of the stream that names it, and of the kind its event addresses.
        if (found == nullptr || found->read_queue != start->read_queue || found->minor != start->minor ||
            found->state != kind)
            return not_found();
        AdmCb* checked = OsiChkId2(*found, user_id);
        return checked ? checked : not_found();
    }
    AdmCb* registration = start;
    // Without a driver identifier the user's one is sought round the ring. For a connection the
    // lists of all the registrations are searched; for the other kinds an identifier of zero takes
    // the first in the ring.
    do {
        auto& record = opi_record(*registration);
        if (kind == state::packet_connection) {
            for (AdmCb* at = record.first_connection; at != nullptr; at = opi_record(*at).next_connection)
                if (at->packet_user_id == user_id) return at;
        } else if (user_id == 0 || registration->packet_user_id == user_id) {
            return registration;
        }
        registration = record.ring;
    } while (registration != nullptr && registration != start);
    return not_found();
}

AdmCb* OsiLocAdm(std::uint64_t minor) {
    ActingForUsers acting;
    for (kernel::xcb* at = kernel::GLP->first_context; at != nullptr; at = at->next) {
        auto* stream = static_cast<AdmCb*>(at);
        // Separate contexts carry the same minor as their stream, so the state test is what
        // singles out the stream's own block. The sign is tested first because a negative minor
        // would turn into a large unsigned number.
        if (stream->device_type == device_type::opi && stream->state == state::holds_contexts && stream->minor >= 0 &&
            static_cast<std::uint64_t>(stream->minor) == minor)
            return stream;
    }
    return nullptr;
}

ActionResult OsiStaAct(AdmCb*& context, const StateRow& row, EventCode event, std::uint16_t type, ContextIds ids,
                       int& error) {
    // The source identifier of a connect belongs to the connection about to be made. Handing it to
    // OsiChkId2 for the registration would store it there or fail the match.
    const bool connect_request =
        !(event & event_bit::management) && (event & event_bit::connect) && (type & message_type::MSG_EVENT);
    // Each action starts from the context the one before it reached, so the order in the row
    // matters. On failure the reference stays at the last context reached, which OsiPiDown then
    // uses for its refusal.
    for (const StateAction& action : row.actions) {
        switch (action.kind) {
        case ActionKind::locate: {
            auto& record = opi_record(*context);
            AdmCb* start =
                action.context_kind == state::packet_operator ? record.first_operator : record.first_registration;
            // A connect names its registration, whose user identifier it does not know yet.
            const std::uint32_t user_id =
                action.context_kind == state::packet_registration && connect_request ? 0 : ids.source;
            AdmCb* found = OsiLocCtx(start, action.context_kind, ids.destination, user_id, error);
            if (found == nullptr) {
                trace("[OsiStaAct]: context not found (kind:%x error:%d)\n", action.context_kind, error);
                // The two results differ for the caller: OsiPiDown drops a message whose
                // connection is missing, but refuses one whose registration is missing.
                return action.context_kind == state::packet_connection ? ActionResult::connection_missing
                                                                       : ActionResult::registration_missing;
            }
            context = found;
            break;
        }
        case ActionKind::create: {
            AdmCb* made = OsiGetCtx(*context, action.context_kind, ids.source, error);
            // OsiPiDown still runs the event's handler after this result and passes it the error.
            if (made == nullptr) return ActionResult::not_made;
            context = made;
            break;
        }
        case ActionKind::init:
            error = OsiInitReg(*context, action.context_kind);
            if (error != 0) return ActionResult::not_made;
            break;
        }
    }
    return ActionResult::done;
}

// Changes the role of a stream's own block. Returning it to open forgets everything, links
// included, without releasing the contexts behind them, so the rings must be empty by then. The
// other kinds only mark the new role, and a result other than 0 leaves the block unchanged.
int OsiInitReg(AdmCb& stream, StateCode kind) {
    auto& record = opi_record(stream);
    switch (kind) {
    case state::open:
        OsiRelIntcb(stream);
        if (!stream.retry.retry_flags.empty()) kernel::KmxUnBufcall(stream.retry, every_retry);
        stream.flags = 0;
        record.interaction = {};
        record.abort_block.reset();
        record.reserved.clear();
        record.owner = record.ring = nullptr;
        record.first_registration = record.first_operator = nullptr;
        record.first_connection = record.last_connection = nullptr;
        stream.state = state::open;
        return 0;
    case state::registered:
        stream.flags |= opi_flag::release;
        stream.state = state::registered;
        break;
    case state::connected:
        stream.flags |= opi_flag::release;
        stream.state = state::connected;
        // A basic-form stream has a single connection, counted here and taken off again by
        // OsiRelCnx.
        ++record.current_incoming;
        break;
    case state::operator_registered:
        if (OPRCB.operator_count >= OPRCB.maximum_operators) return OPI_E_OPERATORS;
        stream.flags |= opi_flag::release;
        stream.state = state::operator_registered;
        break;
    default: cmn_err(CE_PANIC, "OsiInitReg Cb mismatch [type:%x]", kind); return 0;
    }
    // This runs before OsiPiDown records the new event, so ending the interaction here cannot lose
    // it.
    record.interaction.end();
    return 0;
}

void OsiRelCtx(AdmCb& context) {
    switch (context.state) {
    case state::open: OsiInitReg(context, state::open); return;
    case state::connected: OsiClearReg(context); return;
    case state::packet_registration:
        // The connections go first, since OsiRelCnx needs their registration to still be in place.
        OsiClearReg(context);
        OsiRelReg(context);
        return;
    case state::registered: OsiRelReg(context); return;
    case state::packet_connection: OsiRelCnx(context); return;
    case state::operator_registered:
    case state::packet_operator:
        // An operator context is unlinked before OsiRelReg resets or releases its block.
        OsiUnlinkOper(context);
        OsiRelReg(context);
        return;
    default: cmn_err(CE_PANIC, "OsiRelCtx invalid state:%x on ctx:%x", context.state, context.number);
    }
}

void OsiClearReg(AdmCb& registration) {
    // The disconnect comes first because OsiRelCnx clears the channel. For a packet-form
    // registration the first connection is cut again and again: OsiRelCnx takes it off the list
    // and frees its block, so its next pointer could not be followed afterwards.
    auto cut = [](AdmCb& connection) {
        // The peer is told that the connection ends with its user.
        if (connection.retry.channel) OsiDisconnect(connection.retry.channel);
        OsiRelCnx(connection);
    };
    if (registration.state == state::connected) return cut(registration);
    if (registration.state != state::packet_registration) return;
    while (AdmCb* connection = opi_record(registration).first_connection) cut(*connection);
}

// Tells whether a waiting message is meant for this connection. One too short for its header or
// identifiers, or in basic form on a packet-form stream, is not. The search by user identifier
// needs the connection still in its registration's list.
bool addresses(const MessageBlock& waiting, AdmCb& connection) {
    if (connection.state != state::packet_connection) return true;  // the stream's one connection
    const auto header = read_header(waiting.data());
    const auto ids = read_packet_ids(waiting.data());
    if (!header || !is_packet_form(header->Type) || !ids) return false;
    if (ids->destination.value() != 0) return ids->destination.value() == connection.packet_driver_id;
    // Named by its user's identifier: only when that identifier finds this very connection.
    auto& stream = stream_of(connection);
    int error = 0;
    return OsiLocCtx(opi_record(stream).first_registration, state::packet_connection, 0, ids->source.value(), error) ==
           &connection;
}

void OsiRelCnx(AdmCb& connection) {
    if (connection.state != state::connected && connection.state != state::packet_connection) {
        cmn_err(CE_PANIC, "OsiRelCnx ctx invalid type(%x)", connection.state);
        return;
    }
    auto& record = opi_record(connection);
    kernel::KmxUnBufcall(connection.retry, every_retry);
    record.abort_block.reset();
    record.reserved.clear();
    connection.retry.channel = nullptr;
    OsiRelIntcb(connection);
    Queue* queue = connection.write_queue;
    // Done before the connection leaves its list, as addresses may have to search for it there.
    // Only the message at the head of the queue is considered.
    if (queue && queue->q_first && addresses(*queue->q_first, connection)) freemsg(rmvq(queue, queue->q_first));
    if (connection.state == state::connected) {
        connection.state = state::registered;
        if (record.current_incoming) --record.current_incoming;
        // OsiPiDown releases a context that still has the release flag when an interaction ends;
        // left set, it would take the registration down too.
        connection.flags &= static_cast<std::uint16_t>(~(opi_flag::release | opi_flag::counted_incoming));
        record.interaction.end();
        return;
    }
    AdmCb& registration = *record.owner;
    if (registration.state != state::packet_registration) {
        cmn_err(CE_PANIC, "OsiRelCnx Cb mismatch [entry.sta:%x reg.sta:%x req:%x]", connection.state,
                registration.state, state::packet_registration);
        return;
    }
    auto& owner = opi_record(registration);
    if ((connection.flags & opi_flag::counted_incoming) && owner.current_incoming) --owner.current_incoming;
    // Unlinking reads the connection's own record, so it must come before the block is released.
    remove_connection(registration, connection);
    release_block(connection);
}

void OsiRelReg(AdmCb& registration) {
    switch (registration.state) {
    case state::registered:
    case state::packet_registration:
        // A registration whose bind was refused has nothing to unbind.
        if (!(registration.flags & opi_flag::bind_refused)) OsiDwUnBind(registration);
        break;
    case state::operator_registered:
    case state::packet_operator: break;
    default: cmn_err(CE_PANIC, "OsiRelReg ctx invalid type(%x)", registration.state); return;
    }
    if (!is_packet_context(registration)) {
        OsiInitReg(registration, state::open);
        return;
    }
    // Leaving the ring needs the record and state of the context, so it precedes the release. The
    // last one to leave also reopens the stream.
    leave_ring(registration);
    release_block(registration);
}

void OsiPiClean(AdmCb& context, Message) {
    // Counted even when the state leaves nothing to clean, so a change in the number does not
    // prove that a context was released.
    ++cleanings;
    switch (context.state) {
    case state::open:
    case state::in_error:
    case state::closed: return;
    case state::connected:
        // OsiClearReg brings the stream back to registered, the state OsiRelReg needs to unbind
        // it.
        OsiClearReg(context);
        OsiRelReg(context);
        return;
    case state::registered: OsiRelReg(context); return;
    case state::operator_registered:
        OsiUnlinkOper(context);
        OsiRelReg(context);
        return;
    case state::holds_contexts:
    case state::packet_registration:
    case state::packet_operator:
    case state::packet_connection: {
        // Whichever context the call came from, the whole stream is cleaned, so that context may
        // be released along the way.
        auto& stream = opi_record(stream_of(context));
        // The ring link of the first one, repeatedly, then the first one itself.
        while (AdmCb* first = stream.first_operator) {
            // The one behind the first is released each time. In a ring A, C, B that is C, then B;
            // A then links to itself, goes last, and the emptied head ends the loop.
            AdmCb& next = *opi_record(*first).ring;
            OsiUnlinkOper(next);
            OsiRelReg(next);
        }
        while (AdmCb* first = stream.first_registration) {
            AdmCb& next = *opi_record(*first).ring;
            // The connections are disconnected and released before their registration is unbound.
            // After the last registration leave_ring has set the stream to open.
            OsiClearReg(next);
            OsiRelReg(next);
        }
        return;
    }
    default: cmn_err(CE_PANIC, "OsiPiClean on cb:%x invalid state:%x", context.number, context.state);
    }
}

}  // namespace kesta::stackmux::opi
