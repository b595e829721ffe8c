// A suite with one test that fails on purpose (built with
// -DSTRUTIL_FAILURE_DEMO=ON): it shows what a failing CHECK_EQ reports, and
// that under CTest only that test fails.
#include <string>
#include <vector>

#include "runner/test.hpp"
#include "strutil/strutil.hpp"

TEST(demo::passes_before) { CHECK_EQ(strutil::to_upper("ok"), "OK"); }

TEST(demo::wrong_separator) {
    const std::vector<std::string> parts = {"a", "b"};
    CHECK_EQ(strutil::join(parts, "-"), "a+b") << "joined " << parts.size() << " parts";
}

TEST(demo::passes_after) { CHECK_EQ(strutil::trim(" ok "), "ok"); }
