#!/usr/bin/env python3
"""Checks the shipped executables from outside, with objdump, in both Windows builds: the
installer and the uninstaller it embeds.

Both must be:
- a Windows GUI program: PE32 for i386 (the shipped build), PE32+ for x86-64 (the test build);
- importing only DLLs that are KnownDLLs on every Windows from Vista to 11, which the system
  maps from its own copy whatever the program's folder holds (the C++ run-time is linked in:
  nothing to ship beside it; GDI+ and the common controls are loaded at run time);
- a load configuration whose DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32, which the
  optional header's data directory points at, and a header checksum that matches the bytes
  (the entry is set after the link), and a size that is a multiple of 8, so that an appended
  signature needs no padding and removing it gives these bytes back;
- marked for ASLR and DEP (and high-entropy ASLR in x86-64), with no section both writable and
  executable;
- carrying an application manifest (type 24, id 1) that asks for administrator rights;
- carrying the program's icon as its first icon group (type 14, id 1), with an image for each
  size Windows asks for (16, 20, 24, 32, 40, 48, 64 pixels as 32-bit DIBs with alpha, 256 as a
  PNG), each image the RT_ICON resource the group names, of the size it says;
- carrying a version resource (type 16, id 1, language-neutral) with the build's version in its
  fixed part and the program's strings for French and for no language, in code page 1252;
- linked with the expected time stamp in its COFF header (the build's SOURCE_DATE_EPOCH, or the
  last commit's date, or 0), so that the same sources and payload give the same bytes.

The installer carries the payload as resource type "ZIP", id 1, byte for byte the payload
archive, the logo (RCDATA "LOGO"), and the uninstaller as type "UNINSTALLER", id 1, byte for
byte UNINSTALLER_EXE. The uninstaller carries the payload's directory (type "ZIPDIR", id 1: the
archive from its central directory on), neither the payload nor a logo, and is smaller than what
the installer holds besides its payload and the uninstaller.

Usage: shipped_binary_check.py OBJDUMP EXE PAYLOAD_ZIP TIMESTAMP VERSION PUBLISHER UNINSTALLER_EXE
Prints one line per check and "N passed, M failed".
"""
import re
import struct
import subprocess
import sys

from pe_resources import RT_VERSION, embedded_uninstaller, resource, resource_leaves, version_info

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


RT_ICON = 3
RT_GROUP_ICON = 14
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def version_checks(image, version, publisher, name, description):
    # The four words of FILEVERSION and PRODUCTVERSION: the version's numbers, the missing ones 0.
    numbers = (tuple(int(n) for n in version.split(".")) + (0, 0, 0))[:4]
    expected = {"CompanyName": publisher, "FileDescription": description, "FileVersion": version,
                "InternalName": name, "ProductName": "Brunelaque", "ProductVersion": version,
                "LegalCopyright": "\xa9 2026 " + publisher, "OriginalFilename": name + ".exe"}
    leaves = resource_leaves(image)
    found = [(language, data) for (kind, name, language), data in leaves.items() if kind == RT_VERSION and name == 1]
    info = version_info(found[0][1]) if len(found) == 1 else None
    checks = [("one version resource 16/1, language-neutral", [language for language, _ in found] == [0]),
              ("version resource readable", info is not None)]
    if info is None:
        return checks
    file_version, product_version, tables, translations = info
    checks += [
        (f"file and product version {numbers} (found {file_version}, {product_version})",
         file_version == numbers and product_version == numbers),
        (f"translations French and neutral in code page 1252 (found {translations})",
         translations == [(0x040C, 1252), (0x0000, 1252)]),
    ]
    for block in ("040C04E4", "000004E4"):
        strings = tables.get(block, {})
        wrong = {k: strings.get(k) for k, v in expected.items() if strings.get(k) != v}
        checks.append((f"version strings of {block}" + (f" (wrong: {wrong})" if wrong else ""), not wrong))
    return checks
