"""An installer with another payload: a copy of the executable whose payload archive is replaced,
in place, by an archive of the same length. The end-to-end cases make their damaged and their
second versions so, and so does the power cut's first step on the host (tests/vm32/power_cut.py
imports this file from beside the harness; nothing of it runs in the guest).

Only the standard library: the power cut imports it outside the end-to-end run."""
import struct

END_RECORD_SIGNATURE = b"PK\x05\x06"
END_RECORD_SIZE = 22  # without its comment


def fitted(archive, length):
    """A written archive without a comment brought to `length` bytes by giving its end of central
    directory record a comment (ZIP application note, 4.3.16: the comment's length is the
    record's last field, the comment follows it); None when it cannot be: the archive is longer,
    or the room is more than a comment can hold."""
    if archive[-END_RECORD_SIZE:-END_RECORD_SIZE + 4] != END_RECORD_SIGNATURE:
        raise ValueError("the archive does not end with an end record without a comment")
    room = length - len(archive)
    if not 0 <= room <= 0xFFFF:
        return None
    return archive[:-2] + struct.pack("<H", room) + b"v" * room


def with_payload(image, payload, replacement):
    """The executable's bytes with its payload replaced. The payload must be there once, as it is
    (stored, not compressed, in the resource), and the replacement of the same length, so that
    nothing else in the image moves."""
    if image.count(payload) != 1:
        raise ValueError("the executable does not hold its payload once, as it is")
    if len(replacement) != len(payload):
        raise ValueError(f"the replacement has {len(replacement)} bytes, the payload {len(payload)}")
    return image.replace(payload, replacement)
