#!/usr/bin/env python3
"""Cuts the payload archive's directory out of it, for the uninstaller to carry.

    python3 scripts/make-payload-directory.py PAYLOAD.zip OUTPUT

The uninstaller needs the payload's names, not its data. OUTPUT is the archive's tail from the
first byte of its central directory: the central directory, the end record and whatever follows
it. The end record is found as the program's reader finds it (app/payload_directory.cpp): the
last end record signature searched back from the end over at most a maximal comment, and the
directory taken to end where the end record starts. Read from OUTPUT, the program's reader thus
lists exactly what it lists from the whole archive. When it would find no directory in the
archive, OUTPUT is the tail it searched, in which it finds none either.

Written under a temporary name and renamed, so that a failed run leaves no partial file.
"""
import os
import struct
import sys
import tempfile

END_RECORD_SIGNATURE = b"PK\x05\x06"
END_RECORD_SIZE = 22
MAX_COMMENT_LENGTH = 0xFFFF


def directory_tail(archive):
    if len(archive) < END_RECORD_SIZE:
        return archive
    end = len(archive) - END_RECORD_SIZE
    lowest = max(0, end - MAX_COMMENT_LENGTH)
    searched = archive[lowest:]
    while archive[end:end + 4] != END_RECORD_SIGNATURE:
        if end == lowest:
            return searched
        end -= 1
    (directory_size,) = struct.unpack_from("<I", archive, end + 12)
    if directory_size > end:
        return searched
    return archive[end - directory_size:]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-payload-directory.py PAYLOAD.zip OUTPUT")
    source, output = sys.argv[1:]
    with open(source, "rb") as f:
        tail = directory_tail(f.read())
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".payload-directory.")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(tail)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


if __name__ == "__main__":
    main()
