// Feeds arbitrary octets, as the engine might send them in an indication, to the readers of the coded context
// lists, the defined context set and the stored attribute forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/assoc/context_lists.h"
#include "lib/assoc/context_set.h"
#include "lib/assoc/converters.h"

using namespace kesta::assoc;

namespace {

template <typename Structure>
void release_list(MemoryKind kind, int count, Structure* elements) {
    void* memory = elements;
    if (memory) apfmem(kind, count > 0 ? count : 0, &memory);
}

void release_objid(objid_t* objid) {
    void* memory = objid;
    if (memory) apfmem(MemoryKind::identifiers, 1, &memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` octets, so that a read past the end is caught.
    std::vector<unsigned char> octets(data, data + size);
    auto* bytes = octets.empty() ? nullptr : octets.data();
    long len = static_cast<long>(size);
    if (!bytes) return 0;

    ap_cdl_t cdl{};
    apgcdl(bytes, len, &cdl);
    release_list(MemoryKind::definition_list, cdl.size_ap_cdl, cdl.m_ap_cdl);
    ap_cdrl_t cdrl{};
    apgcdrl(bytes, len, &cdrl);
    release_list(MemoryKind::result_list, cdrl.size_ap_cdrl, cdrl.m_ap_cdrl);
    ap_dcs_t cil{};
    apgcil(bytes, len, &cil);
    release_list(MemoryKind::context_set, cil.size, cil.dcs);
    ap_dcn_t dcn{};
    apgdc(bytes, len, &dcn);
    release_objid(dcn.a_sytx);
    release_objid(dcn.t_sytx);

    // The same octets as the stored lists of an environment: the first half the definitions, the rest the results.
    ApEnvironment env;
    env.pcdl = {len / 2, bytes};
    env.pcdrl = {len - len / 2, bytes + len / 2};
    ap_dcs_t set{};
    if (pcdl_dcs(env, &set) == 0) release_list(MemoryKind::context_set, set.size, set.dcs);
    set = {};
    if (pcdrl_dcs(env, &set) == 0) release_list(MemoryKind::context_set, set.size, set.dcs);

    ap_conn_id_t id{};
    if (load_conn_id({len, bytes}, &id) == 0) std::free(id.user_ref);
    ap_paddr_t address{};
    if (load_paddr({{1, bytes}, {len - 1, bytes + 1}}, &address) == 0) std::free(address.p_selector);

    // The octets as a stored identifier, a peer's context name: read back, its encoding yields them again.
    objid_t name{};
    if (load_objid({len, bytes}, &name) == 0) {
        const unsigned char* found = nullptr;
        long found_count = 0;
        if (!objid_contents(name, &found, &found_count) || found_count != len || std::memcmp(found, bytes, size) != 0)
            std::abort();
        if (name.length > short_objid_room) std::free(name.b.long_buf);
    }
    // And as an encoding given by an application: the contents it finds end where the encoding ends.
    objid_t given{};
    given.length = len;
    const unsigned char* encoding = bytes;
    if (len <= short_objid_room) {
        std::memcpy(given.b.short_buf, bytes, size);
        encoding = given.b.short_buf;
    } else {
        given.b.long_buf = bytes;
    }
    const unsigned char* contents = nullptr;
    long count = 0;
    if (objid_contents(given, &contents, &count) && (count < 0 || contents + count != encoding + len)) std::abort();
    env.pcdl = env.pcdrl = {};
    return 0;
}
