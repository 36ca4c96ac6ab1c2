"""The NSIS peers: installer.nsi with the payload's lists, built by makensis (zlib, and solid
LZMA), with the amd64-unicode stubs of Debian's nsis package."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "installer.nsi")
# name: (compressor, solid)
VARIANTS = {"nsis-zlib": ("zlib", 0), "nsis-lzma": ("lzma", 1)}


def _windows(relative):
    return relative.replace("/", "\\")


def write_lists(files, lists):
    """install.nsh and uninstall.nsh for `files`, (relative path, absolute path) pairs."""
    os.makedirs(lists, exist_ok=True)
    folders = sorted({os.path.dirname(r) for r, _ in files})
    install = []
    for folder in folders:
        install.append(f'SetOutPath "$INSTDIR{chr(92) + _windows(folder) if folder else ""}"')
        install += [f'File "{path}"' for relative, path in files if os.path.dirname(relative) == folder]
    uninstall = [f'Delete "$INSTDIR\\{_windows(relative)}"' for relative, _ in files]
    nested = {f for folder in folders if folder for f in _parents(folder)}
    uninstall += [f'RMDir "$INSTDIR\\{_windows(f)}"' for f in sorted(nested, key=lambda f: (-f.count("/"), f))]
    for name, lines in (("install.nsh", install), ("uninstall.nsh", uninstall)):
        with open(os.path.join(lists, name), "w") as out:
            out.write("\n".join(lines) + "\n")


def _parents(folder):
    parts = folder.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]


def build(variant, files, work, output):
    compressor, solid = VARIANTS[variant]
    lists = os.path.join(work, "nsis-lists")
    write_lists(files, lists)
    subprocess.run(["makensis", "-V2", f"-DCOMPRESSOR={compressor}", f"-DSOLID={solid}", f"-DLISTS={lists}",
                    f"-DOUTFILE={output}", SCRIPT], check=True, stdout=subprocess.DEVNULL)
