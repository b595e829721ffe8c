// Windows cannot fork a process: the tests that need it skip themselves.
#include "platform/testing/platform_testing.hpp"

namespace platform {

Result<ExitStatus> run_in_forked_child(void (*)()) {
    return Error::custom(ErrorKind::Unsupported, "processes cannot be forked on this system");
}

Result<ForkedOutput> run_in_forked_child_with_output(void (*)(void*), void*) {
    return Error::custom(ErrorKind::Unsupported, "processes cannot be forked on this system");
}

}  // namespace platform
