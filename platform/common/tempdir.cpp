// Uniquely named temporary directories.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"

namespace platform {

namespace detail {

namespace {

// One round of splitmix64: a cheap, well-mixed 64-bit permutation.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::uint64_t FastRng::next_u64() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix64(state_);
}

std::uint32_t FastRng::below(std::uint32_t bound) {
    // Multiply-and-shift with rejection of the few biased low results.
    std::uint64_t m = (next_u64() >> 32) * bound;
    std::uint32_t low = static_cast<std::uint32_t>(m);
    if (low < bound) {
        const std::uint32_t threshold = (0u - bound) % bound;
        while (low < threshold) {
            m = (next_u64() >> 32) * bound;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

FastRng& thread_rng() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local FastRng rng = [] {
        thread_local int anchor = 0;
        std::uint64_t seed = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        seed = mix64(seed ^ static_cast<std::uint64_t>(
                                std::chrono::system_clock::now().time_since_epoch().count()));
        seed = mix64(seed ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
        seed = mix64(seed ^ reinterpret_cast<std::uintptr_t>(&anchor));
        seed = mix64(seed ^ counter.fetch_add(1, std::memory_order_relaxed));
        return FastRng(seed);
    }();
    return rng;
}

Result<std::string> create_unique_dir_with(std::string_view parent, FastRng& rng, const UniqueDirSteps& steps) {
    for (int attempt = 0; attempt < kUniqueDirMaxAttempts; ++attempt) {
        if (attempt == kUniqueDirReseedAttempt) {
            // Three collisions in a row hint at a generator that replays
            // another one's sequence (same cheap seed); fresh entropy fixes
            // that. Without it we carry on with the current sequence.
            if (std::optional<std::uint64_t> seed = steps.os_random()) rng.reseed(*seed);
        }
        std::string name = ".tmp";
        for (std::size_t i = 0; i < kUniqueDirRandomChars; ++i) {
            name += kNameAlphabet[rng.below(static_cast<std::uint32_t>(kNameAlphabet.size()))];
        }
        std::string path = join_path(parent, name);
        Status created = steps.create_one(path);
        if (created.is_ok()) return path;
        const ErrorKind kind = created.error().kind;
        if (kind == ErrorKind::AlreadyExists || kind == ErrorKind::AddrInUse) continue;
        Error error = created.error();
        error.path = std::move(path);
        return error;
    }
    return Error::custom(ErrorKind::AlreadyExists, "too many temporary files exist", std::string(parent));
}

UniqueDirSteps real_unique_dir_steps() { return UniqueDirSteps{&create_dir_once, &os_random_u64}; }

}  // namespace detail

Result<std::string> create_unique_dir(std::string_view parent) {
    return detail::create_unique_dir_with(parent, detail::thread_rng(), detail::real_unique_dir_steps());
}

Result<TempDir> TempDir::create() {
    Result<std::string> path = create_unique_dir(temp_dir());
    if (!path) return path.error();
    return TempDir(std::move(path).value());
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) (void)remove_tree(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    if (!path_.empty()) (void)remove_tree(path_);
}

}  // namespace platform
