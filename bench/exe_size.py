#!/usr/bin/env python3
"""The size of the installer without its payload and logo: the file's size minus the sizes of
the payload resource (type "ZIP", id 1) and of the logo images (RCDATA "LOGO" and the larger
"LOGO125", "LOGO150", "LOGO200"), all read from the PE resource directory, with and without the
embedded uninstaller (type "UNINSTALLER", id 1); the sections' raw sizes are printed beside it.

With the link map (build/win32/app/Brunelaque.map, written by every build) it also splits the
bytes of the sections in the file by where they come from: the project's code, libstdc++,
libgcc and its unwinder, winpthreads, the MinGW C run-time and import stubs, the import tables.

    python3 bench/exe_size.py [build/win32/bin/Brunelaque.exe [build/win32/app/Brunelaque.map]]
"""

import collections
import re
import struct
import sys

RT_RCDATA = 10


class Image:
    def __init__(self, data):
        self.data = data
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        at = optional + optional_size
        for _ in range(sections):
            name, virtual_size, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", data, at)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(virtual_size, raw_size), raw_size, raw_at))
            at += 40

    def offset(self, rva):
        for _, start, size, _, raw_at in self.sections:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self):
        """{(type, name): size} of every resource; types and names are ints or strings."""
        base = self.offset(self.resource_rva)

        def label(entry_id):
            if entry_id & 0x80000000:
                at = base + (entry_id & 0x7FFFFFFF)
                length, = struct.unpack_from("<H", self.data, at)
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_id

        def entries(table):
            named, numbered = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + numbered):
                entry_id, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                yield label(entry_id), target

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    _, size = struct.unpack_from("<II", self.data, base + leaf)
                    found[(kind, name)] = found.get((kind, name), 0) + size
        return found


# The map's input sections: " .text  0x00401000  0x1234 lib/libfoo.a(bar.o)", the name on a
# line of its own when it is long.
INPUT_SECTION = re.compile(r"^ (\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)\s*$")
OUTPUT_SECTION = re.compile(r"^(\.\S+)\s")
ORIGINS = (("libstdc++", ("libstdc++.a", "libsupc++.a")),
           ("libgcc and its unwinder", ("libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o")),
           ("winpthreads", ("libpthread.a", "libwinpthread.a")),
           ("MinGW C run-time", ("libmingw32.a", "libmingwex.a", "libmsvcrt.a", "crt2.o", "libuuid.a")))


def origin(input_file):
    leaf = input_file.split("/")[-1].split("(")[0]
    for name, files in ORIGINS:
        if leaf in files:
            return name
    if leaf.startswith("lib") and leaf.endswith(".a") and "(" in input_file and not input_file.startswith("lib/"):
        return "import tables and stubs"
    return "project"


def map_breakdown(map_path):
    """{origin: {output section: bytes}} of the sections stored in the file (not .bss, not the
    resources, not the debug sections the release link strips)."""
    found = collections.defaultdict(collections.Counter)
    section = None
    with open(map_path, encoding="latin-1") as f:
        for line in f:
            start = OUTPUT_SECTION.match(line)
            if start:
                section = start.group(1)
                continue
            entry = INPUT_SECTION.match(line)
            if entry and section and section not in (".bss", ".rsrc") and not section.startswith(".debug"):
                found[origin(entry.group(3))][section] += int(entry.group(2), 16)
    return found


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/win32/bin/Brunelaque.exe"
    data = open(path, "rb").read()
    image = Image(data)
    resources = image.resources()
    payload = resources.get(("ZIP", 1))
    logos = {name: size for (kind, name), size in resources.items()
             if kind == RT_RCDATA and isinstance(name, str) and name.startswith("LOGO")}
    if payload is None or "LOGO" not in logos:
        sys.exit(f"{path}: no payload or no logo resource (found {sorted(resources, key=str)})")
    print(f"{path}: {len(data)} bytes")
    for name, _, _, raw_size, _ in image.sections:
        print(f"  section {name:8} {raw_size:8} bytes in the file")
    print(f"  payload resource (ZIP 1)     {payload:8} bytes")
    for name in sorted(logos, key=lambda n: (len(n), n)):
        print(f"  logo resource (RCDATA {name + ')':8} {logos[name]:8} bytes")
    uninstaller = resources.get(("UNINSTALLER", 1), 0)
    print(f"  uninstaller (UNINSTALLER 1)  {uninstaller:8} bytes")
    other = sum(size for key, size in resources.items()
                if key not in (("ZIP", 1), ("UNINSTALLER", 1)) and key[1] not in logos)
    print(f"  other resources              {other:8} bytes (icons, manifest, version)")
    stub = len(data) - payload - sum(logos.values())
    print(f"without payload and logo: {stub} bytes ({stub / 1024:.1f} KiB)")
    print(f"without payload, logo and uninstaller: {stub - uninstaller} bytes ({(stub - uninstaller) / 1024:.1f} KiB)")
    if len(sys.argv) > 2:
        print("by origin, from the link map (section contents before file alignment):")
        for name, sections in sorted(map_breakdown(sys.argv[2]).items(), key=lambda item: -sum(item[1].values())):
            parts = ", ".join(f"{s} {n}" for s, n in sections.most_common() if n)
            print(f"  {name:24} {sum(sections.values()):8} bytes ({parts})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
