"""Deterministic corpora for the benchmarks: files generated from a seeded generator (the same
bytes on every machine with the same Python), zipped by Info-ZIP's `zip -6` in sorted order with
fixed time stamps and no extra fields, so that the archive is the same on every run.

The content imitates what installers and users unpack, in kinds that stress Deflate decoding in
different ways:

- prose: words of a Zipf-distributed vocabulary in sentences and paragraphs (many literals,
  short matches);
- source: indented lines of code built from keywords and a file's own identifiers;
- log: time-stamped lines from a few templates (long matches, near-constant lines);
- table: comma-separated numeric records;
- binary: machine-code-like records (a skewed set of opcode patterns with operand bytes), address
  tables and string tables, with padding (literal-heavy with short matches, some long zero runs);
- random: incompressible bytes, as already-compressed media (zip stores such files).

    make_mixed(folder, total, files, seed)      ~1 MB files of every kind
    make_small(folder, total, files, seed)      many files of 0.2 to 40 KB
    zip_folder(folder, archive)                 zip -6 -X -D, sorted, fixed time stamps
"""

import itertools
import math
import os
import random
import subprocess
import time

# Shares of the mixed corpus's bytes.
MIXED_KINDS = {"prose": 0.22, "source": 0.25, "log": 0.08, "table": 0.07, "binary": 0.32, "random": 0.06}
STAMP = (2026, 12, 1, 9, 30, 0)


def _vocabulary(rng, count):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0,
               0.8, 0.15, 0.15, 0.1, 0.1, 0.07]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choices(letters, weights, k=min(12, max(1, int(rng.gauss(5, 2)))))))
    words = sorted(words)
    rng.shuffle(words)
    cumulative = list(itertools.accumulate(1 / (rank + 2.7) for rank in range(count)))
    return words, cumulative


