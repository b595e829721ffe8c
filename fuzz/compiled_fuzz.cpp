// Feeds arbitrary bytes to the compiled-description parser. It must return a
// description or a message for every input, within the bounds the header
// promises, and a parsed description must hold only what the input held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "term/terminfo/parser/compiled.hpp"

namespace {

// Hands the bytes out in pieces whose sizes come from the input itself, so
// that the buffer refills at every possible boundary.
class SplitStream final : public runner::term::ByteStream {
public:
    SplitStream(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
    runner::IoResult<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t take = size < piece_ ? size : piece_;
        if (take > bytes_.size()) take = bytes_.size();
        for (std::size_t i = 0; i < take; ++i) buffer[i] = bytes_[i];
        bytes_.remove_prefix(take);
        return take;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    runner::term::MemoryByteStream whole(bytes);
    auto first = runner::term::parse_description(whole);

    const std::size_t piece = size == 0 ? 1 : (static_cast<std::size_t>(data[0]) % 17) + 1;
    SplitStream split(bytes, piece);
    auto second = runner::term::parse_description(split);

    // The way the bytes arrive never changes the result.
    if (first.is_ok() != second.is_ok()) std::abort();
    if (first.is_ok()) {
        if (!(first.value() == second.value())) std::abort();
        const auto& d = first.value();
        if (d.flags.size() > runner::term::kBooleanCapabilityCount) std::abort();
        if (d.numbers.size() > runner::term::kNumberCapabilityCount) std::abort();
        if (d.strings.size() > runner::term::kStringCapabilityCount) std::abort();
        for (const auto& [name, value] : d.strings) {
            if (value.size() >= size) std::abort();
        }
    } else if (first.error() != second.error()) {
        std::abort();
    }
    return 0;
}
