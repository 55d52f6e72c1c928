// `compat_mode`: a module variable that the host's settings may set before the module starts. At 1 no stream can
// mount SAP 200; the console reads it with its query ioctl.
#pragma once

#include <cstdint>

extern "C" std::int32_t compat_mode;
