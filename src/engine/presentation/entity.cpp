/*
 * Ties the presentation entity to the kernel and holds what its other parts share: the
 * configuration CD_60, counters, encoding options, aborts and the end of a connection.
 * attach_presentation_entity fills the kernel's entry points; the start call then reaches psspec,
 * which installs the direct-transfer hooks, and later interactions reach psproc, which sorts them
 * by direction. The functions work on the dispatch globals, so GLP must be set before they run. A
 * connection is referred to by its two channels as well as by GCCP, and those references are
 * turned back to the configuration before its context is released.
 */
#include "engine/presentation/entity.h"

#include <limits>

#include "base/octet_reader.h"

#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/direct_transfer.h"
#include "engine/presentation/indications_from_session.h"
#include "engine/presentation/interface_trace.h"
#include "engine/presentation/requests_from_above.h"
#include "engine/presentation/rose_indications.h"
#include "engine/presentation/upward_builders.h"
#include "engine/service/session_primitives.h"

namespace kesta::presentation {
namespace {

using namespace kernel;

constexpr std::array<ParameterLabel, 1> labels{{{"Max Alter Ctx size (2**)", 0, 16}}};

/// The report the entity writes when it starts: no items.
namespace start_report {
constexpr int record_class = 197;
constexpr int code = 2;
}  // namespace start_report

/// The exits of the ACSE and ROSE decoding matrices that the entity answers itself.
constexpr int exit10 = asn1::memory_request + 10;
constexpr int exit11 = asn1::memory_request + 11;

/// Answers an exit for the 32-bit INTEGER the decoder just stored.
int answer_exit(asn1::AsnSpecBlock* block, bool (*accepts)(std::int32_t)) {
    // The verdict travels in sbanswer, 0 for accepted and 1 for refused, while the return value is
    // 0 either way. Without a block or stored data no verdict is written.
    if (block == nullptr || block->sbdata == nullptr) return 0;
    const std::int32_t value = *static_cast<const std::int32_t*>(block->sbdata);
    block->sbanswer = accepts(value) ? 0 : 1;
    return 0;
}

// The hooks are installed on each start, because they belong to the entity in GLP. The object
// identifier registry and the start report are handled once, until restore_defaults clears the
// started mark; emptying the registry again later would drop entries that open connections refer
// to.
void start() {
    GLP->dcup = psdcup;
    GLP->dcdw = psdcdw;
    if (CD_60.started) return;
    CD_60.started = true;
    CD_60.registry = ObjectIdRegistry{};
    osibhdr(GLP->kind, GLP->entity_number, start_report::record_class, start_report::code);
    osibflush(0);
}

/// The selector of a SAP, length-prefixed; empty when the index names none.
OctetSpan selector_of(int sap_index) {
    if (sap_at(sap_index) == nullptr) return {};
    const std::uint8_t* selector = osismap(sap_index);
    // The first octet gives the length of what follows, and the span includes that octet: a
    // selector starting with 4 gives a span of 5 octets.
    return {selector, std::size_t{selector[0]} + 1};
}

/// The engine's address of a SAP with its total length octet; empty when the index names none.
OctetSpan address_of(int sap_index) {
    if (sap_at(sap_index) == nullptr) return {};
    const std::uint8_t* address = nsapresolvess(sap_index);
    return {address, std::size_t{address[0]} + 1};
}

}  // namespace

PresentationConfiguration CD_60;

// The settings pointer refers to a member of this same object, so it is valid only as long as the
// object stays where it is.
PresentationConfiguration::PresentationConfiguration() {
    shown = {labels, values, flags};
    settings = &shown;
}

// Clearing the started mark makes the next start write the start report again. The registry is
// emptied without touching any connection's rows, so no connection may still hold entries in it.
void PresentationConfiguration::restore_defaults() {
    values = {parameter::alteration_size_log2_shipped};
    flags = {entity_flag::shipped};
    registry = ObjectIdRegistry{};
    started = false;
}

// Refuses just the two ends of the 32-bit range, 2147483647 and -2147483648; their neighbours,
// such as 2147483646, are accepted.
bool exit10_accepts(std::int32_t value) {
    return value != std::numeric_limits<std::int32_t>::max() && value != std::numeric_limits<std::int32_t>::min();
}

// The limit is exclusive: 254 is accepted and 255 refused.
bool exit11_accepts(std::int32_t value) {
    return value < 255;
}

// The decoder exits return 0 and leave their result in the block passed as argument. The start
// call and codes not handled here return the code itself, so the caller can tell the two groups
// apart.
int psspec(int code, void* argument) {
    switch (code) {
    case spec_code::start: start(); return code;
    case exit10: return answer_exit(static_cast<asn1::AsnSpecBlock*>(argument), exit10_accepts);
    case exit11: return answer_exit(static_cast<asn1::AsnSpecBlock*>(argument), exit11_accepts);
    case rose_exit_code::operation_value:
    case rose_exit_code::error_value:
    case rose_exit_code::result_invoke_id: rose_exit(code, static_cast<asn1::AsnSpecBlock*>(argument)); return 0;
    default: return code;
    }
}

// An entity without counters, or with fewer than the index needs, is passed over silently, so
// callers need not check first.
void count_entity_event(int index) {
    if (cntcb* counters = GLP->counters; counters != nullptr && index < counters->count16)
        ++counters->counters16[index];
}

// Counts an event for the entity and, when there is one, for the connection as well. A null
// connection is allowed, which suits events that occur before a context exists.
void count_event(PstConnection* connection, int index) {
    count_entity_event(index);
    if (cntcb* counters = connection != nullptr ? connection->counters : nullptr;
        counters != nullptr && index < counters->count16)
        ++counters->counters16[index];
}

// Adds the amount to the entity's and the connection's 32-bit counters, each checked on its own,
// so a missing set does not stop the other. Only the low 32 bits of the amount are added:
// 4294967297 would add 1.
void count_data(PstConnection* connection, int index, std::int64_t amount) {
    for (cntcb* counters : {GLP->counters, connection != nullptr ? connection->counters : nullptr}) {
        if (counters != nullptr && index < counters->count32)
            counters->counters32[index] += static_cast<std::uint32_t>(amount);
    }
}

// Decides which form abort_session should use. For ACSE and ROSE connections the abort flag counts
// and the version is ignored; for others a nonzero version is enough.
bool long_abort_data(const PstConnection& connection) {
    return connection.is_acse_or_rose() ? connection.abort_flag != 0 : connection.version != 0;
}

// The connection lets go of the session channel before the abort is sent, so a second call finds
// no channel and does nothing. Long data goes down as the chain itself, with ownership moved.
void abort_session(PstConnection& connection, BufferChain pdu, OctetSpan fallback, bool long_data) {
    chcb* down = let_go_of_session(connection);
    if (down == nullptr) return;
    if (long_data) {
        kesta::service::xsuab(down, {}, std::move(pdu), kesta::service::session_request::user_abort);
        return;
    }
    // The short form carries octets instead of a chain, and they are taken from the first buffer
    // only, before the chain is released. If they exceed longest_version1_abort_data, the fallback
    // replaces them whole, since a truncated PDU could not be decoded.
    Octets text = first_buffer_octets(pdu);
    pdu.reset();
    if (text.size() > longest_version1_abort_data) text.assign(fallback.begin(), fallback.end());
    kesta::service::xsuab(down, text, {}, kesta::service::session_request::user_abort);
}

// The arrays are static, so the returned span stays valid after the call. ROSE gets its own PDU
// and all other services share the second one.
OctetSpan short_abrt(const PstConnection& connection) {
    static constexpr std::array<std::uint8_t, 5> acse_provider{0x64, 0x03, 0x80, 0x01, 0x01};
    static constexpr std::array<std::uint8_t, 5> rose_user{0x64, 0x03, 0x80, 0x01, 0x00};
    return connection.service == personality::rose ? OctetSpan{rose_user} : OctetSpan{acse_provider};
}

namespace {
// Looks only at the first option octet, and an index that names no SAP counts as having the flag
// off.
bool sap_has(int sap_index, std::uint8_t flag) {
    const SapEntry* sap = sap_at(sap_index);
    return sap != nullptr && (sap->options[0] & flag) != 0;
}
}  // namespace

// The full-names options of the entity and of the SAP are passed separately here, whereas
// user_data_settings joins them into one. A change to how the option is found has to be made in
// both.
ListSettings list_settings(PstConnection& connection) {
    return {.registry = CD_60.registry,
            .rows = connection.rows,
            .entity_full_object_identifiers = (CD_60.flag_byte() & entity_flag::full_names) != 0,
            .sap_full_object_identifiers = sap_has(connection.presentation_sap, sap_flag::full_names),
            .learning = (CD_60.flag_byte() & entity_flag::learning) != 0};
}

UserDataSettings user_data_settings(const PstConnection& connection) {
    return {.registry = CD_60.registry,
            .full_object_identifiers = (CD_60.flag_byte() & entity_flag::full_names) != 0 ||
                                       sap_has(connection.presentation_sap, sap_flag::full_names)};
}

// The context list is left unset, so a caller that has one must fill it in afterwards.
AbortSettings abort_settings(const PstConnection& connection, const ListSettings& lists,
                             const UserDataSettings& encoding) {
    return {.contexts = connection.context_count,
            .context_management = connection.context_management,
            .simple_pass_through = simple_setup_data(connection),
            .x410_mode = connection.x410_mode != 0,
            .lists = lists,
            .encoding = encoding,
            .context_list = std::nullopt};
}

// Either source is enough: the option on the SAP or on the entity as a whole. The three functions
// below narrow this by service and context set.
bool simple_encoding_option(const PstConnection& connection) {
    return sap_has(connection.presentation_sap, sap_flag::simple_encoding) ||
           (CD_60.flag_byte() & entity_flag::simple_encoding) != 0;
}

// Stricter than simple_encoding_in_force: connection set-up data passes simply only for a plain
// presentation user, so an ACSE connection can have the option in force for its data and still get
// false here.
bool simple_setup_data(const PstConnection& connection) {
    return connection.service == personality::presentation && simple_encoding_option(connection);
}

bool simple_encoding_in_force(const PstConnection& connection) {
    return connection.service != personality::rose && simple_encoding_option(connection);
}

// False as soon as the connection asks for full encoding, even with the option on.
bool frames_simply(const PstConnection& connection) {
    return simple_encoding_in_force(connection) && !connection.full_encoding();
}

ConnectionIdentity connection_identity(const PstConnection& connection) {
    ConnectionIdentity identity;
    identity.entity = GLP->entity_number;
    identity.connection = connection.number;
    identity.upper_channel = connection.user_channel != nullptr ? connection.user_channel->number() : 0;
    identity.sap_index = connection.presentation_sap;
    identity.sap_selector = selector_of(connection.presentation_sap);
    // The remote end is the called one when this side opened the connection and the calling one
    // otherwise.
    identity.remote_presentation_selector =
        connection.initiator ? connection.addresses.called_selector : connection.addresses.calling_selector;
    identity.lower_sap = connection.session_sap;
    OctetReader remote{connection.addresses.remote_address};
    // Each call moves the reader on, so the three reads must stay in the order session selector,
    // transport selector, NSAP.
    identity.remote_session_selector = next_address_string(remote);
    identity.remote_transport_selector = next_address_string(remote);
    identity.remote_nsap = next_address_string(remote);
    identity.local_address = address_of(connection.session_sap);
    identity.lower_channel = connection.session_channel != nullptr ? connection.session_channel->number() : 0;
    identity.contexts = connection.context_count;
    identity.acse_context = connection.is_acse_or_rose() ? connection.acse_context : 0;
    identity.flags = connection_flags({.session_service = connection.session_service,
                                       .acse_or_rose = connection.is_acse_or_rose(),
                                       .acse_abort_flag = connection.abort_flag != 0,
                                       .state = static_cast<std::uint16_t>(connection.state),
                                       .context_management = connection.context_management,
                                       .typed_data = connection.typed_data != 0,
                                       .simple_encoding = simple_encoding_option(connection),
                                       .x410_mode = connection.x410_mode != 0,
                                       .service = connection.service});
    // Packs the four octets with the request units on top: units 12 34 and requirements 56 78, in
    // hexadecimal, give 12345678. The widening to 32 bits comes before the shifts, so the top
    // octet does not shift into a sign bit.
    identity.session_requirements =
        std::uint32_t{connection.request_units[0]} << 24 | std::uint32_t{connection.request_units[1]} << 16 |
        std::uint32_t{connection.session_requirements[0]} << 8 | connection.session_requirements[1];
    identity.counters = connection.counters;
    return identity;
}

// The up bit of the code is the only thing tested, so an interaction without it is taken as a
// request from the user.
void psproc() {
    if ((GIP->code_word() & code::up) != 0) {
        indication_from_session();
    } else {
        request_from_above();
    }
}

void psshow() {
    if (const PstConnection* connection = current_connection<PstConnection>())
        report_connection(GLP->kind, connection_identity(*connection));
}

// Clears the connection's pointer and gives the channel back for one last use, such as an abort;
// null when it was already let go. The channel's context returns to the configuration only if it
// still names this connection, so a context set by someone else is kept.
kernel::chcb* let_go_of_session(PstConnection& connection) {
    kernel::chcb* channel = std::exchange(connection.session_channel, nullptr);
    if (channel != nullptr && channel->user.context == static_cast<xcb*>(&connection))
        channel->user.context = GLP->configuration;
    return channel;
}

// The counterpart of let_go_of_session for the upper channel, where the presentation entity is the
// provider, so the provider side's context is the one reset.
kernel::chcb* let_go_of_user(PstConnection& connection) {
    kernel::chcb* channel = std::exchange(connection.user_channel, nullptr);
    if (channel != nullptr && channel->provider.context == static_cast<xcb*>(&connection))
        channel->provider.context = GLP->configuration;
    return channel;
}

// The order matters: the rows are given back to the registry while the connection can still be
// read, then the channels and GCCP are turned to the configuration, and osirxcb comes last.
// Afterwards the caller's pointer no longer names a usable context.
void pspurge(PstConnection* connection) {
    if (connection == nullptr) return;
    CD_60.registry.release(connection->rows);
    if (connection->session_channel != nullptr) connection->session_channel->user.context = GLP->configuration;
    if (connection->user_channel != nullptr) connection->user_channel->provider.context = GLP->configuration;
    if (GCCP == connection) GCCP = GDCP;
    // The chains, the decoder's frames and the held-back pieces go with the context.
    osirxcb(connection);
}

// Ends the current connection by aborting towards the user and then towards the session entity.
// Each channel pointer is cleared after its abort, so pspurge does not touch that channel again,
// and the context is released last because both aborts read from it.
void pserror() {
    PstConnection* connection = current_connection<PstConnection>();
    if (connection == nullptr) return;
    if (connection->user_channel != nullptr) {
        xppabi(connection->user_channel, abort_code::entity_ended, abort_code::entity_ended,
               abort_code::provider_abort_indication);
        connection->user_channel = nullptr;
    }
    if (connection->session_channel != nullptr) {
        kesta::service::xsuab(connection->session_channel, {}, {}, kesta::service::session_request::user_abort);
        connection->session_channel = nullptr;
    }
    pspurge(connection);
}

// Works on a copy of the table entry, so the shared table is unchanged. The context kind is filled
// in here because it derives from the type PstConnection.
EntityConfiguration presentation_entity_configuration() {
    EntityConfiguration configuration = configured_entities[5];
    configuration.context_kind = context_kind<PstConnection>();
    return configuration;
}

// The direct-transfer hooks are not set here but in start, so until the start call everything goes
// through psproc. The entity and its contexts get equal counter sizes, which lets count_event and
// count_data use one index for both.
void attach_presentation_entity(lecb& entity) {
    entity.configuration = &CD_60;
    entity.event = psproc;
    entity.show = psshow;
    entity.error = pserror;
    entity.spec = psspec;
    entity.entity_counters = {counter::entity16, counter::data32};
    entity.context_counters = {counter::entity16, counter::data32};
    entity.contexts_keep_counters = 1;
    register_presentation_trace();
}

}  // namespace kesta::presentation
