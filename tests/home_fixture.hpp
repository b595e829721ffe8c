// The isolated home: a throw-away directory made to look like a user's
// profile, and a command for `pelk` whose environment points at it.
//
// Under the root R it leaves
//   R/.vantle/settings.json        {"env":{"PELK":"{path}","LIVE":"{path} live"},"hooks":{}}
//   R/.vantle/LIVE_AGENT_IDS.json  {"ids":[],"last_used":""}
//   R/spt/                         empty
// where {path} is the tool's build-time path with forward slashes, and sets
// HOME=R, USERPROFILE=R and SPT_HOME=R/spt on the command.
#pragma once

#include <string>
#include <string_view>

#include "tests/tool.hpp"

namespace intake {

inline constexpr std::string_view kLiveAgentIds = R"({"ids":[],"last_used":""})";

// The tool's absolute path as the build knew it (PELK_BUILD_PATH).
std::string_view pelk_build_path();

// `path` with every backslash replaced by a forward slash.
std::string settings_tool_path(std::string_view path);

// The settings document for a tool path (inserted verbatim, twice).
std::string settings_document(std::string_view tool_path);

// Writes the home under `root` (the caller owns and later deletes it) and
// returns a command for `pelk` with HOME, USERPROFILE and SPT_HOME set, in
// that order, and no arguments. Any file-system error, and a tool that cannot
// be found, stop the calling case with a failure signal.
ToolCommand isolated_home_command(std::string_view root);

}  // namespace intake
