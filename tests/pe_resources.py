"""The resources of a PE image, read from its resource directory: the checks of the shipped
executables, the end-to-end test and scripts/verify-release read the uninstaller that the
installer embeds (type "UNINSTALLER", id 1) and the payload's directory that the uninstaller
carries (type "ZIPDIR", id 1) through it."""
import struct


def resource_leaves(image):
    """{(type, name, language): data} of every resource, read from the PE resource directory."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    spans = []
    for i in range(sections):
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8)
        spans.append((rva, max(virtual_size, raw_size), raw_at))

    def offset(rva):
        for start, size, raw_at in spans:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    base = offset(resource_rva)

    def label(entry_id):
        if entry_id & 0x80000000:
            at = base + (entry_id & 0x7FFFFFFF)
            (length,) = struct.unpack_from("<H", image, at)
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry_id

    def entries(table):
        named, numbered = struct.unpack_from("<HH", image, base + table + 12)
        for i in range(named + numbered):
            entry_id, target = struct.unpack_from("<II", image, base + table + 16 + 8 * i)
            yield label(entry_id), target & 0x7FFFFFFF

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names):
            for language, leaf in entries(languages):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                found[(kind, name, language)] = image[offset(data_rva):offset(data_rva) + size]
    return found


def resource(image, kind, name=1):
    """The data of the resource kind/name (any language), or None when the image has none."""
    try:
        leaves = resource_leaves(image)
    except (struct.error, ValueError):
        return None
    found = [data for (k, n, _), data in leaves.items() if (k, n) == (kind, name)]
    return found[0] if found else None


def embedded_uninstaller(image):
    """The uninstaller the installer image embeds, or None."""
    return resource(image, "UNINSTALLER")
