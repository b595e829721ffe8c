#!/usr/bin/env python3
"""Checks a sharded test run against a plain run of the same suite.

    check-shards.py PLAIN.xml SHARD.xml...
    check-shards.py --self-test

PLAIN.xml is the JUnit report of the whole suite run in one process
(`--format junit -Z unstable-options`); each SHARD.xml is the JUnit report one
shard wrote (under Bazel, `bazel-testlogs/<package>/<target>/shard_K_of_N/
test.xml`). The check passes when:

  * every shard wrote a report of its own (Bazel writes a stand-in report
    from the log when a test leaves XML_OUTPUT_FILE empty; that counts as
    missing);
  * every test case of the plain run appears in exactly one shard, and no
    shard has a test case the plain run does not have;
  * each test case has the same verdict (passed, failed, skipped) as in the
    plain run;
  * the shards' `tests`, `failures` and `skipped` counts add up to the plain
    run's (ignored tests have no test case element, only a count).

Test cases are identified by class name and name. Problems are printed one
per line; the exit status is 0 when there are none, 1 otherwise, 2 for bad
usage or an unreadable report. Standard library only.
"""

import collections
import os
import sys
import unittest
import xml.etree.ElementTree as ET

PASSED = "passed"
FAILED = "failed"
SKIPPED = "skipped"

COUNTERS = ("tests", "failures", "skipped")


class ReportError(Exception):
    """A report that cannot be read or is not a JUnit document."""


class Report:
    """What the check needs from one JUnit document."""

    def __init__(self, label, cases, counts, generated):
        self.label = label
        # [(classname, name, verdict)] in document order.
        self.cases = cases
        # Sums of the testsuite counters; a counter missing from any
        # testsuite is left out.
        self.counts = counts
        # True for the report Bazel writes itself when the test wrote none.
        self.generated = generated


def verdict_of(testcase):
    tags = {child.tag for child in testcase}
    if "failure" in tags or "error" in tags:
        return FAILED
    if "skipped" in tags:
        return SKIPPED
    return PASSED


def is_generated_by_bazel(testcase):
    # Bazel's stand-in has one test case named after the target, with a
    # `status` attribute and no class name (the runner always writes one).
    return testcase.get("classname") is None and testcase.get("status") is not None


