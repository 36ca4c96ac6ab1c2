#!/usr/bin/env python3
"""Makes the installer's payload archive.

    python3 scripts/make-payload.py SOURCE OUTPUT.zip

SOURCE is either a folder, which is zipped, or a ready .zip file, which is copied unchanged.

A folder gives the same archive bytes on every run and every machine:
  * entries in sorted path order (depth first, names compared as strings), with an entry
    "name/" for every sub-folder placed before the entries inside it;
  * '/' as separator, no archive comment, no extra fields, no data descriptors;
  * Deflate at level 9 for a file whose data shrinks, Stored for a file that would not shrink
    and for an empty file;
  * "version made by" host 0 (MS-DOS), external attributes 0x20 (archive) for files and
    0x10 (directory) for folders;
  * one time stamp for every entry, read from the environment variable PAYLOAD_DATETIME
    ("YYYY-MM-DD HH:MM:SS", even seconds, default "2026-12-01 09:30:00").

Every entry name must be ASCII, in a folder and in a ready archive alike: the installer writes
each name through the system's ANSI calls, so that the system's code page would decide what a
name of other characters becomes on the disk (and in the installer's boxes). The names that are
not are listed and nothing is written.

The archive is written under a temporary name next to OUTPUT and renamed at the end, so a
failed run leaves no partial archive behind. Errors end the run with a message and a
non-zero exit status. Standard library only.
"""

import os
import re
import shutil
import sys
import tempfile
import zipfile
import zlib

DEFAULT_DATETIME = "2026-12-01 09:30:00"
ATTR_ARCHIVE = 0x20
ATTR_DIRECTORY = 0x10
HOST_MSDOS = 0


class PayloadError(Exception):
    pass


def parse_datetime(text):
    m = re.fullmatch(r"(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})", text.strip())
    if not m:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: expected \"YYYY-MM-DD HH:MM:SS\"")
    year, month, day, hour, minute, second = (int(g) for g in m.groups())
    if not 1980 <= year <= 2107:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: the year must lie in 1980..2107")
    if not 1 <= month <= 12:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: month out of range")
    days_in_month = [31, 29 if (year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)) else 28,
                     31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]
    if not 1 <= day <= days_in_month:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: day out of range")
    if hour > 23 or minute > 59 or second > 59:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: time out of range")
    if second % 2:
        raise PayloadError(f"PAYLOAD_DATETIME {text!r}: the seconds must be even "
                           "(archive time stamps count in steps of two seconds)")
    return (year, month, day, hour, minute, second)


def collect(folder):
    """Lists (archive name, path or None) depth first: folders as 'name/' before their content."""
    entries = []

    def walk(path, prefix):
        try:
            names = sorted(os.listdir(path))
        except OSError as e:
            raise PayloadError(f"cannot list {path}: {e.strerror}") from e
        for name in names:
            full = os.path.join(path, name)
            arcname = prefix + name
            if "\\" in name:
                raise PayloadError(f"{full}: a backslash in a name cannot go into the archive")
            if os.path.isdir(full):
                if os.path.islink(full):
                    raise PayloadError(f"{full}: symbolic link to a folder (not followed)")
                entries.append((arcname + "/", None))
                walk(full, arcname + "/")
            elif os.path.isfile(full):
                entries.append((arcname, full))
            else:
                raise PayloadError(f"{full}: neither a regular file nor a folder")

    walk(folder, "")
    return entries


def refuse_names_not_ascii(source, names):
    """Fails, naming each of them, when any entry name is not ASCII."""
    refused = [name for name in names if not name.isascii()]
    if refused:
        listed = "\n".join(f"  {name!r}" for name in refused)
        raise PayloadError(f"{source}: {len(refused)} entry name(s) not ASCII, which the system's code "
                           f"page would spell on its own way:\n{listed}")


def make_info(arcname, date_time, is_dir):
    info = zipfile.ZipInfo(arcname, date_time)
    info.create_system = HOST_MSDOS
    info.external_attr = ATTR_DIRECTORY if is_dir else ATTR_ARCHIVE
    return info


def deflate_shrinks(data):
    if not data:
        return False
    # The same raw Deflate stream that zipfile writes at level 9.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return len(c.compress(data) + c.flush()) < len(data)


def write_archive(folder, out_file, date_time):
    entries = collect(folder)
    if not entries:
        raise PayloadError(f"{folder}: the folder is empty, there is nothing to pack")
    refuse_names_not_ascii(folder, [arcname for arcname, _ in entries])
    with zipfile.ZipFile(out_file, "w", allowZip64=True) as zf:
        for arcname, path in entries:
            if path is None:
                info = make_info(arcname, date_time, True)
                info.compress_type = zipfile.ZIP_STORED
                info.file_size = 0
                info.compress_size = 0
                info.CRC = 0
                zf.mkdir(info)
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                raise PayloadError(f"cannot read {path}: {e.strerror}") from e
            info = make_info(arcname, date_time, False)
            if deflate_shrinks(data):
                zf.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
            else:
                zf.writestr(info, data, compress_type=zipfile.ZIP_STORED)
    return len(entries)


def main(argv):
    if len(argv) != 3:
        print("usage: make-payload.py SOURCE OUTPUT.zip\n"
              "  SOURCE: a folder to zip, or a ready .zip file to copy unchanged", file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    try:
        date_time = parse_datetime(os.environ.get("PAYLOAD_DATETIME", DEFAULT_DATETIME))
        out_abs = os.path.abspath(output)
        out_dir = os.path.dirname(out_abs)
        if os.path.isdir(out_abs):
            raise PayloadError(f"{output}: is a folder, expected a file name")

        if os.path.isdir(source):
            src_abs = os.path.abspath(source)
            if os.path.commonpath([src_abs, out_abs]) == src_abs:
                raise PayloadError(f"{output}: the archive may not be written inside {source}")
        elif os.path.isfile(source):
            if not source.lower().endswith(".zip"):
                raise PayloadError(f"{source}: a file source must be a .zip archive")
            if not zipfile.is_zipfile(source):
                raise PayloadError(f"{source}: not a ZIP archive")
            with zipfile.ZipFile(source) as ready:
                refuse_names_not_ascii(source, ready.namelist())
        else:
            raise PayloadError(f"{source}: no such folder or file")

        os.makedirs(out_dir, exist_ok=True)
        fd, tmp = tempfile.mkstemp(prefix=".payload-", suffix=".tmp", dir=out_dir)
        try:
            with os.fdopen(fd, "wb") as out_file:
                if os.path.isdir(source):
                    count = write_archive(source, out_file, date_time)
                    what = f"{count} entries from {source}"
                else:
                    with open(source, "rb") as src:
                        shutil.copyfileobj(src, out_file)
                    what = f"copy of {source}"
            os.chmod(tmp, 0o644)
            os.replace(tmp, out_abs)
        except BaseException:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise
    except PayloadError as e:
        print(f"make-payload: error: {e}", file=sys.stderr)
        return 1
    except (OSError, zipfile.BadZipFile, zipfile.LargeZipFile) as e:
        print(f"make-payload: error: {e}", file=sys.stderr)
        return 1
    print(f"make-payload: {output}: {what}, {os.path.getsize(out_abs)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
