// Table tests: one declaration, a table of cases, one named test per case.
//
//   #include "runner/table.hpp"
//
//   struct Size { const char* name; const char* text; long value; };
//
//   TEST_TABLE(parse_sizes, (Size{"kib", "1K", 1024}, Size{"mib", "1M", 1048576})) {
//       CHECK_EQ(parse_size(c.text), c.value);
//   }
//
// declares the tests parse_sizes::kib and parse_sizes::mib. The body runs
// once per case, which it sees as `c` (a const reference to the case). A
// case's name is its member `name` when the case type has one that converts
// to std::string_view; otherwise it is the case's position in the table,
// counted from 0 (parse_sizes::0, parse_sizes::1, ...). Each case is a test
// like any other: listed, filtered, shuffled, sharded, discovered by CTest and
// run on its own (in a child process too); two cases with the same name are
// refused like two tests with the same name.
//
// The cases are the second argument, in parentheses, all of one type (any
// copyable type: a struct of your own, std::pair, a number, ...). Markers
// may follow and apply to every case:
//
//   TEST_TABLE(huge_inputs, (Input{"1G"}, Input{"1T"}), IGNORE("slow"))
//
// The table lives as long as the program; each case gets a function of its
// own, so a table of N cases makes N small functions. RUNNER_TEST_TABLE is
// the same macro; TEST_TABLE is not defined under RUNNER_NO_SHORT_MACROS.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runner/test.hpp"

namespace runner::detail {

// The cases of one TEST_TABLE, stored in the program's static data.
template <typename Case, std::size_t Count>
struct CaseTable {
    using value_type = Case;
    static constexpr std::size_t size = Count;
    Case items[Count];
};

template <typename First, typename... Rest>
CaseTable<First, 1 + sizeof...(Rest)> make_case_table(First first, Rest... rest) {
    static_assert((std::is_same_v<First, Rest> && ...), "every case of a TEST_TABLE has the same type");
    return CaseTable<First, 1 + sizeof...(Rest)>{{std::move(first), std::move(rest)...}};
}

// The name a case gives its test after the table's name and "::".
template <typename Case>
std::string table_case_name(const Case& item, std::size_t index) {
    if constexpr (requires { std::string_view(item.name); }) {
        return std::string(std::string_view(item.name));
    } else {
        return std::to_string(index);
    }
}

// Registers one case as the test "{declared name}::{case_name}".
void register_table_case(const Declaration& declaration, void (*body)(), MarkerList markers,
                         std::string_view case_name);

template <auto* Table, auto Body, std::size_t Index>
void run_table_case() {
    Body(Table->items[Index]);
}

// What a TEST_TABLE leaves behind: its constructor registers every case.
template <auto* Table, auto Body>
class TableRegistration {
public:
    TableRegistration(const Declaration& declaration, MarkerList markers) {
        register_all(declaration, markers, std::make_index_sequence<std::remove_pointer_t<decltype(Table)>::size>{});
    }

private:
    template <std::size_t... Index>
    static void register_all(const Declaration& declaration, MarkerList markers,
                             std::index_sequence<Index...>) {
        (register_table_case(declaration, &run_table_case<Table, Body, Index>, markers,
                             table_case_name(Table->items[Index], Index)),
         ...);
    }
};

}  // namespace runner::detail

#define RUNNER_DETAIL_TABLE_CASES(...) ::runner::detail::make_case_table(__VA_ARGS__)

#define RUNNER_DETAIL_TEST_TABLE(offset, text, cases, markers)                                                 \
    static const auto RUNNER_DETAIL_CAT(runner_table_cases_, __LINE__) = RUNNER_DETAIL_TABLE_CASES cases;      \
    static void RUNNER_DETAIL_CAT(runner_table_body_, __LINE__)(                                               \
        const decltype(RUNNER_DETAIL_CAT(runner_table_cases_, __LINE__))::value_type& c);                      \
    static const ::runner::detail::TableRegistration<&RUNNER_DETAIL_CAT(runner_table_cases_, __LINE__),        \
                                                     &RUNNER_DETAIL_CAT(runner_table_body_, __LINE__)>         \
        RUNNER_DETAIL_CAT(runner_table_registration_, __LINE__){RUNNER_DETAIL_DECLARATION(text, offset),       \
                                                                markers};                                      \
    static void RUNNER_DETAIL_CAT(runner_table_body_, __LINE__)(                                               \
        [[maybe_unused]] const decltype(RUNNER_DETAIL_CAT(runner_table_cases_, __LINE__))::value_type& c)

#define RUNNER_TEST_TABLE(...)                                                                           \
    RUNNER_DETAIL_TEST_TABLE(sizeof("RUNNER_TEST_TABLE"), #__VA_ARGS__, RUNNER_DETAIL_SECOND(__VA_ARGS__), \
                             RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))

#if !defined(RUNNER_NO_SHORT_MACROS)
#define TEST_TABLE(...)                                                                           \
    RUNNER_DETAIL_TEST_TABLE(sizeof("TEST_TABLE"), #__VA_ARGS__, RUNNER_DETAIL_SECOND(__VA_ARGS__), \
                             RUNNER_DETAIL_MARKERS(RUNNER_DETAIL_AFTER_SECOND(__VA_ARGS__)))
#endif
