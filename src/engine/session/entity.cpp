#include "engine/session/entity.h"

#include <array>

#include "engine/admin/administration.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/session_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/session/handlers.h"
#include "engine/session/spdu.h"
#include "engine/session/trace.h"

namespace kesta::session {
namespace {

using namespace kernel;
using kesta::service::session_indication::provider_abort;
namespace tp = kesta::service::transport_primitive;

constexpr std::array<ParameterLabel, 4> labels{{
    {"Time out(*10)", 3, 12, 100},
    {"Max TSDU queue", 4, 10, 0},
    {"T.O.reuse-i (*10s)", 3, 120, 100},
    {"T.O.reuse-a (*10s)", 3, 120, 100},
}};

/// The requests coming down from the session user, by primitive number.
constexpr std::array<Handler, 29> tabinter_user{pscnrq, pscnrs, psdtrq, psuarq, psrfrs, psrlrq, psrlrs, psgkrq,
                                                pspkrq, psgcrq, pscdrq, pscdrs, psuerq, pstdrq, psmnrq, psmnrs,
                                                pssrqr, pssrqr, psaerq, psaers, psaidr, psaidr, psairs, psadrs,
                                                psryrq, psgcrs, psxprq, psxrrq, psrlrn};

/// The events coming up from the transport provider, by primitive number.
constexpr std::array<Handler, 7> tabinter_transport{ptcnid, ptcncf, sptdtid, ptdsid, ptrdid, ptxpid, ptxrid};

/// The primitive number of a request's code word, for a case label.
constexpr int row(CodeWord code) {
    return code & code::primitive_mask;
}

/// Whether a request's user data exceed what a parameter of its SPDUs may carry on the connection's versions
/// (ISO 8327-1: 512 octets, 10240 with version 2): the peer must refuse them, and beyond 65535 octets no length can
/// say how long they are. Only the chains that go into a parameter count: not the user information of DT, TD and
/// EX, not the extended data of a minor point, not a chain the request releases unsent. The S-CONNECT request and
/// response check their own user data.
bool user_data_too_long(const sescb* ctx, int primitive) {
    namespace sr = kesta::service::session_request;
    constexpr std::uint8_t extended_form = 0x80;        ///< Of "Tk" in an S-SYNC-MINOR response.
    constexpr std::uint8_t refusal_with_user_data = 2;  ///< The only refusal whose user data go to the peer.
    const bool version2 = (ctx->scver & version::two) != 0;
    const bool with_tokens = (GIP->parameters[0] & ctx->sctkav) != 0;  // a PT carries chain 1 only with tokens
    bool chain1 = false;
    bool chain2 = false;
    switch (primitive) {
    case row(sr::user_abort): chain2 = version2; break;
    case row(sr::connect_refuse): chain2 = GIP->parameters[1] == refusal_with_user_data; break;
    case row(sr::release):
    case row(sr::release_response):
    case row(sr::release_refuse):
    case row(sr::capability_data):
    case row(sr::sync_minor):
    case row(sr::activity_start):
    case row(sr::sync_major): chain2 = true; break;
    case row(sr::activity_resume_or_resynchronize):
        // The linking information of a resume is bounded apart; the answer to a resynchronisation carries chain 1
        // in its PT.
        chain1 = GIP->parameters[1] == (kesta::service::resynchronize_mark | kesta::service::resynchronize_response);
        chain2 = true;
        break;
    case row(sr::give_tokens):
    case row(sr::give_control):
    case row(sr::activity_interrupt):
    case row(sr::activity_discard): chain1 = version2; break;
    case row(sr::please_tokens): chain1 = true; break;
    case row(sr::capability_data_response):
    case row(sr::exception_report):
    case row(sr::sync_major_response):
        chain1 = with_tokens;
        chain2 = true;
        break;
    case row(sr::sync_minor_response):
        chain1 = with_tokens && !(GIP->parameters[0] & extended_form);
        chain2 = true;
        break;
    case row(sr::activity_interrupt_response):
    case row(sr::activity_discard_response): chain1 = version2 || with_tokens; break;
    default: break;
    }
    const auto limit = static_cast<std::int64_t>(version2 ? version2_user_data : version1_user_data);
    return (chain1 && chain_length(GIP->chain1) > limit) || (chain2 && chain_length(GIP->chain2) > limit);
}

spdurec decoded_record;
bool fragment_end = false;
ContextWatch* watches = nullptr;

/// The reason octet of S-P-ABORT when the operator clears a connection, and the reason word of its report.
constexpr std::uint8_t operator_cleared = 0xFD;
constexpr std::int32_t operator_cleared_report = operator_cleared << 8;
/// A length octet of a find-context address filter that matches anything.
constexpr std::uint8_t any_part = 0xFF;

bool matches_address(const std::uint8_t* filter, const std::array<const std::uint8_t*, 3>& parts) {
    if (filter == nullptr || filter[0] == any_part) return true;
    const std::size_t total = filter[0];
    if (total < 3) return false;
    std::size_t position = 1;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        if (position > total) return false;
        const std::uint8_t length = filter[position];
        const std::size_t room_after = part == 0 ? 2 : part == 1 ? 1 : 0;
        if (length != any_part) {
            if (position + length + room_after > total) return false;
            if (!Xosicmp(filter + position, parts[part])) return false;
            position += 1u + length;
        } else {
            position += 1;
        }
    }
    return true;
}

/// The three strings of an address: session selector, transport selector and NSAP.
std::array<const std::uint8_t*, 3> address_parts(const std::uint8_t* address, std::size_t size) {
    static constexpr std::uint8_t empty = 0;
    std::array<const std::uint8_t*, 3> parts{&empty, &empty, &empty};
    std::size_t position = 0;
    for (auto& part : parts) {
        if (position >= size || position + 1u + address[position] > size) break;
        part = address + position;
        position += 1u + address[position];
    }
    return parts;
}

int find_context(sescb* ctx, const admin::ContextCriteria& criteria) {
    ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::searching);
    // A kept transport connection has no session SAP; a closing connection has one, but its user has gone.
    const bool has_sap = ctx->scssap != -1;
    if (criteria.remote_address != nullptr && criteria.remote_address[0] != any_part) {
        if (!has_sap ||
            !matches_address(criteria.remote_address, address_parts(ctx->scaddr.data(), ctx->scaddr.size()))) {
            return 0;
        }
    }
    if (criteria.local_sap && *criteria.local_sap >= 1 && *criteria.local_sap != ctx->sctsap &&
        *criteria.local_sap != ctx->scssap) {
        return 0;
    }
    if (criteria.high_channel && *criteria.high_channel > 0 &&
        (!has_sap || ctx->scup == nullptr || ctx->scup->number() != *criteria.high_channel)) {
        return 0;
    }
    if (criteria.low_channel && *criteria.low_channel > 0 &&
        (ctx->scdown == nullptr || ctx->scdown->number() != *criteria.low_channel)) {
        return 0;
    }
    if (const std::uint8_t* units = criteria.option1; units != nullptr && units[0] == 4) {
        if (!has_sap || (ctx->scfuh & units[1]) != units[3] || (ctx->scful & units[2]) != units[4]) return 0;
    }
    if (const std::uint8_t* local = criteria.option2; local != nullptr && local[0] != any_part) {
        if (!has_sap) return 0;
        const std::uint8_t* own = nsapresolvess(ctx->scssap);
        if (!matches_address(local, address_parts(own + 1, own[0]))) return 0;
    }
    ctx->entity_word |= admin::context_mark::found;
    return 1;
}

}  // namespace

