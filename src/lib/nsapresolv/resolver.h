// The name-to-address plug-in's five entries, once: each reports its failures through `error`, which the
// entries of the loaded plug-in and of the linked object module keep in their own `_nderror`.
#pragma once

#include <kesta/netdir.h>

namespace kesta::nsap {

/// A host's service as one `OsiTransportAddress`.
nd_addrlist* getbyname(const netconfig* config, const nd_hostserv* service, int& error);
/// The hosts and the service of an address text: the NSAP text, a '.', the TSEL text.
nd_hostservlist* getbyaddr(const netconfig* config, const netbuf* address, int& error);
/// Two lower-case hexadecimal digits per octet of the address.
char* taddr2uaddr(const netbuf* address, int& error);
/// The address of a universal address text; null when the text is short or not hexadecimal.
netbuf* uaddr2taddr(const char* universal, int& error);
/// ND_MERGEADDR gives the server's address; any other option is not supported.
int options(int option, char* argument, int& error);

}  // namespace kesta::nsap
