/*
 * Adapts platform::get_env into an EnvLookup over the real process environment.
 */
#include "cli/env.hpp"

#include "platform/platform.hpp"

namespace runner {

EnvLookup process_env() {
    return [](std::string_view name) { return platform::get_env(name); };
}

}  // namespace runner
