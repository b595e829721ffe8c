// Readable type names. GCC and Clang (on Linux and in the mingw-w64 build)
// mangle type_info names under the Itanium C++ ABI and ship a demangler and a
// query for the type of the exception being handled; MSVC's names are
// readable as they are and it has no such query.
#include "platform/system.hpp"
#include "platform/common/internal.hpp"

#include <cstdlib>
#include <memory>

#if defined(__GNUC__) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define PLATFORM_ITANIUM_ABI 1
#endif

namespace platform {

namespace {

#if defined(PLATFORM_ITANIUM_ABI)
std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    if (status != 0 || !readable) return mangled;
    return readable.get();
}
#endif

}  // namespace

namespace detail {

std::string demangled_symbol(const char* name) {
#if defined(PLATFORM_ITANIUM_ABI)
    // Only names the ABI mangles: a plain C name would be read as a type.
    if (name[0] == '_' && name[1] == 'Z') return demangle(name);
#endif
    return name;
}

}  // namespace detail

std::string readable_type_name(const std::type_info& type) {
#if defined(PLATFORM_ITANIUM_ABI)
    return demangle(type.name());
#else
    return type.name();
#endif
}

std::optional<std::string> current_exception_type_name() {
#if defined(PLATFORM_ITANIUM_ABI)
    if (const std::type_info* type = abi::__cxa_current_exception_type()) return readable_type_name(*type);
#endif
    return std::nullopt;
}

}  // namespace platform
