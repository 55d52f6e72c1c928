// A fuzz target that drives a test fixture makes each failed expectation of the fixture a finding: the fixture's
// checks that every pool, table and block is back, and that nothing unexpected was logged, then stop the target as
// an engine stop does.
#pragma once

namespace kesta::test {

/// Prints each failed expectation from now on and aborts there. Calling it again changes nothing.
void abort_on_failed_expectations();

}  // namespace kesta::test
