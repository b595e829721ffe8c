/*
 * Builds a throw-away home under a root and a `pelk` command that points at it.
 * isolated_home_command writes .vantle/settings.json, which holds the build-time tool path with
 * slashes, and LIVE_AGENT_IDS.json, then makes spt/, and only then locates the tool. Each
 * file-system status passes through require, so the first error stops the case.
 */
#include "tests/home_fixture.hpp"

#include "platform/fs.hpp"
#include "runner/failure.hpp"

namespace intake {

namespace {

// A failed status becomes the runner's failure signal carrying the error's diagnostic text; a
// success does nothing.
void require(const platform::Status& status) {
    if (!status) runner::fail(status.error().diagnostic());
}

}  // namespace

std::string settings_tool_path(std::string_view path) {
    std::string converted(path);
    for (char& c : converted) {
        if (c == '\\') c = '/';
    }
    return converted;
}

std::string settings_document(std::string_view tool_path) {
    const std::string path(tool_path);
    return R"({"env":{"PELK":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

ToolCommand isolated_home_command(std::string_view root) {
    const std::string vantle = platform::join_path(root, ".vantle");
    require(platform::create_dir_all(vantle));
    // The slash-converted path goes into the document verbatim, twice, without JSON escaping.
    const std::string document = settings_document(settings_tool_path(pelk_build_path()));
    require(platform::write_file(platform::join_path(vantle, "settings.json"), document));
    require(platform::write_file(platform::join_path(vantle, "LIVE_AGENT_IDS.json"), kLiveAgentIds));
    const std::string spt = platform::join_path(root, "spt");
    require(platform::create_dir_all(spt));

    // Located only now, so a missing tool still leaves a complete home.
    platform::Result<ToolCommand> made = tool_command("pelk");
    if (!made) runner::fail(made.error().diagnostic());
    ToolCommand command = std::move(made.value());
    set_env(command, "HOME", std::string(root));
    set_env(command, "USERPROFILE", std::string(root));
    set_env(command, "SPT_HOME", spt);
    return command;
}

}  // namespace intake
