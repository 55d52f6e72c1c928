// The multiplexer as a loadable driver, STREAMS name "kestax" and node "stackmux": its load and unload, the nodes
// its attach makes, its stream table, and what it offers the transport shells, the `clns` node and the
// flow-control module (the common open and close, the queue tables, the engine lock in engine_lock.h).
#pragma once

#include "platform/streams/registry.h"

namespace kesta::stackmux {

/// The module information of the multiplexer's queues: the upper write queue of its own nodes takes more.
extern const streams::ModuleInfo KmxInfo;
extern const streams::ModuleInfo OsipiInfo;

/// The upper write side the transport shells use, and the lower sides.
extern const streams::QueueInit Kmxwuinit;
extern const streams::QueueInit Kmxrlinit;
extern const streams::QueueInit Kmxwlinit;

/// The stream table of the multiplexer's nodes, also used by the `clns` node.
extern const streams::StreamTab stackmuxinfo;

/// The driver's linkage: "stackmux", a driver.
extern const streams::ModuleLinkage stackmux_linkage;

/// Module start: the engine boots (it starts on the operator's "Start"); 0, or 5 when the operator channel
/// cannot be made, after which every open fails.
int Kmxinit();
/// Module unload: 16 (EBUSY) while a stream is open; otherwise everything is given back and 0.
int Kmxrelease();

}  // namespace kesta::stackmux
