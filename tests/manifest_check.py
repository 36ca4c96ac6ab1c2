#!/usr/bin/env python3
"""Checks the unpack tool against a fixture folder's MANIFEST.tsv.

    python3 tests/manifest_check.py UNPACK_TOOL DATA_DIR [--wine WINE_RUN] [--jobs N]

For every archive named in DATA_DIR/MANIFEST.tsv that exists in DATA_DIR, runs
`UNPACK_TOOL extract ARCHIVE DEST` into a fresh folder and checks every row: the tool's
line for the entry (same name, in directory order) carries the expected result, an extracted
file has the expected SHA-256, a failed entry leaves no file, nothing is written beside the
target folder, and an archive whose listing yields nothing leaves the target folder empty.

The tool's names are read back by its printing rule: '/' between folders, \\t, \\n, \\r and \\xHH
for control characters.

Manifest columns (see the README beside each MANIFEST.tsv): archive, entry (printable ASCII
as is, `\\\\` for a backslash, `\\xNN` for other bytes), method, and the outcome in `expected`
(container and deflate sets) or `sha256` (legacy set): 64 hex digits, `folder`, a failure name,
`skipped-unsafe-name` or `none-listed`.

--jobs runs the tool on N archives at a time (each in a folder of its own); the report is
printed in the manifest's order all the same.

--wine runs a Windows build of the tool through the given launcher (scripts/wine-run): paths are
passed on Wine's drive Z: (Z:\\tmp\\...), the tool's CRLF line ends are read as line ends, and
what is on disk is judged as Windows names files: without regard to case, the name's bytes read
in code page 1252 (Wine keeps them on the Linux side in UTF-8); and a name with a component that
is a device (NUL, CON, COM1, nul.txt, ...) is expected to be skipped as unsafe
(SkippedUnsafeName), as the driver refuses such names on Windows, whatever the row says for a
host without device names.

The engine holds an output path (target folder and entry name) in 259 characters and gives
ExtractWriteFailed for a longer one. The manifests were computed without a target folder in
front of the names, so a file row whose output path here would exceed 259 characters expects
ExtractWriteFailed and no file; the target folder is kept short so that this stays rare.
"""

import argparse
import collections
import concurrent.futures
import csv
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

RESULT_OF = {
    "folder": "Folder",
    "crc-mismatch": "ExtractCrcMismatch",
    "write-failed": "ExtractWriteFailed",
    "read-failed": "ExtractReadFailed",
    "bad-archive": "ExtractBadArchive",
    "aborted": "ExtractAborted",
    "unsupported": "ExtractUnsupported",
    "encrypted": "ExtractEncrypted",
    "skipped-unsafe-name": "SkippedUnsafeName",
}
MAX_NAME = 259
MAX_PATH = 259


def unescape(text):
    """The stored name bytes from the manifest's escaped form."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text.startswith("\\\\", i):
            out += b"\\"
            i += 2
        elif text.startswith("\\x", i) and i + 4 <= len(text):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode("utf-8")
            i += 1
    return bytes(out)


def delivered_name(stored):
    """The Name the directory reader delivers: cut at the first NUL and at 259 characters,
    every '/' turned into '\\'."""
    return stored.split(b"\0", 1)[0][:MAX_NAME].replace(b"/", b"\\")


PRINTED_ESCAPES = {b"t": b"\t", b"n": b"\n", b"r": b"\r"}


def printed_name(printed):
    """The Name behind a name as the tool prints it: '/' for each '\\' separator, and \\t, \\n,
    \\r and \\xHH for control characters; every printed '\\' begins an escape. None for a
    line that breaks that rule."""
    out = bytearray()
    i = 0
    while i < len(printed):
        c = printed[i:i + 1]
        if c == b"/":
            out += b"\\"
        elif c != b"\\":
            if printed[i] < 0x20 or printed[i] == 0x7F:
                return None
            out += c
        elif printed[i + 1:i + 2] in PRINTED_ESCAPES:
            out += PRINTED_ESCAPES[printed[i + 1:i + 2]]
            i += 1
        elif re.fullmatch(rb"x[0-9a-f]{2}", printed[i + 1:i + 4]):
            out.append(int(printed[i + 2:i + 4], 16))
            i += 3
        else:
            return None
        i += 1
    return bytes(out)


def is_digest(text):
    return len(text) == 64 and all(c in "0123456789abcdef" for c in text)


def expected_result(outcome):
    return "ExtractOk" if is_digest(outcome) else RESULT_OF.get(outcome)


def read_manifest(path):
    with open(path, encoding="utf-8", newline="") as f:
        reader = csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
        rows = list(reader)
    column = "expected" if "expected" in reader.fieldnames else "sha256"
    archives = {}
    for row in rows:
        archives.setdefault(row["archive"], []).append(
            {"entry": row["entry"], "method": row["method"], "outcome": row[column].strip()})
    return archives


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def engine_folder(path, wine=None):
    """The target folder as the engine sees it: '\\' separators and a final '\\' (on drive Z:
    under Wine, which maps the whole file system there)."""
    return ("Z:" if wine else "") + os.path.abspath(path).replace("/", "\\") + "\\"


DEVICE_NAMES = {"con", "prn", "aux", "nul", *(f"com{i}" for i in range(1, 10)), *(f"lpt{i}" for i in range(1, 10))}


def windows_key(name):
    """A name as Windows compares it: its characters in code page 1252 (the five bytes that page
    leaves undefined taken as the control characters of the same number), without case."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in name).lower()


