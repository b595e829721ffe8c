#include "report/bench_line.hpp"

#include <cmath>
#include <utility>

#include "model/model.hpp"
#include "model/text.hpp"

namespace runner {

namespace {

// Integer part of a non-negative quotient, written in decimal. Goes through
// the floating-point value itself so that quotients beyond the range of a
// 64-bit integer are still written correctly.
std::string whole_text(double quotient) { return fixed_decimals(std::trunc(quotient), 0); }

std::string pad_left(std::string text, std::size_t width, char fill) {
    if (text.size() < width) text.insert(0, width - text.size(), fill);
    return text;
}

}  // namespace

std::string format_with_separators(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    bool started = false;
    for (double power : {1e9, 1e6, 1e3}) {
        if (started || value / power >= 1.0) {
            std::string group = whole_text(value / power);
            out += started ? pad_left(std::move(group), 3, '0') : group;
            out += ',';
            started = true;
        }
        value = std::fmod(value, power);
    }
    std::string units = fixed_decimals(value, 2);
    out += started ? pad_left(std::move(units), 6, '0') : units;
    return out;
}

std::string format_bench_line(const BenchFigures& figures) {
    const SampleSummary& summary = figures.ns_iter_summ;
    std::string line = pad_left(format_with_separators(summary.median), 14, ' ');
    line += " ns/iter (+/- ";
    line += format_with_separators(summary.maximum - summary.minimum);
    line += ')';
    if (figures.mib_per_second != 0) {
        line += " = ";
        line += std::to_string(figures.mib_per_second);
        line += " MB/s";
    }
    return line;
}

}  // namespace runner
