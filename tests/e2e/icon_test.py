"""The program's icon where the user meets it: the window's icons, big and small, as Wine hands
them to the X server for the taskbar and the window list (_NET_WM_ICON), pixel for pixel the
images of the executable's icon group of the same sizes, and not the system's generic icon."""
import os
import re
import struct
import subprocess
import sys

from harness import EXIT_INSTALLED, ROOT, InstallerCase, args, env, wait_for

sys.path.insert(0, os.path.join(ROOT, "tests"))
from shipped_binary_check import RT_ICON, resource_leaves  # noqa: E402


def window_icons(window):
    """{(width, height): [ARGB]} of the X window's _NET_WM_ICON, {} when it has none."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=env(), capture_output=True,
                         text=True).stdout
    if "=" not in out:
        return {}
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        icons[(width, height)] = values[at + 2:at + 2 + width * height]
        at += 2 + width * height
    return icons


def resource_icons(executable):
    """{(width, height): [ARGB]} of the executable's DIB icon images (rows top down)."""
    with open(executable, "rb") as f:
        leaves = resource_leaves(f.read())
    icons = {}
    for (kind, _, _), data in leaves.items():
        if kind != RT_ICON or data[:4] != struct.pack("<I", 40):
            continue
        width, height, _, bits = struct.unpack_from("<iiHH", data, 4)
        if bits != 32:
            continue
        side = height // 2
        rows = [data[40 + row * width * 4:40 + (row + 1) * width * 4] for row in reversed(range(side))]
        icons[(width, side)] = [b | g << 8 | r << 16 | a << 24 for row in rows
                                for b, g, r, a in struct.iter_unpack("<BBBB", row)]
    return icons


class Icon(InstallerCase):
    def test_window_shows_the_programs_icon_big_and_small(self):
        ours = resource_icons(args.installer)
        self.assertIn((32, 32), ours)
        self.assertIn((16, 16), ours)
        installer = self.run_installer()
        shown = wait_for(lambda: window_icons(installer.window), 10, "the window's icons on the X server")
        # The big icon (SM_CXICON, 32 here) and the small one (SM_CXSMICON, 16).
        self.assertEqual(sorted(shown), [(16, 16), (32, 32)])
        for size, pixels in shown.items():
            self.assertEqual(pixels, ours[size], f"the {size[0]}-pixel icon is not the executable's")
        installer.wait_done()
        self.quit_with_code(installer, EXIT_INSTALLED)
