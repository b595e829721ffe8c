#include "model/model.hpp"

namespace runner {

std::string aligned_name_text(const TestDescriptor& descriptor, std::size_t width, NameAlign padding) {
    std::string text(descriptor.name.text());
    if (padding == NameAlign::PadRight && text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string_view test_mode_label(const TestDescriptor& descriptor) {
    if (descriptor.ignore) return {};
    if (descriptor.panic_expectation.kind != PanicExpectation::Kind::NotExpected) return "should panic";
    if (descriptor.expect_compile_failure) return "compile fail";
    if (descriptor.compile_only) return "compile";
    return {};
}

TestResult termination_result(int code) {
    if (code == 0) return TestResult::success();
    return TestResult::failure("the test returned a termination value with a non-zero status code (" +
                               std::to_string(code) + ") which indicates a failure");
}

TestFunction bench_as_test(TestFunction f) {
    if (auto* plain = std::get_if<PlainBench>(&f)) return PlainBenchAsTest{plain->fn};
    if (auto* owned = std::get_if<OwnedBench>(&f)) return OwnedBenchAsTest{std::move(owned->fn)};
    return f;
}

}  // namespace runner
