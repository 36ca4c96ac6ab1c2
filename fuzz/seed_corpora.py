#!/usr/bin/env python3
"""Seeds the fuzz targets' corpus folders from the fixture archives under tests/data.

    fuzz/seed_corpora.py [OUTPUT]      # OUTPUT defaults to fuzz/; makes OUTPUT/corpus-<target>

- corpus-zipread, corpus-extract: the container archives as they are;
- corpus-inflate: the raw streams of the deflate fixtures' method-8 entries, behind fuzz_inflate's
  one-byte header (0: sizes known, no abort key), cut at 20000 bytes;
- corpus-unshrink, corpus-unreduce, corpus-explode: the legacy fixtures' compressed streams behind
  the 4-byte header of decoder_fuzz_support.h (byte 0: the entry flags for Explode, method - 2 for
  Unreduce; bytes 1-3: the uncompressed size, below 2^18), cut at 8000 bytes;
- corpus-zipread and corpus-extract also get the hostile archives of fuzz/crafted_seeds.py
  (overlaps, lying sizes, control characters and device names in names, a directory cut short);
- every target gets the units kept in fuzz/units/<target>/: small inputs that earlier runs found
  to raise coverage.

Every file is named after the SHA-1 of its bytes, so seeding twice adds nothing.
"""
import glob
import hashlib
import os
import shutil
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, 'tests', 'data')
LEGACY_TARGETS = {1: 'unshrink', 2: 'unreduce', 3: 'unreduce', 4: 'unreduce', 5: 'unreduce', 6: 'explode'}


def store(folder, blob):
    with open(os.path.join(folder, hashlib.sha1(blob).hexdigest()), 'wb') as out:
        out.write(blob)


def entries(data):
    """(flags, method, compressed size, uncompressed size, data offset) of each entry, read from
    the central directory and the local headers of a plain archive."""
    eocd = data.rfind(b'PK\x05\x06')
    if eocd < 0:
        return
    count, = struct.unpack_from('<H', data, eocd + 10)
    at, = struct.unpack_from('<I', data, eocd + 16)
    for _ in range(count):
        if data[at:at + 4] != b'PK\x01\x02':
            return
        flags, method = struct.unpack_from('<HH', data, at + 8)
        csize, usize = struct.unpack_from('<II', data, at + 20)
        local, = struct.unpack_from('<I', data, at + 42)
        at += 46 + sum(struct.unpack_from('<HHH', data, at + 28))
        if data[local:local + 4] != b'PK\x03\x04':
            continue
        start = local + 30 + sum(struct.unpack_from('<HH', data, local + 26))
        yield flags, method, csize, usize, start


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'fuzz')
    folders = {name: os.path.join(output, 'corpus-' + name)
               for name in ('zipread', 'extract', 'inflate', 'unshrink', 'unreduce', 'explode')}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)

    for path in glob.glob(os.path.join(DATA, 'container', '*.zip')):
        shutil.copy(path, folders['zipread'])
        shutil.copy(path, folders['extract'])

    for path in glob.glob(os.path.join(DATA, 'deflate', '*.zip')):
        data = open(path, 'rb').read()
        for _, method, csize, _, start in entries(data):
            if method == 8:
                store(folders['inflate'], bytes([0]) + data[start:start + csize][:20000])

    for path in glob.glob(os.path.join(DATA, 'legacy', '**', '*.[zZ][iI][pP]'), recursive=True):
        data = open(path, 'rb').read()
        for flags, method, csize, usize, start in entries(data):
            target = LEGACY_TARGETS.get(method)
            if target is None:
                continue
            selector = flags & 6 if method == 6 else (method - 2) & 3
            head = bytes([selector]) + struct.pack('<I', min(usize, 0x3FFFF))[:3]
            store(folders[target], head + data[start:start + min(csize, 8000)])

    crafted = os.path.join(output, 'crafted')
    subprocess.run([sys.executable, os.path.join(ROOT, 'fuzz', 'crafted_seeds.py'), crafted], check=True)
    for path in glob.glob(os.path.join(crafted, '*.zip')):
        shutil.copy(path, folders['zipread'])
        shutil.copy(path, folders['extract'])
    shutil.rmtree(crafted)

    for name, folder in folders.items():
        for path in glob.glob(os.path.join(ROOT, 'fuzz', 'units', name, '*')):
            shutil.copy(path, folder)
        print(f'corpus-{name}: {len(os.listdir(folder))} files')


if __name__ == '__main__':
    main()
