// An engine started on a real stack host as the daemon starts one: an operator registers on the operator's minor,
// sends its texts (the node's addresses, say) and "start", and keeps the minor open.
#pragma once

#include <string>
#include <vector>

namespace kesta::cmd {

/// Starts the engine after the given operator texts, and sends the texts after the start; the operator's minor,
/// which stays open, or -1 on a failure (with a test failure recorded).
int start_engine(const std::vector<std::string>& texts_before_start = {},
                 const std::vector<std::string>& texts_after_start = {});

}  // namespace kesta::cmd
