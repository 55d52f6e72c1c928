// An engine started on a real stack host as the daemon starts one: an operator registers on the operator's minor,
// sends its texts (the node's addresses, say) and "start", and keeps the minor open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/octets.h"

namespace kesta::cmd {

/// Starts the engine after the given operator texts, and sends the texts after the start; the operator's minor,
/// which stays open, or -1 on a failure (with a test failure recorded).
int start_engine(const std::vector<std::string>& texts_before_start = {},
                 const std::vector<std::string>& texts_after_start = {});

/// Sends one operator text on the operator's minor once what came before is read: the octets of its answer's
/// first message, or nothing when none came.
std::optional<Octets> operator_text(int minor, std::string_view text);

}  // namespace kesta::cmd
