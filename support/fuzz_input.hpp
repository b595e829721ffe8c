// Test support for the report fuzz targets: turns the fuzzer's bytes into
// the pieces of a test result (texts, numbers, choices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace runner::testing {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : data_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return pos_ >= data_.size(); }

    std::uint8_t byte() {
        if (empty()) return 0;
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    // A text: one length byte, then that many bytes (255 takes the rest).
    std::string text() {
        const std::size_t wanted = byte();
        const std::size_t left = data_.size() - pos_;
        const std::size_t n = wanted == 255 ? left : (wanted < left ? wanted : left);
        std::string out(data_.substr(pos_, n));
        pos_ += n;
        return out;
    }

    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }

    // Any double, NaN and infinities included.
    double f64() {
        const std::uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

}  // namespace runner::testing
