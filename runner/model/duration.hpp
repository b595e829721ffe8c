// Durations as the runner reports them: whole seconds plus nanoseconds.
#pragma once

#include "runner/language_check.hpp"

#include <chrono>
#include <compare>
#include <cstdint>

namespace runner {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // 0 to 999 999 999

    static Duration from_millis(std::uint64_t ms) {
        return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
    }
    static Duration from_nanos(std::uint64_t ns) {
        return Duration{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
    }
    template <typename Rep, typename Period>
    static Duration from_chrono(std::chrono::duration<Rep, Period> d) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        return from_nanos(ns < 0 ? 0 : static_cast<std::uint64_t>(ns));
    }
    // Seconds as a 64-bit floating-point number, as reports show them.
    double as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

    // Seconds first, nanoseconds second.
    friend auto operator<=>(const Duration&, const Duration&) = default;
};

// The duration as the standard clock library counts it.
inline std::chrono::nanoseconds to_nanoseconds(Duration d) {
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(d.secs)) + std::chrono::nanoseconds(d.nanos);
}

}  // namespace runner