def names_device(relative):
    return any(part.split(".")[0].rstrip(" ") in DEVICE_NAMES for part in windows_key(relative).split("/"))


def on_disk(dest, relative, wine):
    """The path of an output on disk: as named on the host, and under Wine the existing entry of
    each level whose name Windows would take for the same."""
    if not wine:
        return os.path.join(os.fsencode(dest), relative)
    path = os.fsencode(dest)
    for part in relative.split(b"/"):
        key = windows_key(part)
        match = part
        if os.path.isdir(path):
            for name in os.listdir(path):
                if name.decode("utf-8", "surrogateescape").lower() == key or name.lower() == part.lower():
                    match = name
                    break
        path = os.path.join(path, match)
    return path


def tool_command(tool, wine, *arguments):
    if not wine:
        return [tool, *arguments]
    return [wine, tool, *(engine_folder(a, wine)[:-1] if a.startswith("/") else a for a in arguments)]


def check_archive(tool, archive_path, rows, report, notes, wine=None):
    """Runs the tool on one archive; returns the set of row indexes that failed."""
    failed = set()
    label = os.path.basename(archive_path)

    def mismatch(index, text):
        name = rows[index]["entry"] if index is not None else ""
        report(f"{label}: {name}: {text}" if index is not None else f"{label}: {text}")
        if index is None:
            failed.update(range(len(rows)))
        else:
            failed.add(index)

    # The engine calls a path without any '.' no archive: work in a folder without dots, so that
    # only the archive's own name decides.
    root = tempfile.mkdtemp(prefix="m")
    try:
        work = os.path.join(root, "a")
        dest = os.path.join(root, "d")
        os.makedirs(work)
        copy = os.path.join(work, os.path.basename(archive_path))
        shutil.copyfile(archive_path, copy)
        try:
            run = subprocess.run(tool_command(tool, wine, "extract", copy, dest), capture_output=True, timeout=300)
        except subprocess.TimeoutExpired:
            mismatch(None, "the tool did not finish within 300 s")
            return failed

        stdout = run.stdout.replace(b"\r\n", b"\n") if wine else run.stdout
        lines = [line for line in stdout.split(b"\n") if line]
        results = [line.rsplit(b"\t", 1) for line in lines]
        if any(len(r) != 2 for r in results):
            mismatch(None, f"unreadable output {run.stdout[:200]!r}")
            return failed
        if run.returncode not in (0, 1, 2):
            mismatch(None, f"exit status {run.returncode}: {run.stderr[:300]!r}")
            return failed
        # A directory walk that ends before the end record's count is said on stderr and makes
        # the exit status 1, whatever the listed entries gave.
        cut = re.search(rb"the central directory ends after (\d+) of the (\d+) entries", run.stderr)
        if cut and int(cut.group(1)) != len(lines):
            mismatch(None, f"{len(lines)} lines, stderr says {cut.group(0)!r}")
            return failed

        if len(rows) == 1 and rows[0]["outcome"] == "none-listed":
            if lines:
                mismatch(0, f"expected no entry, the tool printed {len(lines)} lines")
            elif (run.returncode == 1) != bool(cut):
                mismatch(0, f"exit status {run.returncode} for an archive without entries")
            elif not os.path.isdir(dest) or os.listdir(dest):
                mismatch(0, "the target folder is missing or not empty")
            return failed

        if len(lines) != len(rows):
            mismatch(None, f"{len(rows)} rows, the tool printed {len(lines)} lines")
            return failed
        any_failed = False
        folder_length = len(os.fsencode(engine_folder(dest, wine)))
        for i, (row, (printed, result)) in enumerate(zip(rows, results)):
            want_name = delivered_name(unescape(row["entry"]))
            result = result.decode("ascii", "replace")
            name = printed_name(printed)
            if name != want_name:
                mismatch(i, f"name {printed!r} printed, expected {want_name!r}")
                continue
            if result not in ("ExtractOk", "Folder"):
                any_failed = True
            if wine and row["outcome"] != "skipped-unsafe-name" and names_device(name.replace(b"\\", b"/")):
                row["outcome"] = "skipped-unsafe-name"
                notes["device names"] += 1
            if row["outcome"] not in ("folder", "skipped-unsafe-name") and folder_length + len(name) > MAX_PATH:
                row["outcome"] = "write-failed"
                notes["long paths"] += 1
            want = expected_result(row["outcome"])
            if want is None:
                mismatch(i, f"unknown expected value {row['outcome']!r}")
            elif result != want:
                mismatch(i, f"result {result}, expected {want}")
        if run.returncode != (1 if any_failed or cut else 0):
            mismatch(None, f"exit status {run.returncode} does not fit the results")

        # What is on disk: for each output path the last row that wrote or deleted it decides.
        last_row = {}
        for i, row in enumerate(rows):
            if row["outcome"] in ("folder", "skipped-unsafe-name"):
                continue
            relative = delivered_name(unescape(row["entry"])).replace(b"\\", b"/")
            last_row[windows_key(relative) if wine else relative] = (relative, i)
        for relative, i in last_row.values():
            path = on_disk(dest, relative, wine)
            outcome = rows[i]["outcome"]
            if is_digest(outcome):
                if not os.path.isfile(path):
                    mismatch(i, "no file was written")
                elif sha256_of(path) != outcome:
                    mismatch(i, f"content sha256 {sha256_of(path)}, expected {outcome}")
            elif os.path.isfile(path):
                mismatch(i, "a failed entry left its file")
        for i, row in enumerate(rows):
            if row["outcome"] == "folder":
                path = on_disk(dest, delivered_name(unescape(row["entry"])).replace(b"\\", b"/"), wine)
                if not os.path.isdir(path):
                    mismatch(i, "the folder was not made")
        if sorted(os.listdir(root)) != ["a", "d"] or os.listdir(work) != [os.path.basename(copy)]:
            mismatch(None, f"written beside the target folder: {sorted(os.listdir(root))}")
    finally:
        for folder, subfolders, _ in os.walk(root):
            for sub in subfolders:  # read-only attributes may have taken write permission
                os.chmod(os.path.join(folder, sub), 0o755)
        shutil.rmtree(root, ignore_errors=True)
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("data_dir")
    parser.add_argument("--wine", help="launcher of a Windows build of the tool (scripts/wine-run)")
    parser.add_argument("--jobs", type=int, default=1, help="archives checked at a time")
    args = parser.parse_args()

    archives = read_manifest(os.path.join(args.data_dir, "MANIFEST.tsv"))
    present = [(os.path.join(args.data_dir, archive), rows) for archive, rows in archives.items()
               if os.path.isfile(os.path.join(args.data_dir, archive))]

    def check(path, rows):
        """One archive's failed rows, its report lines and its notes."""
        lines, notes = [], collections.Counter()
        bad = check_archive(args.tool, path, rows, lines.append, notes, args.wine)
        return bad, lines, notes

    passed = failed = 0
    notes = collections.Counter({"long paths": 0, "device names": 0})
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for (_, rows), (bad, lines, archive_notes) in zip(present, pool.map(lambda job: check(*job), present)):
            for line in lines:
                print(line, flush=True)
            notes.update(archive_notes)
            failed += len(bad)
            passed += len(rows) - len(bad)
    if notes["long paths"]:
        print(f"{notes['long paths']} rows expect ExtractWriteFailed: output path over {MAX_PATH} characters")
    if notes["device names"]:
        print(f"{notes['device names']} rows name a device: expected SkippedUnsafeName under Windows")
    print(f"manifest: {passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
