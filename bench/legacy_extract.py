#!/usr/bin/env python3
"""Extraction of shrunk, imploded and reduced archives: unpack against unzip and 7zz, in paired
rounds.

    python3 bench/legacy_extract.py [--unpack build/host/bin/unpack] [--rounds 11]
        [--fixtures ../shared/fixtures/legacy] [--work /dev/shm]

No tool here writes these methods, so the inputs are scaled up from real archives of old
compressors: the compressed entries of the legacy fixtures (PKZIP 0.80 and 1.10, and the
other early encoders) are copied byte for byte, many times over under new names, into one
archive per method family:

- shrunk:   PKZ110ES.ZIP's TEST.EXE (2.4 MB) 3 times, and its other shrunk entries 20 times;
- imploded: PKZ110EI.ZIP's TEST.EXE (2.4 MB, 4K dictionary, no literal tree) 3 times, the
            lorem-ipsum and 8K-with-literal-tree entries 20 times, moby-imploded.zip once;
- reduced:  the TEST.EXE of PKZ80B1..4 (factors 1 to 4, 2.4 MB each) once each.

Each round runs every tool once per archive, in a shuffled order, into an emptied output
folder on a tmpfs; a run's time is the wall time of the whole process, and its CPU time (user
+ system) is recorded too, being less disturbed by other load on a shared machine. Printed per
archive: each tool's medians and output throughput, and for each peer the median over rounds of
(peer time / unpack time), wall and CPU: above 1 means unpack was faster. unzip and 7zz do not decode reduced
entries, so that archive is measured for unpack alone.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def entries(path):
    """(name, local header fields, compressed data) of every entry, from the central directory."""
    data = open(path, "rb").read()
    eocd = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, eocd + 10)
    at, = struct.unpack_from("<I", data, eocd + 16)
    found = []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        name = data[at + 46:at + 46 + name_len].decode("cp437")
        version, flags, method, time_, date, crc, csize, usize = struct.unpack_from("<HHHHHIII", data, local + 4)
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + local_name + local_extra
        found.append((name, (version, flags, method, time_, date, crc, csize, usize), data[start:start + csize]))
        at += 46 + name_len + extra_len + comment_len
    return found


def write_archive(path, members):
    """members: (new name, local header fields, compressed data)."""
    body, directory = bytearray(), bytearray()
    for name, (version, flags, method, time_, date, crc, csize, usize), payload in members:
        raw = name.encode("ascii")
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, time_, date, crc, csize, usize,
                            len(raw), 0) + raw + payload
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, flags, method, time_, date,
                                 crc, csize, usize, len(raw), 0, 0, 0, 0, 0x20, offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(directory), len(body), 0)
    with open(path, "wb") as out:
        out.write(body + directory + end)
    return sum(m[1][7] for m in members)


def build_archives(fixtures, work):
    def pick(archive, want, copies, prefix):
        chosen = []
        for name, fields, payload in entries(os.path.join(fixtures, archive)):
            if want(name, fields[2]):
                chosen += [(f"{prefix}{i}/{name}", fields, payload) for i in range(copies)]
        return chosen

    big = lambda name, method: name == "TEST.EXE"
    rest = lambda methods: (lambda name, method: name != "TEST.EXE" and method in methods)
    every = lambda methods: (lambda name, method: method in methods)
    plan = {
        "shrunk": pick("real/browserfs-zipfs-extras/PKZ110ES.ZIP", big, 3, "exe")
        + pick("real/browserfs-zipfs-extras/PKZ110ES.ZIP", rest({1}), 20, "small"),
        "imploded": pick("real/browserfs-zipfs-extras/PKZ110EI.ZIP", big, 3, "exe")
        + pick("real/apache-commons-compress/lorem-ipsum-implode.zip", every({6}), 20, "lorem")
        + pick("real/apache-commons-compress/imploding-8Kdict-3trees.zip", every({6}), 20, "license")
        + pick("real/apache-commons-compress/moby-imploded.zip", every({6}), 1, "moby"),
        "reduced": sum((pick(f"real/browserfs-zipfs-extras/PKZ80B{k}.ZIP", big, 1, f"factor{k}-")
                        for k in range(1, 5)), []),
    }
    built = {}
    for family, members in plan.items():
        path = os.path.join(work, family + ".zip")
        built[family] = (path, write_archive(path, members), len(members))
    return built


def run_once(command, out):
    """(wall time, CPU time: user + system of the child) of one run."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--unpack", default="build/host/bin/unpack")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--fixtures", default=os.path.join(here, "..", "..", "shared", "fixtures", "legacy"))
    parser.add_argument("--work", default="/dev/shm")
    args = parser.parse_args()
    unpack = os.path.abspath(args.unpack)

    work = tempfile.mkdtemp(prefix="bench_legacy", dir=args.work)
    try:
        archives = build_archives(args.fixtures, work)
        out = os.path.join(work, "out")
        for family, (archive, expanded, count) in archives.items():
            tools = {"unpack": [unpack, "extract", archive, out]}
            if family != "reduced":
                tools["unzip"] = ["unzip", "-qo", archive, "-d", out]
                tools["7zz"] = ["7zz", "x", "-y", "-o" + out, archive]
            for command in tools.values():  # warm-up, and a check that every tool succeeds
                run_once(command, out)
            times = {tool: [] for tool in tools}
            rng = random.Random(7)
            for _ in range(args.rounds):
                order = list(tools)
                rng.shuffle(order)
                for tool in order:
                    times[tool].append(run_once(tools[tool], out))
            size = os.path.getsize(archive)
            print(f"{family}: {count} entries, {size / 1e6:.1f} MB compressed, {expanded / 1e6:.1f} MB out, "
                  f"{args.rounds} rounds")
            for tool, series in times.items():
                wall = statistics.median(t[0] for t in series)
                cpu = statistics.median(t[1] for t in series)
                print(f"  {tool:7} median wall {wall * 1000:8.1f} ms ({expanded / wall / 1e6:6.1f} MB/s), "
                      f"CPU {cpu * 1000:8.1f} ms")
            for peer in tools:
                if peer == "unpack":
                    continue
                wall = statistics.median(p[0] / u[0] for p, u in zip(times[peer], times["unpack"]))
                cpu = statistics.median(p[1] / u[1] for p, u in zip(times[peer], times["unpack"]))
                print(f"  {peer} / unpack: median ratio wall {wall:.2f}, CPU {cpu:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
