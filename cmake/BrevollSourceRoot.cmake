# brevoll_source_root(<target> <root> [BUILD_INTERFACE])
#
# Makes the source positions that tests and failing checks record (the
# compiler's file names, as std::source_location and __FILE__ give them)
# relative to <root> in every target that links <target>:
# "tests/strings_test.cpp" rather than the build machine's absolute path.
#
# - GCC and Clang: -fmacro-prefix-map=<root>/= rewrites the names at compile
#   time. ccache leaves that option out of its hash, so checkouts at other
#   paths still share the cache. With CCACHE_BASEDIR the compiler is given
#   paths relative to its working directory instead (for Ninja, the build
#   directory), so that relative form of <root> is mapped as well.
# - Other compilers: the definition RUNNER_SOURCE_ROOT="<root>/", which the
#   declaration and check macros strip from the names at run time.
#
# BUILD_INTERFACE wraps the usage requirements so that they are not exported
# (the installed package adds them for the project that finds it, with that
# project's root).

cmake_policy(PUSH)
cmake_policy(VERSION 3.19...3.25)

function(brevoll_source_root target root)
  cmake_parse_arguments(ARG "BUILD_INTERFACE" "" "" ${ARGN})
  get_target_property(done ${target} BREVOLL_SOURCE_ROOT)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY BREVOLL_SOURCE_ROOT "${root}")

  set(mapping_compiler "$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>")
  set(options "$<${mapping_compiler}:-fmacro-prefix-map=${root}/=>")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    file(RELATIVE_PATH relative_root "${CMAKE_BINARY_DIR}" "${root}")
    string(REGEX REPLACE "/+$" "" relative_root "${relative_root}")
    if(NOT relative_root STREQUAL "")
      list(APPEND options "$<${mapping_compiler}:-fmacro-prefix-map=${relative_root}/=>")
    endif()
  endif()
  set(definitions "$<$<NOT:${mapping_compiler}>:RUNNER_SOURCE_ROOT=\"${root}/\">")
  if(ARG_BUILD_INTERFACE)
    list(TRANSFORM options PREPEND "$<BUILD_INTERFACE:")
    list(TRANSFORM options APPEND ">")
    list(TRANSFORM definitions PREPEND "$<BUILD_INTERFACE:")
    list(TRANSFORM definitions APPEND ">")
  endif()
  target_compile_options(${target} INTERFACE ${options})
  target_compile_definitions(${target} INTERFACE ${definitions})
endfunction()

cmake_policy(POP)
