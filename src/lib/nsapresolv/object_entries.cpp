// The same entries under the names a program links, which report in the framework's own error variable.
#include <kesta/netdir.h>

#include "lib/nsapresolv/resolver.h"

extern "C" {

nd_addrlist* osi_netdir_getbyname(netconfig* config, nd_hostserv* service) {
    return kesta::nsap::getbyname(config, service, _nderror);
}

nd_hostservlist* osi_netdir_getbyaddr(netconfig* config, netbuf* address) {
    return kesta::nsap::getbyaddr(config, address, _nderror);
}

char* osi_taddr2uaddr(netconfig*, netbuf* address) {
    return kesta::nsap::taddr2uaddr(address, _nderror);
}

netbuf* osi_uaddr2taddr(netconfig*, char* universal) {
    return kesta::nsap::uaddr2taddr(universal, _nderror);
}

int osi_netdir_options(netconfig*, int option, int, char* argument) {
    return kesta::nsap::options(option, argument, _nderror);
}

}  // extern "C"
