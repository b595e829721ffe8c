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
