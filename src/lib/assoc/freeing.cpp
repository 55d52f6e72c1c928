// ap_free, and the release of endpoint records and environments.
#include "lib/assoc/freeing.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "lib/assoc/context_lists.h"
#include "lib/assoc/converters.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

// Releases what the environment's values point to, not the environment itself, which is embedded
// in an endpoint record and goes with it in free_ecb.
void free_env(ApEnvironment* env) {
    CallTrace trace("ai_free_env", false);
    trace.on_entry("penv = 0x%X", reinterpret_cast<std::uintptr_t>(env));
    if (!env) {
        detail("try to free NULL env");
        return trace.exit_void();
    }
    struct Stored {
        unsigned long attribute;
        CodedValue ApEnvironment::*value;
    };
    // A coded value added to ApEnvironment needs a row here, or its bytes are leaked when the
    // endpoint is released.
    static constexpr std::array values{
        Stored{AP_CNTX_NAME, &ApEnvironment::cntx_name},
        Stored{AP_CLD_AEQ, &ApEnvironment::cld_aeq},
        Stored{AP_CLD_APT, &ApEnvironment::cld_apt},
        Stored{AP_CLG_AEQ, &ApEnvironment::clg_aeq},
        Stored{AP_CLG_APT, &ApEnvironment::clg_apt},
        Stored{AP_PCDL, &ApEnvironment::pcdl},
        Stored{AP_PCDRL, &ApEnvironment::pcdrl},
        Stored{AP_RSP_AEQ, &ApEnvironment::rsp_aeq},
        Stored{AP_RSP_APT, &ApEnvironment::rsp_apt},
        Stored{AP_CLG_CONN_ID, &ApEnvironment::clg_conn_id},
        Stored{AP_CLD_CONN_ID, &ApEnvironment::cld_conn_id},
        Stored{AP_DPCN, &ApEnvironment::dpcn},
    };
    // A value may be held without its presence bit (one stored for "absent" keeps no bytes, and a converter that
    // failed keeps none): free whatever is allocated.
    for (const auto& stored : values) release(env->*stored.value);
    // The three addresses are not in the table and are released one by one, again without looking
    // at presence bits.
    release(env->bind_paddr);
    release(env->lcl_paddr);
    release(env->rem_paddr);
    trace.exit_void();
}

// Works on whatever record ag_gcb.pecb points to, so the caller must have made the right endpoint
// current. The pointer and cepcnt are left as they were; pecb must not be followed afterwards
// until it is set again.
void free_ecb() {
    CallTrace trace("ai_free_ecb", false);
    Ecb* ecb = ag_gcb.pecb;
    if (!ecb) {
        detail("try to free NULL ecb");
        return trace.exit_void();
    }
    trace.on_entry("fd = %d", ecb->fd);
    trace.on_entry("pecb = 0x%X", reinterpret_cast<std::uintptr_t>(ecb));
    trace.on_entry("cepcnt = %d", ag_gcb.cepcnt);
    trace.on_entry("ap_state = 0x%X", ecb->env.ap_state);
    // The members go first, because they are reached through the record that is deleted last. A
    // pathname or rbuf that was never set may be null, which free and delete both accept.
    std::free(ecb->pathname);
    delete ecb->rbuf;
    free_env(&ecb->env);
    delete ecb;
    trace.exit_void();
}

