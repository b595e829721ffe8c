# What a suite's program weighs. Most of the library runs once per process or
# only on a rare path: the command line, listings, the help text, terminal
# descriptions, the machine-readable reports, isolation and recovery. That
# code is compiled for size; the few files a default run passes through for
# every test (the engine, the worker threads, the default report's line, the
# terminal's write) keep the optimisation level the build asks for.

# Every configuration that optimises: any named build type but Debug.
set(brevoll_optimising "$<AND:$<BOOL:$<CONFIG>>,$<NOT:$<CONFIG:Debug>>>")

# brevoll_compile_for_size(<target>)
#   Compiles <target> for size where the build optimises. Only for GCC and
#   Clang, whose last -O wins; other compilers keep the build type's level.
#   For GCC also -fno-ipa-sra and -fno-ipa-cp: without them GCC gives each
#   file local copies, tailored for its calls (parameters split,
#   constants folded in), of the string and container members it uses;
#   copies local to a file are never merged by the link, while the plain
#   instances are shared by the whole program.
function(brevoll_compile_for_size target)
  set(gnu_like "$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>")
  set(gnu "$<COMPILE_LANG_AND_ID:CXX,GNU>")
  target_compile_options(${target} PRIVATE
    "$<$<AND:${brevoll_optimising},${gnu_like}>:-Os>"
    "$<$<AND:${brevoll_optimising},${gnu}>:-fno-ipa-sra;-fno-ipa-cp>")
endfunction()

# brevoll_compile_in_sections(<target>)
#   Puts each function and each object of <target> in a section of its own
#   where the build optimises (GCC and Clang), so that a link that drops
#   unused sections drops the parts of the library a program never calls.
function(brevoll_compile_in_sections target)
  set(gnu_like "$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>")
  target_compile_options(${target} PRIVATE
    "$<$<AND:${brevoll_optimising},${gnu_like}>:-ffunction-sections;-fdata-sections>")
endfunction()

# brevoll_link_dropping_unused(<target>)
#   A program that links <target> in a configuration that optimises is linked
#   with --gc-sections (BREVOLL_GC_SECTIONS; ELF systems with GCC or Clang).
function(brevoll_link_dropping_unused target)
  if(BREVOLL_GC_SECTIONS AND NOT APPLE AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    target_link_options(${target} INTERFACE "$<${brevoll_optimising}:-Wl,--gc-sections>")
  endif()
endfunction()

# brevoll_split_speed_sources(<cold-var> <speed-var> <base> <sources> <speed>...)
#   Splits the list <sources> (absolute paths) into the files named in
#   <speed> (paths relative to <base>), which keep the build type's level,
#   and the rest, which are compiled for size.
function(brevoll_split_speed_sources cold_var speed_var base sources)
  set(cold)
  set(speed)
  set(wanted)
  foreach(relative IN LISTS ARGN)
    list(APPEND wanted "${base}/${relative}")
  endforeach()
  foreach(source IN LISTS sources)
    if(source IN_LIST wanted)
      list(APPEND speed "${source}")
    else()
      list(APPEND cold "${source}")
    endif()
  endforeach()
  set(${cold_var} ${cold} PARENT_SCOPE)
  set(${speed_var} ${speed} PARENT_SCOPE)
endfunction()

# Pre-linking. The layers' objects are compiled for GCC's link-time optimiser
# and linked, once, into one relocatable object of ordinary code
# (-r -flinker-output=nolto-rel), which is what the runner's archive holds.
# The optimiser sees the whole library at once: it inlines across files,
# folds identical functions and drops code no file reaches. Every function
# keeps the level its file was compiled at (speed or size), and every
# symbol the library defines stays defined, so the archive links as before,
# from any compiler and in static links; a program that links it needs no
# link-time optimisation of its own. Only where the build optimises (Debug
# and sanitizer builds keep plain objects), with GCC 10 or later on an ELF
# system whose toolchain can do it (checked once), and BREVOLL_PRELINK on.

# brevoll_prelink_wanted(<var>)
#   Sets <var> to TRUE where the runner's objects are pre-linked.
function(brevoll_prelink_wanted var)
  set(${var} FALSE PARENT_SCOPE)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT BREVOLL_PRELINK OR multi_config OR WIN32 OR APPLE
     OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 10
     OR NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  if(NOT DEFINED BREVOLL_PRELINK_WORKS OR NOT BREVOLL_PRELINK_CHECKED_WITH STREQUAL CMAKE_CXX_COMPILER)
    set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/brevoll_prelink_probe")
    file(MAKE_DIRECTORY "${probe_dir}")
    file(WRITE "${probe_dir}/probe.cpp" "int brevoll_prelink_probe(int x) { return x + 1; }\n")
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -flto -c probe.cpp -o probe.o
      WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE compiled OUTPUT_QUIET ERROR_QUIET)
    set(works FALSE)
    if(compiled EQUAL 0)
      execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -flto -r -flinker-output=nolto-rel probe.o -o prelinked.o
        WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE linked OUTPUT_QUIET ERROR_QUIET)
      if(linked EQUAL 0 AND EXISTS "${probe_dir}/prelinked.o")
        set(works TRUE)
      endif()
    endif()
    set(BREVOLL_PRELINK_WORKS ${works} CACHE INTERNAL "The compiler pre-links objects with its link-time optimiser")
    set(BREVOLL_PRELINK_CHECKED_WITH "${CMAKE_CXX_COMPILER}" CACHE INTERNAL "The compiler BREVOLL_PRELINK_WORKS is about")
    if(NOT works)
      message(STATUS "brevoll: ${CMAKE_CXX_COMPILER} cannot pre-link with link-time optimisation; the runner archive holds plain objects")
    endif()
  endif()
  set(${var} ${BREVOLL_PRELINK_WORKS} PARENT_SCOPE)
endfunction()

# brevoll_compile_for_prelink(<target>)
#   Compiles <target>'s objects for the link-time optimiser (objects that only
#   the pre-link reads).
function(brevoll_compile_for_prelink target)
  target_compile_options(${target} PRIVATE -flto)
endfunction()

# brevoll_prelinked_object(<output> <objects>...)
#   A command that pre-links <objects> (paths or $<TARGET_OBJECTS:...>) into
#   <output>, with the compiler flags of the build type, in sections of their
#   own for --gc-sections. One partition: the optimiser compiles the library
#   in one piece, which takes less processor time than splitting it for
#   parallel jobs and comes out a little smaller.
function(brevoll_prelinked_object output)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -flto -flto-partition=one -r -flinker-output=nolto-rel
            -ffunction-sections -fdata-sections -o "${output}" ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "Pre-linking the runner into one optimised object"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties("${output}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()
