#!/usr/bin/env python3
"""The installer end to end, as a user meets it: under Wine in a fresh prefix, on a virtual display.

Everything is checked from outside the program: the window through the X server (geometry,
screenshots, mouse clicks), the controls through a small Windows probe, the files through the
prefix's drive, the temporary file through inotify events, the shortcuts through lnkinfo.

Usage: e2e_test.py --installer EXE --probe EXE --marker EXE --payload ZIP --work DIR
                   [--prefix DIR] [--time-scale N] [--reverse] [--newer EXE] [CASE ...]
       e2e_test.py --list      prints the name of each case, one a line

The cases are those of the *_test.py files beside this one (the harness is harness.py); a CASE
is named as --list prints it (file.Class.test_name), or by its file or class alone. --prefix runs
in an existing Wine prefix instead of a fresh one in DIR/prefix (the 32-bit test machine bakes
one into its disk, since making one takes minutes under emulation). --time-scale stretches every
wait by N, for a machine that runs the programs N times slower; the checks of what happens when
stay as strict, measured against the test's own observation delays. One Wine session serves the
whole run. --reverse runs the cases last first: each case sets up what it needs and leaves
nothing, so that no case passes only because of the one before it. --newer is an installer of a
newer version than --installer's, which the version policy's cases (version_test.py) need. 32-bit
Wine is used when WINE_BITS=32 (see scripts/wine-run), 64-bit Wine otherwise.
"""
import argparse
import glob
import os
import shutil
import sys
import time
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
# The window's file first: its first case sees the status lines that the outcome's cases compare
# with, and keeps them (see harness.status_references).
CASE_FILES = sorted((os.path.basename(p)[:-3] for p in glob.glob(os.path.join(HERE, "*_test.py"))
                     if os.path.basename(p) != os.path.basename(__file__)), key=lambda name: (name != "window_test", name))


def cases(names, reverse=False):
    """The suite of the named cases, or of every case; last first with reverse. A class's cases
    stay together either way, so that its set-up runs once."""
    suite = unittest.defaultTestLoader.loadTestsFromNames(names or CASE_FILES)
    if not reverse:
        return suite
    return unittest.TestSuite(reversed(list(flattened(suite))))


def flattened(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flattened(item)
        else:
            yield item


def case_names(suite):
    return (case.id() for case in flattened(suite))


class ReportingResult(unittest.TextTestResult):
    """Says how long each case took, and prints a failure's traceback as soon as it happens: a
    run stopped early, or cut to its last lines, still shows why a case failed."""

    def startTest(self, test):
        self.case_started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.case_started:.1f} s)")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.stream.writeln(self.failures[-1][1])

    def addError(self, test, err):
        super().addError(test, err)
        self.stream.writeln(self.errors[-1][1])


def main():
    sys.path.insert(0, HERE)
    if sys.argv[1:] == ["--list"]:
        for name in case_names(cases([])):
            print(name)
        return 0
    parser = argparse.ArgumentParser()
    for option in ("installer", "probe", "marker", "payload", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--prefix")
    parser.add_argument("--newer")
    parser.add_argument("--time-scale", type=float, default=1.0)
    parser.add_argument("--reverse", action="store_true")
    parser.add_argument("case", nargs="*")
    args = harness.args
    parser.parse_args(namespace=args)
    for option in ("installer", "probe", "marker", "payload", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    args.newer = os.path.abspath(args.newer) if args.newer else None
    suite = cases(args.case, args.reverse)
    shutil.rmtree(args.work, ignore_errors=True)
    args.prefix = os.path.abspath(args.prefix) if args.prefix else os.path.join(args.work, "prefix")
    args.home = os.path.join(args.work, "home")
    os.makedirs(args.home)
    args.display, display = harness.start_display()
    args.screen = harness.Screen(args.display)
    try:
        started = time.monotonic()
        harness.start_session()
        print(f"Wine ready in {time.monotonic() - started:.1f} s", file=sys.stderr)
        result = unittest.TextTestRunner(resultclass=ReportingResult, verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        harness.end_session()
        args.screen.close()
        display.terminate()
        display.wait()


if __name__ == "__main__":
    sys.exit(main())
