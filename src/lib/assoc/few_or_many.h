// A list whose length is known when it is made: in place when it is short, as the lists of a value's puts are, and
// on the heap only when it is longer.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace kesta::assoc {

/// `count` elements, in place when there are at most `Few` of them, else on the heap. The elements in place are not
/// initialised: each is written before it is read. They do not move, so the list is neither copied nor moved.
template <typename T, std::size_t Few>
class FewOrMany {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit FewOrMany(std::size_t count)
        : many_(count > Few ? count : 0),
          elements_(many_.empty() ? std::span<T>{few_}.first(count) : std::span<T>{many_}) {}
    FewOrMany(const FewOrMany&) = delete;
    FewOrMany& operator=(const FewOrMany&) = delete;

    std::span<T> elements() const { return elements_; }

private:
    std::array<T, Few> few_;
    std::vector<T> many_;
    std::span<T> elements_;
};

}  // namespace kesta::assoc
