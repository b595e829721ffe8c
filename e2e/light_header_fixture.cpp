// A suite whose file includes the test header before anything else and then
// only what it uses, for light_header_e2e_test.cpp: values of every kind are
// still shown when a check fails, and the text-taking helpers (SKIP,
// runner::fail, runner::print_out, runner::start_thread) take std::string.
#include "runner/test.hpp"

// The header pulls in no costly standard header (checked where the include
// guards are known: libstdc++).
#if defined(__GLIBCXX__)
#if defined(_GLIBCXX_STRING) || defined(_GLIBCXX_STRING_VIEW) || defined(_GLIBCXX_VECTOR) ||            \
    defined(_GLIBCXX_OPTIONAL) || defined(_GLIBCXX_FUNCTIONAL) || defined(_GLIBCXX_THREAD) ||            \
    defined(_GLIBCXX_CHRONO) || defined(_GLIBCXX_VARIANT) || defined(_GLIBCXX_ANY) || defined(_GLIBCXX_MEMORY) || \
    defined(_GLIBCXX_UTILITY) || defined(_GLIBCXX_ATOMIC) || defined(_GLIBCXX_OSTREAM)
#error "runner/test.hpp includes a costly standard header"
#endif
#endif

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shop {

struct Price {
    long cents;
    bool operator==(const Price&) const = default;
};
// Defined at the end of the file, where the stream classes are complete.
std::ostream& operator<<(std::ostream& out, const Price& price);

}  // namespace shop

TEST(values::string_and_literal) { CHECK_EQ(std::string("ab"), "ac"); }

TEST(values::null_c_string_and_view) {
    const char* none = nullptr;
    CHECK_EQ(none, std::string_view("x"));
}

TEST(values::optionals) { CHECK_EQ(std::optional<int>(3), std::optional<int>()); }

TEST(values::pairs_in_a_sequence) {
    const std::vector<std::pair<int, std::string>> left{{1, "a"}};
    const std::vector<std::pair<int, std::string>> right{{1, "b"}};
    CHECK_EQ(left, right);
}

TEST(values::streamed) { CHECK_EQ(shop::Price{100}, shop::Price{250}); }

TEST(values::integers_by_value) { CHECK_LT(0u, -1); }

TEST(values::decomposed_strings) {
    const std::string name = "ann";
    CHECK(name == std::string("bob")) << "owner " << name;
}

TEST(text::skip_with_owned_reason) { SKIP(std::string("no ") + "device"); }

TEST(text::fail_with_owned_text) { runner::fail(std::string("broke at ") + std::to_string(3)); }

TEST(text::print_owned) {
    runner::print_out(std::string("printed\n"));
    CHECK(false);
}

TEST(text::thread_named_by_string) {
    runner::Thread worker = runner::start_thread(std::string("worker"), [] { CHECK_EQ(1, 2); });
    worker.join();
}

#include <ostream>

std::ostream& shop::operator<<(std::ostream& out, const Price& price) {
    return out << price.cents / 100 << '.' << (price.cents % 100 < 10 ? "0" : "") << price.cents % 100 << " EUR";
}
