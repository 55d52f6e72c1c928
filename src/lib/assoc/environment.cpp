// The attribute environment of an endpoint: ap_init_env, ap_set_env and ap_get_env.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "lib/assoc/attributes.h"
#include "lib/assoc/context_set.h"
#include "lib/assoc/converters.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/registration.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"

namespace kesta::assoc {

namespace {

constexpr unsigned long no_environment = library_error(0x06);
constexpr unsigned long bad_value = library_error(0x0a);
constexpr unsigned long not_writable = library_error(0x0b);
constexpr unsigned long no_such_attribute = library_error(0x0c);
constexpr unsigned long not_readable = library_error(0x0d);
constexpr unsigned long null_value = library_error(0x19);
constexpr unsigned long not_set = library_error(0x29);
constexpr unsigned long internal_error = library_error(0x2a);
constexpr unsigned long twice = library_error(0x2b);

constexpr long bit0 = static_cast<long>(0x8000000000000000UL);  ///< a bit string with only bit 0 set
constexpr long session_version_1 = bit0;
// Bit strings count from the most significant bit of a 64-bit long, so this is bit 1 alone.
constexpr long session_version_2 = 0x4000000000000000L;
constexpr std::uint8_t stored_version_1 = 0x00;
constexpr std::uint8_t stored_version_2 = 0x80;
// The octet 0x80 read as a signed number, that is, bit 0 of an eight-bit string. set_word stores
// it in place of bit0, and get_word turns it back.
constexpr long acse_version_1_stored = -128;
// Stands for AP_ABSENT in the stored field; it cannot collide with the values 0 to 2 that set_word
// lets through.
constexpr long dpcr_absent_stored = 15;
// The eleven highest bits, units 0 to 10; set_word accepts no others for AP_SFU_SEL.
constexpr long all_session_units = static_cast<long>(0xFFE0000000000000UL);
constexpr long largest_sync_point = 999999;
constexpr long normal_mode = 1;
constexpr long x410_mode = 0;

/// The integer-valued fields, by attribute.
long* word_of(ApEnvironment& env, unsigned long id) {
    // AP_SESS_SEL, AP_SFU_SEL and AP_QOS are missing because their fields are not longs.
    // set_defaults, set_word and get_word use the result without a null check, so a new integer
    // attribute needs its case here first.
    switch (id) {
    case AP_LIB_AVAIL: return &env.ap_lib_avail;
    case AP_LIB_SEL: return &env.ap_lib_sel;
    case AP_ACSE_AVAIL: return &env.ap_acse_avail;
    case AP_ACSE_SEL: return &env.ap_acse_sel;
    case AP_ROLE_ALLOWED: return &env.ap_role_allowed;
    case AP_CLD_AEID: return &env.ap_cld_aeid;
    case AP_CLD_APID: return &env.ap_cld_apid;
    case AP_CLG_AEID: return &env.ap_clg_aeid;
    case AP_CLG_APID: return &env.ap_clg_apid;
    case AP_DPCR: return &env.ap_dpcr;
    case AP_MODE_AVAIL: return &env.ap_mode_avail;
    case AP_MODE_SEL: return &env.ap_mode_sel;
    case AP_PFU_AVAIL: return &env.ap_pfu_avail;
    case AP_PFU_SEL: return &env.ap_pfu_sel;
    case AP_PRES_AVAIL: return &env.ap_pres_avail;
    case AP_PRES_SEL: return &env.ap_pres_sel;
    case AP_RSP_AEID: return &env.ap_rsp_aeid;
    case AP_RSP_APID: return &env.ap_rsp_apid;
    case AP_ROLE_CURRENT: return &env.ap_role_current;
    case AP_SESS_AVAIL: return &env.ap_sess_avail;
    case AP_INIT_SYNC_PT: return &env.ap_init_sync_pt;
    case AP_SFU_AVAIL: return &env.ap_sfu_avail;
    case AP_STATE: return &env.ap_state;
    case AP_STREAM_FLAGS: return &env.ap_stream_flags;
    case AP_TOKENS_AVAIL: return &env.ap_tokens_avail;
    case AP_TOKENS_OWNED: return &env.ap_tokens_owned;
    case AP_MSTATE: return &env.ap_mstate;
    case AP_SESS_OPT_AVAIL: return &env.ap_sess_opt_avail;
    default: return nullptr;
    }
}

/// The coded values, by attribute.
CodedValue* coded_of(ApEnvironment& env, unsigned long id) {
    // A non-null answer also steers the callers: ap_set_env takes the value as a pointer to a
    // structure, and get_value runs a converter instead of reading a word.
    switch (id) {
    case AP_CNTX_NAME: return &env.cntx_name;
    case AP_CLD_AEQ: return &env.cld_aeq;
    case AP_CLD_APT: return &env.cld_apt;
    case AP_CLG_AEQ: return &env.clg_aeq;
    case AP_CLG_APT: return &env.clg_apt;
    case AP_RSP_AEQ: return &env.rsp_aeq;
    case AP_RSP_APT: return &env.rsp_apt;
    case AP_DPCN: return &env.dpcn;
    case AP_PCDL: return &env.pcdl;
    case AP_PCDRL: return &env.pcdrl;
    case AP_CLG_CONN_ID: return &env.clg_conn_id;
    case AP_CLD_CONN_ID: return &env.cld_conn_id;
    default: return nullptr;
    }
}

// Like coded_of, it marks an attribute as structured for ap_set_env.
CodedAddress* address_of(ApEnvironment& env, unsigned long id) {
    switch (id) {
    case AP_BIND_PADDR: return &env.bind_paddr;
    case AP_LCL_PADDR: return &env.lcl_paddr;
    case AP_REM_PADDR: return &env.rem_paddr;
    default: return nullptr;
    }
}

// Releases the context name first, since the assignment that follows overwrites the field that
// refers to its buffer.
void set_defaults(ApEnvironment& env) {
    release(env.cntx_name);
    env = ApEnvironment{};
    struct Default {
        unsigned long id;
        long value;
    };
    static constexpr Default defaults[] = {
        {AP_LIB_AVAIL, 1},
        {AP_LIB_SEL, 1},
        {AP_ACSE_AVAIL, bit0},
        {AP_ACSE_SEL, acse_version_1_stored},
        {AP_ROLE_ALLOWED, 3},
        {AP_CLD_AEID, -1},
        {AP_CLD_APID, -1},
        {AP_CLG_AEID, -1},
        {AP_CLG_APID, -1},
        {AP_DPCR, dpcr_absent_stored},
        {AP_MODE_AVAIL, 1},
        {AP_MODE_SEL, normal_mode},
        {AP_PFU_AVAIL, 0},
        {AP_PFU_SEL, 0},
        {AP_PRES_AVAIL, bit0},
        {AP_PRES_SEL, bit0},
        {AP_RSP_AEID, -1},
        {AP_RSP_APID, -1},
        {AP_SESS_AVAIL, static_cast<long>(0xC000000000000000UL)},
        {AP_INIT_SYNC_PT, 0},
        {AP_SFU_AVAIL, all_session_units},
        {AP_STATE, AP_UNBOUND},
        {AP_MSTATE, 0},
        {AP_TOKENS_AVAIL, 0},
        {AP_SESS_OPT_AVAIL, 1},
    };
    // Marks each default as present, so that ap_get_env can return it without a write by the user.
    // An entry in the table must have a case in word_of, whose result is dereferenced here.
    for (auto [id, value] : defaults) {
        *word_of(env, id) = value;
        env.mark(id);
    }
    // This attribute and the next stand outside the table because their fields are not longs.
    env.ap_sess_sel = stored_version_2;
    env.mark(AP_SESS_SEL);
    // Duplex has no token, which agrees with the 0 that the table gives AP_TOKENS_AVAIL.
    env.ap_sfu_sel = {0x00, 0x02};  // duplex
    env.mark(AP_SFU_SEL);
}

/// The field that keeps an attribute, for the trace.
const void* stored_field(ApEnvironment& env, unsigned long id) {
    if (id == AP_SFU_SEL) return &env.ap_sfu_sel;
    if (id == AP_QOS) return &env.ap_qos;
    // The null answer makes trace_stored print the name of this attribute without a value.
    if (id == AP_SESS_SEL) return nullptr;
    if (const long* word = word_of(env, id)) return word;
    if (const CodedValue* value = coded_of(env, id)) return value;
    return address_of(env, id);
}

/// The trace of a value given to ap_set_env, and of what was stored.
void trace_given(unsigned long id, unsigned long val, ValueKind* given, ValueKind* stored) {
    if (!tracing(AP_TRACE_ARGS | AP_TRACE_RESULTS)) return;
    print_attribute_name(id, given, stored);
    // An unknown attribute has no kind to print its value by, so the trace ends with its name.
    if (!tracing(AP_TRACE_ARGS) || !find_attribute(id)) return;
    long word = static_cast<long>(val);
    // Integers travel in `val` itself, while for the other kinds it holds a pointer. print_value
    // wants an address in both cases, so an integer is printed from the local copy.
    bool integer = *given == ValueKind::long_value || *given == ValueKind::id_value;
    print_value(*given, integer ? static_cast<const void*>(&word) : reinterpret_cast<const void*>(val));
}

void trace_stored(ApEnvironment& env, unsigned long id) {
    if (!tracing(AP_TRACE_RESULTS)) return;
    // The local address that a bind stores beside its own comes first, then the attribute written.
    if (id == AP_BIND_PADDR && tracing(AP_TRACE_INTERNAL)) {
        std::fputs("  AP_LCL_PADDR\n", ap_trace_fp);
        print_value(ValueKind::stored_address, &env.lcl_paddr);
    }
    ValueKind given{}, stored{};
    print_attribute_name(id, &given, &stored);
    if (const void* field = stored_field(env, id)) print_value(stored, field);
}

// Sets ap_errno and gives the failure result, so a caller can refuse in a single return statement.
int refuse(const CallTrace& trace, unsigned long code) {
    ap_errno = code;
    return trace.fail();
}

/// A refusal with a fixed text: the text is the note, which only the trace shows.
int refuse(const CallTrace& trace, unsigned long code, const char* text) {
    note(text);
    return refuse(trace, code);
}

/// A refusal whose text has values formatted into it: the text is the detail, in `ag_msg`.
template <typename Value, typename... Values>
int refuse(const CallTrace& trace, unsigned long code, const char* format, const Value& value,
           const Values&... values) {
    detail(format, value, values...);
    return refuse(trace, code);
}

/// Notes the fixed text of one attribute, such as "Error in converting AP_CNTX_NAME."; `note` keeps its own copy.
void note_naming(const char* format, const char* name) {
    note(fmt::sprintf(format, name).c_str());
}

/// ISO 8327-1 clause 7.1 (table 3): the tokens of the functional units that have them.
long tokens_of(unsigned long units) {
    // Unit n is bit 63 - n of the word. Units 0 and 3 together, 0x9000000000000000, give the
    // tokens 0x01 | 0x04 = 0x05.
    auto has = [units](int unit) { return (units & (1UL << (63 - unit))) != 0; };
    constexpr int half_duplex = 0, minor_synchronize = 3, major_synchronize = 4, activity_management = 6,
                  negotiated_release = 7;
    long tokens = 0;
    if (has(half_duplex)) tokens |= 0x01;
    if (has(minor_synchronize)) tokens |= 0x04;
    // Both units use the same token, so it is counted once even when both are chosen.
    if (has(major_synchronize) || has(activity_management)) tokens |= 0x10;
    if (has(negotiated_release)) tokens |= 0x40;
    return tokens;
}

int set_stream_flags(Ecb& ecb, long value, const CallTrace& trace) {
    // Unknown bits are refused first; the two tests that follow then give flags that are known but
    // not supported a text of their own.
    if (value & ~(AP_HUP_ONABORT | AP_NONBLOCK | AP_PEEK))
        return refuse(trace, bad_value, "Invalid value 0x%X to AP_STREAM_FLAGS", value);
    if (value & AP_HUP_ONABORT)
        return refuse(trace, bad_value, "Value AP_HUP_ONABORT for AP_STREAM_FLAGS is not supported.");
    if (value & AP_PEEK) return refuse(trace, bad_value, "Value AP_PEEK for AP_STREAM_FLAGS is not supported.");
    // The current flags are read first so that the write changes O_NDELAY alone and keeps the
    // others. The field is updated after the host has accepted the change, so a failure leaves the
    // two in agreement.
    int flags = fcntl(ecb.fd, F_GETFL);
    if (flags < 0)
        return refuse(trace, static_cast<unsigned long>(errno),
                      "Error in getting the connection endpoint argument values.");
    bool non_blocking = (value & AP_NONBLOCK) != 0;
    if (fcntl(ecb.fd, F_SETFL, non_blocking ? flags | O_NDELAY : flags & ~O_NDELAY) < 0)
        return refuse(trace, static_cast<unsigned long>(errno),
                      non_blocking ? "Error in setting the connection endpoint to async."
                                   : "Error in setting the connection endpoint to sync.");
    ecb.env.ap_stream_flags = value;
    return 0;
}

/// Checks and stores an integer or bit-string value.
int set_word(Ecb& ecb, const Attribute& attribute, long value, const CallTrace& trace) {
    ApEnvironment& env = ecb.env;
    auto invalid = [&] { return refuse(trace, bad_value, "Invalid value 0x%X to %s", value, attribute.name); };
    // A case that breaks leaves its value, translated if needed, to the common store below the
    // switch. Cases whose field is not a long, or that have more to do, store it themselves and
    // return.
    switch (attribute.id) {
    case AP_LIB_SEL:
        if (value != 1) return invalid();
        break;
    case AP_ACSE_SEL:
        if (value != bit0) return invalid();
        value = acse_version_1_stored;
        break;
    case AP_ROLE_ALLOWED:
        if (value < 1 || value > 3) return invalid();
        break;
    case AP_DPCR:
        if (value == AP_ABSENT)
            value = dpcr_absent_stored;
        else if (value < 0 || value > 2)
            return invalid();
        break;
    case AP_MODE_SEL:
        if (value == x410_mode) return refuse(trace, bad_value, "X410 mode is not supported in current release");
        if (value != normal_mode) return invalid();
        break;
    case AP_PFU_SEL:
        if (value != 0) return invalid();
        break;
    case AP_PRES_SEL:
        if (value != bit0) return invalid();
        break;
    case AP_SESS_SEL:
        if (value != session_version_1 && value != session_version_2) return invalid();
        env.ap_sess_sel = value == session_version_2 ? stored_version_2 : stored_version_1;
        return 0;
    case AP_INIT_SYNC_PT:
        if (value < 0 || value > largest_sync_point) return invalid();
        break;
    case AP_SFU_SEL:
        // The OR leaves the mask unchanged only if the value has no bit outside the eleven units.
        // 0x4000000000000000 passes; 0x0010000000000000, bit 11, turns the mask into
        // 0xFFF0000000000000 and is refused.
        if ((static_cast<unsigned long>(value) | 0xFFE0000000000000UL) != 0xFFE0000000000000UL) return invalid();
        // The available tokens follow from the chosen units, so they are recomputed whenever the
        // units are written.
        env.ap_tokens_avail = tokens_of(static_cast<unsigned long>(value));
        env.ap_sfu_sel = store_sfu(static_cast<unsigned long>(value));
        return 0;
    case AP_STREAM_FLAGS: return set_stream_flags(ecb, value, trace);
    default: break;
    }
    *word_of(env, attribute.id) = value;
    return 0;
}

/// Converts and registers a new bind address; the field changes only once the engine has granted it.
int set_bind_address(Ecb& ecb, const ap_paddr_t* value, const CallTrace& trace) {
    // An endpoint keeps the one registration it has; the engine knows it by that address.
    if (ecb.env.ap_state == AP_IDLE && ecb.env.has(AP_BIND_PADDR))
        return refuse(trace, bad_value, "fd = %d is bound already; AP_BIND_PADDR is kept.", ecb.fd);
    CodedAddress converted;
    if (store_paddr(value, converted) != 0) {
        note("Error in converting AP_BIND_PADDR");
        return trace.fail();
    }
    // Both copies are made before the engine hears of the address, so that a registration it grants is always
    // one the endpoint records.
    CodedAddress local;
    if (store_paddr(value, local) != 0) {
        release(converted);
        note("Error in converting AP_LCL_PADDR.");
        return trace.fail();
    }
    // The registration works on a copy of the SAP, so a refusal leaves the one in the record
    // untouched.
    int sap = ecb.sap;
    if (register_address(ecb.fd, &sap, ecb.env.ap_role_allowed, converted) != 0) {
        release(converted);
        release(local);
        note("Registration of PADDR failed.");
        return trace.fail();
    }
    // Nothing can fail from here on. The old addresses are released before the fields take over
    // the buffers of the new ones, and the locals must not be released after that.
    ecb.sap = sap;
    release(ecb.env.bind_paddr);
    ecb.env.bind_paddr = converted;
    release(ecb.env.lcl_paddr);
    ecb.env.lcl_paddr = local;
    ecb.env.mark(AP_BIND_PADDR);
    ecb.env.mark(AP_LCL_PADDR);
    // A granted address is what takes the endpoint out of AP_UNBOUND; writing AP_BIND_PADDR again
    // in AP_IDLE is then refused at the top.
    ecb.env.ap_state = AP_IDLE;
    return 0;
}

// `val` is the address of a caller's structure whose type follows from the attribute; nothing here
// can check that the two match.
int set_structure(Ecb& ecb, const Attribute& attribute, unsigned long val, const CallTrace& trace) {
    ApEnvironment& env = ecb.env;
    const void* value = reinterpret_cast<const void*>(val);
    auto converted = [&](int result, const char* failure) {
        if (result != 0) {
            note(failure);
            return trace.fail();
        }
        return 0;
    };
    // The note that names the attribute is made only for a conversion that failed.
    auto converted_named = [&](int result) {
        if (result == 0) return 0;
        note_naming("Error in converting %s.", attribute.name);
        return trace.fail();
    };
    switch (attribute.id) {
    case AP_BIND_PADDR: return set_bind_address(ecb, static_cast<const ap_paddr_t*>(value), trace);
    case AP_REM_PADDR: return converted_named(store_paddr(static_cast<const ap_paddr_t*>(value), env.rem_paddr));
    case AP_CNTX_NAME: return converted_named(store_objid(static_cast<const objid_t*>(value), env.cntx_name));
    case AP_CLG_CONN_ID:
    case AP_CLD_CONN_ID:
        return converted_named(store_conn_id(static_cast<const ap_conn_id_t*>(value), *coded_of(env, attribute.id)));
    case AP_DPCN:
        return converted(store_dcn(static_cast<const ap_dcn_t*>(value), env.dpcn),
                         "Error in KESTA conversion routine.");
    case AP_PCDL:
        // A failed conversion returns before the result list is touched, so that list and its
        // presence mark stay.
        if (int result = converted(store_cdl(static_cast<const ap_cdl_t*>(value), env.pcdl),
                                   "Error in KESTA conversion routine.");
            result != 0)
            return result;
        // A new definition list answers no result list that was stored.
        env.setflags.reset(presence_bit(AP_PCDRL));
        release(env.pcdrl);
        return 0;
    case AP_PCDRL:
        // The results are converted against the stored definition list, so AP_PCDL has to be
        // written before AP_PCDRL; writing it afterwards discards the results again.
        return converted(store_cdrl(static_cast<const ap_cdrl_t*>(value), env.pcdrl, env.pcdl),
                         "Error in conversion, either PCDRL or PCDL has a bad value or KESTA get an error.");
    case AP_QOS: {
        auto* qos = static_cast<const ap_qos_t*>(value);
        if (!qos) return refuse(trace, bad_value, "Null reference for AP_QOS");
        if (qos->priority < 0 || qos->priority > 3)
            return refuse(trace, bad_value, "Bad attribute value %d for AP_QOS", qos->priority);
        // The priority is stored reversed and in steps of 8: 0 becomes 24, 1 becomes 16 and 3
        // becomes 0. get_value reverses this with 3 - ap_qos / 8.
        env.ap_qos = static_cast<std::uint8_t>((3 - qos->priority) * 8);
        return 0;
    }
    // The titles, such as AP_CLD_AEQ and AP_CLD_APT, end here; they share one structure type and
    // differ just in the field that coded_of finds.
    default: return converted_named(store_any(static_cast<const any_t*>(value), *coded_of(env, attribute.id)));
    }
}

/// Finds the endpoint and its environment for set and get.
Ecb* environment_of(int fd, const CallTrace& trace) {
    // lookup also makes this the current endpoint. The two refusals differ in code, so a caller
    // can tell a wrong descriptor from a forgotten ap_init_env.
    Ecb* ecb = lookup(fd);
    if (!ecb) {
        refuse(trace, AP_BADF, "No ecb associate with this fd = %d.\n", fd);
        return nullptr;
    }
    if (!ecb->has(ecb_flag::env_init)) {
        refuse(trace, no_environment, "Env. has not been initialized yet.  Need to call ap_init_env().");
        return nullptr;
    }
    return ecb;
}

/// The derived defined context set, by the endpoint's state.
int get_dcs(const ApEnvironment& env, ap_dcs_t* dcs, const CallTrace& trace) {
    // The set comes from the proposed list or from the result list. AP_IDLE has just the proposal
    // to go by, the two waiting states prefer the results but accept the proposal, and later
    // states insist on the results.
    bool have_pcdl = env.has(AP_PCDL), have_pcdrl = env.has(AP_PCDRL);
    switch (env.ap_state) {
    case AP_UNBOUND: return refuse(trace, not_readable, "Can't read AP_DCS in current state = 0x%X.\n", env.ap_state);
    case AP_IDLE:
        // No proposal yet is a valid answer in this state: the caller gets -1 with a null pointer,
        // and the call succeeds.
        if (!have_pcdl) {
            *dcs = {-1, nullptr};
            return 0;
        }
        break;
    case AP_WAIT_ASSOC_CNF:
    case AP_WAIT_ASSOC_RSP:
        if (!have_pcdrl && !have_pcdl)
            return refuse(trace, internal_error, "AP_PCDL attr does not exist, can't convert it to DCS.");
        break;
    default:
        if (!have_pcdrl) return refuse(trace, internal_error, "Couldn't find AP_PCDRL env. attribute.");
        break;
    }
    // A result list that is already stored in AP_IDLE is passed over, and the proposal is used.
    if (have_pcdrl && env.ap_state != AP_IDLE) {
        if (pcdrl_dcs(env, dcs) != 0) {
            note("Error in getting DCS from PCDRL");
            return trace.fail();
        }
    } else if (pcdl_dcs(env, dcs) != 0) {
        note("Error in getting DCS from PCDL");
        return trace.fail();
    }
    return 0;
}

/// Reads an integer or bit-string value.
int get_word(const ApEnvironment& env, const Attribute& attribute, long* val, const CallTrace& trace) {
    // The cast serves word_of, which takes a mutable environment; the field is only read.
    long stored = *word_of(const_cast<ApEnvironment&>(env), attribute.id);
    switch (attribute.id) {
    case AP_ACSE_SEL:
        // set_word and set_defaults store no other value here, so anything else is reported as an
        // internal error and not handed to the caller.
        if (stored != acse_version_1_stored)
            return refuse(trace, internal_error, "Unrecognized AP_ACSE_SEL value %d stored in ecb.", stored);
        *val = bit0;
        return 0;
    case AP_ROLE_ALLOWED:
        if (stored < 1 || stored > 3) {
            *val = -1;
            return refuse(trace, internal_error, "Unrecognized AP_ROLE_ALLOWED value %d stored in ecb.", stored);
        }
        break;
    case AP_DPCR:
        if (stored == dpcr_absent_stored)
            stored = AP_ABSENT;
        else if (stored < 0 || stored > 2)
            return 0;
        break;
    case AP_MODE_SEL:
        if (stored == x410_mode) {
            *val = x410_mode;
            return refuse(trace, internal_error, "X410 Mode recorded in env.");
        }
        if (stored != normal_mode) return refuse(trace, internal_error, "Invalid MODE_SEL in env.");
        break;
    default: break;
    }
    *val = stored;
    return 0;
}

/// The states in which an attribute may not be read.
bool unreadable_in(unsigned long id, long state) {
    // AP_DPCR can be read in a single state, AP_PCDL in two, and the other two once the endpoint
    // has left AP_UNBOUND and AP_IDLE. Attributes not named here have no limit in this table.
    switch (id) {
    case AP_DPCR: return state != AP_WAIT_ASSOC_RSP;
    case AP_PCDL: return state != AP_IDLE && state != AP_WAIT_ASSOC_RSP;
    case AP_PCDRL:
    case AP_ROLE_CURRENT: return state == AP_UNBOUND || state == AP_IDLE;
    default: return false;
    }
}

/// How one stored value is turned back into its published structure, for the trace.
struct Conversion {
    const char* name;
    ValueKind stored;
    ValueKind given;
    const Ecb* lists_of = nullptr;  ///< the endpoint whose descriptor and SAP the list converters show
};

/// Runs a converter back with its trace: the stored form on entry, the structure built on exit.
template <typename Stored, typename Given, typename Load>
int load_traced(const Conversion& conversion, const Stored& src, Given* dst, Load load) {
    // The converter gets a trace record under its own name, nested in that of ap_get_env. A failed
    // load returns before `dst` is printed, since it may be half filled.
    CallTrace trace(conversion.name, false);
    if (conversion.lists_of) {
        trace.on_entry("fd = %d", conversion.lists_of->fd);
        trace.on_entry("sap = %d", conversion.lists_of->sap);
    }
    if (tracing(AP_TRACE_INTERNAL)) print_value(conversion.stored, &src);
    if (load(src, dst) != 0) return trace.fail();
    if (tracing(AP_TRACE_INTERNAL)) print_value(conversion.given, dst);
    return trace.exit(0);
}

int get_value(Ecb& ecb, const Attribute& attribute, void* val, const CallTrace& trace) {
    ApEnvironment& env = ecb.env;
    unsigned long id = attribute.id;
    // Answered before the presence test because this set is derived on each read; the tests it
    // needs are in get_dcs.
    if (id == AP_DCS) return get_dcs(env, static_cast<ap_dcs_t*>(val), trace);
    if (unreadable_in(id, env.ap_state))
        return refuse(trace, not_readable, "Can't read %s in current state = 0x%X.\n", attribute.name, env.ap_state);
    if (!env.has(id)) {
        note_naming("%s has not been set yet.", attribute.name);
        return refuse(trace, not_set);
    }
    // Unlike the limits of unreadable_in, this one comes after the presence test, so
    // AP_TOKENS_OWNED that was never set answers not_set and not not_readable, whatever the state.
    if (id == AP_TOKENS_OWNED && (env.ap_state == AP_UNBOUND || env.ap_state == AP_IDLE ||
                                  env.ap_state == AP_WAIT_ASSOC_CNF || env.ap_state == AP_WAIT_ASSOC_RSP))
        return refuse(trace, not_readable, "Can't read AP_TOKENS_OWNED in current state = 0x%X.\n", env.ap_state);
    // The note of a failed conversion, which names the attribute; made only when one fails.
    enum class Failure { unnamed, converting, getting };
    using enum Failure;
    // Passes success through and otherwise adds the note that fits the attribute, so the cases
    // below can return the result of their converter directly.
    auto converted = [&](int result, Failure failure) {
        if (result == 0) return 0;
        switch (failure) {
        case unnamed: note("Error in KESTA conversion routine."); break;
        case converting: note_naming("Error in converting %s.", attribute.name); break;
        case getting: note_naming("Error in getting %s from env.", attribute.name); break;
        }
        return trace.fail();
    };
    switch (id) {
    case AP_SESS_SEL:
        *static_cast<long*>(val) = env.ap_sess_sel == stored_version_2 ? session_version_2 : session_version_1;
        return 0;
    case AP_SFU_SEL:
        // This conversion cannot fail; the lambda returns 0 to fit load_traced, which expects a
        // result from its converter.
        return load_traced({"ai_stoa_ap_sfu", ValueKind::stored_units, ValueKind::long_value}, env.ap_sfu_sel,
                           static_cast<unsigned long*>(val), [](FunctionalUnits units, unsigned long* bits) {
                               *bits = load_sfu(units);
                               return 0;
                           });
    case AP_QOS:
        // Valid stored values are 0, 8, 16 and 24. For 16 the next line gives priority 3 - 2 = 1.
        if (env.ap_qos % 8 != 0 || env.ap_qos > 24)
            return refuse(trace, bad_value, "Error in getting AP_QOS attribute.");
        static_cast<ap_qos_t*>(val)->priority = 3 - env.ap_qos / 8;
        return 0;
    default: break;
    }
    constexpr Conversion identifier{"ai_stoa_objid_t", ValueKind::stored_octets, ValueKind::object_identifier};
    constexpr Conversion address{"ai_stoa_ap_paddr_t", ValueKind::stored_address, ValueKind::presentation_address};
    constexpr Conversion connection{"ai_stoa_ap_conn_id_t", ValueKind::stored_octets, ValueKind::connection_id};
    // The three list conversions carry the endpoint so that their trace shows its descriptor and
    // SAP; depending on `ecb`, they cannot be constexpr like the others.
    const Conversion definitions{"ai_stoa_ap_cdl_t", ValueKind::stored_octets, ValueKind::definition_list, &ecb};
    const Conversion results{"ai_stoa_ap_cdrl_t", ValueKind::stored_octets, ValueKind::result_list, &ecb};
    const Conversion default_name{"ai_stoa_ap_dcn_t", ValueKind::stored_octets, ValueKind::default_context, &ecb};
    constexpr Conversion any{"ai_stoa_any_t", ValueKind::stored_octets, ValueKind::title};
    switch (id) {
    case AP_CNTX_NAME:
        return converted(load_traced(identifier, env.cntx_name, static_cast<objid_t*>(val), load_objid), converting);
    case AP_BIND_PADDR:
    case AP_LCL_PADDR:
        return converted(load_traced(address, *address_of(env, id), static_cast<ap_paddr_t*>(val), load_paddr),
                         converting);
    case AP_REM_PADDR:
        return converted(load_traced(address, env.rem_paddr, static_cast<ap_paddr_t*>(val), load_paddr), getting);
    case AP_CLG_CONN_ID:
    case AP_CLD_CONN_ID:
        return converted(load_traced(connection, *coded_of(env, id), static_cast<ap_conn_id_t*>(val), load_conn_id),
                         getting);
    case AP_PCDL: return converted(load_traced(definitions, env.pcdl, static_cast<ap_cdl_t*>(val), load_cdl), getting);
    case AP_PCDRL: return converted(load_traced(results, env.pcdrl, static_cast<ap_cdrl_t*>(val), load_cdrl), getting);
    case AP_DPCN: return converted(load_traced(default_name, env.dpcn, static_cast<ap_dcn_t*>(val), load_dcn), unnamed);
    default: break;
    }
    // Takes the coded values that have no case above, the titles. `responding` merely picks the
    // wording of the failure note.
    if (CodedValue* title = coded_of(env, id)) {
        bool responding = id == AP_RSP_AEQ || id == AP_RSP_APT;
        return converted(load_traced(any, *title, static_cast<any_t*>(val), load_any),
                         responding ? getting : converting);
    }
    // Only integer attributes are left by now, which get_word relies on when it dereferences the
    // result of word_of.
    return get_word(env, attribute, static_cast<long*>(val), trace);
}

}  // namespace

}  // namespace kesta::assoc

