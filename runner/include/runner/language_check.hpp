// Stops a translation unit built for a C++ standard older than C++20 with a
// plain message, before anything else in the runner's headers fails to
// compile in a less telling way. Every public header includes it first.
//
// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus is given;
// _MSVC_LANG holds the standard it compiles for.
#pragma once

#if defined(_MSVC_LANG)
#define RUNNER_DETAIL_CPLUSPLUS _MSVC_LANG
#else
#define RUNNER_DETAIL_CPLUSPLUS __cplusplus
#endif

#if RUNNER_DETAIL_CPLUSPLUS < 202002L
#error "the brevoll test runner needs C++20 or later: compile with -std=c++20 (MSVC: /std:c++20)"
#endif