SessionConfiguration CD_50;

SessionConfiguration::SessionConfiguration() {
    shown = {labels, values, options};
    settings = &shown;
}

void SessionConfiguration::restore_defaults() {
    values = {6, 5, 3, 3};
    options = {0xFF, 0xFF, 0x00};
}

ContextWatch::ContextWatch(const sescb* watched) : context(watched), outer(watches) {
    watches = this;
}

ContextWatch::~ContextWatch() {
    watches = outer;
}

sescb::~sescb() {
    for (ContextWatch* watch = watches; watch != nullptr; watch = watch->outer) {
        if (watch->context == this) watch->released = true;
    }
}

spdurec& decoded() {
    return decoded_record;
}

void release_decoded() {
    decoded_record.sdaux.reset();
    decoded_record.sdudata.reset();
}

bool fragment_ends_tsdu() {
    return fragment_end;
}

void set_fragment_ends_tsdu(bool ends) {
    fragment_end = ends;
}

void procse() {
    const CodeWord code = GIP->code_word();
    sescb* ctx = current_connection<sescb>();
    const int row = code & 0xFF;
    if (code & code::up) {
        // A transport event for a connection the session has already let go of is dropped with its data.
        if (row >= static_cast<int>(tabinter_transport.size())) return;
        if (ctx == nullptr && code != tp::connect_indication) return;
        tabinter_transport[static_cast<std::size_t>(row)](ctx);
        return;
    }
    const int primitive = code & code::primitive_mask;
    if (primitive >= static_cast<int>(tabinter_user.size())) return;
    if (!(code & code::set_up)) {
        // A request that follows the end of its connection finds none, and is dropped.
        if (ctx == nullptr) return;
        ctx->scrdyask = code & kesta::service::session_request::ready_wanted;
        if (user_data_too_long(ctx, primitive)) return refuse_request(ctx);
    }
    tabinter_user[static_cast<std::size_t>(primitive)](ctx);
}

