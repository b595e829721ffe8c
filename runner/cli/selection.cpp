/*
 * Decides which registered tests run and in what order. select_tests narrows a case list in fixed
 * stages (filters, skips, expected-failure exclusion, ignored mode, then shard), each one an
 * in-place compaction through keep_if. filter_matches chooses exact, wildcard or substring
 * matching for both filters and skips. shuffle_seed_for picks the explicit seed or one taken from
 * the clock, and shuffle_cases permutes the list with a state advanced by next_shuffle_state and a
 * hash of the names.
 */
#include "cli/selection.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/joined.hpp"
#include "cli/shuffle.hpp"
#include "model/model.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

// An empty pattern list yields false, so select_tests skips a stage when its list is empty;
// otherwise the filter stage would drop every case.
bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return filter_matches(name, p, exact); });
}

// Keeps, in order, the cases for which `keep` holds; it is given the
// options and each case with its position in the list. One loop of moves for
// every rule, rather than one instantiation of an algorithm per rule.
using KeepRule = bool (*)(const RunOptions& options, const TestCase& test, std::size_t position);

// A stable in-place compaction. Each kept case moves down to slot kept, the self-move is skipped
// while nothing has been dropped, and the tail is erased once at the end. position counts within
// the list as it stands at this stage.
void keep_if(std::vector<TestCase>& cases, const RunOptions& options, KeepRule keep) {
    std::size_t kept = 0;
    for (std::size_t position = 0; position < cases.size(); ++position) {
        if (!keep(options, cases[position], position)) continue;
        if (kept != position) cases[kept] = std::move(cases[position]);
        ++kept;
    }
    cases.erase(cases.begin() + static_cast<std::ptrdiff_t>(kept), cases.end());
}

}  // namespace

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool glob_matches(std::string_view name, std::string_view pattern) {
    // Iterative matching with one backtrack point: the position after the
    // last '*' and the name position it was tried at. Linear in practice,
    // quadratic at worst, and never recursive.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            // '?' takes one byte; a name's multi-byte character takes as many.
            if (pattern[p] == '?') {
                const auto lead = static_cast<unsigned char>(name[n]);
                // The width comes from the lead byte: below 0x80 it is one, 0xF0 and up four, 0xE0
                // and up three, 0xC0 and up two. A stray continuation byte counts as one.
                std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                // Clamped so that a truncated sequence at the end of the name cannot step past it.
                n += std::min(width, name.size() - n);
            } else {
                ++n;
            }
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remember the pattern position after '*' and let the star match nothing for now.
            star = ++p;
            star_n = n;
        } else if (star != std::string_view::npos) {
            p = star;
            // On a mismatch after a '*', the star takes one more name byte and the rest of the
            // pattern is retried. For a*c on "abxc", the c is tried against b, then x, then c.
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool filter_matches(std::string_view name, std::string_view pattern, bool exact) {
    if (exact) return name == pattern;
    if (has_wildcard(pattern)) return glob_matches(name, pattern);
    // A substring search; an empty pattern matches every name.
    return name.find(pattern) != std::string_view::npos;
}

std::vector<std::string> unmatched_filters(const RunOptions& options, const std::vector<TestCase>& cases) {
    std::vector<std::string> unmatched;
    for (const std::string& filter : options.filters) {
        const bool matched = std::any_of(cases.begin(), cases.end(), [&](const TestCase& c) {
            return filter_matches(c.descriptor.name.text(), filter, options.exact);
        });
        // A filter given twice is reported once, at its first position.
        if (!matched && std::find(unmatched.begin(), unmatched.end(), filter) == unmatched.end()) {
            unmatched.push_back(filter);
        }
    }
    return unmatched;
}

std::string unmatched_filter_note(std::string_view filter) {
    return joined({"note: filter `", filter, "` matched no test\n"});
}

std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> cases) {
    if (!options.filters.empty()) {
        keep_if(cases, options, [](const RunOptions& o, const TestCase& c, std::size_t) {
            return matches_any(c.descriptor.name.text(), o.filters, o.exact);
        });
    }
    if (!options.skip.empty()) {
        keep_if(cases, options, [](const RunOptions& o, const TestCase& c, std::size_t) {
            return !matches_any(c.descriptor.name.text(), o.skip, o.exact);
        });
    }
    if (options.exclude_expected_failures) {
        keep_if(cases, options, [](const RunOptions&, const TestCase& c, std::size_t) {
            return c.descriptor.panic_expectation.kind == PanicExpectation::Kind::NotExpected;
        });
    }
    switch (options.ignored_mode) {
        case IgnoredMode::IncludeIgnored:
            // Ignored tests also run: the mark is cleared and no case is removed.
            for (TestCase& c : cases) c.descriptor.ignore = false;
            break;
        case IgnoredMode::OnlyIgnored:
            keep_if(cases, options,
                    [](const RunOptions&, const TestCase& c, std::size_t) { return c.descriptor.ignore; });
            // Only ignored cases are kept, then unmarked so that they run.
            for (TestCase& c : cases) c.descriptor.ignore = false;
            break;
        case IgnoredMode::NotIgnored:
            break;
    }
    // A shard keeps the positions equal to its index modulo the total.
    if (options.shard) {
        keep_if(cases, options, [](const RunOptions& o, const TestCase&, std::size_t position) {
            // Positions are counted after the earlier stages. With total 3 and index 1, positions
            // 1, 4, 7 and so on are kept.
            return position % o.shard->total == o.shard->index;
        });
    }
    return cases;
}

std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options, const SystemClockFn& now) {
    if (options.shuffle_seed) return options.shuffle_seed;
    if (!options.shuffle) return std::nullopt;

    using namespace std::chrono;
    const system_clock::duration since_epoch = now().time_since_epoch();
    // A time before the epoch ends here through fail_static instead of giving a seed.
    if (since_epoch < system_clock::duration::zero()) {
        fail_static("Failed to get system time: the system clock stands before 1970-01-01 00:00:00 UTC");
    }
    // Whole seconds and the nanosecond remainder separately, so that the
    // product wraps in 64 bits instead of overflowing a signed count.
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto subsec = duration_cast<nanoseconds>(since_epoch - secs);
    // For 5.25 s since the epoch, 5 * 1'000'000'000 + 250'000'000 = 5'250'000'000.
    return static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(subsec.count());
}

std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options) {
    // The default clock is the system clock, read once per call.
    return shuffle_seed_for(options, [] { return std::chrono::system_clock::now(); });
}

void shuffle_cases(std::uint64_t seed, std::vector<std::pair<TestNumber, TestCase>>& entries) {
    // The hash is computed once before the loop and passed into every state step, together with
    // the seed.
    const std::uint64_t names_hash = name_list_hash(entries);
    const std::size_t n = entries.size();
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = next_shuffle_state(state, names_hash);
        // A Fisher-Yates step that picks j in [i, n). With n = 5, i = 2 and state 13, j = 2 + 13 %
        // 3 = 3. n - i is at least 1 inside the loop, and an empty list takes no steps.
        const std::size_t j = i + static_cast<std::size_t>(state % static_cast<std::uint64_t>(n - i));
        if (j != i) std::swap(entries[i], entries[j]);
    }
}

}  // namespace runner