class _Generator:
    """Content of every kind; one per corpus, seeded, its tables drawn once."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.words, self.word_weights = _vocabulary(self.rng, 8000)
        rng = self.rng
        self.opcodes = [bytes(rng.randrange(256) for _ in range(rng.randint(1, 4))) for _ in range(600)]
        self.opcode_weights = list(itertools.accumulate(1 / (rank + 1) ** 1.1 for rank in range(600)))
        # Operands lean to small values, zero and all-ones, as in real code.
        self.operands = [0] * 24 + [0xFF] * 8 + list(range(1, 64)) * 2 + [rng.randrange(256) for _ in range(64)]
        self.keywords = ["if", "for", "while", "return", "static", "const", "int", "void", "char", "struct",
                         "unsigned", "else", "case", "break", "sizeof", "bool", "auto", "std::size_t"]

    def prose(self, size):
        rng, out, n = self.rng, [], 0
        while n < size:
            sentence = " ".join(rng.choices(self.words, cum_weights=self.word_weights, k=rng.randint(5, 22)))
            sentence = sentence[0].upper() + sentence[1:] + rng.choice((". ", ". ", ". ", ", ", "; ", "? "))
            if rng.random() < 0.12:
                sentence += "\n\n"
            out.append(sentence)
            n += len(sentence)
        return "".join(out).encode()[:size]

    def source(self, size):
        rng = self.rng
        names = [rng.choice(self.words[:2000]) + rng.choice(("", "_count", "Size", "_at", "Table", "_next"))
                 for _ in range(120)]
        weights = list(itertools.accumulate(1 / (rank + 1) for rank in range(len(names))))
        name = lambda: rng.choices(names, cum_weights=weights)[0]
        out, n, depth = [], 0, 1
        while n < size:
            shape = rng.random()
            if shape < 0.08 and depth < 6:
                line = f"{rng.choice(self.keywords[:3])} ({name()} < {name()}) {{"
                depth += 1
            elif shape < 0.16 and depth > 1:
                depth -= 1
                line = "}"
            elif shape < 0.5:
                line = f"{name()} = {name()}({name()}, {rng.randint(0, 64)});"
            elif shape < 0.7:
                line = f"{rng.choice(self.keywords)} {name()} = {name()}[{name()} + {rng.randint(0, 9)}];"
            elif shape < 0.85:
                line = f"// {' '.join(rng.choices(self.words, cum_weights=self.word_weights, k=rng.randint(3, 12)))}"
            else:
                line = f"return {name()}->{name()};"
            text = "    " * depth + line + "\n"
            out.append(text)
            n += len(text)
        return "".join(out).encode()[:size]

    def log(self, size):
        rng, out, n = self.rng, [], 0
        clock = rng.randrange(86400 * 1000)
        levels = ("INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR")
        paths = ["/" + "/".join(rng.choices(self.words[:300], k=rng.randint(1, 4))) for _ in range(40)]
        while n < size:
            clock += rng.randint(0, 900)
            t = clock // 1000
            line = (f"2026-12-01 {t // 3600 % 24:02}:{t // 60 % 60:02}:{t % 60:02}.{clock % 1000:03} "
                    f"{rng.choice(levels):5} [worker-{rng.randint(1, 8)}] request id={rng.getrandbits(32):08x} "
                    f"path={rng.choice(paths)} status={rng.choice((200, 200, 200, 304, 404, 500))} "
                    f"bytes={rng.randint(0, 99999)}\n")
            out.append(line)
            n += len(line)
        return "".join(out).encode()[:size]

    def table(self, size):
        rng, out, n = self.rng, [], 0
        row = 0
        while n < size:
            row += 1
            line = (f"{row},{rng.randint(1000, 9999)},{rng.uniform(-90, 90):.5f},{rng.uniform(-180, 180):.5f},"
                    f"{rng.choice(self.words[:500])},{rng.randint(0, 1 << 20)}\n")
            out.append(line)
            n += len(line)
        return "".join(out).encode()[:size]

    def binary(self, size):
        rng, out, n = self.rng, [], 0
        while n < size:
            part = rng.random()
            if part < 0.7:  # code: a run of opcode patterns, each with 0 to 4 operand bytes
                ops = rng.choices(self.opcodes, cum_weights=self.opcode_weights, k=400)
                operands = bytes(rng.choices(self.operands, k=800))
                widths = rng.choices((0, 0, 1, 1, 2, 4), k=400)
                chunk = b"".join(op + operands[2 * i:2 * i + width] for i, (op, width) in enumerate(zip(ops, widths)))
            elif part < 0.82:  # an address table: increasing little-endian 32-bit values
                base = rng.getrandbits(24) << 8
                chunk = b"".join((base + i * rng.choice((4, 8, 16))).to_bytes(4, "little") for i in range(256))
            elif part < 0.95:  # a string table
                chunk = b"\0".join(w.encode() for w in rng.choices(self.words, cum_weights=self.word_weights, k=200))
            else:  # alignment padding
                chunk = bytes(rng.choice((16, 64, 512, 4096)))
            out.append(chunk)
            n += len(chunk)
        return b"".join(out)[:size]

    def random(self, size):
        return self.rng.randbytes(size)

    def make(self, kind, size):
        return getattr(self, kind)(size)


def _sizes(rng, total, files, smallest, largest):
    """`files` sizes drawn log-uniformly in [smallest, largest], scaled to add up to `total`."""
    raw = [math.exp(rng.uniform(math.log(smallest), math.log(largest))) for _ in range(files)]
    factor = total / sum(raw)
    return [max(1, int(r * factor)) for r in raw]


def _write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_mixed(folder, total, files, seed=1951):
    """About `total` bytes in `files` files, each of one kind, the kinds in MIXED_KINDS's shares."""
    generator = _Generator(seed)
    rng = generator.rng
    sizes = _sizes(rng, total, files, 40 << 10, 6 << 20)
    kinds = list(MIXED_KINDS)
    shares = {kind: 0 for kind in kinds}
    extension = {"prose": "txt", "source": "c", "log": "log", "table": "csv", "binary": "bin", "random": "dat"}
    for i, size in enumerate(sizes):
        # The kind furthest behind its share so far takes the next file.
        kind = max(kinds, key=lambda k: MIXED_KINDS[k] * total - shares[k])
        shares[kind] += size
        _write(folder, f"{kind}/{i // 40:02}/{kind}{i:04}.{extension[kind]}", generator.make(kind, size))


def make_small(folder, total, files, seed=2048):
    """`files` small files of every kind but random, in folders of 100, about `total` bytes."""
    generator = _Generator(seed)
    rng = generator.rng
    kinds = ["prose", "source", "source", "log", "table", "binary", "binary"]
    for i, size in enumerate(_sizes(rng, total, files, 200, 40 << 10)):
        kind = rng.choice(kinds)
        _write(folder, f"folder{i // 100:03}/{kind}{i:05}", generator.make(kind, size))


def zip_folder(folder, archive):
    """zip -6 of every file below `folder` (names relative to it), in sorted order, with fixed
    time stamps and without extra fields: the same archive bytes on every run."""
    names = []
    stamp = time.mktime(STAMP + (0, 0, -1))
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            os.utime(path, (stamp, stamp))
            names.append(os.path.relpath(path, folder))
    names.sort()
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-6", "-X", "-D", "-q", os.path.abspath(archive), "-@"], cwd=folder,
                   input="\n".join(names) + "\n", text=True, check=True)
