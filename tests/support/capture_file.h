// Captures that tests write for an outside decoder to judge: a classic capture file of Ethernet frames, and the
// number of frames the decoder finds for a display filter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/octets.h"

namespace kesta::test {

/// Writes the frames to a classic capture file (little-endian, as its magic says), one frame a second.
void write_capture(const std::string& path, const std::vector<Octets>& frames);

/// How many frames of the capture tshark shows for the display filter, with its other options; empty when tshark
/// cannot be run or cannot read the file.
std::optional<int> tshark_count(const std::string& path, const std::string& filter, const std::string& options = {});

}  // namespace kesta::test
