/*
 * Prints a failed GoogleTest expectation and aborts, so that a fuzzer sees a crash.
 */
#include "fuzz_findings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kesta::test {
namespace {

class AbortOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
        std::abort();
    }
};

}  // namespace

void abort_on_failed_expectations() {
    // A static initialiser runs once, so repeated calls add no second listener. GoogleTest owns
    // the listener and deletes it.
    static const bool installed = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
        return true;
    }();
    (void)installed;
}

}  // namespace kesta::test
