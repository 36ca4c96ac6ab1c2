"""A ZIP archive with an entry that takes long to extract from few compressed bytes: a run of one
byte, shrunk (method 1, APPNOTE section 5.2: LZW with codes of 9 to 13 bits, least significant bit
first, code 256 followed by 1 widening the codes by one bit).

A run needs no encoder's search: each code names the string one byte longer than the code before
it, which is the code the decoder defines at that very step (previous string + its first byte).
Once the table is full (code 8191, 7936 bytes), that code is repeated: 13 bits give 7936 bytes,
and the engine writes a shrunk entry out in 767-byte pieces, so that a few tens of kilobytes keep
it busy for a second or more.

Only the standard library."""
import struct
import zlib

FIRST_CODE, LAST_CODE = 257, 8191
ESCAPE, WIDEN = 256, 1


def _string_length(code):
    """The length of the run a code names: codes below 256 are the byte itself, code 257 the byte
    twice, and each code after it one byte more."""
    return 1 if code < ESCAPE else code - ESCAPE + 1


def shrunk_run(byte, length):
    """The compressed bytes of `length` (at least 1) copies of `byte`."""
    codes = [(byte, 9)]
    width, produced, defined_next = 9, 1, FIRST_CODE
    while produced < length:
        left = length - produced
        # The longest code the table holds at this step (the one being defined included), or
        # the code of exactly what is left: any defined code names a run of its own length.
        longest = min(defined_next, LAST_CODE)
        if _string_length(longest) <= left:
            code = longest
        else:
            code = byte if left == 1 else left + ESCAPE - 1
        if code >= 1 << width:
            codes += [(ESCAPE, width), (WIDEN, width)]
            width += 1
        codes.append((code, width))
        produced += _string_length(code)
        defined_next += 1
    value, bits = 0, 0
    for code, code_width in codes:
        value |= code << bits
        bits += code_width
    return value.to_bytes((bits + 7) // 8, "little")


def run_crc(byte, length):
    crc, piece = 0, bytes([byte]) * (1 << 20)
    while length > 0:
        crc = zlib.crc32(piece[:min(length, len(piece))], crc)
        length -= len(piece)
    return crc


def archive(entries, date_time):
    """A ZIP archive of entries (name, method, compressed bytes, CRC-32, size); folders are names
    ending in "/" with no data. One MS-DOS time stamp for all (year, month, day, hour, minute,
    second)."""
    year, month, day, hour, minute, second = date_time
    dos_date = (year - 1980) << 9 | month << 5 | day
    dos_time = hour << 11 | minute << 5 | second // 2
    local, central = b"", b""
    for name, method, data, crc, size in entries:
        encoded = name.encode("ascii")
        attributes = 0x10 if name.endswith("/") else 0
        header = struct.pack("<HHHHHIIIHH", 10, 0, method, dos_time, dos_date, crc, len(data), size, len(encoded), 0)
        central += (b"PK\1\2" + struct.pack("<H", 10) + header + struct.pack("<HHHII", 0, 0, 0, attributes, len(local))
                    + encoded)
        local += b"PK\3\4" + header + encoded + data
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(local), 0)
    return local + central + end
