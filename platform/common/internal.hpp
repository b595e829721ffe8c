// Internal pieces of the platform layer shared by platform/common and the two
// OS implementations. Not part of the public interface (platform.hpp); tests
// of the platform layer may use it to reach the injectable steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error.hpp"

namespace platform::detail {

// ---------------------------------------------------------------------------
// Text encodings (the UTF-8 rules themselves are in platform/utf8.hpp)
// ---------------------------------------------------------------------------

// UTF-8 -> UTF-16; std::nullopt when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// UTF-8 -> UTF-16 with each invalid byte replaced by U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);

// UTF-16 -> UTF-8; std::nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// ---------------------------------------------------------------------------
// Paths and errors
// ---------------------------------------------------------------------------

// Our API carries paths as UTF-8; std::filesystem wants its native form.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string from_fs_path(const std::filesystem::path& path);

// Turns a std::error_code from the standard library into our Error. Codes of
// the system category go through Error::from_os; errno-style (generic)
// codes are mapped portably.
Error error_from_code(std::error_code code, std::string path = {});

// Portable kind of an errno value (std::errc numbering).
ErrorKind kind_from_errno(int err);

// An error given as an errno value by the C runtime. On POSIX errno is the
// OS code (same as Error::from_os); on Windows it is the C runtime's own
// numbering, so it carries no OS code.
Error error_from_errno(int err, std::string path = {});

// ---------------------------------------------------------------------------
// Per-OS hooks used by the portable code
// ---------------------------------------------------------------------------

// 64 bits from the operating system's random source; std::nullopt when the
// source fails.
std::optional<std::uint64_t> os_random_u64();

// The system temporary directory exactly as the OS reports it (maybe
// relative, maybe with a trailing separator).
std::string os_temp_dir();

// ---------------------------------------------------------------------------
// Unique directory creation with injectable steps
// ---------------------------------------------------------------------------

// A small, fast pseudo-random generator (wyrand). Not for secrets.
class FastRng {
public:
    explicit FastRng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next_u64();
    // Uniform in [0, bound), bound > 0, without modulo bias.
    std::uint32_t below(std::uint32_t bound);
    void reseed(std::uint64_t seed) { state_ = seed; }

private:
    std::uint64_t state_;
};

// The generator of the calling thread, seeded cheaply (time, thread, a
// process-wide counter) on first use.
FastRng& thread_rng();

// The two effects create_unique_dir has on the world, replaceable in tests.
struct UniqueDirSteps {
    // Creates exactly one directory level at the given path.
    std::function<Status(const std::string&)> create_one;
    // Seed material from the OS random source.
    std::function<std::optional<std::uint64_t>()> os_random;
};

inline constexpr int kUniqueDirMaxAttempts = 65536;
inline constexpr int kUniqueDirReseedAttempt = 3;  // zero-based: before the fourth
inline constexpr std::size_t kUniqueDirRandomChars = 6;

Result<std::string> create_unique_dir_with(std::string_view parent, FastRng& rng, const UniqueDirSteps& steps);

// The real steps: create_dir_once() and os_random_u64().
UniqueDirSteps real_unique_dir_steps();

// Creates one directory level (fails with AlreadyExists when something is
// there already).
Status create_dir_once(const std::string& path);

}  // namespace platform::detail
