// The entries by which the framework calls the plug-in, and its error variable.
#include <kesta/netdir.h>

#include "lib/nsapresolv/resolver.h"

// The plug-in keeps its own error, which the framework reads by this name after each call: not the header's.
#undef _nderror

#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

extern "C" {
// Protected: the entries set this one even where a program exports a variable of that name itself.
__attribute__((visibility("protected"))) __thread int _nderror = 0;
}

PLUGIN_ENTRY nd_addrlist* _netdir_getbyname(netconfig* config, nd_hostserv* service) {
    return kesta::nsap::getbyname(config, service, _nderror);
}

PLUGIN_ENTRY nd_hostservlist* _netdir_getbyaddr(netconfig* config, netbuf* address) {
    return kesta::nsap::getbyaddr(config, address, _nderror);
}

PLUGIN_ENTRY char* _taddr2uaddr(netconfig*, netbuf* address) {
    return kesta::nsap::taddr2uaddr(address, _nderror);
}

PLUGIN_ENTRY netbuf* _uaddr2taddr(netconfig*, char* universal) {
    return kesta::nsap::uaddr2taddr(universal, _nderror);
}

PLUGIN_ENTRY int _netdir_options(netconfig*, int option, int, char* argument) {
    return kesta::nsap::options(option, argument, _nderror);
}
