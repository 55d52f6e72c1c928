// A trace whose output a test reads back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/printers/levels.h"
#include "lib/printers/trace.h"
#include "support/text.h"

namespace kesta::test {

class PrinterTest : public ::testing::Test {
protected:
    PrinterTest() : trace(out) {}

    /// Switches on the layers of the display words, as the command lines do.
    void show(std::initializer_list<std::string_view> words) {
        for (auto word : words) ASSERT_TRUE(printers::apply_display_word(trace.display, word)) << word;
    }

    /// What was printed since the last call.
    std::string printed() {
        std::string text = out.text();
        out.clear();
        return text;
    }

    printers::StringSink out;
    printers::Trace trace;
};

}  // namespace kesta::test
