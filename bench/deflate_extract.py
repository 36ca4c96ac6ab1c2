#!/usr/bin/env python3
"""Extraction of a deflated archive of about 100 MB of mixed content into a tmpfs: unpack
against unzip, 7zz and bsdtar, in paired rounds, and by user-space instruction counts.

    python3 bench/deflate_extract.py [--unpack build/host/bin/unpack] [--rounds 11]
                                     [--work /dev/shm] [--no-valgrind] [--keep]

The archive is built here from this machine's files, in a fixed order: about 35 MB of text
(/usr/share/doc, already compressed files left out), 30 MB of C and C++ headers
(/usr/include) and 35 MB of binaries (shared libraries and programs), deflated with Python's
zipfile (zlib, level 6). It is kept as bench_deflate.zip in the work folder and reused while
its file list is the same.

Wall time: each round runs every tool once, in a shuffled order, into an empty output folder
(made before each run: bsdtar needs it), timed by hyperfine (one run per command per round, no shell). Printed: each tool's
median time, and for each peer the median over the rounds of (unpack time / peer time): below 1
means unpack was faster. Instructions: one run of each tool under valgrind (cachegrind without
cache simulation: the count of instructions executed in user space, which does not move with
the machine's load), divided by the bytes extracted.
"""

import argparse
import filecmp
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

TEXT_BUDGET = 35 << 20
SOURCE_BUDGET = 30 << 20
BINARY_BUDGET = 35 << 20


def pick(root, wanted, budget):
    """Regular files under root that `wanted` accepts, in path order, up to budget bytes."""
    chosen, total = [], 0
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path) or not wanted(path):
                continue
            size = os.path.getsize(path)
            if size == 0 or size > 8 << 20:
                continue
            chosen.append(path)
            total += size
            if total >= budget:
                return chosen
    return chosen


def source_files():
    compressed = (".gz", ".xz", ".bz2", ".zst", ".zip", ".png", ".jpg")
    text = pick("/usr/share/doc", lambda p: not p.endswith(compressed), TEXT_BUDGET)
    source = pick("/usr/include", lambda p: p.endswith((".h", ".hpp", ".tcc")) or "/c++/" in p, SOURCE_BUDGET)
    binaries = pick("/usr/lib/x86_64-linux-gnu", lambda p: ".so" in os.path.basename(p), BINARY_BUDGET - (8 << 20))
    binaries += pick("/usr/bin", lambda p: os.access(p, os.X_OK), 8 << 20)
    return text + source + binaries


def build_archive(path):
    files = source_files()
    stamp = path + ".list"
    listing = "\n".join(f"{f}\t{os.path.getsize(f)}" for f in files)
    if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == listing:
        return
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for f in files:
            archive.write(f, arcname=f.lstrip("/"))
    with open(stamp, "w") as out:
        out.write(listing)


def hyperfine_round(commands, out):
    """One run of each command, in the given order; returns {name: seconds}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        argv = ["hyperfine", "-N", "--runs", "1", "--style", "none", "--export-json", report.name,
                "--prepare", f"sh -c 'rm -rf {out} && mkdir -p {out}'"]
        for name, command in commands:
            argv += ["-n", name, " ".join(command)]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(report.name))["results"]
    return {r["command"]: r["median"] for r in results}


def instructions(command, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    run = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null",
                          "--trace-children=no"] + command,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    match = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    shutil.rmtree(out, ignore_errors=True)
    return int(match.group(1).replace(",", ""))


def same_tree(a, b):
    comparison = filecmp.dircmp(a, b)
    stack = [comparison]
    while stack:
        c = stack.pop()
        if c.left_only or c.right_only or c.funny_files:
            return False
        _, mismatch, errors = filecmp.cmpfiles(c.left, c.right, c.common_files, shallow=False)
        if mismatch or errors:
            return False
        stack.extend(c.subdirs.values())
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unpack", default="build/host/bin/unpack")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--work", default="/dev/shm")
    parser.add_argument("--no-valgrind", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the archive for the next run")
    args = parser.parse_args()
    unpack = os.path.abspath(args.unpack)

    archive = os.path.join(args.work, "bench_deflate.zip")
    build_archive(archive)
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    content = sum(i.file_size for i in infos)
    work = tempfile.mkdtemp(prefix="bench_deflate", dir=args.work)
    try:
        out = os.path.join(work, "out")
        reference = os.path.join(work, "reference")
        os.makedirs(reference)
        subprocess.run(["unzip", "-qo", archive, "-d", reference], check=True)
        subprocess.run([unpack, "extract", archive, out], check=True, stdout=subprocess.DEVNULL)
        if not same_tree(reference, out):
            print("unpack's output differs from unzip's", file=sys.stderr)
            return 1
        shutil.rmtree(out)
        shutil.rmtree(reference)

        commands = [
            ("unpack", [unpack, "extract", archive, out]),
            ("unzip", ["unzip", "-qo", archive, "-d", out]),
            ("7zz", ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{out}", archive]),
            ("bsdtar", ["bsdtar", "-xf", archive, "-C", out]),
        ]
        commands = [(name, command) for name, command in commands if shutil.which(command[0])]
        times = {name: [] for name, _ in commands}
        rng = random.Random(1)
        for _ in range(args.rounds):
            order = commands[:]
            rng.shuffle(order)
            for name, seconds in hyperfine_round(order, out).items():
                times[name].append(seconds)

        print(f"archive: {os.path.getsize(archive) / 1e6:.1f} MB deflated, {content / 1e6:.1f} MB in "
              f"{len(infos)} files; {args.rounds} paired rounds; output in {args.work}")
        for name, _ in commands:
            median = statistics.median(times[name])
            print(f"{name:8} median {median * 1000:8.1f} ms  {content / median / 1e6:7.0f} MB/s of output")
        for name, _ in commands:
            if name != "unpack":
                ratios = [own / peer for own, peer in zip(times["unpack"], times[name])]
                print(f"unpack / {name:7} median wall-time ratio {statistics.median(ratios):.3f}"
                      f"  (rounds: min {min(ratios):.3f}, max {max(ratios):.3f})")

        if not args.no_valgrind and shutil.which("valgrind"):
            counts = {name: instructions(command, out) for name, command in commands}
            for name, _ in commands:
                print(f"{name:8} {counts[name] / 1e9:8.3f} G instructions  {counts[name] / content:6.2f} per output byte"
                      + ("" if name == "unpack" else f"  (unpack / {name}: {counts['unpack'] / counts[name]:.3f})"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if not args.keep:
            for path in (archive, archive + ".list"):
                if os.path.exists(path):
                    os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
