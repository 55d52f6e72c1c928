// The device shells: small drivers that give the multiplexer further clone nodes without protocol code of their
// own. Each hands every stream opened on its node to the multiplexer's common open and close and queue procedures.
//
// `vcdev`, `itotdev` and `cltsdev` differ only in their names and the device type their open passes on: the
// connection-mode transport provider interface, the same served over RFC 1006, and the connectionless one. `clns` is
// the multiplexer's own OPI clone node under another name, on which the connectionless TPI module is pushed.
#pragma once

#include "platform/streams/registry.h"

namespace kesta::shells {

extern const streams::ModuleLinkage vcdev_linkage;
extern const streams::ModuleLinkage itotdev_linkage;
extern const streams::ModuleLinkage cltsdev_linkage;
extern const streams::ModuleLinkage clns_linkage;

}  // namespace kesta::shells
