"""The resources of a PE image, read from its resource directory: the checks of the shipped
executables, the end-to-end test and scripts/verify-release read the uninstaller that the
installer embeds (type "UNINSTALLER", id 1) and the payload's directory that the uninstaller
carries (type "ZIPDIR", id 1) through it; the shipped executables' check and
scripts/winget-manifest read the version resource (RT_VERSION, id 1)."""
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


def version_node(data, at):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, children, length). Each node is its
    length, its value's length (in words for text), its type (1 text, 0 binary), its key as
    NUL-terminated UTF-16, then the value and the children, each aligned on 4 bytes."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise ValueError(f"a version node of {length} bytes at {at} does not fit")
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end + 2 > at + length:
            raise ValueError(f"the version node at {at} has no terminated key")
    key = data[at + 6:key_end].decode("utf-16-le")
    align = lambda n: (n + 3) & ~3
    value_at = align(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    children, child_at = [], align(value_at + value_size)
    while child_at < at + length:
        child = version_node(data, child_at)
        children.append(child)
        child_at = align(child_at + child[3])
    return key, value, children, length


def version_info(data):
    """(file version, product version, {block: {name: text}}, [(language, code page)])."""
    key, fixed, children, _ = version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        return None
    signature, _, ms, ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        return None
    numbers = lambda high, low: (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    tables, translations = {}, []
    for name, _, blocks, _ in children:
        if name == "StringFileInfo":
            for block, _, strings, _ in blocks:
                tables[block] = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _ in strings}
        elif name == "VarFileInfo":
            for var, value, _, _ in blocks:
                if var == "Translation":
                    translations += list(struct.iter_unpack("<HH", value))
    return numbers(ms, ls), numbers(product_ms, product_ls), tables, translations


RT_VERSION = 16


def version_strings(image):
    """{name: text} of the version resource's language-neutral string table (the French one
    holds the same strings), or None when the image has no readable version resource."""
    data = resource(image, RT_VERSION)
    try:
        info = version_info(data) if data is not None else None
    except (struct.error, ValueError, UnicodeDecodeError):
        return None
    return info[2].get("000004E4") if info else None
