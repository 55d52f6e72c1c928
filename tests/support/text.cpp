/*
 * Searches for each part from where the previous match ended.
 */
#include "support/text.h"

namespace kesta::test {

::testing::AssertionResult holds_in_order(const std::string& text, std::initializer_list<std::string_view> parts) {
    std::size_t from = 0;
    for (auto part : parts) {
        auto found = text.find(part, from);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << part << "\" after offset " << from << " in:\n" << text;
        // Matches cannot overlap: in "aba", finding "ab" moves on to offset 2, so "ba" fails.
        from = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kesta::test
