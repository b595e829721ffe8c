/*
 * Skipping is done by throwing a FailureSignal whose OtherPayload holds a SkipRequest, so a skip
 * takes the failure path. skip_reason later tells such a payload apart and recovers the reason.
 */
#include "run/skip.hpp"

#include <any>
#include <utility>

namespace runner {

void skip_test(std::string reason) {
    throw FailureSignal(FailurePayload{OtherPayload{std::any{SkipRequest{std::move(reason)}}, "runner::SkipRequest"}});
}

// A null reason becomes an empty reason.
void skip_test(const char* reason) { skip_test(std::string(reason != nullptr ? reason : "")); }

namespace detail {
void skip_with_text(const char* data, std::size_t size) { skip_test(std::string(data, size)); }
}  // namespace detail

std::optional<std::string> skip_reason(const FailurePayload& payload) {
    const auto* other = std::get_if<OtherPayload>(&payload);
    if (other == nullptr) return std::nullopt;
    // The pointer form of any_cast yields null for any other stored type, so payloads that are not
    // skips give nullopt.
    const auto* request = std::any_cast<SkipRequest>(&other->value);
    if (request == nullptr) return std::nullopt;
    return request->reason;
}

}  // namespace runner