namespace {

/// Kinds whose structures hold nothing the library allocated.
bool holds_nothing(unsigned long kind) {
    static constexpr std::array primitives{
        0x60105UL,     0x60106UL,     A_ASSOC_REQ, A_ASSOC_RSP,  A_RELEASE_REQ, A_RELEASE_RSP,
        A_ABORT_REQ,   A_PABORT_REQ,  0x60305UL,   0x60306UL,    A_ASSOC_IND,   A_ASSOC_CNF,
        A_RELEASE_IND, A_RELEASE_CNF, A_ABORT_IND, A_PABORT_IND, 0x60317UL,     0x60318UL,
    };
    static constexpr std::array attributes{
        AP_LIB_AVAIL,    AP_LIB_SEL,      AP_ACSE_AVAIL,   AP_ACSE_SEL,     AP_ROLE_ALLOWED, AP_CLD_AEID,
        AP_CLD_APID,     AP_CLG_AEID,     AP_CLG_APID,     AP_DPCR,         AP_MODE_AVAIL,   AP_MODE_SEL,
        AP_PFU_AVAIL,    AP_PFU_SEL,      AP_PRES_AVAIL,   AP_PRES_SEL,     AP_RSP_AEID,     AP_RSP_APID,
        AP_ROLE_CURRENT, AP_SESS_AVAIL,   AP_SESS_SEL,     AP_INIT_SYNC_PT, AP_SFU_AVAIL,    AP_SFU_SEL,
        AP_STATE,        AP_STREAM_FLAGS, AP_TOKENS_AVAIL, AP_TOKENS_OWNED, AP_MSTATE,       AP_SESS_OPT_AVAIL,
        AP_QOS,          AP_QLEN,
    };
    // Both ends are included: 0x60111 is matched by the first range below, while 0x60112 falls in
    // the gap before the second.
    auto within = [kind](unsigned long first, unsigned long last) { return kind >= first && kind <= last; };
    return std::ranges::find(primitives, kind) != primitives.end() ||
           std::ranges::find(attributes, kind) != attributes.end() || within(0x6010f, 0x60111) ||
           within(0x60113, 0x6011f) || within(0x60312, 0x60314) || within(0x6031a, 0x60325);
}

// The structure stays the caller's; only a long identifier's separate buffer is freed. Clearing
// the whole structure sets the length to 0, so a second call finds nothing to free.
void free_objid(objid_t& objid) {
    if (objid.length > short_objid_room) std::free(objid.b.long_buf);
    std::memset(&objid, 0, sizeof objid);
}

// The first part that is set holds the address of the block, and later parts point inside it, so
// freeing more than one would corrupt the heap. With no p_selector but an s_selector and a
// t_selector, s_selector is freed and the rest are just cleared.
void free_paddr(ap_paddr_t& address) {
    // One block, beginning at the first part that is set.
    if (address.p_selector) {
        std::free(address.p_selector);
        address.p_selector = address.s_selector = address.t_selector = address.nsaps = nullptr;
    } else if (address.s_selector) {
        std::free(address.s_selector);
        address.s_selector = address.t_selector = address.nsaps = nullptr;
    } else if (address.t_selector) {
        std::free(address.t_selector);
        address.t_selector = address.nsaps = nullptr;
    } else if (address.n_nsaps >= 1) {
        // With no selector set, the block begins at the nsaps, and only a count of at least 1
        // shows that there is one.
        std::free(address.nsaps);
        address.nsaps = nullptr;
    } else {
        return;
    }
    // Reached only after a block was freed. With the count at 0 and the pointers null, a repeated
    // call takes the branch that returns.
    address.n_nsaps = 0;
}

void free_any(any_t& value) {
    // The size decides, not the pointer: with a size of zero or less, udata is neither freed nor
    // cleared.
    if (value.size < 1) return;
    std::free(value.udata);
    value.udata = nullptr;
    value.size = 0;
}

/// Releases an object identifier that `apgmem` made, and clears the reference to it.
void release_objid(objid_t*& objid) {
    // Null means an identifier that was never set or is already released, so each of the two in an
    // AP_DPCN value can be missing independently.
    if (!objid) return;
    apfmem(MemoryKind::identifiers, 1, reinterpret_cast<void**>(&objid));
    objid = nullptr;
}

// The three references share one block in the same way as the parts of an address, in the order
// user_ref, comm_ref, addtl_ref. There is no count to consult: the first pointer that is not null
// is the one to free, and clearing the rest makes a second call harmless.
void free_conn_id(ap_conn_id_t& id) {
    if (id.user_ref) {
        std::free(id.user_ref);
        id.user_ref = id.comm_ref = id.addtl_ref = nullptr;
    } else if (id.comm_ref) {
        std::free(id.comm_ref);
        id.comm_ref = id.addtl_ref = nullptr;
    } else if (id.addtl_ref) {
        std::free(id.addtl_ref);
        id.addtl_ref = nullptr;
    }
}

template <typename Element>
void free_list(int& count, Element*& elements, MemoryKind kind) {
    // An empty list and one already released both stop here.
    if (count <= 0) return;
    apfmem(kind, count, reinterpret_cast<void**>(&elements));
    elements = nullptr;
    // The count is reset only after apfmem has been given the real one. A list of 3 ends with null
    // elements and a count of -1, which sets it apart from a list that was empty with 0 from the
    // start.
    count = -1;
}

}  // namespace

}  // namespace kesta::assoc

using namespace kesta::assoc;

// Frees what the structure at val points to, never the structure itself, and clears the freed
// pointers so that the caller can reuse it. The kind alone decides how val is read, so it must
// match the structure's real type.
extern "C" KESTA_ASSOC_EXPORT int ap_free(long kind, void* val) {
    CallTrace trace("ap_free", true);
    trace.argument("kind = 0x%X", kind);
    trace.argument("val = 0x%X", reinterpret_cast<std::uintptr_t>(val));
    if (!val) {
        detail("val = 0");
        ap_errno = library_error(0x09);
        return trace.fail();
    }
    // The conversion matches the unsigned kind constants; a negative kind becomes a very large
    // number and ends up in the default case.
    auto type = static_cast<unsigned long>(kind);
    switch (type) {
    case AP_CNTX_NAME: free_objid(*static_cast<objid_t*>(val)); break;
    case AP_BIND_PADDR:
    case AP_LCL_PADDR:
    case AP_REM_PADDR: free_paddr(*static_cast<ap_paddr_t*>(val)); break;
    case AP_CLD_AEQ:
    case AP_CLD_APT:
    case AP_CLG_AEQ:
    case AP_CLG_APT:
    case AP_RSP_AEQ:
    case AP_RSP_APT: free_any(*static_cast<any_t*>(val)); break;
    case AP_DPCN: {
        auto& name = *static_cast<ap_dcn_t*>(val);
        release_objid(name.a_sytx);
        release_objid(name.t_sytx);
        break;
    }
    case AP_DCS: {
        auto& set = *static_cast<ap_dcs_t*>(val);
        free_list(set.size, set.dcs, MemoryKind::context_set);
        break;
    }
    case AP_PCDL: {
        auto& list = *static_cast<ap_cdl_t*>(val);
        free_list(list.size_ap_cdl, list.m_ap_cdl, MemoryKind::definition_list);
        break;
    }
    case AP_PCDRL: {
        auto& list = *static_cast<ap_cdrl_t*>(val);
        free_list(list.size_ap_cdrl, list.m_ap_cdrl, MemoryKind::result_list);
        break;
    }
    case AP_CLG_CONN_ID:
    case AP_CLD_CONN_ID: free_conn_id(*static_cast<ap_conn_id_t*>(val)); break;
    default:
        // Kinds whose structures hold nothing allocated are looked for only once those that do are ruled out.
        if (holds_nothing(type)) return trace.exit(0);
        detail("AP_BADKIND; kind = 0x%X", kind);
        // An unknown kind fails without val having been read or changed, whereas a known kind with
        // nothing to free returns 0.
        ap_errno = AP_BADKIND;
        return trace.fail();
    }
    return trace.exit(0);
}
