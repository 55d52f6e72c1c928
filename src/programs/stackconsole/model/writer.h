// The console's writer of the stack configuration file: the header, then every section in the order that the
// daemon's boot needs, from the chosen model.
#pragma once

#include <ctime>
#include <string>

#include "programs/stackconsole/model/configuration.h"

namespace kesta::console {

/// `save_header`: the comment lines, dated `now`, and the model's "trace" statement.
std::string configuration_header(const Configuration& configuration, ModelSelector selector, std::time_t now);

/// `Fm_build`: the statements of the model, after the header.
std::string configuration_statements(const Configuration& configuration, ModelSelector selector);

/// The whole file.
std::string configuration_text(const Configuration& configuration, ModelSelector selector, std::time_t now);

/// `npi_build`: the X.25 address block as 72 lower-case digits.
std::string x25_address_digits(const X25AddressBlock& block);

}  // namespace kesta::console
