// Comparing printed text.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace kesta::test {

/// Whether `text` holds each of `parts`, in this order; a failure shows the text.
::testing::AssertionResult holds_in_order(const std::string& text, std::initializer_list<std::string_view> parts);

}  // namespace kesta::test
