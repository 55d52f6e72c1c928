// What the programming interface keeps on an OPI stream's block (`AdmCb`) and on the contexts it makes: the
// interaction being assembled, the registration's incoming connections, the packet form's rings and lists, and the
// interface's flag bits.
//
// In the basic form the stream's block is at once the registration on a SAP and, later, its one connection. In the
// packet form the stream holds any number of registrations and operator registrations, each a separate context of
// the upper boundary entity, and each registration any number of connections; every message names its context by
// a pair of identifiers.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/interaction.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/opi/validation.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::opi {

/// Bits of the block's flag word that the interface uses (the driver's are in `stream_flag`).
namespace opi_flag {
inline constexpr std::uint16_t reprocessing = 0x8000;           ///< The write service runs a message kept for a retry.
inline constexpr std::uint16_t selector_form = 0x4000;          ///< Registered with a raw selector (forms 0x40, 0x80).
inline constexpr std::uint16_t shared = stream_flag::shared;    ///< A packet-form registration others may join.
inline constexpr std::uint16_t release = stream_flag::release;  ///< Released when the interaction ends.
inline constexpr std::uint16_t discarding = 0x0800;             ///< The rest of a dropped interaction is dropped too.
inline constexpr std::uint16_t counted_incoming = 0x0400;
inline constexpr std::uint16_t bind_refused = 0x0200;  ///< Nothing to unbind on release.
}  // namespace opi_flag

/// The give target of a connection that any stream may take.
inline constexpr std::uint64_t any_stream = 0xFF00;

/// The interface's own record on a stream or context.
struct OpiRecord : InterfaceRecord {
    InteractionRecord interaction;
    std::uint16_t current_incoming = 0;  ///< Connections that arrived from the network and are still open.
    std::uint16_t maximum_incoming = 0;
    /// The block an abort indication goes up in, reserved when a connection is requested or indicated, so that its
    /// end can always be told.
    streams::Message abort_block;
    /// The interaction being assembled from the user's messages, handed to the engine with its last one.
    kernel::intcb* pending = nullptr;
    /// An interaction kept from an attempt that found no buffer, for the next attempt.
    kernel::intcb* spare = nullptr;
    /// Blocks reserved for the messages of the next interaction sent up; kept across a shortage for the retry.
    std::vector<streams::Message> reserved;

    // The packet form.
    AdmCb* owner = nullptr;  ///< A registration's stream, a connection's registration.
    /// The next registration of the same kind (user or operator) in its stream's ring; itself when alone.
    AdmCb* ring = nullptr;
    AdmCb* first_registration = nullptr;  ///< On a stream.
    AdmCb* first_operator = nullptr;      ///< On a stream.
    AdmCb* first_connection = nullptr;    ///< On a registration.
    AdmCb* last_connection = nullptr;
    AdmCb* next_connection = nullptr;  ///< On a connection: its neighbours in the registration's list.
    AdmCb* previous_connection = nullptr;
    /// On a connection: the minor of the stream allowed to take it over (`any_stream`), 0 when not given.
    std::uint64_t give_target = 0;
};

/// The record of an OPI stream or context, made when first asked for.
OpiRecord& opi_record(AdmCb& stream);

/// Whether the block is a separate context of the packet form, not a stream's own block.
bool is_packet_context(const AdmCb& context);
/// The stream a context belongs to; a stream's own block is its own stream.
AdmCb& stream_of(AdmCb& context);

/// The outcome of a row's state actions (`OsiStaAct`).
enum class ActionResult : std::uint8_t {
    done = 6,                  ///< The context to go on with is the last one reached.
    registration_missing = 3,  ///< A registration or operator registration was not found; the error says which.
    connection_missing = 7,    ///< The connection has gone: a race with its release.
    not_made = 4,              ///< A context could not be created or initialised; the error says why.
};

/// The identifiers of a packet-form message, as the driver reads them: 0 in the basic form.
struct ContextIds {
    std::uint32_t destination = 0;  ///< The driver's identifier of the addressed context.
    std::uint32_t source = 0;       ///< The user's own.
};

/// `OsiStaAct`: locates, creates or initialises the contexts the row names, starting at `context` (the stream's
/// block), which is left at the last one reached.
ActionResult OsiStaAct(AdmCb*& context, const StateRow& row, kesta::opi::EventCode event, std::uint16_t type,
                       ContextIds ids, int& error);

/// `OsiLocCtx`: the context of `kind` reached from `start` (a stream's first registration or operator) by the
/// identifiers; null with 100 (registrations), 101 (connections) or 4 (any other kind).
AdmCb* OsiLocCtx(AdmCb* start, StateCode kind, std::uint32_t destination, std::uint32_t user_id, int& error);
/// `OsiGetCtx`: a new context of `kind` under `parent` (a stream for registrations and operators, a registration
/// for connections), known to its user as `source`; null with 2 (no context block) or 110 (operator list full).
AdmCb* OsiGetCtx(AdmCb& parent, StateCode kind, std::uint32_t source, int& error);
/// `OsiChkId2`: a user identifier of 0 names any context; a context without one adopts the first it is named by;
/// null when the context has another.
AdmCb* OsiChkId2(AdmCb& context, std::uint32_t user_id);
/// The context that carries the driver's identifier, of whatever stream, or null.
AdmCb* context_by_driver_id(std::uint32_t driver_id);
/// Moves a connection under another registration, whose stream it then belongs to.
void move_connection(AdmCb& connection, AdmCb& registration);
/// `OsiLocAdm`: the packet-form OPI stream with that minor, or null.
AdmCb* OsiLocAdm(std::uint64_t minor);
/// `OsiSetCbhdr`: the context takes the stream's queues, minor, routines and opener.
void OsiSetCbhdr(AdmCb& stream, AdmCb& context);

/// `OsiInitReg`: resets the stream (`state::open`) or makes it a basic-form registration, connection or operator;
/// 0, or 110 when the operator list is full.
int OsiInitReg(AdmCb& stream, StateCode kind);
/// `OsiRelCtx`: releases a context by its state, with what it holds.
void OsiRelCtx(AdmCb& context);
/// `OsiClearReg`: every connection of a registration is cut off towards the engine and released.
void OsiClearReg(AdmCb& registration);
/// `OsiRelCnx`: ends a connection: its retries, its abort block, its channel and its interaction go. A basic-form
/// stream is a registration without connection again; a packet-form connection's block is released.
void OsiRelCnx(AdmCb& connection);
/// `OsiRelReg`: a registration leaves its SAP and its stream's ring; a separate one is released.
void OsiRelReg(AdmCb& registration);
/// `OsiRelIntcb`: gives the pending and the spare interaction back to the engine; a discard in progress ends.
void OsiRelIntcb(AdmCb& context);
/// `OsiPiClean`: releases every registration, operator and connection of the stream the context belongs to; the
/// message, if any, is freed.
void OsiPiClean(AdmCb& context, streams::Message message = {});

/// Whether a message waiting on the stream's write queue belongs to a connection; `OsiRelCnx` and the discard
/// step drop such a message and never another context's.
bool addresses(const streams::MessageBlock& waiting, AdmCb& connection);

/// How many times a stream has been cleaned so far: a handler that had to clean its stream has released the
/// context it was called for.
std::uint32_t stream_cleanings();

}  // namespace kesta::stackmux::opi
