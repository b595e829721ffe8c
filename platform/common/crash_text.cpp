// The crash descriptions both implementations share.
#include <csignal>
#include <cstdio>

#include "platform/crash_report.hpp"

namespace platform {

// The code as eight uppercase hex digits, followed by a name when it is one of the listed
// exception codes: 0xC0000005 gives "0xC0000005 access violation", an unlisted code only its hex.
std::string describe_exception_code(std::uint32_t code) {
    // "0x", eight digits and the NUL fit in 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    std::string text(hex);
    const char* meaning = nullptr;
    switch (code) {
        case 0xC0000005u: meaning = "access violation"; break;
        case 0xC00000FDu: meaning = "stack overflow"; break;
        case 0xC0000094u: meaning = "integer division by zero"; break;
        case 0xC000001Du: meaning = "illegal instruction"; break;
        case 0xC0000409u: meaning = "fail-fast abort"; break;
        case 0xC0000374u: meaning = "heap corruption"; break;
        case 0x80000003u: meaning = "breakpoint"; break;
        default: break;
    }
    if (meaning != nullptr) {
        text.push_back(' ');
        text.append(meaning);
    }
    return text;
}

}  // namespace platform
