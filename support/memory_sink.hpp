// Report sinks for tests: everything written is kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "report/sink.hpp"
#include "model/io.hpp"

namespace runner {

// A sink that keeps everything in memory. When `terminal` is true
// it records colour operations inline as "<fg:N>" and "<reset>" markers.
// `fail_after` makes the n-th write (0-based) and every later one fail.
// `accept_holds` lets it hold text as standard output does (the text it
// holds is `held()`, nullopt when none).
class MemorySink final : public ReportSink {
public:
    explicit MemorySink(bool terminal = false) : terminal_(terminal) {}
    IoStatus write_all(std::string_view bytes) override {
        if (fail_after_ && writes_ >= *fail_after_) {
            return platform::Error::custom(platform::ErrorKind::StorageFull, "sink full");
        }
        ++writes_;
        text_.append(bytes);
        return IoStatus::ok();
    }
    IoStatus flush() override {
        ++flushes_;
        return IoStatus::ok();
    }
    bool is_terminal() const override { return terminal_; }
    IoResult<bool> set_foreground(std::uint32_t colour) override {
        if (!terminal_) return false;
        text_ += "<fg:" + std::to_string(colour) + ">";
        return true;
    }
    IoResult<bool> reset_colours() override {
        if (!terminal_) return false;
        text_ += "<reset>";
        return true;
    }
    bool hold(std::string_view text) override {
        if (!accept_holds_) return false;
        held_ = std::string(text);
        return true;
    }
    void release_held() override { held_.reset(); }
    const std::string& text() const { return text_; }
    std::size_t writes() const { return writes_; }
    void accept_holds() { accept_holds_ = true; }
    const std::optional<std::string>& held() const { return held_; }
    std::size_t flushes() const { return flushes_; }
    void fail_after(std::size_t n) { fail_after_ = n; }

private:
    bool terminal_;
    std::string text_;
    std::size_t writes_ = 0;
    std::size_t flushes_ = 0;
    std::optional<std::size_t> fail_after_;
    bool accept_holds_ = false;
    std::optional<std::string> held_;
};

// Forwards everything to a MemorySink that outlives it, for tests of code
// that takes ownership of its sink and destroys it before returning.
class MemorySinkView final : public ReportSink {
public:
    explicit MemorySinkView(MemorySink& target) : target_(target) {}
    IoStatus write_all(std::string_view bytes) override { return target_.write_all(bytes); }
    IoStatus flush() override { return target_.flush(); }
    bool is_terminal() const override { return target_.is_terminal(); }
    IoResult<bool> set_foreground(std::uint32_t colour) override { return target_.set_foreground(colour); }
    IoResult<bool> reset_colours() override { return target_.reset_colours(); }
    bool hold(std::string_view text) override { return target_.hold(text); }
    void release_held() override { target_.release_held(); }

private:
    MemorySink& target_;
};

}  // namespace runner
