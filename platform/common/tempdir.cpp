// Uniquely named temporary directories, and the registry of those still
// alive, which every path out of the process empties.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/process_end.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"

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

// A thread_local here must need no destructor (platform/thread_slot.hpp
// says why).
static_assert(std::is_trivially_destructible_v<FastRng>);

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
    return Error::custom(ErrorKind::AlreadyExists, "too many temporary files exist", parent);
}

UniqueDirSteps real_unique_dir_steps() { return UniqueDirSteps{&create_dir_once, &os_random_u64}; }

// ---------------------------------------------------------------------------
// Live temporary directories
// ---------------------------------------------------------------------------
//
// A list of slots that is only ever prepended to; slots are never freed,
// only reused (by a path that fits). It is read by termination handlers (on
// POSIX inside a signal handler, which may interrupt any thread anywhere), so
// reading takes no lock and allocates nothing. Each slot carries a sequence
// word: its low two bits say free (0), being written (1) or live (2), the
// rest counts the writes. A reader copies a live slot's path and keeps the
// copy only if the word did not change meanwhile, so it never acts on a
// half-written path.
//
// A forked child inherits a copy of the list and of the handlers that empty
// it, but the directories in it are its parent's (and other tests' that are
// still running there). Each slot records the process that registered it,
// and a process sees only its own slots.

namespace {

// Small slots are not worth having: most paths fit in this.
constexpr std::size_t kMinSlotCapacity = 256;

struct LiveDirSlot {
    explicit LiveDirSlot(std::size_t size) : capacity(size), path(new std::atomic<char>[size]) {}
    std::atomic<std::uint64_t> seq{0};
    std::atomic<LiveDirSlot*> next{nullptr};
    // Room for a path and its terminator; fixed for the slot's life.
    const std::size_t capacity;
    const std::unique_ptr<std::atomic<char>[]> path;
    std::atomic<std::uint64_t> owner{0};  // the registering process
};

constexpr std::uint64_t kSlotFree = 0;
constexpr std::uint64_t kSlotWriting = 1;
constexpr std::uint64_t kSlotLive = 2;

std::atomic<LiveDirSlot*> g_live_dirs{nullptr};

std::uint64_t slot_state(std::uint64_t seq) { return seq & 3; }

void fill_slot(LiveDirSlot& slot, std::uint64_t claimed, std::string_view path) {
    // Release stores and acquire loads of the characters (not a fence, which
    // ThreadSanitizer does not model): a reader that sees a character of a
    // new write also sees the slot's word changed when it reads it again.
    slot.owner.store(current_process_id(), std::memory_order_release);
    for (std::size_t i = 0; i < path.size(); ++i) slot.path[i].store(path[i], std::memory_order_release);
    slot.path[path.size()].store('\0', std::memory_order_release);
    slot.seq.store(((claimed >> 2) + 1) << 2 | kSlotLive, std::memory_order_release);
}

// Copies a live slot's path into `out` (kLiveTempDirMaxPath bytes); false
// when the slot is not live, was registered by another process (the parent
// of a forked child) or changed while it was read.
bool read_slot(const LiveDirSlot& slot, char* out, std::uint64_t& seen) {
    seen = slot.seq.load(std::memory_order_acquire);
    if (slot_state(seen) != kSlotLive) return false;
    if (slot.owner.load(std::memory_order_acquire) != current_process_id()) return false;
    const std::size_t limit = slot.capacity < kLiveTempDirMaxPath ? slot.capacity : kLiveTempDirMaxPath;
    for (std::size_t i = 0; i < limit; ++i) {
        out[i] = slot.path[i].load(std::memory_order_acquire);
        if (out[i] == '\0') break;
    }
    out[limit - 1] = '\0';
    return slot.seq.load(std::memory_order_acquire) == seen;
}

}  // namespace

bool register_live_temp_dir(std::string_view path) {
    if (path.empty() || path.size() >= kLiveTempDirMaxPath || path.find('\0') != std::string_view::npos) return false;
    install_temp_dir_cleanup();
    for (LiveDirSlot* slot = g_live_dirs.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        if (slot->capacity <= path.size()) continue;
        std::uint64_t seq = slot->seq.load(std::memory_order_acquire);
        if (slot_state(seq) == kSlotFree &&
            slot->seq.compare_exchange_strong(seq, seq | kSlotWriting, std::memory_order_acq_rel)) {
            fill_slot(*slot, seq, path);
            return true;
        }
    }
    auto* slot = new LiveDirSlot(path.size() < kMinSlotCapacity ? kMinSlotCapacity : path.size() + 1);
    slot->seq.store(kSlotWriting, std::memory_order_relaxed);
    fill_slot(*slot, kSlotFree, path);
    LiveDirSlot* head = g_live_dirs.load(std::memory_order_acquire);
    do {
        slot->next.store(head, std::memory_order_relaxed);
    } while (!g_live_dirs.compare_exchange_weak(head, slot, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

void unregister_live_temp_dir(std::string_view path) {
    std::vector<char> copy(kLiveTempDirMaxPath);
    for (LiveDirSlot* slot = g_live_dirs.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        std::uint64_t seen = 0;
        if (!read_slot(*slot, copy.data(), seen) || path != std::string_view(copy.data())) continue;
        if (slot->seq.compare_exchange_strong(seen, (seen & ~std::uint64_t{3}) | kSlotFree,
                                              std::memory_order_acq_rel)) {
            return;
        }
    }
}

void for_each_live_temp_dir(void (*visit)(const char* path)) {
    // On the stack: this runs in signal handlers, where nothing may be
    // allocated.
    char copy[kLiveTempDirMaxPath];
    for (LiveDirSlot* slot = g_live_dirs.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        std::uint64_t seen = 0;
        if (read_slot(*slot, copy, seen)) visit(copy);
    }
}

}  // namespace detail

void remove_live_temp_dirs() { detail::for_each_live_temp_dir(&detail::remove_tree_for_cleanup); }

std::vector<std::string> live_temp_dirs() {
    std::vector<std::string> paths;
    std::vector<char> copy(detail::kLiveTempDirMaxPath);
    for (detail::LiveDirSlot* slot = detail::g_live_dirs.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next.load(std::memory_order_acquire)) {
        std::uint64_t seen = 0;
        if (detail::read_slot(*slot, copy.data(), seen)) paths.emplace_back(copy.data());
    }
    return paths;
}

Result<std::string> create_unique_dir(std::string_view parent) {
    return detail::create_unique_dir_with(parent, detail::thread_rng(), detail::real_unique_dir_steps());
}

Result<TempDir> TempDir::create() {
    // The handlers are in place before the directory exists, so that only
    // the moment between its creation and its registration is uncovered.
    detail::install_temp_dir_cleanup();
    Result<std::string> path = create_unique_dir(temp_dir());
    if (!path) return path.error();
    return TempDir(std::move(path).value());
}

TempDir::TempDir(std::string path) : path_(std::move(path)) {
    // Known to the process's paths out (exit, termination signals) until
    // this object removes it.
    if (!path_.empty()) (void)detail::register_live_temp_dir(path_);
}

void TempDir::release() {
    if (path_.empty()) return;
    (void)remove_tree(path_);
    detail::unregister_live_temp_dir(path_);
    path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() { release(); }

}  // namespace platform
