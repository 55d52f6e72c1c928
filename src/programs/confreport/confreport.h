// The configuration report: checks a stack configuration file and describes the stack it configures.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace kesta::confreport {

/// The whole program, with its command line; the report goes to `out`, warnings and errors to `err`. Returns the
/// exit status: 0 once the file was read, also when it holds errors; 1 when it cannot be opened or read.
int run(int argc, char** argv, std::ostream& out, std::ostream& err);

/// Checks and reports one configuration, read from `file`; `name` is how the report names it.
int report(std::istream& file, const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace kesta::confreport
