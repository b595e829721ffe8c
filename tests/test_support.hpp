// Helpers for the suite's own tests: environment changes that are undone,
// and running code that may raise a failure signal.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace intake_testing {

// Changes this process's environment and restores every touched variable
// when it goes out of scope.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                platform::set_env(name, *value);
            } else {
                platform::unset_env(name);
            }
        }
    }

    void set(const std::string& name, std::string_view value) {
        remember(name);
        platform::set_env(name, value);
    }
    // A value as the operating system's own string, valid Unicode or not.
    void set_native(const std::string& name, const std::filesystem::path& value) {
        remember(name);
        platform::set_env_native(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        platform::unset_env(name);
    }
    // Unsets every variable whose name starts with `prefix`.
    void unset_prefixed(std::string_view prefix) {
        for (const auto& [name, value] : platform::env_list()) {
            if (name.compare(0, prefix.size(), prefix) == 0) unset(name);
        }
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name) == 0) saved_.emplace(name, platform::get_env(name));
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs `body` with a fresh capture buffer on this thread (so failure reports
// do not reach the console). Returns the failure message, or nullopt when
// `body` returned normally.
inline std::optional<std::string> failure_of(const std::function<void()>& body) {
    runner::SharedCapture previous = runner::set_capture(std::make_shared<runner::CaptureBuffer>());
    std::optional<runner::FailurePayload> payload = runner::catch_failure(body);
    runner::set_capture(std::move(previous));
    if (!payload) return std::nullopt;
    std::optional<std::string_view> text = runner::payload_text(*payload);
    return text ? std::string(*text) : std::string("<non-text payload>");
}

}  // namespace intake_testing
