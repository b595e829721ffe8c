"""Settings shared by the BUILD files of this repository."""

# Our own code gets the strict warning set (C++20 itself comes from
# .bazelrc, --cxxopt / --host_cxxopt).
PELK_COPTS = select({
    "//bazel:windows": [],
    "//conditions:default": ["-Wall", "-Wextra"],
})

# Library sources of a folder tree: every .cpp that is not a test, fuzz
# target or benchmark, and nothing from a `testing/` folder (stand-in
# programs and test helpers).
NON_LIBRARY_PATTERNS = [
    "**/*_test.cpp",
    "**/*_fuzz.cpp",
    "**/*_bench.cpp",
    "**/testing/**",
]

def private_include_copts():
    """The include path of a library's own compile that makes its package
    folder a root ("cli/options.hpp" in //runner), as a compile option: unlike
    `includes`, it does not reach the library's dependents. The folder as
    the compiler sees it, from the execution root (external/<name>/... when
    this repository is an external one)."""
    repository = native.repository_name().lstrip("@")
    path = native.package_name()
    if repository:
        path = "external/" + repository + "/" + path
    return ["-I" + path]

def pelk_build_path_header(name, out):
    """Writes `out`, a header defining PELK_BUILD_PATH as the absolute path
    of the built //pelk program.

    The path lies in Bazel's execution root, which only the running build
    knows, so the header is written by a local action (outside the sandbox,
    never taken from a shared cache). It does not depend on the program
    itself: changing pelk does not rebuild what includes the header.
    """
    root = Label("//pelk:pelk").workspace_root
    program = (root + "/" if root else "") + "pelk/pelk"
    native.genrule(
        name = name,
        outs = [out],
        cmd = "printf '#define PELK_BUILD_PATH \"%s\"\\n' \"$$PWD/$(BINDIR)/" + program + "\" > $@",
        local = True,
        tags = ["no-cache", "no-remote"],
    )
