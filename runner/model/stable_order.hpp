// A stable sort compiled once for every element type: the library's cold
// code sorts tests, timings and samples, and each std::stable_sort of a type
// of its own would bring a copy of the whole merge machinery.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace runner {

// A strict weak order on the positions of a sequence that `context` stands
// for: true when the element at `a` goes before the one at `b`.
using PositionBefore = bool (*)(const void* context, std::size_t a, std::size_t b);

// The positions 0 .. count - 1 in the order `before` gives their elements,
// those of equal elements keeping their order among themselves.
std::vector<std::size_t> stable_order(std::size_t count, PositionBefore before, const void* context);

// Sorts `items` by `less` (a strict weak order on T), equal items keeping
// their order, like std::stable_sort; T needs only to be movable.
template <class T, class Less>
void stable_sort_items(std::vector<T>& items, Less less) {
    struct Context {
        const std::vector<T>* items;
        Less* less;
    };
    const Context context{&items, &less};
    std::vector<std::size_t> order = stable_order(
        items.size(),
        [](const void* raw, std::size_t a, std::size_t b) {
            const Context& c = *static_cast<const Context*>(raw);
            return (*c.less)((*c.items)[a], (*c.items)[b]);
        },
        &context);
    // order[i] is where the item that goes to position i stands now: follow
    // each cycle of that permutation, moving each item once.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        std::size_t to = start;
        while (order[to] != start) {
            const std::size_t from = order[to];
            items[to] = std::move(items[from]);
            order[to] = to;
            to = from;
        }
        items[to] = std::move(held);
        order[to] = to;
    }
}

}  // namespace runner
