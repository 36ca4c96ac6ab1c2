"""The three payloads the installers carry, made from fixed seeds with bench/corpus.py's
generators (the same bytes on every machine with the same Python):

- a: the project's own payload, the folder payload/;
- b: 2000 files of 1 to 30 KB in 40 folders, 31.5 MB in all, text of the kinds source trees and
     documentation hold (prose, source, log lines, tables);
- c: 60 files, 100 MB in all: text, structured binary (code-like records, address and string
     tables) and random bytes, as programs ship data, executables and compressed media.

    folder(name, work, quick)    the folder of payload `name`, made when needed
    files(folder)                its files, sorted
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

import corpus  # noqa: E402

NAMES = ("a", "b", "c")
TITLES = {"a": "a. the project's payload", "b": "b. 2000 files of 1-30 KB in 40 folders",
          "c": "c. 60 files, 100 MB (text, binary, random)"}
VERSION = 1  # raise when the generated payloads change, so that they are made again

SMALL_KINDS = ("prose", "source", "source", "log", "table")
LARGE_KINDS = {"text": ("prose", "source", "log", "table"), "binary": ("binary",), "random": ("random",)}
LARGE_SHARES = {"text": 0.40, "binary": 0.40, "random": 0.20}
EXTENSIONS = {"prose": "txt", "source": "c", "log": "log", "table": "csv", "binary": "bin", "random": "dat"}


def _sizes(rng, files, total, smallest, largest):
    """`files` sizes drawn uniformly in [smallest, largest], then moved within those bounds so
    that they add up to `total` exactly."""
    sizes = [rng.randint(smallest, largest) for _ in range(files)]
    gap = total - sum(sizes)
    while gap:
        i = rng.randrange(files)
        step = min(largest - sizes[i], gap) if gap > 0 else max(smallest - sizes[i], gap)
        sizes[i] += step
        gap -= step
    return sizes


def _write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def _small(folder, scale):
    generator = corpus._Generator(2000)
    rng = generator.rng
    sizes = _sizes(rng, 2000 // scale, 31_500_000 // scale, 1000, 30_000)
    for i, size in enumerate(sizes):
        kind = rng.choice(SMALL_KINDS)
        _write(folder, f"module{i % 40:02}/{kind}{i:04}.{EXTENSIONS[kind]}", generator.make(kind, size))


def _large(folder, scale):
    generator = corpus._Generator(60)
    rng = generator.rng
    total = 100_000_000 // scale
    sizes = _sizes(rng, 60 // scale, total, 200_000, 3_133_333)
    done = {group: 0 for group in LARGE_SHARES}
    for i, size in enumerate(sizes):
        # The group furthest behind its share so far takes the next file.
        group = max(LARGE_SHARES, key=lambda g: LARGE_SHARES[g] * total - done[g])
        done[group] += size
        kind = rng.choice(LARGE_KINDS[group])
        _write(folder, f"{group}/{kind}{i:02}.{EXTENSIONS[kind]}", generator.make(kind, size))


def folder(name, work, quick):
    """Where payload `name` is: the project's own folder for a, else made under `work` when it is
    missing or was made by another version of this module. quick: a tenth of the files."""
    if name == "a":
        return os.path.join(ROOT, "payload")
    where = os.path.join(work, "payloads", name + ("-quick" if quick else ""))
    stamp = os.path.join(where + ".made")
    if os.path.isdir(where) and os.path.exists(stamp) and open(stamp).read() == str(VERSION):
        return where
    if os.path.exists(stamp):
        os.remove(stamp)
    shutil.rmtree(where, ignore_errors=True)
    (_small if name == "b" else _large)(where, 10 if quick else 1)
    with open(stamp, "w") as out:
        out.write(str(VERSION))
    return where


def files(folder):
    """The payload's files as (relative path with '/', absolute path), sorted."""
    out = []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for n in sorted(names):
            path = os.path.join(root, n)
            out.append((os.path.relpath(path, folder).replace(os.sep, "/"), path))
    return sorted(out)
