#!/usr/bin/env python3
"""The size of the installer without its payload and logo: the file's size minus the sizes of
the payload resource (type "ZIP", id 1) and of the logo resource (RCDATA "LOGO"), both read from
the PE resource directory; the sections' raw sizes are printed beside it.

    python3 bench/exe_size.py [build/win32/bin/Brunelaque.exe]
"""

import os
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


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/win32/bin/Brunelaque.exe"
    data = open(path, "rb").read()
    image = Image(data)
    resources = image.resources()
    payload = resources.get(("ZIP", 1))
    logo = resources.get((RT_RCDATA, "LOGO"))
    if payload is None or logo is None:
        sys.exit(f"{path}: no payload or no logo resource (found {sorted(resources, key=str)})")
    print(f"{path}: {len(data)} bytes")
    for name, _, _, raw_size, _ in image.sections:
        print(f"  section {name:8} {raw_size:8} bytes in the file")
    print(f"  payload resource (ZIP 1)     {payload:8} bytes")
    print(f"  logo resource (RCDATA LOGO)  {logo:8} bytes")
    print(f"without payload and logo: {len(data) - payload - logo} bytes "
          f"({(len(data) - payload - logo) / 1024:.1f} KiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
