#include "programs/stackconsole/windows/pictures.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace kesta::console::windows {
namespace {

/// A one-bit picture drawn with a few strokes, kept as the toolkit stores pictures.
template <int Width, int Height>
struct Canvas {
    static constexpr int row_octets = (Width + 7) / 8;
    std::array<std::uint8_t, row_octets * Height> bits{};

    constexpr void dot(int x, int y) {
        if (x >= 0 && x < Width && y >= 0 && y < Height) bits[y * row_octets + x / 8] |= 0x80 >> (x % 8);
    }
    constexpr void erase(int x, int y) {
        if (x >= 0 && x < Width && y >= 0 && y < Height) bits[y * row_octets + x / 8] &= ~(0x80 >> (x % 8));
    }
    constexpr void line(int x0, int y0, int x1, int y1) {
        const int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
        const int dy = y1 > y0 ? y0 - y1 : y1 - y0, sy = y0 < y1 ? 1 : -1;
        for (int error = dx + dy;;) {
            dot(x0, y0);
            if (x0 == x1 && y0 == y1) return;
            const int twice = 2 * error;
            if (twice >= dy) error += dy, x0 += sx;
            if (twice <= dx) error += dx, y0 += sy;
        }
    }
    constexpr void box(int x0, int y0, int x1, int y1) {
        line(x0, y0, x1, y0), line(x1, y0, x1, y1), line(x1, y1, x0, y1), line(x0, y1, x0, y0);
    }
    constexpr void fill(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) dot(x, y);
    }
    constexpr void clear(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) erase(x, y);
    }
    constexpr void disc(int cx, int cy, int r) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) dot(cx + x, cy + y);
    }
    constexpr void ring(int cx, int cy, int r) {
        disc(cx, cy, r);
        for (int y = -r + 2; y <= r - 2; ++y)
            for (int x = -r + 2; x <= r - 2; ++x)
                if (x * x + y * y <= (r - 2) * (r - 2)) erase(cx + x, cy + y);
    }
    /// A framed box, cleared inside, so that it covers what lies behind it.
    constexpr void card(int x0, int y0, int x1, int y1) {
        clear(x0, y0, x1, y1);
        box(x0, y0, x1, y1);
        box(x0 + 1, y0 + 1, x1 - 1, y1 - 1);
    }
};

using Big = Canvas<64, 64>;

/// Four layers of a protocol stack, each with a line of text in it.
constexpr Big stack_manager() {
    Big c;
    for (int layer = 0; layer < 4; ++layer) {
        const int top = 4 + layer * 15;
        c.card(8, top, 55, top + 11);
        for (int x = 14; x < 50; x += 4) c.line(x, top + 6, x + 2, top + 6);
    }
    return c;
}

/// Stations on a LAN, with an intermediate system below it.
constexpr Big esis() {
    Big c;
    c.fill(2, 33, 61, 34);
    for (int station = 0; station < 3; ++station) {
        const int left = 3 + station * 21;
        c.card(left, 6, left + 15, 18);
        c.fill(left + 6, 19, left + 9, 21);
        c.line(left + 3, 22, left + 12, 22);
        c.line(left + 7, 23, left + 7, 32);
    }
    c.line(31, 35, 31, 43);
    c.ring(31, 51, 9);
    c.line(26, 51, 36, 51), c.line(31, 46, 31, 56);
    return c;
}

/// An address as layers of nested boxes: AFI, IDI and the domain specific part.
constexpr Big addresses() {
    Big c;
    c.card(4, 4, 43, 27);
    c.card(12, 18, 51, 41);
    c.card(20, 32, 59, 59);
    for (int x = 25; x < 56; x += 6) c.fill(x, 40, x + 3, 43);
    for (int x = 25; x < 56; x += 6) c.fill(x, 48, x + 3, 51);
    c.line(8, 10, 20, 10), c.line(16, 24, 30, 24);
    return c;
}

/// Nodes joined by links, with a route drawn through them.
constexpr Big routes() {
    Big c;
    constexpr int nodes[][2] = {{9, 10}, {52, 12}, {31, 32}, {10, 54}, {54, 52}};
    constexpr int links[][2] = {{0, 2}, {1, 2}, {2, 3}, {2, 4}, {0, 1}, {3, 4}};
    for (auto [from, to] : links) c.line(nodes[from][0], nodes[from][1], nodes[to][0], nodes[to][1]);
    for (auto [x, y] : nodes) c.ring(x, y, 6);
    // The route's arrow, from the first node to the last.
    c.line(20, 6, 44, 6), c.line(44, 6, 40, 3), c.line(44, 6, 40, 9);
    c.line(60, 22, 60, 42), c.line(60, 42, 57, 38), c.line(60, 42, 63, 38);
    return c;
}

/// The application: a stack over a network line.
constexpr Big application() {
    Big c;
    for (int layer = 0; layer < 3; ++layer) {
        const int top = 4 + layer * 14;
        c.card(10, top, 53, top + 11);
    }
    c.fill(31, 46, 32, 52);
    c.fill(2, 53, 61, 55);
    c.fill(6, 56, 8, 60), c.fill(55, 56, 57, 60);
    return c;
}

/// The filled outline of the application picture.
constexpr Big application_mask() {
    Big c;
    c.fill(10, 4, 53, 45);
    c.fill(31, 46, 32, 52);
    c.fill(2, 53, 61, 55);
    c.fill(6, 56, 8, 60), c.fill(55, 56, 57, 60);
    return c;
}

/// A double arrowhead pointing right.
constexpr Canvas<16, 16> selector() {
    Canvas<16, 16> c;
    for (int shift : {1, 8}) {
        for (int d = 0; d < 2; ++d) {
            c.line(shift + d, 2, shift + d + 5, 7);
            c.line(shift + d + 5, 8, shift + d, 13);
        }
    }
    return c;
}

constexpr auto stack_manager_bits = stack_manager().bits;
constexpr auto esis_bits = esis().bits;
constexpr auto addresses_bits = addresses().bits;
constexpr auto routes_bits = routes().bits;
constexpr auto application_bits = application().bits;
constexpr auto application_mask_bits = application_mask().bits;
constexpr auto selector_bits = selector().bits;

static_assert(stack_manager_bits.size() == 512, "a 64 x 64 picture is 512 octets");
static_assert(selector_bits.size() == 32, "a 16 x 16 picture is 32 octets");

}  // namespace

toolkit::Picture picture(PictureId id) {
    switch (id) {
    case PictureId::application: return {64, 64, application_bits};
    case PictureId::application_mask: return {64, 64, application_mask_bits};
    case PictureId::stack_manager: return {64, 64, stack_manager_bits};
    case PictureId::esis: return {64, 64, esis_bits};
    case PictureId::addresses: return {64, 64, addresses_bits};
    case PictureId::routes: return {64, 64, routes_bits};
    case PictureId::selector: return {16, 16, selector_bits};
    case PictureId::none: break;
    }
    return {};
}

}  // namespace kesta::console::windows
