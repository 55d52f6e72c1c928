// The name-to-address framework: the stack's three providers and the plug-in their entries name, loaded at its
// first use and called by its entries' names.
#include <dlfcn.h>
#include <kesta/netdir.h>
#include <kesta/streams.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/tli/netdir_error.h"

// The header's _nderror is the calling thread's; the plain variable under that name stays for objects built when it
// was one for the whole process.
#undef _nderror

namespace {
thread_local int thread_error = 0;
}

extern "C" {
__attribute__((visibility("default"))) int _nderror = 0;
__attribute__((visibility("default"))) int* __nderror(void) {
    return &thread_error;
}
}

namespace kesta::tli {

void set_netdir_error(int error) {
    thread_error = error;
    std::atomic_ref{::_nderror}.store(error, std::memory_order_relaxed);
}

namespace {

struct Provider {
    const char* netid;
    unsigned long semantics;
};

constexpr Provider providers[] = {
    {"vcdev", NC_TPI_COTS},
    {"itotdev", NC_TPI_COTS},
    {"cltsdev", NC_TPI_CLTS},
};

constexpr const char* plugin_library = KESTA_NSAPRESOLV_LIBRARY;

/// The plug-in lies beside libstreams, in the build tree as where it is installed; a bare name is looked up by the
/// loader's own rules.
std::string plugin_path() {
    Dl_info found{};
    if (dladdr(reinterpret_cast<void*>(&str_open), &found) == 0 || !found.dli_fname) return plugin_library;
    std::string_view library = found.dli_fname;
    auto slash = library.rfind('/');
    if (slash == std::string_view::npos) return plugin_library;
    return std::string{library.substr(0, slash + 1)} + plugin_library;
}

/// A loaded plug-in: its handle, kept for the life of the process.
void* plugin(const char* library) {
    static std::mutex loading;
    static std::map<std::string, void*, std::less<>> loaded;
    std::scoped_lock lock{loading};
    auto found = loaded.find(library);
    if (found != loaded.end()) return found->second;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle) loaded.emplace(library, handle);
    return handle;
}

/// Calls one entry of the first plug-in of the provider that has it, and takes over the plug-in's `_nderror` (the
/// calling thread's, which is what `dlsym` finds of a thread-local variable).
template <class Result, class... Arguments>
Result call_entry(netconfig* config, const char* entry, Result failed, Arguments... arguments) {
    if (!config || config->nc_nlookups == 0) {
        set_netdir_error(ND_NOLOAD);
        return failed;
    }
    for (unsigned long i = 0; i < config->nc_nlookups; ++i) {
        void* handle = plugin(config->nc_lookups[i]);
        if (!handle) {
            set_netdir_error(ND_NOLOAD);
            continue;
        }
        auto* function = reinterpret_cast<Result (*)(netconfig*, Arguments...)>(dlsym(handle, entry));
        if (!function) {
            set_netdir_error(ND_NOSYM);
            continue;
        }
        Result result = function(config, arguments...);
        if (auto* error = static_cast<int*>(dlsym(handle, "_nderror"))) set_netdir_error(*error);
        return result;
    }
    return failed;
}

char* copy(const char* text) {
    return text ? strdup(text) : nullptr;
}

}  // namespace
}  // namespace kesta::tli

using namespace kesta::tli;

extern "C" {

__attribute__((visibility("default"))) netconfig* getnetconfigent(const char* netid) {
    if (!netid) return nullptr;
    for (const auto& provider : providers) {
        if (std::strcmp(provider.netid, netid) != 0) continue;
        auto* entry = static_cast<netconfig*>(std::calloc(1, sizeof(netconfig)));
        auto** lookups = static_cast<char**>(std::calloc(1, sizeof(char*)));
        if (!entry || !lookups) {
            std::free(entry);
            std::free(lookups);
            return nullptr;
        }
        std::string device = std::string{"/dev/"} + provider.netid;
        *entry = {
            copy(provider.netid), provider.semantics, 0, copy("osinet"), copy("-"), copy(device.c_str()), 1, lookups};
        lookups[0] = copy(plugin_path().c_str());
        return entry;
    }
    return nullptr;
}

__attribute__((visibility("default"))) void freenetconfigent(netconfig* entry) {
    if (!entry) return;
    for (unsigned long i = 0; i < entry->nc_nlookups; ++i) std::free(entry->nc_lookups[i]);
    std::free(entry->nc_lookups);
    for (char* text : {entry->nc_netid, entry->nc_protofmly, entry->nc_proto, entry->nc_device}) std::free(text);
    std::free(entry);
}

__attribute__((visibility("default"))) int netdir_getbyname(netconfig* config, nd_hostserv* service,
                                                            nd_addrlist** addresses) {
    *addresses = call_entry(config, "_netdir_getbyname", static_cast<nd_addrlist*>(nullptr), service);
    return *addresses ? 0 : -1;
}

__attribute__((visibility("default"))) int netdir_getbyaddr(netconfig* config, nd_hostservlist** services,
                                                            netbuf* address) {
    *services = call_entry(config, "_netdir_getbyaddr", static_cast<nd_hostservlist*>(nullptr), address);
    return *services ? 0 : -1;
}

__attribute__((visibility("default"))) char* taddr2uaddr(netconfig* config, netbuf* address) {
    return call_entry(config, "_taddr2uaddr", static_cast<char*>(nullptr), address);
}

__attribute__((visibility("default"))) netbuf* uaddr2taddr(netconfig* config, char* universal) {
    return call_entry(config, "_uaddr2taddr", static_cast<netbuf*>(nullptr), universal);
}

__attribute__((visibility("default"))) int netdir_options(netconfig* config, int option, int fd, char* argument) {
    return call_entry(config, "_netdir_options", -1, option, fd, argument);
}

__attribute__((visibility("default"))) void netdir_free(void* ptr, int struct_type) {
    if (!ptr) return;
    switch (struct_type) {
    case ND_ADDR: std::free(static_cast<netbuf*>(ptr)->buf); break;
    case ND_ADDRLIST: {
        auto* list = static_cast<nd_addrlist*>(ptr);
        for (int i = 0; i < list->n_cnt; ++i) std::free(list->n_addrs[i].buf);
        std::free(list->n_addrs);
        break;
    }
    case ND_HOSTSERV: {
        auto* entry = static_cast<nd_hostserv*>(ptr);
        std::free(entry->h_host);
        std::free(entry->h_serv);
        break;
    }
    case ND_HOSTSERVLIST: {
        auto* list = static_cast<nd_hostservlist*>(ptr);
        for (int i = 0; i < list->h_cnt; ++i) {
            std::free(list->h_hostservs[i].h_host);
            std::free(list->h_hostservs[i].h_serv);
        }
        std::free(list->h_hostservs);
        break;
    }
    default: return;
    }
    std::free(ptr);
}

__attribute__((visibility("default"))) void netdir_perror(const char* message) {
    const char* text;
    switch (thread_error) {
    case ND_OK: text = "no error"; break;
    case ND_NOMEM: text = "memory allocation failed"; break;
    case ND_NOHOST: text = "unknown host"; break;
    case ND_NOSERV: text = "unknown service"; break;
    case ND_BADNSAP: text = "invalid NSAP in the hosts file"; break;
    case ND_NOLOAD: text = "the name-to-address plug-in could not be loaded"; break;
    case ND_NOSYM: text = "the name-to-address plug-in lacks an entry"; break;
    case ND_NOCTRL: text = "option not supported"; break;
    default: text = "name-to-address translation failed"; break;
    }
    std::fprintf(stderr, "%s: %s\n", message ? message : "netdir", text);
}

}  // extern "C"
