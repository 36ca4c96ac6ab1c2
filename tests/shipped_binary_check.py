#!/usr/bin/env python3
"""Checks the shipped installer executable from outside, with objdump:

- a 32-bit (PE32, i386) Windows GUI program;
- importing system DLLs only (the C++ run-time is linked in: nothing to ship beside it);
- carrying the payload as resource type "ZIP", id 1, byte for byte the payload archive;
- carrying the logo (RCDATA "LOGO") and an application manifest (type 24, id 1) that asks for
  administrator rights;
- linked with the expected time stamp in its COFF header (the build's SOURCE_DATE_EPOCH, or the
  last commit's date, or 0), so that the same sources and payload give the same bytes.

Usage: shipped_binary_check.py OBJDUMP EXE PAYLOAD_ZIP TIMESTAMP
Prints one line per check and "N passed, M failed".
"""
import re
import struct
import subprocess
import sys

SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "gdi32.dll", "gdiplus.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uuid.dll", "oleaut32.dll"}


def resources(dump):
    """(type, name, size) for every leaf of the resource tree in objdump's listing."""
    found, path = [], {}
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]{3}(\s+)Entry: (?:name: \[.*\]: ([^,\s]+)|ID: 0x([0-9a-f]+))", line)
        if m:
            depth = len(m.group(1))
            path[depth] = m.group(2) if m.group(2) else int(m.group(3), 16)
            for deeper in [d for d in path if d > depth]:
                del path[deeper]
            continue
        m = re.search(r"Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)", line)
        if m:
            levels = [path[d] for d in sorted(path)]
            found.append((levels[0], levels[1], int(m.group(2), 16)))
    return found


def coff_time_stamp(image):
    """TimeDateStamp of the COFF file header, which follows the "PE\\0\\0" signature that the
    MS-DOS header's e_lfanew (offset 0x3C) points at; None when the image has no such header."""
    if len(image) < 0x40:
        return None
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset:pe_offset + 4] != b"PE\0\0" or len(image) < pe_offset + 12:
        return None
    (stamp,) = struct.unpack_from("<I", image, pe_offset + 8)
    return stamp


def main():
    objdump, exe, payload, timestamp = sys.argv[1:5]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    with open(exe, "rb") as f:
        image = f.read()
    with open(payload, "rb") as f:
        payload_bytes = f.read()
    leaves = resources(dump)
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    checks = [
        ("PE32 for i386", "file format pei-i386" in dump),
        ("GUI subsystem", re.search(r"Subsystem\s+00000002", dump) is not None),
        ("only system DLLs imported: " + ", ".join(sorted(dlls)), dlls and dlls <= SYSTEM_DLLS),
        ("payload resource ZIP/1 of the payload's size", ("ZIP", 1, len(payload_bytes)) in leaves),
        ("payload bytes inside the executable", payload_bytes in image),
        ("logo resource RCDATA/LOGO", any(t == 10 and n == "LOGO" for t, n, _ in leaves)),
        ("manifest resource 24/1", any(t == 24 and n == 1 for t, n, _ in leaves)),
        ("manifest asks for administrator rights", b'level="requireAdministrator"' in image),
        (f"link time stamp {timestamp} (found {coff_time_stamp(image)})", coff_time_stamp(image) == int(timestamp)),
    ]
    failed = 0
    for name, ok in checks:
        print(("ok   " if ok else "FAIL ") + name)
        failed += 0 if ok else 1
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
