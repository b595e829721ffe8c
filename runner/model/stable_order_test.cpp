/*
 * Tests stable_sort_items against std::stable_sort and against a fixed table. Each element carries
 * the position it started from (origin) beside its key, so the order among equal keys shows in the
 * result. A last test sorts unique_ptr items to show that a type that can only be moved is placed
 * correctly.
 */
#include "model/stable_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace runner {
namespace {

// Only key is compared; origin goes along so that a break in stability shows up when pairs()
// compares both fields.
struct Keyed {
    int key;
    std::size_t origin;  // where the element stood before sorting
};

bool key_less(const Keyed& a, const Keyed& b) { return a.key < b.key; }

std::vector<Keyed> keyed(const std::vector<int>& keys) {
    std::vector<Keyed> items;
    for (std::size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], i});
    return items;
}

std::vector<std::pair<int, std::size_t>> pairs(const std::vector<Keyed>& items) {
    std::vector<std::pair<int, std::size_t>> out;
    for (const Keyed& item : items) out.emplace_back(item.key, item.origin);
    return out;
}

// Every length around the merge widths, with few distinct keys (many ties)
// and with many, against the standard library's stable sort.
TEST(StableSortItems, MatchesStandardStableSort) {
    // A fixed seed makes every failure reproducible. Lengths 0 to 70 pass through the merge widths
    // 1, 2, 4 and so on up to 64, including lengths whose last run is short.
    std::mt19937 random(20261216);
    for (std::size_t length = 0; length <= 70; ++length) {
        // 1 distinct key makes every element equal, 3 gives many ties, and 1000 gives mostly
        // distinct keys.
        for (int distinct : {1, 3, 1000}) {
            std::uniform_int_distribution<int> pick(0, distinct - 1);
            std::vector<int> keys(length);
            for (int& key : keys) key = pick(random);
            std::vector<Keyed> expected = keyed(keys);
            std::stable_sort(expected.begin(), expected.end(), key_less);
            std::vector<Keyed> actual = keyed(keys);
            stable_sort_items(actual, key_less);
            ASSERT_EQ(pairs(actual), pairs(expected)) << "length " << length << ", keys 0.." << distinct - 1;
        }
    }
}

TEST(StableSortItems, OrdersTable) {
    struct Case {
        std::vector<int> keys;
        std::vector<std::size_t> origins;  // the expected order of the original positions
    };
    // Example {2, 1, 2, 1, 2}: the 1s at positions 1 and 3 come first, then the 2s at 0, 2 and 4
    // in their original order. In the last row, key 0 sits at position 4, keys 1 at 1 and 3, key 2
    // at 6, key 3 at 2, and keys 4 at 0 and 5.
    const std::vector<Case> cases = {
        {{}, {}},
        {{5}, {0}},
        {{1, 2, 3}, {0, 1, 2}},
        {{3, 2, 1}, {2, 1, 0}},
        {{2, 1, 2, 1, 2}, {1, 3, 0, 2, 4}},
        {{7, 7, 7, 7}, {0, 1, 2, 3}},
        {{4, 1, 3, 1, 0, 4, 2}, {4, 1, 3, 6, 2, 0, 5}},
    };
    for (const Case& c : cases) {
        std::vector<Keyed> items = keyed(c.keys);
        stable_sort_items(items, key_less);
        std::vector<std::size_t> origins;
        for (const Keyed& item : items) origins.push_back(item.origin);
        EXPECT_EQ(origins, c.origins) << ::testing::PrintToString(c.keys);
    }
}

// Items that can only be moved land where their keys say, each exactly once.
TEST(StableSortItems, MovesMoveOnlyItems) {
    std::vector<std::unique_ptr<std::string>> items;
    for (const char* text : {"delta", "alpha", "charlie", "alpha", "bravo", "echo"}) {
        items.push_back(std::make_unique<std::string>(text));
    }
    // second_alpha points to the later "alpha" (index 3). Stability must put it at position 1, and
    // the pointer check shows the same object was moved there rather than a new one built.
    const std::string* second_alpha = items[3].get();
    stable_sort_items(items, [](const auto& a, const auto& b) { return *a < *b; });
    std::vector<std::string> texts;
    for (const auto& item : items) {
        // If an item were moved from and never refilled, its unique_ptr would be null here.
        ASSERT_NE(item, nullptr);
        texts.push_back(*item);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "alpha", "bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(items[1].get(), second_alpha);
}

}  // namespace
}  // namespace runner
