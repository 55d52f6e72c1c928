// Rectangles and compass points, in pixels of the parent object.
#pragma once

namespace kesta::console::toolkit {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool intersects(const Rect& other) const {
        return !empty() && !other.empty() && x < other.right() && other.x < right() && y < other.bottom() &&
               other.y < bottom();
    }
    bool contains(const Rect& other) const {
        return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
    }
};

/// The nine points of a rectangle by which a group is anchored; halves are rounded down.
enum class Compass { north_west, north, north_east, west, centre, east, south_west, south, south_east };

constexpr Point compass_point(const Rect& r, Compass point) {
    const int column = static_cast<int>(point) % 3;
    const int row = static_cast<int>(point) / 3;
    return {r.x + column * r.width / 2, r.y + row * r.height / 2};
}

}  // namespace kesta::console::toolkit
