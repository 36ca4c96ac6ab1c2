#!/usr/bin/env python3
"""Points a PE image's load configuration data directory entry at the structure the program
defines as _load_config_used (app/load_config.cpp), found through the linker's map file, and
recomputes the optional header's checksum. GNU ld 2.40 leaves that entry empty.

It also pads the file with zeros to a multiple of 8 bytes before the checksum. An Authenticode
signature is appended on an 8-byte boundary, and the signing tool pads an image that does not
end on one; removing the signature keeps that padding. An image that already ends on a boundary
and carries a right checksum comes back byte for byte once its signature is removed, so a
published signed build can be checked against a fresh unsigned one.

Usage: set_load_config.py EXE MAP
"""
import re
import struct
import sys

LOAD_CONFIG_ENTRY = 10
SIGNATURE_ALIGNMENT = 8


def pe_layout(image):
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    coff = pe + 4
    sections_count, optional_size = struct.unpack_from("<H12xH", image, coff + 2)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", image, optional)
    wide = magic == 0x20B
    image_base = struct.unpack_from("<Q" if wide else "<I", image, optional + (24 if wide else 28))[0]
    directories = optional + (112 if wide else 96)
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, at + 8)
        sections.append((rva, max(virtual_size, raw_size), raw_offset))
    return {"checksum": optional + 64, "image_base": image_base, "directories": directories, "sections": sections,
            "wide": wide}


def file_offset(layout, rva):
    for start, size, raw in layout["sections"]:
        if start <= rva < start + size:
            return raw + rva - start
    raise SystemExit(f"RVA {rva:#x} lies in no section")


def pe_checksum(image, checksum_offset):
    data = bytearray(image)
    data[checksum_offset:checksum_offset + 4] = b"\0\0\0\0"
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main():
    exe, map_file = sys.argv[1:3]
    with open(map_file, encoding="latin-1") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_{1,2}load_config_used\s*$", f.read(), re.M)
    if not found:
        raise SystemExit(f"{map_file}: no _load_config_used")
    with open(exe, "rb") as f:
        image = bytearray(f.read())
    layout = pe_layout(image)
    rva = int(found[0], 16) - layout["image_base"]
    (size,) = struct.unpack_from("<I", image, file_offset(layout, rva))
    struct.pack_into("<II", image, layout["directories"] + 8 * LOAD_CONFIG_ENTRY, rva, size)
    image += bytes(-len(image) % SIGNATURE_ALIGNMENT)
    struct.pack_into("<I", image, layout["checksum"], pe_checksum(image, layout["checksum"]))
    with open(exe, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
