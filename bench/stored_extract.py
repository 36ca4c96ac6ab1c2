#!/usr/bin/env python3
"""Extraction of a stored archive of about 100 MB into a tmpfs: unpack against unzip, 7zz and
bsdtar, in paired rounds.

    python3 bench/stored_extract.py [--unpack build/host/bin/unpack] [--rounds 11] [--work /dev/shm]

The input archive is built here (Python's zipfile, method 0, the same bytes on every run): 40 files of 2 MiB of
incompressible bytes, 200 files of 100 KiB of text-like bytes, and 500 small files, in a few
folders. Each round runs every tool once, in a shuffled order, into an emptied output folder;
the time of one run is the wall time of the whole process. Printed: each tool's median time and
throughput, and for each peer the median over rounds of (peer time / unpack time): above 1 means
unpack was faster. `cp -r` of the extracted tree is measured the same way as a floor.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def build_archive(path, scale=1.0):
    """The archive, the same bytes on every run (fixed contents and time stamps); `scale` shrinks
    the number of files of each kind, for a quick trial."""
    rng = random.Random(20240229)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
    count = lambda n: max(1, round(n * scale))

    def add(archive, name, data):
        archive.writestr(zipfile.ZipInfo(name, date_time=(2026, 12, 1, 9, 30, 0)), data)

    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as archive:
        for i in range(count(40)):
            add(archive, f"data/blob{i:02}.bin", rng.randbytes(2 << 20))
        for i in range(count(200)):
            text = b" ".join(rng.choice(words) for _ in range(20000))[: 100 << 10]
            add(archive, f"text/part{i // 50}/doc{i:03}.txt", text)
        for i in range(count(500)):
            add(archive, f"small/f{i:03}.cfg", rng.randbytes(rng.randint(0, 4000)))
    return os.path.getsize(path)


def run_once(command, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unpack", default="build/host/bin/unpack")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--work", default="/dev/shm")
    args = parser.parse_args()
    unpack = os.path.abspath(args.unpack)

    work = tempfile.mkdtemp(prefix="bench_stored", dir=args.work)
    try:
        archive = os.path.join(work, "stored.zip")
        size = build_archive(archive)
        out = os.path.join(work, "out")
        reference = os.path.join(work, "reference")
        subprocess.run([unpack, "extract", archive, reference], check=True, stdout=subprocess.DEVNULL)
        tools = {
            "unpack": [unpack, "extract", archive, out],
            "unzip": ["unzip", "-qo", archive, "-d", out],
            "7zz": ["7zz", "x", "-y", f"-o{out}", archive],
            "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
            "cp -r": ["cp", "-r", reference + "/.", out],
        }
        tools = {name: command for name, command in tools.items() if shutil.which(command[0])}
        times = {name: [] for name in tools}
        order = list(tools)
        rng = random.Random(1)
        for _ in range(args.rounds):
            rng.shuffle(order)
            for name in order:
                times[name].append(run_once(tools[name], out))

        print(f"stored archive: {size / 1e6:.1f} MB, {args.rounds} paired rounds, output in {args.work}")
        for name in tools:
            median = statistics.median(times[name])
            print(f"{name:8} median {median * 1000:8.1f} ms  {size / median / 1e6:8.0f} MB/s")
        for name in tools:
            if name == "unpack":
                continue
            ratios = [peer / own for peer, own in zip(times[name], times["unpack"])]
            print(f"{name:8} / unpack: median ratio {statistics.median(ratios):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
