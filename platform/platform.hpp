// The platform layer: the one place that talks to the operating system.
//
// Everything outside platform/ includes the platform headers instead of OS
// headers. There are two implementations, platform/posix and
// platform/windows, plus platform/common for the parts that the C++ standard
// library already makes portable. Windows is the product target; the POSIX
// side gives the closest native behaviour so the whole system can be built
// and tested on Linux.
//
// Each concept has its own header; this one includes them all:
//   error.hpp            Error, Status, Result
//   stdio.hpp            standard streams, terminal and console
//   system.hpp           this process: arguments, exiting, crashes, threads
//   env.hpp              environment variables, home directory
//   fs.hpp               paths, files, directories, temporary directories
//   process.hpp          child processes, pipes, run_collect
//   utf8.hpp             UTF-8 decoding and encoding
//   write_signals.hpp    holding the write signals on a thread that writes often
#pragma once

#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "platform/write_signals.hpp"