def parse_report(text, label):
    """Reads a JUnit document (str or bytes)."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        raise ReportError(f"{label}: not well-formed XML: {error}") from None
    if root.tag == "testsuite":
        suites = [root]
    elif root.tag == "testsuites":
        suites = root.findall("testsuite")
    else:
        raise ReportError(f"{label}: root element is <{root.tag}>, not <testsuites> or <testsuite>")

    cases = []
    generated = False
    counts = {}
    missing = set()
    for suite in suites:
        for key in COUNTERS:
            value = suite.get(key)
            if value is None:
                missing.add(key)
                continue
            try:
                counts[key] = counts.get(key, 0) + int(value)
            except ValueError:
                raise ReportError(f"{label}: testsuite {key}={value!r} is not a number") from None
        for testcase in suite.iter("testcase"):
            if is_generated_by_bazel(testcase):
                generated = True
                continue
            cases.append((testcase.get("classname", ""), testcase.get("name", ""), verdict_of(testcase)))
    for key in missing:
        counts.pop(key, None)
    return Report(label, cases, counts, generated)


def read_report(path, label=None):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise ReportError(f"{label or path}: cannot read: {error.strerror}") from None
    return parse_report(data, label or path)


def case_text(key):
    classname, name = key
    return f"{classname}::{name}" if classname else name


def check(plain, shards):
    """Returns the problems found, as lines of text (empty when all is well)."""
    problems = []
    expected = {}
    for classname, name, verdict in plain.cases:
        key = (classname, name)
        if key in expected:
            problems.append(f"{plain.label}: test case {case_text(key)} appears twice in the plain run")
        expected[key] = verdict

    seen = collections.defaultdict(list)  # key -> [(shard label, verdict)]
    for shard in shards:
        if shard.generated:
            problems.append(
                f"{shard.label}: the test wrote no XML report of its own "
                "(this one is Bazel's stand-in made from the log; is XML_OUTPUT_FILE honoured?)"
            )
        for classname, name, verdict in shard.cases:
            seen[(classname, name)].append((shard.label, verdict))

    for key, verdict in expected.items():
        runs = seen.get(key, [])
        if not runs:
            problems.append(f"{case_text(key)}: ran in no shard")
            continue
        if len(runs) > 1:
            where = ", ".join(label for label, _ in runs)
            problems.append(f"{case_text(key)}: ran {len(runs)} times ({where})")
        for label, got in runs:
            if got != verdict:
                problems.append(f"{case_text(key)}: {got} in {label}, {verdict} in the plain run")
    for key, runs in seen.items():
        if key not in expected:
            where = ", ".join(label for label, _ in runs)
            problems.append(f"{case_text(key)}: ran in {where} but is not in the plain run")

    real_shards = [s for s in shards if not s.generated]
    if real_shards and len(real_shards) == len(shards):
        for key in COUNTERS:
            if key not in plain.counts or any(key not in s.counts for s in shards):
                continue
            total = sum(s.counts[key] for s in shards)
            if total != plain.counts[key]:
                parts = " + ".join(str(s.counts[key]) for s in shards)
                problems.append(
                    f"testsuite {key}: the shards add up to {total} ({parts}), the plain run has {plain.counts[key]}"
                )
    return problems


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) < 3 or argv[1].startswith("-"):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check-shards.py PLAIN.xml SHARD.xml... | --self-test", file=sys.stderr)
        return 2
    try:
        plain = read_report(argv[1], "plain run")
        shards = [read_report(path) for path in argv[2:]]
    except ReportError as error:
        print(f"check-shards: {error}", file=sys.stderr)
        return 2
    problems = check(plain, shards)
    for line in problems:
        print(f"check-shards: {line}")
    if problems:
        return 1
    print(
        f"check-shards: {len(plain.cases)} test cases, each ran once across {len(shards)} shards "
        "with the plain run's verdict"
    )
    return 0


# ---------------------------------------------------------------------------
# Self test: hand-written reports in check-shards-fixtures/ (a plain run of
# five test cases, one of them failing and one ignored, split over four
# shards, and Bazel's stand-in report), and small variations of them.
# ---------------------------------------------------------------------------

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-shards-fixtures")


def fixture(name):
    return read_report(os.path.join(FIXTURES, name), name)


def good_shards():
    return [fixture(f"shard_{k}_of_4.xml") for k in range(1, 5)]


def document(*cases, tests=None, failures=0, skipped=0):
    """A one-line document as the runner writes it; each case is
    (classname, name, verdict)."""
    body = ""
    for classname, name, verdict in cases:
        head = f'<testcase classname="{classname}" name="{name}" time="0"'
        if verdict == FAILED:
            body += head + '><failure type="assert"/></testcase>'
        elif verdict == SKIPPED:
            body += head + "><skipped/></testcase>"
        else:
            body += head + "/>"
    count = len(cases) if tests is None else tests
    return (
        '<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" '
        f'errors="0" failures="{failures}" tests="{count}" skipped="{skipped}" >{body}'
        "<system-out/><system-err/></testsuite></testsuites>\n"
    )


class CheckShardsTest(unittest.TestCase):
    def test_fixture_reports_parse_as_written(self):
        plain = fixture("plain.xml")
        self.assertEqual(
            plain.cases,
            [
                ("integration", "alpha", PASSED),
                ("integration", "beta", FAILED),
                ("math", "gamma", PASSED),
                ("math", "delta", PASSED),
                ("integration", "eta", FAILED),
            ],
        )
        self.assertEqual(plain.counts, {"tests": 6, "failures": 2, "skipped": 1})
        self.assertFalse(plain.generated)

    def test_an_exact_split_with_matching_verdicts_passes(self):
        self.assertEqual(check(fixture("plain.xml"), good_shards()), [])

    def test_a_test_case_in_two_shards_is_reported(self):
        shards = good_shards()
        shards[3].cases.append(("math", "gamma", PASSED))
        shards[3].counts["tests"] += 1
        problems = check(fixture("plain.xml"), shards)
        self.assertIn("math::gamma: ran 2 times (shard_2_of_4.xml, shard_4_of_4.xml)", problems)

    def test_a_test_case_in_no_shard_is_reported(self):
        shards = good_shards()
        shards[0] = parse_report(document(tests=0), "shard_1_of_4.xml")
        problems = check(fixture("plain.xml"), shards)
        self.assertIn("integration::alpha: ran in no shard", problems)
        self.assertIn(
            "testsuite tests: the shards add up to 4 (0 + 3 + 0 + 1), the plain run has 6", problems
        )

    def test_a_different_verdict_is_reported(self):
        shards = good_shards()
        shards[1] = parse_report(
            document(("integration", "beta", PASSED), ("math", "gamma", PASSED), ("math", "delta", PASSED),
                     skipped=0),
            "shard_2_of_4.xml",
        )
        problems = check(fixture("plain.xml"), shards)
        self.assertIn("integration::beta: passed in shard_2_of_4.xml, failed in the plain run", problems)

    def test_a_test_case_unknown_to_the_plain_run_is_reported(self):
        shards = good_shards()
        shards[2] = parse_report(document(("math", "omega", PASSED)), "shard_3_of_4.xml")
        problems = check(fixture("plain.xml"), shards)
        self.assertIn("math::omega: ran in shard_3_of_4.xml but is not in the plain run", problems)

    def test_an_ignored_test_counted_twice_is_reported(self):
        # Ignored tests have no element; only the counts show them.
        shards = good_shards()
        shards[0].counts["skipped"] += 1
        shards[0].counts["tests"] += 1
        problems = check(fixture("plain.xml"), shards)
        self.assertIn("testsuite skipped: the shards add up to 2 (2 + 0 + 0 + 0), the plain run has 1", problems)

    def test_bazel_stand_in_report_is_a_missing_report(self):
        shards = good_shards()
        shards[0] = fixture("bazel_generated.xml")
        self.assertTrue(shards[0].generated)
        self.assertEqual(shards[0].cases, [])
        problems = check(fixture("plain.xml"), shards)
        self.assertIn(
            "bazel_generated.xml: the test wrote no XML report of its own "
            "(this one is Bazel's stand-in made from the log; is XML_OUTPUT_FILE honoured?)",
            problems,
        )
        self.assertIn("integration::alpha: ran in no shard", problems)

    def test_skipped_and_error_children_give_their_verdicts(self):
        report = parse_report(
            "<testsuite tests='3'><testcase classname='c' name='s'><skipped/></testcase>"
            "<testcase classname='c' name='e'><error/></testcase><testcase classname='c' name='p'/></testsuite>",
            "x",
        )
        self.assertEqual(report.cases, [("c", "s", SKIPPED), ("c", "e", FAILED), ("c", "p", PASSED)])
        self.assertEqual(report.counts, {"tests": 3})

    def test_unreadable_documents_are_errors(self):
        with self.assertRaisesRegex(ReportError, "not well-formed"):
            parse_report("<testsuites><testsuite>", "cut")
        with self.assertRaisesRegex(ReportError, "root element is <html>"):
            parse_report("<html/>", "page")
        with self.assertRaisesRegex(ReportError, "tests='x' is not a number"):
            parse_report("<testsuite tests='x'/>", "bad")


def self_test():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CheckShardsTest)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
