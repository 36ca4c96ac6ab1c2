#!/usr/bin/env python3
"""The Windows file layer's calls per extracted entry, and its time, under 64-bit Wine:

    python3 bench/windows_calls.py [--unpack build/win64/bin/unpack.exe] [--before OTHER.exe]
                                   [--rounds 3] [--archive build/compare/corpora/small-v1.zip]

- Calls: `unpack.exe extract` of a 50-file archive (the first 50 files of the archive) under
  WINEDEBUG=+relay; every kernel32/kernelbase call whose return address lies in unpack.exe's own
  image is counted by name, and the counts are divided by the 50 entries.
- Time: the whole archive (by default bench/compare's small corpus, 5000 files: run bench/compare
  once to make it) extracted into an emptied folder, wall time, in one Wine prefix whose server
  stays up between the runs (the tests' prefix, build/wineprefix). With --before, the two executables run in alternation, `rounds`
  times each, and the medians and their ratio are printed.

Wine is not Windows: a name that does not exist makes Wine read the whole folder (it looks for
the name without regard to case), so every look-up of a missing name costs time in proportion to
the folder's size, which Windows' own file systems do not. Compare the figures as ratios.
"""

import argparse
import collections
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver64"
ENTRIES_COUNTED = 50


def wine(arguments, prefix, debug="-all", stderr=subprocess.DEVNULL):
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG=debug)
    return subprocess.run([WINE_RUN] + arguments, env=environment, stdout=subprocess.DEVNULL, stderr=stderr)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def first_entries(archive, count, into):
    """A copy of the first `count` file entries of `archive`, compressed data unchanged."""
    with zipfile.ZipFile(archive) as source, zipfile.ZipFile(into, "w") as target:
        for info in [i for i in source.infolist() if not i.is_dir()][:count]:
            with source.open(info) as data:
                target.writestr(info, data.read(), compress_type=info.compress_type)


def image_range(relay_lines, executable):
    """unpack.exe's image as the loader placed it: the base from the +loaddll line (the header's
    preferred base when the line is not found) and the header's SizeOfImage."""
    with open(executable, "rb") as image:
        header = image.read(4096)
    pe = struct.unpack_from("<I", header, 0x3C)[0]
    optional = pe + 24
    base = struct.unpack_from("<Q", header, optional + 24)[0]
    size = struct.unpack_from("<I", header, optional + 56)[0]
    name = os.path.basename(executable).lower()
    for line in relay_lines:
        match = re.search(r"Loaded L\"([^\"]*)\" at ([0-9a-fA-F]+)", line)
        if match and match.group(1).lower().endswith(name):
            base = int(match.group(2), 16)
            break
    return base, base + size


def calls_per_entry(executable, prefix, archive, work):
    small = os.path.join(work, "fifty.zip")
    first_entries(archive, ENTRIES_COUNTED, small)
    out = os.path.join(work, "calls-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryFile("w+", dir=work) as log:
        environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="+relay,+loaddll")
        subprocess.run([WINE_RUN, executable, "extract", windows_path(small), windows_path(out)], env=environment,
                       stdout=subprocess.DEVNULL, stderr=log, check=True)
        log.seek(0)
        lines = log.read().splitlines()
    low, high = image_range(lines, executable)
    counts = collections.Counter()
    for line in lines:
        match = re.search(r"Call (?:KERNEL32|KERNELBASE|kernel32|kernelbase)\.(\w+)\(.*\) ret=([0-9a-fA-F]+)", line)
        if match and low <= int(match.group(2), 16) < high:
            counts[match.group(1)] += 1
    return {name: count / ENTRIES_COUNTED for name, count in counts.items()}


def timed_run(executable, prefix, archive, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    environment = dict(os.environ, WINEPREFIX=prefix)
    run = subprocess.run([WINE_RUN, executable, "extract", windows_path(archive), windows_path(out)], env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wall = time.perf_counter() - start
    if run.returncode != 0:
        failed = [line for line in run.stdout.splitlines() if not line.endswith("\tExtractOk")]
        sys.exit(f"windows_calls: {executable} exited {run.returncode}: {failed[:5]}")
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--unpack", default=os.path.join(ROOT, "build", "win64", "bin", "unpack.exe"))
    parser.add_argument("--before", help="another unpack.exe to compare with, run in alternation")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--archive", default=os.path.join(ROOT, "build", "compare", "corpora", "small-v1.zip"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "windows-calls"))
    options = parser.parse_args()
    if not os.path.exists(options.archive):
        sys.exit(f"windows_calls: {options.archive} is missing (bench/compare makes it)")
    os.makedirs(options.work, exist_ok=True)
    prefix = os.path.join(ROOT, "build", "wineprefix")  # the tests' prefix, made by scripts/wine-run
    builds = {"after": options.unpack}
    if options.before:
        builds = {"before": options.before, "after": options.unpack}

    wine(["cmd", "/c", "exit"], prefix)  # the prefix is made, the server started
    server = subprocess.Popen([WINESERVER, "-p"], env=dict(os.environ, WINEPREFIX=prefix))
    try:
        print("calls per entry (kernel32 calls from the executable's own code, "
              f"{ENTRIES_COUNTED} entries under +relay):")
        calls = {label: calls_per_entry(path, prefix, options.archive, options.work) for label, path in builds.items()}
        names = sorted(set().union(*calls.values()), key=lambda n: -max(c.get(n, 0) for c in calls.values()))
        print("| call | " + " | ".join(builds) + " |")
        print("|---|" + "---|" * len(builds))
        for name in names:
            print(f"| {name} | " + " | ".join(f"{calls[label].get(name, 0):.2f}" for label in builds) + " |")
        print("| all | " + " | ".join(f"{sum(calls[label].values()):.2f}" for label in builds) + " |")

        times = {label: [] for label in builds}
        out = os.path.join(options.work, "out")
        for _ in range(options.rounds):
            for label, path in builds.items():
                times[label].append(timed_run(path, prefix, options.archive, out))
        with zipfile.ZipFile(options.archive) as archive:
            files = sum(1 for info in archive.infolist() if not info.is_dir())
        print(f"\nwall time of the whole archive ({files} files), {options.rounds} runs each, in alternation:")
        for label in builds:
            print(f"- {label}: median {statistics.median(times[label]):.2f} s "
                  f"({', '.join(f'{t:.2f}' for t in times[label])})")
        if options.before:
            ratio = statistics.median(times["after"]) / statistics.median(times["before"])
            print(f"- after / before: {ratio:.3f}")
        load = os.getloadavg()[0]
        print(f"load average (1 min) at the end: {load:.2f}")
        shutil.rmtree(out, ignore_errors=True)
    finally:
        server.terminate()
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
