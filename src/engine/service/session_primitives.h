// The session service as the layers exchange it: the primitive code words (`SesPrimitive`), the parameter blocks of
// the primitives and their builders. The same builder serves both directions: presentation sends requests and
// responses with it, the session entity indications and confirmations. Primitives without parameters of their own
// travel with `xfer` and `xferb`.
#pragma once

#include <cstdint>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `SesPrimitive`, downward: requests and responses. The primitive number is the row of the session's request table.
namespace session_request {
inline constexpr CodeWord connect = 0x2100;
inline constexpr CodeWord connect_accept = 0x2201;
inline constexpr CodeWord data = 0x2202;
inline constexpr CodeWord user_abort = 0x2403;
inline constexpr CodeWord connect_refuse = 0x2804;
inline constexpr CodeWord release = 0x2205;
inline constexpr CodeWord release_response = 0x2806;
inline constexpr CodeWord give_tokens = 0x2207;
inline constexpr CodeWord please_tokens = 0x2208;
inline constexpr CodeWord give_control = 0x2209;
inline constexpr CodeWord capability_data = 0x220A;
inline constexpr CodeWord capability_data_response = 0x220B;
inline constexpr CodeWord exception_report = 0x220C;
inline constexpr CodeWord typed_data = 0x220D;
inline constexpr CodeWord sync_minor = 0x220E;
inline constexpr CodeWord sync_minor_response = 0x220F;
inline constexpr CodeWord activity_start = 0x2210;
inline constexpr CodeWord activity_resume_or_resynchronize = 0x2211;
inline constexpr CodeWord sync_major = 0x2212;
inline constexpr CodeWord sync_major_response = 0x2213;
inline constexpr CodeWord activity_interrupt = 0x2214;
inline constexpr CodeWord activity_discard = 0x2215;
inline constexpr CodeWord activity_interrupt_response = 0x2216;
inline constexpr CodeWord activity_discard_response = 0x2217;
inline constexpr CodeWord ready = 0x2218;
inline constexpr CodeWord give_control_response = 0x2219;
inline constexpr CodeWord expedited_data = 0x221A;
inline constexpr CodeWord expedited_ready = 0x221B;
inline constexpr CodeWord release_refuse = 0x221C;
/// Added to a request's code word: the user wants an S-READY indication once its SPDU has gone to the transport.
inline constexpr CodeWord ready_wanted = 0x0080;
}  // namespace session_request

/// `SesPrimitive`, upward: indications and confirms.
namespace session_indication {
inline constexpr CodeWord connect = 0x1100;
inline constexpr CodeWord connect_confirm = 0x1201;
inline constexpr CodeWord data = 0x1202;
inline constexpr CodeWord user_abort = 0x1403;
inline constexpr CodeWord connect_refused = 0x1804;
inline constexpr CodeWord release = 0x1205;
inline constexpr CodeWord release_confirm = 0x1806;
inline constexpr CodeWord provider_abort = 0x1407;
inline constexpr CodeWord user_exception = 0x1208;
inline constexpr CodeWord provider_exception = 0x1209;
inline constexpr CodeWord give_tokens = 0x120A;
inline constexpr CodeWord please_tokens = 0x120B;
inline constexpr CodeWord give_control = 0x120C;
inline constexpr CodeWord capability_data = 0x120D;
inline constexpr CodeWord capability_data_confirm = 0x120E;
inline constexpr CodeWord sync_minor = 0x120F;
inline constexpr CodeWord sync_minor_confirm = 0x1210;
inline constexpr CodeWord activity_start = 0x1211;
inline constexpr CodeWord activity_resume_or_resynchronize = 0x1212;
inline constexpr CodeWord sync_major = 0x1213;
inline constexpr CodeWord sync_major_confirm = 0x1214;
inline constexpr CodeWord activity_discard = 0x1215;
inline constexpr CodeWord activity_discard_confirm = 0x1216;
inline constexpr CodeWord activity_interrupt = 0x1217;
inline constexpr CodeWord activity_interrupt_confirm = 0x1218;
inline constexpr CodeWord typed_data = 0x1219;
inline constexpr CodeWord ready = 0x121A;
inline constexpr CodeWord expedited_data = 0x121B;
inline constexpr CodeWord expedited_ready = 0x121C;
inline constexpr CodeWord release_refused = 0x121D;
}  // namespace session_indication

