#!/usr/bin/env python3
"""Checks the installer executable from outside, with objdump, in both Windows builds:

- a Windows GUI program: PE32 for i386 (the shipped build), PE32+ for x86-64 (the test build);
- importing only DLLs that are KnownDLLs on every Windows from Vista to 11, which the system
  maps from its own copy whatever the program's folder holds (the C++ run-time is linked in:
  nothing to ship beside it; GDI+ and the common controls are loaded at run time);
- a load configuration whose DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32, which the
  optional header's data directory points at, and a header checksum that matches the bytes
  (the entry is set after the link);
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

KNOWN_DLLS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll",
              "shlwapi.dll", "user32.dll"}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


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


def pe_headers(image):
    """(optional header offset, PE32+?, section table) of a PE image."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    coff = pe + 4
    count, optional_size = struct.unpack_from("<H12xH", image, coff + 2)
    optional = coff + 20
    wide = struct.unpack_from("<H", image, optional)[0] == 0x20B
    sections = [struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8) for i in range(count)]
    return optional, wide, sections


def dependent_load_flags(image):
    """The load configuration's DependentLoadFlags, or None when the data directory entry is
    empty or does not match the structure's own size."""
    optional, wide, sections = pe_headers(image)
    rva, size = struct.unpack_from("<II", image, optional + (112 if wide else 96) + 8 * 10)
    if rva == 0 or size == 0:
        return None
    for virtual_size, start, raw_size, raw in sections:
        if start <= rva < start + max(virtual_size, raw_size):
            at = raw + rva - start
            (own_size,) = struct.unpack_from("<I", image, at)
            if own_size != size:
                return None
            return struct.unpack_from("<H", image, at + (0x4E if wide else 0x36))[0]
    return None


def checksum_matches(image):
    optional, _, _ = pe_headers(image)
    (stored,) = struct.unpack_from("<I", image, optional + 64)
    data = bytearray(image)
    data[optional + 64:optional + 68] = b"\0\0\0\0"
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return stored == (total + len(image)) & 0xFFFFFFFF


def main():
    objdump, exe, payload, timestamp = sys.argv[1:5]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    with open(exe, "rb") as f:
        image = f.read()
    with open(payload, "rb") as f:
        payload_bytes = f.read()
    leaves = resources(dump)
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    wide = "x86_64" in objdump
    flags = dependent_load_flags(image)
    checks = [
        ("PE32+ for x86-64" if wide else "PE32 for i386", f"file format {'pei-x86-64' if wide else 'pei-i386'}" in dump),
        ("GUI subsystem", re.search(r"Subsystem\s+00000002", dump) is not None),
        ("only KnownDLLs imported: " + ", ".join(sorted(dlls)), dlls and dlls <= KNOWN_DLLS),
        (f"load configuration with DependentLoadFlags 0x800 (found {flags})", flags == LOAD_LIBRARY_SEARCH_SYSTEM32),
        ("header checksum matches the bytes", checksum_matches(image)),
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
