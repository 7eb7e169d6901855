#!/usr/bin/env python3
"""The table that ends ./check.

    check-table.py STEPS RESULTS BUILD

STEPS holds one line per step: its name, its exit status, its time and its CPU time (user and
system, of everything it ran) in seconds, tab-separated.
RESULTS holds the JUnit files the steps left, named <step>.xml. A test's suite is its folder
under tests/ (from the test properties of the CTest build in BUILD), or else its JUnit class name
(the README check's section). A step with no test cases of its own counts as one test; a failed
step whose cases all passed counts one failure more. Exit status 0 when every step passed.
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from collections import OrderedDict


def suites_by_test(build):
    """Test name -> its folder under tests/, from CTest's own list."""
    try:
        out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    suites = {}
    for test in json.loads(out).get("tests", []):
        for prop in test.get("properties", []):
            if prop["name"] == "WORKING_DIRECTORY":
                parts = os.path.relpath(prop["value"], os.path.abspath(build)).split(os.sep)
                suites[test["name"]] = "/".join(parts[:2]) if parts[0] == "tests" else parts[0]
    return suites


def skip_reason(case):
    """What the test said when it skipped itself."""
    out = case.findtext("system-out") or ""
    said = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", out, re.S)
    if said and said.group(1).strip():
        return " ".join(said.group(1).split())
    message = case.find("skipped").get("message", "")
    if message and not message.startswith("SKIP_"):
        return message
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    return lines[-1] if lines else "no reason given"


def cases_of(path, suites):
    """(suite, name, result, reason) for each test case in a JUnit file."""
    if not os.path.exists(path):
        return None
    cases = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        suite = suites.get(name) or case.get("classname") or name
        if case.find("skipped") is not None:
            cases.append((suite, name, "skipped", skip_reason(case)))
        elif case.find("failure") is not None or case.get("status") == "fail":
            failure = case.find("failure")
            cases.append((suite, name, "failed", failure.get("message", "") if failure is not None else ""))
        else:
            cases.append((suite, name, "passed", ""))
    return cases


def duration(seconds):
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


def main():
    steps_file, results, build = sys.argv[1:4]
    suites = suites_by_test(build)
    row = "{:<40.40} {:<7} {:>7} {:>7} {:>8} {:>8} {:>8}"
    lines = [row.format("step", "result", "passed", "failed", "skipped", "time", "cpu")]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    notes = []
    all_passed = True
    with open(steps_file) as f:
        steps = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for name, status, seconds, *cpu in steps:
        cpu = duration(int(cpu[0])) if cpu else "-"
        passed = status == "0"
        all_passed &= passed
        result = "passed" if passed else "failed"
        cases = cases_of(os.path.join(results, name.replace(" ", "-") + ".xml"), suites)
        if cases is None:
            totals[result] += 1
            if not passed:
                notes.append(f"  failed   {name}: exit status {status}, see its output above")
            lines.append(row.format(name, result, "-", "-", "-", duration(int(seconds)), cpu))
            continue
        count = {r: sum(1 for c in cases if c[2] == r) for r in totals}
        if not passed and count["failed"] == 0:
            count["failed"] += 1
            notes.append(f"  failed   {name}: the step itself, exit status {status}, see its output above")
        for r in totals:
            totals[r] += count[r]
        lines.append(row.format(name, result, count["passed"], count["failed"], count["skipped"],
                                duration(int(seconds)), cpu))
        by_suite = OrderedDict()
        for suite, _, r, _ in sorted(cases, key=lambda c: c[0]):
            by_suite.setdefault(suite, {"passed": 0, "failed": 0, "skipped": 0})[r] += 1
        for suite, n in by_suite.items():
            lines.append(row.format("  " + suite, "", n["passed"], n["failed"], n["skipped"], "", ""))
        for suite, test, r, reason in cases:
            if r != "passed":
                notes.append(f"  {r:<8} {name}: {test}" + (f" ({reason})" if reason else ""))

    print("\n== summary (a step with no test cases of its own counts as one test)")
    print("\n".join(line.rstrip() for line in lines))
    if notes:
        print("\n".join(["skipped and failed tests:"] + notes))
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 0 if all_passed else 1


sys.exit(main())
