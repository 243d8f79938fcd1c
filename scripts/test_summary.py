#!/usr/bin/env python3
"""One line for a ctest run, counted in test cases, and every failure in full.

usage: test_summary.py PHASE CTEST_JUNIT [CASES_DIR] [TALLY]

CTEST_JUNIT is ctest's --output-junit file. A ctest entry that left
CASES_DIR/<entry>.xml (a GoogleTest report: the Windows build runs one entry per
test program) counts as the cases in it; any other entry counts as one case.
Prints "PHASE: N passed, N failed", then each failing case's name and the
output of the entry it ran in; appends "passed failed" to TALLY.
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_cases(path):
    """[(name, failure text or None)] of a GoogleTest XML report; None when unreadable."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    cases = []
    for case in root.iter("testcase"):
        if case.get("result") == "skipped" or case.get("status") == "notrun":
            continue
        name = f"{case.get('classname')}.{case.get('name')}"
        failures = [f.get("message") or f.text or "failed" for f in case.findall("failure")]
        cases.append((name, "\n".join(failures) if failures else None))
    return cases


def main(argv):
    if not 3 <= len(argv) <= 5:
        print("test_summary.py: " + ("too many arguments" if len(argv) > 5 else "a phase and a JUnit file are needed"),
              file=sys.stderr)
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    phase, junit = argv[1], argv[2]
    cases_dir = argv[3] if len(argv) > 3 and argv[3] else None
    tally = argv[4] if len(argv) > 4 else None
    passed, failed = 0, []  # failed: (case names, entry name, entry output)
    try:
        entries = list(ET.parse(junit).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as e:
        entries = None
        failed.append((["(no results)"], phase, f"ctest wrote no readable results: {e}"))
    for entry in entries or []:
        name = entry.get("name")
        status = entry.get("status")
        if status in ("disabled", "notrun") and entry.find("failure") is None:
            continue
        ok = status == "run" and entry.find("failure") is None
        output = (entry.findtext("system-out") or "").rstrip()
        why = entry.find("failure")
        if why is not None and why.get("message") not in (None, "", "Failed"):
            name_why = f"{name} ({why.get('message')})"
        else:
            name_why = name
        cases = gtest_cases(os.path.join(cases_dir, name + ".xml")) if cases_dir else None
        if cases is None:
            if ok:
                passed += 1
            else:
                failed.append(([name_why], name, output))
            continue
        bad = [case for case, failure in cases if failure is not None]
        passed += len(cases) - len(bad)
        if not ok and not bad:
            # Every case passed, yet the program failed (a crash on the way out, a time-out).
            bad = [f"{name_why}: the program failed after its cases passed"]
        if bad:
            failed.append((bad, name, output))
    count = sum(len(names) for names, _, _ in failed)
    print(f"{phase}: {passed} passed, {count} failed")
    for names, entry, output in failed:
        print(f"---- FAILED in {entry}: {', '.join(names)}")
        if output:
            print(output)
    if tally:
        with open(tally, "a") as f:
            f.write(f"{passed} {count}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
