// Expands arbitrary capability programs with parameters taken from the
// input. Every program must end with output or a message; output stays
// proportional to the program (at most one padded conversion per byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "term/terminfo/parm/parm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 36 bytes (when there are that many) give nine parameters.
    std::int32_t parameters[9] = {};
    std::size_t count = 0;
    while (count < 9 && size >= 4) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, data, 4);
        parameters[count++] = static_cast<std::int32_t>(bits);
        data += 4;
        size -= 4;
    }
    const std::string_view capability(reinterpret_cast<const char*>(data), size);
    runner::term::CapabilityVariables variables;
    auto result = runner::term::expand_capability(capability, std::span<const std::int32_t>(parameters, count),
                                                  variables);
    if (result.is_ok()) {
        const std::size_t bound = size * (runner::term::kMaxFormatPadding + 32) + 1;
        if (result.value().size() > bound) std::abort();
    } else if (result.error().empty()) {
        std::abort();
    }
    return 0;
}
