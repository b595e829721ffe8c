#include "model/stable_order.hpp"

#include <algorithm>

namespace runner {

std::vector<std::size_t> stable_order(std::size_t count, PositionBefore before, const void* context) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::vector<std::size_t> merged(count);
    // Bottom-up merge sort: runs of `width` merged pairwise, the left run's
    // element first unless the right one goes strictly before it.
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t low = 0; low < count; low += 2 * width) {
            const std::size_t middle = std::min(low + width, count);
            const std::size_t high = std::min(middle + width, count);
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle && right < high) {
                merged[out++] = before(context, order[right], order[left]) ? order[right++] : order[left++];
            }
            while (left < middle) merged[out++] = order[left++];
            while (right < high) merged[out++] = order[right++];
        }
        order.swap(merged);
    }
    return order;
}

}  // namespace runner