using namespace kesta::assoc;

// Has to succeed once after ap_open before ap_set_env or ap_get_env will accept the descriptor.
// The defaults come from set_defaults alone; env_file and flags go to the trace.
extern "C" KESTA_ASSOC_EXPORT int ap_init_env(int fd, char* env_file, int flags) {
    CallTrace trace("ap_init_env", true);
    trace.argument("fd = %d", fd);
    if (tracing(AP_TRACE_ARGS)) fmt::fprintf(ap_trace_fp, "  env_file = %s\n", env_file ? env_file : "NULL");
    trace.argument("flags = 0x%X", flags);
    Ecb* ecb = lookup(fd);
    if (!ecb) return refuse(trace, AP_BADF, "No ecb associate with this fd = %d.", fd);
    // A second call would reset values set since the first, among them the address and state of a
    // bound endpoint.
    if (ecb->has(ecb_flag::env_init)) return refuse(trace, twice, "Re-initialize the env. is not allowed.");
    set_defaults(ecb->env);
    ecb->flags |= ecb_flag::env_init;
    return trace.exit(0);
}

extern "C" KESTA_ASSOC_EXPORT int ap_set_env(int fd, unsigned long attr, unsigned long val) {
    CallTrace trace("ap_set_env", true);
    trace.argument("fd = %d", fd);
    trace.argument("attr = 0x%X", attr);
    trace.argument("val = 0x%X", val);
    Ecb* ecb = environment_of(fd, trace);
    if (!ecb) return -1;
    ValueKind given{}, stored{};
    // Traced before any check of the attribute, so the values of refused calls show up too.
    trace_given(attr, val, &given, &stored);
    if (attr == AP_QLEN) return refuse(trace, no_such_attribute, "This attribute type is not supported.");
    const Attribute* attribute = find_attribute(attr);
    if (!attribute) return refuse(trace, no_such_attribute, "Unknown attribute type.");
    if (attribute->writable == read_only) return refuse(trace, not_writable, "This attribute type cannot be written.");
    long state = ecb->env.ap_state;
    // `writable` is read_only, any_state or a mask with one bit per state: state 2 needs the bit
    // 1u << 2 = 4. The range test comes first because shifting a 32-bit value by a negative count
    // or by 32 or more is undefined.
    if (attribute->writable != any_state && (state < 0 || state > 31 || !(attribute->writable & (1u << state))))
        return refuse(trace, not_writable, "Can't write %s at this state = 0x%X.", attribute->name, state);
    // Where an attribute is kept decides how `val` is read: as a pointer for coded values,
    // addresses and AP_QOS, as the number itself for the rest.
    bool structured = coded_of(ecb->env, attr) || address_of(ecb->env, attr) || attr == AP_QOS;
    int result = structured ? set_structure(*ecb, *attribute, val, trace)
                            : set_word(*ecb, *attribute, static_cast<long>(val), trace);
    // A failed write returns before the mark is set, so an attribute that was never set does not
    // begin to look present.
    if (result != 0) return result;
    // A title with no buffer or a negative length counts as withdrawn, so its presence mark is
    // removed and a later read answers not_set. A length of 0 with a buffer still counts as a
    // value.
    if (attr == AP_RSP_AEQ && !(ecb->env.rsp_aeq.len >= 0 && ecb->env.rsp_aeq.buf))
        ecb->env.setflags.reset(presence_bit(AP_RSP_AEQ));
    else
        ecb->env.mark(attr);
    trace_stored(ecb->env, attr);
    return trace.exit(0);
}

