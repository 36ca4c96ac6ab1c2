#!/usr/bin/env python3
"""A newer version of a built installer, for the 32-bit stage's version cases: the same bytes
with the version's first number made all nines ("3.2.0" becomes "9.2.0"), the same length, in
every place a build writes it: the program's own text (which the uninstall entry's DisplayVersion
and the installs' comparison read), the version resource's strings and its fixed file and product
version words, in the installer and in the uninstaller it embeds. Building the program again in
the emulated machine would take far longer than this.

Usage: newer_version.py INSTALLER OUTPUT     prints the two versions
"""
import re
import struct
import sys

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__), ".."))
from pe_resources import resource  # noqa: E402  (tests/pe_resources.py)
from shipped_binary_check import version_info  # noqa: E402

FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def newer(image):
    info = version_info(resource(bytes(image), 16))
    old = info[2]["040C04E4"]["ProductVersion"]
    major, _, rest = old.partition(".")
    new = "9" * len(major) + ("." + rest if rest else "")
    if new == old:
        raise SystemExit(f"newer_version: {old} has no newer version of the same length")
    counts = {}
    for name, old_bytes, new_bytes in (("text", old.encode() + b"\0", new.encode() + b"\0"),
                                       ("UTF-16 string", old.encode("utf-16-le") + b"\0\0",
                                        new.encode("utf-16-le") + b"\0\0")):
        # Not the tail of a longer version ("13.2.0" holds "3.2.0").
        step = 2 if name == "UTF-16 string" else 1
        pattern = re.compile(b"(?<![0-9.]" + b"\0" * (step - 1) + b")" + re.escape(old_bytes))
        found = [m.start() for m in pattern.finditer(image)]
        for at in found:
            image[at:at + len(old_bytes)] = new_bytes
        counts[name] = len(found)
    fixed = 0
    at = image.find(FIXED_INFO_SIGNATURE)
    while at >= 0:
        # dwSignature, dwStrucVersion, then the file and the product version, each MS and LS: the
        # first number is the high word of each MS.
        for offset in (8, 16):
            ms = struct.unpack_from("<I", image, at + offset)[0]
            if ms >> 16 == int(major):
                struct.pack_into("<I", image, at + offset, (int(new.split(".")[0]) << 16) | (ms & 0xFFFF))
                fixed += 1
        at = image.find(FIXED_INFO_SIGNATURE, at + 4)
    counts["fixed version word"] = fixed
    # The program's text once (the uninstaller writes no version of its own), the resource's parts
    # in the installer and in the uninstaller it embeds.
    least = {"text": 1, "UTF-16 string": 2, "fixed version word": 4}
    missing = [name for name, count in counts.items() if count < least[name]]
    if missing:
        raise SystemExit(f"newer_version: {old} not found as {', '.join(missing)} ({counts})")
    return old, new


def main():
    source, output = sys.argv[1:3]
    with open(source, "rb") as f:
        image = bytearray(f.read())
    old, new = newer(image)
    with open(output, "wb") as f:
        f.write(image)
    print(f"newer_version: {output}: {old} -> {new}")


if __name__ == "__main__":
    main()
