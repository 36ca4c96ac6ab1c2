#!/usr/bin/env python3
"""scripts/make-payload.py refuses entry names that are not ASCII, from a folder and from a ready
archive alike, naming each, and writes nothing then; ASCII names go through.

    make_payload_check.py MAKE_PAYLOAD WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import zipfile


def run(script, source, output):
    return subprocess.run([sys.executable, script, source, output], capture_output=True, text=True)


def main():
    script, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    cases = [
        # name, the files of the folder, the names the error must list (none: accepted)
        ("ascii", ["a.txt", "sub/b.dll"], []),
        ("accented file", ["a.txt", "sub/caf\u00e9.txt"], ["sub/caf\u00e9.txt"]),
        ("cyrillic folder", ["\u0434\u0430\u043d\u043d\u044b\u0435/x.bin", "y.bin"],
         ["\u0434\u0430\u043d\u043d\u044b\u0435/"]),
    ]
    for name, files, refused in cases:
        folder = os.path.join(work, name.replace(" ", "_"), "payload")
        for relative in files:
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"data")
        output = os.path.join(work, name.replace(" ", "_"), "out.zip")
        result = run(script, folder, output)
        if refused:
            check(result.returncode == 1, f"{name}: exit {result.returncode}, expected 1")
            for refused_name in refused:
                check(refused_name in result.stderr, f"{name}: {refused_name!r} not named in {result.stderr!r}")
            check(not os.path.exists(output), f"{name}: an archive was written")
        else:
            check(result.returncode == 0, f"{name}: exit {result.returncode}: {result.stderr}")
            with zipfile.ZipFile(output) as z:
                check(z.namelist() == ["a.txt", "sub/", "sub/b.dll"], f"{name}: {z.namelist()}")

    # A ready archive: an ASCII one is copied, one with a name of bytes above 0x7F is refused.
    for name, entry, accepted in (("ready ascii", "ok.txt", True), ("ready latin", "\u00e9t\u00e9.txt", False)):
        ready = os.path.join(work, name.replace(" ", "_") + ".zip")
        with zipfile.ZipFile(ready, "w") as z:
            z.writestr(entry, b"data")
        output = os.path.join(work, name.replace(" ", "_") + "-out.zip")
        result = run(script, ready, output)
        if accepted:
            check(result.returncode == 0, f"{name}: exit {result.returncode}: {result.stderr}")
            check(os.path.exists(output) and open(output, "rb").read() == open(ready, "rb").read(),
                  f"{name}: not copied unchanged")
        else:
            check(result.returncode == 1 and entry in result.stderr, f"{name}: {result.returncode} {result.stderr!r}")
            check(not os.path.exists(output), f"{name}: an archive was written")

    for failure in failures:
        print("FAIL:", failure)
    print("make_payload_check:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