// `val` must point to storage of the type that belongs to the attribute, since get_value casts it
// by the attribute alone: a long for integers, an ap_paddr_t for addresses.
extern "C" KESTA_ASSOC_EXPORT int ap_get_env(int fd, unsigned long attr, void* val) {
    CallTrace trace("ap_get_env", true);
    trace.argument("fd = %d", fd);
    trace.argument("attr = 0x%X", attr);
    trace.argument("val = 0x%X", reinterpret_cast<std::uintptr_t>(val));
    Ecb* ecb = lookup(fd);
    if (!ecb) return refuse(trace, AP_BADF, "No ecb associate with this fd = %d.\n", fd);
    if (!ecb->has(ecb_flag::env_init))
        return refuse(trace, no_environment, "Env. not initialized.  Call ap_init_env() first.");
    // Tested before the attribute, so a null `val` gets this answer even when the attribute is
    // unknown as well.
    if (!val) return refuse(trace, null_value, "Cannot put data in empty input parm val.");
    if (attr == AP_QLEN) return refuse(trace, no_such_attribute, "This attribute type is not supported.");
    const Attribute* attribute = find_attribute(attr);
    if (!attribute) return refuse(trace, no_such_attribute, "Unrecognized attribute = 0x%Xd.\n", attr);
    if (get_value(*ecb, *attribute, val, trace) != 0) return -1;
    if (tracing(AP_TRACE_RESULTS)) {
        ValueKind given{}, stored{};
        print_attribute_name(attr, &given, &stored);
        print_value(given, val);
    }
    return trace.exit(0);
}
