#!/usr/bin/env python3
"""Writes small crafted archives of hostile kinds, as seeds for the archive fuzz targets.

    fuzz/crafted_seeds.py OUTPUT_FOLDER

Each archive shows one way an archive lies or attacks; the host tests build the same cases with
their own writer and assert the outcomes, these files only give the fuzzers a start near them:

- overlap_one_header.zip: three directory entries that point at one local header;
- overlap_nested.zip: local headers stacked in front of one stored block, each entry's data
  running over the headers of the entries behind it (a quadratic stored bomb);
- size_over_declared.zip: 200000 deflated zero bytes whose sizes declare 1000;
- size_under_declared.zip: a deflated entry whose sizes declare more than it holds, CRC right;
- control_names.zip: names holding a line feed, a tab, an escape and a DEL;
- device_names.zip: names that are, or are not quite, Windows device names;
- directory_cut_short.zip: an end record that counts five entries, a directory of two;
- damaged_duplicate.zip: a good entry, then a damaged one of the same name;
- folder_over_file.zip: a file, then a folder entry of the same name.
"""
import os
import struct
import sys
import zlib


def local_header(name, method, crc, compressed, size, flags=0):
    return struct.pack('<IHHHIIIIHH', 0x04034B50, 20, flags, method, 0x3AEF6DBD, crc, compressed, size,
                       len(name), 0) + name


def central_header(name, method, crc, compressed, size, offset, flags=0):
    return struct.pack('<IBBHHHIIIIHHHHHII', 0x02014B50, 20, 0, 20, flags, method, 0x3AEF6DBD, crc, compressed,
                       size, len(name), 0, 0, 0, 0, 0, offset) + name


def end_record(count, directory, start, listed=None):
    listed = count if listed is None else listed
    return struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, listed, listed, len(directory), start, 0)


def archive(entries, declared_count=None, garbage=b''):
    """entries: (name, method, data as stored, crc, size as declared)."""
    out = b''
    directory = b''
    for name, method, data, crc, size in entries:
        offset = len(out)
        out += local_header(name, method, crc, len(data), size) + data
        directory += central_header(name, method, crc, len(data), size, offset)
    start = len(out)
    return out + directory + garbage + end_record(len(entries), directory + garbage, start, declared_count)


def stored(name, data):
    return (name, 0, data, zlib.crc32(data), len(data))


def deflated(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def overlap_one_header():
    data = b'A' * 2000
    body = local_header(b'a.txt', 0, zlib.crc32(data), len(data), len(data)) + data
    directory = b''.join(central_header(name, 0, zlib.crc32(data), len(data), len(data), 0)
                         for name in (b'a.txt', b'b.txt', b'c.txt'))
    return body + directory + end_record(3, directory, len(body))


def overlap_nested(count=8):
    block = b'Z' * 1000
    # Built from the back: entry i's data is everything behind its own header.
    tail = block
    headers = []
    for i in range(count):
        name = b'%02d.txt' % i
        header = local_header(name, 0, zlib.crc32(tail), len(tail), len(tail))
        headers.append((name, header, tail))
        tail = header + tail
    body = tail
    directory = b''
    offset = 0
    for name, header, data in reversed(headers):
        directory += central_header(name, 0, zlib.crc32(data), len(data), len(data), offset)
        offset += len(header)
    return body + directory + end_record(count, directory, len(body))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    zeros = bytes(200000)
    short = b'hello world ' * 10
    cases = {
        'overlap_one_header.zip': overlap_one_header(),
        'overlap_nested.zip': overlap_nested(),
        'size_over_declared.zip': archive([(b'zeros.bin', 8, deflated(zeros), zlib.crc32(zeros), 1000)]),
        'size_under_declared.zip': archive([(b'short.txt', 8, deflated(short), zlib.crc32(short), 2000)]),
        'control_names.zip': archive([stored(b'new\nline.txt\tExtractOk', b'1'), stored(b'tab\there', b'2'),
                                      stored(b'esc\x1b[31m\x7f', b'3')]),
        'device_names.zip': archive([stored(name, b'd') for name in
                                     (b'CON', b'aux.txt', b'sub/nul', b'COM1.log', b'lpt9.x.y', b'nul .txt',
                                      b'CONSOLE', b'com10', b'prn/')]),
        'directory_cut_short.zip': archive([stored(b'one.txt', b'1'), stored(b'two.txt', b'2')], declared_count=5),
        'damaged_duplicate.zip': archive([stored(b'same.txt', b'good'),
                                          (b'same.txt', 0, b'bad!', zlib.crc32(b'good'), 4)]),
        'folder_over_file.zip': archive([stored(b'x', b'file'), stored(b'x/', b'')]),
    }
    for name, data in cases.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