/// The "Capa" field: the length-prefixed string carried as SPDU parameter 65.
using CapabilityField = CountedOctets<16>;

/// The "SSAP Add" field: length-prefixed session selector, transport selector and NSAP, one after the other.
struct SessionAddressField {
    std::uint8_t octets[42]{};
};

/// `s_connect_parms`: S-CONNECT request, indication, response and confirm.
struct SessionConnect {
    be32 sap;                            ///< "Sap": the called SAP in the indication.
    be32 size_or_mode;                   ///< "Size" upward; "Mode" downward (non-zero: a send queue of one).
    sbe32 initial_serial;                ///< "Ini Ser Num": 0 to 999999, -1 none.
    std::uint8_t token_setting = 0;      ///< "Ini tk pos": two bits a token.
    std::uint8_t srv = 0;                ///< "Srv": service options.
    std::uint8_t please_tokens = 0;      ///< "Plse tk": response and confirm only.
    std::uint8_t functional_units[2]{};  ///< "FU", high octet first.
    SessionAddressField address;
    CapabilityField capability;
};
static_assert(sizeof(SessionConnect) == 76);

/// `s_refuse_parms`: S-CONNECT negative response and confirm.
struct SessionRefuse {
    std::uint8_t srv = 0;
    std::uint8_t reason = 0;
    CapabilityField capability;
};
static_assert(sizeof(SessionRefuse) == 19);

/// `s_abort_parms`: S-U-ABORT request and indication; longer abort data travels as chain 2.
struct SessionAbort {
    CountedOctets<9> user_data;
};
static_assert(sizeof(SessionAbort) == 10);

/// `s_sync_parms`: the synchronisation points.
struct SessionSync {
    std::uint8_t tokens = 0;
    std::uint8_t reserved[3]{};
    be32 serial;
};
static_assert(sizeof(SessionSync) == 8);

/// `s_capdata_parms`: S-CAPABILITY-DATA.
struct SessionCapabilityData {
    std::uint8_t tokens = 0;
    std::uint8_t accept = 0;            ///< "Acc Parm".
    std::uint8_t memory_capacity[2]{};  ///< "Mem Cap".
    CapabilityField capability;
};
static_assert(sizeof(SessionCapabilityData) == 21);

/// `s_activity_parms`: activity start and resume, and resynchronisation.
struct SessionActivity {
    std::uint8_t tokens = 0;
    std::uint8_t type = 0;           ///< "Srv Intwk.", or for resynchronisation "RStype" (0x80 plus the type).
    std::uint8_t document_type = 0;  ///< "Doc Type", or for resynchronisation the token setting.
    CountedOctets<6> activity_id;
    CapabilityField capability;
    std::uint8_t reserved = 0;
    be32 serial;
};
static_assert(sizeof(SessionActivity) == 32);

/// The "Tk" and "Reason" octets of the token and reason primitives.
struct SessionTokenReason {
    std::uint8_t tokens = 0;
    std::uint8_t reason = 0;
};

/// Bit of the "RStype" octet that marks a resynchronisation, and the type that marks its response.
inline constexpr std::uint8_t resynchronize_mark = 0x80;
inline constexpr std::uint8_t resynchronize_response = 3;

/// The fields of an S-CONNECT interaction.
struct SessionConnectFields {
    std::uint32_t sap = 0;
    std::uint32_t size_or_mode = 0;
    std::int32_t initial_serial = -1;
    std::uint8_t token_setting = 0;
    std::uint8_t srv = 0;
    std::uint8_t please_tokens = 0;
    std::uint8_t functional_units[2]{};
    const SessionAddressField* address = nullptr;  ///< None: the three lengths are zero.
    OctetSpan capability;                          ///< At most 16 octets are carried.
};

