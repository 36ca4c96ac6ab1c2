"""The window at other display scales: with Wine's LogPixels at 96, 120, 144 and 192 pixels per
inch, the form, each of its controls and its texts are the window description's, scaled by
DPI / 96; at 96 the finished window is the reference screenshot's, pixel for pixel (but for the
logo, which moves)."""
import os
import subprocess

from harness import (BUTTONS, EXIT_INSTALLED, FORM_SIZE, PROGRESS_RECT, STATUS_RECT, TITLE_RECT, WINESERVER, InstallerCase,
                     Screenshot, args, end_session, env, is_navy, is_red, probe, start_session, wait_for_case_processes,
                     window_geometry, wine)

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs")
DESKTOP_KEY = "HKCU\\Control Panel\\Desktop"  # where Wine reads the screen's LogPixels
IMAGE_RECT = (108, 16, 102, 59)
# The child windows the probe sees, by class and caption, with their rectangles at 96 DPI.
CHILDREN = {("BrunelaquePanel", ""): (0, 0, 329, 249), ("BrunelaqueImage", ""): IMAGE_RECT,
            ("msctls_progress32", ""): PROGRESS_RECT,
            **{("BrunelaqueSpeedButton", caption): rect for caption, rect in BUTTONS.items()}}
# The texts measured: the colour of their ink, the rectangle they are drawn in, and whether the
# height of their ink is comparable with the 96-DPI one. The mail link's is not: Wine draws its
# font at 96 DPI from a face whose accents and apostrophe sit lower than in the face of the
# larger sizes, so only its width follows the scale.
TEXTS = {"title": (is_navy, TITLE_RECT, True), "status": (is_red, STATUS_RECT, True),
         "LANCER": (is_navy, BUTTONS["LANCER"], True), "mail": (is_navy, BUTTONS["Ecrire \xe0 l'auteur"], False)}


def scaled(value, dpi):
    """The form's rounding: to the nearest pixel, halves up."""
    return (value * dpi + 48) // 96


def scaled_rect(rect, dpi):
    return tuple(scaled(v, dpi) for v in rect)


class Picture:
    """A PNG file's pixels, read through ImageMagick."""

    def __init__(self, path):
        out = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        self.width = int(subprocess.run(["/usr/bin/identify", "-format", "%w", path], capture_output=True,
                                        check=True, text=True).stdout)
        self.pixels = out

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


def ink_extent(pixel, origin, rect, test):
    """The width and height of the box around the pixels of a rectangle that pass a colour test."""
    left, top, width, height = rect
    found = [(x, y) for y in range(top, top + height) for x in range(left, left + width)
             if test(*pixel(origin[0] + x, origin[1] + y))]
    if not found:
        return 0, 0
    xs, ys = [x for x, _ in found], [y for _, y in found]
    return max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def set_screen_dpi(dpi):
    """Wine reads the screen's DPI when its session starts: the value, then a new session."""
    wait_for_case_processes()
    if dpi is None:
        try:
            wine("reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f")
        except subprocess.CalledProcessError:
            pass  # not there
    else:
        wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    end_session()
    subprocess.run([WINESERVER, "-w"], env=env(), timeout=60 * args.time_scale)
    start_session()


class DisplayScale(InstallerCase):
    def finished_window_at(self, dpi):
        """Installs at dpi; checks the window's size and place, every control's rectangle and the
        texts' size, and returns the finished window's screenshot and its place."""
        # Back to the prefix's own DPI once the installer has been closed (clean-ups run last first).
        self.addCleanup(set_screen_dpi, None)
        set_screen_dpi(dpi)
        installer = self.run_installer()
        width, height = scaled(FORM_SIZE[0], dpi), scaled(FORM_SIZE[1], dpi)
        x, y, shown_width, shown_height = window_geometry(installer.window)
        self.assertAlmostEqual(shown_width, FORM_SIZE[0] * dpi / 96, delta=1)
        self.assertAlmostEqual(shown_height, FORM_SIZE[1] * dpi / 96, delta=1)
        self.assertEqual((x, y), ((1024 - shown_width) // 2, (768 - shown_height) // 2), "not centred")
        installer.wait_done()
        finished = Screenshot()

        rows = probe()
        children = {(row[1], row[2]): tuple(int(v) for v in row[4:8]) for row in rows if row[0] == "child"}
        self.assertEqual(set(children), set(CHILDREN))
        for key, rect in CHILDREN.items():
            for shown, designed in zip(children[key], rect):
                self.assertAlmostEqual(shown, designed * dpi / 96, delta=1, msg=(key, children[key], dpi))

        # Each text is drawn at its font's height scaled: its ink is the 96-DPI reference's, scaled.
        reference = Picture(os.path.join(DOCS, "window-finished.png"))
        for name, (test, rect, height_comparable) in TEXTS.items():
            ink_width, ink_height = ink_extent(reference.pixel, (0, 0), rect, test)
            shown_ink_width, shown_ink_height = ink_extent(finished.pixel, (x, y), scaled_rect(rect, dpi), test)
            self.assertGreater(ink_height, 5, name)
            if height_comparable:
                self.assertAlmostEqual(shown_ink_height, ink_height * dpi / 96, delta=2, msg=(name, dpi))
            # Hinting moves each letter's width by a pixel or so, more in a long text.
            self.assertAlmostEqual(shown_ink_width, ink_width * dpi / 96, delta=2 + 0.05 * ink_width * dpi / 96,
                                   msg=(name, dpi))

        # Escape presses QUITTER (the clicks of the harness aim at the 96-DPI places).
        installer.key("Escape")
        self.assertTrue(installer.ended(), "Escape did not end the installer")
        self.assertEqual(installer.process.returncode, EXIT_INSTALLED)
        return finished, (x, y), (width, height)

    def test_at_96_dpi(self):
        finished, origin, size = self.finished_window_at(96)
        reference = Picture(os.path.join(DOCS, "window-finished.png"))
        left, top, width, height = IMAGE_RECT
        differing = [(px, py) for py in range(FORM_SIZE[1]) for px in range(FORM_SIZE[0])
                     if not (left <= px < left + width and top <= py < top + height)
                     and finished.pixel(origin[0] + px, origin[1] + py) != reference.pixel(px, py)]
        self.assertEqual(differing[:20], [], "the finished window differs from docs/window-finished.png")

    def test_at_120_dpi(self):
        self.finished_window_at(120)

    def test_at_144_dpi(self):
        self.finished_window_at(144)

    def test_at_192_dpi(self):
        finished, origin, size = self.finished_window_at(192)
        finished.save(origin, os.path.join(args.work, "window-finished-192dpi.png"), size)