def icon_image_size(data):
    """(width, height, "png" or "dib") of one RT_ICON image, or None when it is neither a PNG nor a
    32-bit DIB whose height counts the colour and mask rows."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR":
        width, height, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
        return (width, height, "png") if (depth, colour_type) == (8, 6) else None
    if len(data) >= 40 and struct.unpack_from("<I", data)[0] == 40:
        width, height, _, bits = struct.unpack_from("<iiHH", data, 4)
        mask_stride = ((width + 31) // 32) * 4
        whole = 40 + width * width * 4 + mask_stride * width
        return (width, height // 2, "dib") if bits == 32 and height == 2 * width and len(data) == whole else None
    return None


def icon_checks(image):
    leaves = resource_leaves(image)
    groups = [(name, data) for (kind, name, _), data in leaves.items() if kind == RT_GROUP_ICON]
    checks = [(f"first icon group is 14/1 (found {[n for n, _ in groups]})", bool(groups) and groups[0][0] == 1)]
    if not groups or len(groups[0][1]) < 6:
        return checks
    data = groups[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", data)
    entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)] if len(data) >= 6 + 14 * count else []
    sizes = [width or 256 for width, *_ in entries]
    checks.append((f"icon sizes {ICON_SIZES} (found {sizes})", (reserved, kind) == (0, 1) and sizes == ICON_SIZES))
    icons = {name: data for (kind, name, _), data in leaves.items() if kind == RT_ICON}
    for width, height, _, _, _, bits, length, icon_id in entries:
        side = width or 256
        found = icons.get(icon_id)
        shape = icon_image_size(found) if found is not None and len(found) == length else None
        expected = (side, side, "png" if side == 256 else "dib")
        checks.append((f"icon {side}x{side}: RT_ICON {icon_id} of {length} bytes, {expected[2]} (found {shape})",
                       (width or 256) == (height or 256) and bits == 32 and shape == expected))
    return checks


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


DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_WRITE = 0x20000000, 0x80000000


def hardening_checks(image, wide):
    """ASLR, DEP (and high-entropy ASLR for x86-64), and no section both writable and executable."""
    optional, _, _ = pe_headers(image)
    (characteristics,) = struct.unpack_from("<H", image, optional + 70)
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if wide else 0)
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = optional + optional_size
    both = [image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(errors="replace") for i in range(count)
            if struct.unpack_from("<I", image, table + 40 * i + 36)[0] & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_WRITE)
            == IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_WRITE]
    return [(f"ASLR and DEP in DllCharacteristics (found {characteristics:#x})", characteristics & wanted == wanted),
            ("no section both writable and executable" + (f" (found {both})" if both else ""), not both)]


def program_checks(objdump, exe, image, timestamp, version, publisher, name, description):
    """What both shipped executables must be: their format, imports, load configuration, header
    checksum and length, safety flags, manifest, link time stamp, icon and version resource."""
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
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
        (f"size a multiple of 8, where a signature would start (found {len(image)})", len(image) % 8 == 0),
        ("manifest resource 24/1", any(t == 24 and n == 1 for t, n, _ in leaves)),
        ("manifest asks for administrator rights", b'level="requireAdministrator"' in image),
        (f"link time stamp {timestamp} (found {coff_time_stamp(image)})", coff_time_stamp(image) == int(timestamp)),
    ] + hardening_checks(image, wide) + icon_checks(image) + version_checks(image, version, publisher, name,
                                                                              description)
    return checks, leaves


def directory_of(payload):
    """The payload's tail from its central directory on, as the end record places it."""
    end = payload.rfind(b"PK\x05\x06")
    if end < 0:
        return None
    (directory_at,) = struct.unpack_from("<I", payload, end + 16)
    return payload[directory_at:]


def main():
    objdump, exe, payload, timestamp, version, publisher, uninstaller = sys.argv[1:8]
    with open(exe, "rb") as f:
        image = f.read()
    with open(uninstaller, "rb") as f:
        small = f.read()
    with open(payload, "rb") as f:
        payload_bytes = f.read()
    installer_checks, leaves = program_checks(objdump, exe, image, timestamp, version, publisher, "Brunelaque",
                                              "Installation de Brunelaque")
    installer_checks += [
        ("payload resource ZIP/1 of the payload's size", ("ZIP", 1, len(payload_bytes)) in leaves),
        ("payload bytes inside the executable", payload_bytes in image),
        ("logo resource RCDATA/LOGO", any(t == 10 and n == "LOGO" for t, n, _ in leaves)),
        ("uninstaller resource UNINSTALLER/1, byte for byte the uninstaller", embedded_uninstaller(image) == small),
    ]
    uninstaller_checks, small_leaves = program_checks(objdump, uninstaller, small, timestamp, version, publisher,
                                                      "Desinstaller", "D\xe9sinstallation de Brunelaque")
    directory = resource(small, "ZIPDIR")
    uninstaller_checks += [
        (f"payload directory ZIPDIR/1, the payload's from its central directory on ({len(directory or b'')} bytes)",
         directory is not None and directory == directory_of(payload_bytes)),
        ("no payload resource ZIP", not any(t == "ZIP" for t, _, _ in small_leaves)),
        ("no logo", not any(t == 10 and str(n).startswith("LOGO") for t, n, _ in small_leaves)),
        (f"smaller than the installer without its payload ({len(small)} bytes, the installer "
         f"{len(image) - len(payload_bytes)} without it)", len(small) < len(image) - len(payload_bytes) - len(small)),
    ]
    failed = 0
    for program, checks in (("installer", installer_checks), ("uninstaller", uninstaller_checks)):
        for name, ok in checks:
            print(("ok   " if ok else "FAIL ") + f"{program}: {name}")
            failed += 0 if ok else 1
    total = len(installer_checks) + len(uninstaller_checks)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