inline chcb* xscon(chcb* channel, const SessionConnectFields& fields, BufferChain chain1, BufferChain chain2,
                   CodeWord code) {
    SessionConnect parameters{be32{fields.sap},
                              be32{fields.size_or_mode},
                              sbe32{fields.initial_serial},
                              fields.token_setting,
                              fields.srv,
                              fields.please_tokens,
                              {fields.functional_units[0], fields.functional_units[1]},
                              fields.address != nullptr ? *fields.address : SessionAddressField{},
                              {}};
    parameters.capability.assign(fields.capability.first(std::min<std::size_t>(fields.capability.size(), 16)));
    return send(channel, build(code, parameters, std::move(chain1), std::move(chain2)));
}

inline chcb* xsref(chcb* channel, std::uint8_t srv, std::uint8_t reason, OctetSpan capability, BufferChain chain1,
                   BufferChain chain2, CodeWord code) {
    SessionRefuse parameters{srv, reason, {}};
    parameters.capability.assign(capability.first(std::min<std::size_t>(capability.size(), 16)));
    return send(channel, build(code, parameters, std::move(chain1), std::move(chain2)));
}

inline chcb* xsuab(chcb* channel, OctetSpan user_data, BufferChain chain2, CodeWord code) {
    SessionAbort parameters;
    parameters.user_data.assign(user_data.first(std::min<std::size_t>(user_data.size(), 9)));
    return send(channel, build(code, parameters, {}, std::move(chain2)));
}

inline chcb* xscdt(chcb* channel, std::uint8_t tokens, std::uint8_t accept, const std::uint8_t (&memory_capacity)[2],
                   OctetSpan capability, BufferChain chain1, BufferChain chain2, CodeWord code) {
    SessionCapabilityData parameters{tokens, accept, {memory_capacity[0], memory_capacity[1]}, {}};
    parameters.capability.assign(capability.first(std::min<std::size_t>(capability.size(), 16)));
    return send(channel, build(code, parameters, std::move(chain1), std::move(chain2)));
}

inline chcb* xsuer(chcb* channel, std::uint8_t tokens, std::uint8_t reason, BufferChain chain1, BufferChain chain2,
                   CodeWord code) {
    return send(channel, build(code, SessionTokenReason{tokens, reason}, std::move(chain1), std::move(chain2)));
}

inline chcb* xsmin(chcb* channel, std::uint8_t tokens, std::uint32_t serial, BufferChain chain1, BufferChain chain2,
                   CodeWord code) {
    return send(channel, build(code, SessionSync{tokens, {}, be32{serial}}, std::move(chain1), std::move(chain2)));
}

inline chcb* xsacd(chcb* channel, std::uint8_t first, std::uint8_t reason, BufferChain chain1, CodeWord code) {
    return send(channel, build(code, SessionTokenReason{first, reason}, std::move(chain1)));
}

/// The fields of an activity or resynchronisation interaction.
struct SessionActivityFields {
    std::uint8_t tokens = 0;
    std::uint8_t type = 0;
    std::uint8_t document_type = 0;
    OctetSpan activity_id;  ///< At most 6 octets are carried.
    OctetSpan capability;   ///< At most 16.
    std::uint32_t serial = 0;
};

inline chcb* xsacr(chcb* channel, const SessionActivityFields& fields, BufferChain chain1, BufferChain chain2,
                   CodeWord code) {
    SessionActivity parameters{fields.tokens, fields.type, fields.document_type, {}, {}, 0, be32{fields.serial}};
    parameters.activity_id.assign(fields.activity_id.first(std::min<std::size_t>(fields.activity_id.size(), 6)));
    parameters.capability.assign(fields.capability.first(std::min<std::size_t>(fields.capability.size(), 16)));
    return send(channel, build(code, parameters, std::move(chain1), std::move(chain2)));
}

}  // namespace kesta::service
