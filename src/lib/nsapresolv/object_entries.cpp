// The same entries under the names a program links, which report in the framework's own error variable.
#include <kesta/netdir.h>

#include "lib/nsapresolv/resolver.h"
#include "platform/tli/netdir_error.h"

namespace {

/// Makes a call that may set an error, and reports it as the framework does.
template <class Call>
auto reported(Call call) {
    int error = _nderror;
    auto result = call(error);
    kesta::tli::set_netdir_error(error);
    return result;
}

}  // namespace

extern "C" {

nd_addrlist* osi_netdir_getbyname(netconfig* config, nd_hostserv* service) {
    return reported([&](int& error) { return kesta::nsap::getbyname(config, service, error); });
}

nd_hostservlist* osi_netdir_getbyaddr(netconfig* config, netbuf* address) {
    return reported([&](int& error) { return kesta::nsap::getbyaddr(config, address, error); });
}

char* osi_taddr2uaddr(netconfig*, netbuf* address) {
    return reported([&](int& error) { return kesta::nsap::taddr2uaddr(address, error); });
}

netbuf* osi_uaddr2taddr(netconfig*, char* universal) {
    return reported([&](int& error) { return kesta::nsap::uaddr2taddr(universal, error); });
}

int osi_netdir_options(netconfig*, int option, int, char* argument) {
    return reported([&](int& error) { return kesta::nsap::options(option, argument, error); });
}

}  // extern "C"
