#!/usr/bin/env python3
"""Writes a copy of a ZIP archive without some of its entries.

Every kept entry's local header, name, extra field and compressed data are copied byte for
byte, and so is its central directory record (only the local header offset changes); a new
end-of-central-directory record closes the file. Used to keep the real PKZIP fixtures of
tests/data/legacy small: their multi-megabyte TEST.EXE entries are left out.

    make_trimmed.py SOURCE.ZIP TARGET.ZIP NAME [NAME ...]    (NAME: entries to leave out)
"""
import struct
import sys


def main(source, target, dropped):
    data = open(source, "rb").read()
    eocd = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, eocd + 10)
    at, = struct.unpack_from("<I", data, eocd + 16)
    body, directory, kept = bytearray(), bytearray(), 0
    for _ in range(count):
        (flags, csize, name_len, extra_len, comment_len, local) = (
            struct.unpack_from("<H", data, at + 8)[0], struct.unpack_from("<I", data, at + 20)[0],
            *struct.unpack_from("<HHH", data, at + 28), struct.unpack_from("<I", data, at + 42)[0])
        record_len = 46 + name_len + extra_len + comment_len
        name = data[at + 46:at + 46 + name_len].decode("cp437")
        if name not in dropped:
            assert not flags & 8, "entries with data descriptors are not handled"
            local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
            local_len = 30 + local_name + local_extra + csize
            record = bytearray(data[at:at + record_len])
            struct.pack_into("<I", record, 42, len(body))
            body += data[local:local + local_len]
            directory += record
            kept += 1
        at += record_len
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, kept, kept, len(directory), len(body), 0)
    open(target, "wb").write(bytes(body + directory + end))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], set(sys.argv[3:]))
