#include "engine/kernel/debug_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kesta::kernel {
namespace {

TEST(DebugRing, WrapsBeforeATextThatMightNotFit) {
    auto ring = std::make_unique<DebugTextRing>();
    ring->write_texte = ring->end_texte - DebugTextRing::wrap_margin;
    ring->append("PB :  oioctl 12\n");
    EXPECT_EQ(std::string_view(ring->end_texte - DebugTextRing::wrap_margin), "PB :  oioctl 12\n");

    std::string_view older{ring->write_texte - 7, 7};
    ring->write_texte = ring->end_texte - (DebugTextRing::wrap_margin - 1);
    std::fill(ring->begin_texte, ring->begin_texte + 40, 'x');
    ring->append("new\n");
    EXPECT_EQ(ring->write_texte, ring->begin_texte + 4);
    EXPECT_EQ(std::string_view(ring->begin_texte, 10), std::string_view("new\n\0xxxxx", 10));
    EXPECT_EQ(older, "ctl 12\n");
}

TEST(DebugRing, CutsALongTextAndFormatsLikePrintf) {
    auto ring = std::make_unique<DebugTextRing>();
    ring->append(std::string(500, 'a'));
    EXPECT_EQ(ring->write_texte - ring->begin_texte, 159);

    debug_ring.write_texte = debug_ring.begin_texte;
    debug_text("PB :  %s %d\n", "tpiput", 240);
    EXPECT_EQ(std::string_view(debug_ring.begin_texte), "PB :  tpiput 240\n");
}

}  // namespace
}  // namespace kesta::kernel