void sshow() {
    if (sescb* ctx = current_connection<sescb>()) sreprt(ctx, 0, 0);
}

void serror() {
    sescb* ctx = current_connection<sescb>();
    if (ctx == nullptr) return;
    if (ctx->scstate != state::idle && ctx->scstate != state::closing) {
        sreprt(ctx, 1, operator_cleared_report);
        if (ctx->scup != nullptr && !survives(ctx, [&] { xfer(ctx->scup, operator_cleared, provider_abort); })) return;
    }
    stop_timer(ctx);
    end_transport(ctx);
}

int ssspe(int code, void* argument) {
    if (code != spec_code::find_context) return code;
    sescb* ctx = current_connection<sescb>();
    if (ctx != nullptr && argument != nullptr) find_context(ctx, *static_cast<const admin::ContextCriteria*>(argument));
    return code;
}

EntityConfiguration session_entity_configuration() {
    EntityConfiguration configuration = configured_entities[4];
    configuration.context_kind = context_kind<sescb>();
    return configuration;
}

void attach_session_entity(lecb& entity) {
    entity.configuration = &CD_50;
    entity.event = procse;
    entity.show = sshow;
    entity.error = serror;
    entity.spec = ssspe;
    entity.entity_counters = {counter::entity16, counter::data32};
    entity.context_counters = {0, counter::data32};
    entity.contexts_keep_counters = 1;
    register_session_trace();
}

int psvrdf(sescb* ctx) {
    if (ctx->scsegsend == 0 && ctx->scsqcount() < ctx->scsqmax && ctx->scgtcind == 0) return 0;
    refuse_request(ctx);
    return 1;
}

void srdyid(sescb* ctx, std::uint8_t ready_wanted) {
    if (ctx->scstate == state::idle || ctx->scstate == state::closing || ctx->scup == nullptr) return;
    if (ready_wanted != 0 || ctx->scsqmax == 1) ++ctx->scrdyowed;
    // The indication tells the user that the next request will find room: while the queue is still at its limit,
    // it waits for the T-READY that makes room, and then goes with those that waited with it.
    if (ctx->scsqcount() >= ctx->scsqmax) return;
    for (; ctx->scrdyowed > 0; --ctx->scrdyowed) xfer(ctx->scup, 0, kesta::service::session_indication::ready);
}

void sto() {
    if (sescb* ctx = current_connection<sescb>()) end_transport(ctx);
}

void end_transport(sescb* ctx) {
    spurge(ctx, true);
    chcb* down = std::exchange(ctx->scdown, nullptr);
    if (down != nullptr) {
        down->user.context = GLP->configuration;
        xfer(down, 0, tp::disconnect_request);
    }
    release_context(ctx);
}

void release_context(sescb* ctx) {
    if (ctx->scdown != nullptr) ctx->scdown->user.context = GLP->configuration;
    if (ctx->scup != nullptr) ctx->scup->provider.context = GLP->configuration;
    osirxcb(ctx);
}

chcb* detach_user(sescb* ctx) {
    chcb* up = std::exchange(ctx->scup, nullptr);
    if (up != nullptr) up->provider.context = GLP->configuration;
    return up;
}

void count_entity(int index) {
    if (cntcb* counters = GLP->counters; counters != nullptr && index < counters->count16)
        ++counters->counters16[index];
}

void count_data(sescb* ctx, int index, std::int64_t amount) {
    for (cntcb* counters : {GLP->counters, ctx->counters}) {
        if (counters != nullptr && index < counters->count32) {
            counters->counters32[index] += static_cast<std::uint32_t>(amount);
        }
    }
}

void note_channels_in_use() {
    cntcb* counters = GLP->counters;
    if (counters == nullptr || counter::peak_channels >= counters->count16) return;
    const auto in_use = static_cast<std::uint16_t>(GLP->configured_channels - GLP->free_channels);
    std::uint16_t& peak = counters->counters16[counter::peak_channels];
    if (in_use > peak) peak = in_use;
}

void start_timer(sescb* ctx, int setting_index) {
    sett2(ctx->sctimer, sto, CD_50.time(setting_index), ctx);
}

void stop_timer(sescb* ctx) {
    rstt(ctx->sctimer);
}

bool option(int octet, std::uint8_t bits) {
    return (CD_50.options[static_cast<std::size_t>(octet)] & bits) != 0;
}

}  // namespace kesta::session
