#!/usr/bin/env python3
"""The installer end to end, as a user meets it: under Wine in a fresh prefix, on a virtual display.

Everything is checked from outside the program: the window through the X server (geometry,
screenshots, mouse clicks), the controls through a small Windows probe, the files through the
prefix's drive, the temporary file through inotify events, the shortcuts through lnkinfo.

Usage: e2e_test.py --installer EXE --probe EXE --marker EXE --payload ZIP --work DIR
                   [--prefix DIR] [--time-scale N] [TEST ...]
       e2e_test.py --list      prints the name of each case, one a line

--prefix runs in an existing Wine prefix instead of a fresh one in DIR/prefix (the 32-bit test
machine bakes one into its disk, since making one takes minutes under emulation). --time-scale
stretches every wait by N, for a machine that runs the programs N times slower; the checks of
what happens when stay as strict, measured against the test's own observation delays.
32-bit Wine is used when WINE_BITS=32 (see scripts/wine-run), 64-bit Wine otherwise.
"""
import argparse
import ctypes
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver32" if os.environ.get("WINE_BITS") == "32" else "/usr/lib/wine/wineserver64"

# The window description's geometry (pixels in the form's client area).
FORM_SIZE = (330, 251)
BUTTONS = {"LANCER": (16, 184, 81, 25), "QUITTER": (232, 184, 81, 25), "SITE WEB": (104, 184, 121, 25),
           "Ecrire \xe0 l'auteur": (80, 216, 169, 17)}
TITLE_RECT = (8, 88, 313, 33)
STATUS_RECT = (8, 120, 313, 17)
PROGRESS_RECT = (16, 152, 297, 17)
ACCESS_DENIED_BOX = "Acc\xe8s au fichier refus\xe9."
INSTALL_FOLDER = "C:\\Program files\\ZUB\\Brunelaque\\"
# The process's exit codes (README).
EXIT_INSTALLED, EXIT_INCOMPLETE, EXIT_NOT_INSTALLED = 0, 1, 2
# The DLL names planted beside the installer: not KnownDLLs, each loaded by the program or by a
# system DLL on its behalf.
PLANTED_DLLS = ("gdiplus", "uxtheme", "dwmapi", "cryptbase", "winmm", "propsys", "linkinfo")
ROLE_PUSHBUTTON = 0x2B  # ROLE_SYSTEM_PUSHBUTTON
STATE_UNAVAILABLE, STATE_FOCUSED, STATE_FOCUSABLE = 0x1, 0x4, 0x100000
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brunelaque"
UNINSTALL_QUESTION = "Voulez-vous vraiment d\xe9sinstaller Brunelaque ?"
UNINSTALLED_BOX = "Brunelaque a \xe9t\xe9 d\xe9sinstall\xe9."

args = None


# --- the environment ---------------------------------------------------------------------------

def env(native_first=()):
    """native_first: DLL names Wine is told to look for as native DLLs first (n,b), as Windows
    looks for a DLL that is not a KnownDLL: in the program's folder first."""
    e = dict(os.environ)
    # winemenubuilder would turn every saved link into a desktop menu entry of this machine.
    overrides = "mscoree,mshtml,winemenubuilder.exe=d"
    if native_first:
        overrides += ";" + ",".join(native_first) + "=n,b"
    e.update(WINEPREFIX=args.prefix, HOME=args.home, DISPLAY=args.display, WINEDEBUG="-all",
             WINESERVER=WINESERVER, TZ="UTC", WINEDLLOVERRIDES=overrides)
    return e


def wine(*command, timeout=120):
    """Runs a Windows program and returns its standard output. The output goes through a file,
    not a pipe: Wine's background processes inherit the handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        subprocess.run([WINE_RUN, *command], env=env(), stdout=out, stderr=subprocess.DEVNULL,
                       timeout=timeout * args.time_scale, check=True)
        out.seek(0)
        return out.read()


def start_display():
    for number in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            display = f":{number}"
            server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    return display, server
                time.sleep(0.05)
            server.kill()
    raise RuntimeError("no free X display")


def unix_path(windows_path):
    """C:\\a\\b as a path under the prefix's drive_c, matching each existing level without case."""
    drive, _, rest = windows_path.partition(":")
    assert drive.upper() == "C", windows_path
    path = os.path.join(args.prefix, "drive_c")
    for part in [p for p in rest.split("\\") if p]:
        match = part
        if os.path.isdir(path):
            for name in os.listdir(path):
                if name.lower() == part.lower():
                    match = name
                    break
        path = os.path.join(path, match)
    return path


# --- looking at the installer ------------------------------------------------------------------

def probe(*command):
    out = wine(args.probe, *command).decode("cp1252")
    return [line.split("\t") for line in out.splitlines() if line]


def installer_state():
    """The form's controls and any message box, as the probe reads them."""
    state = {"form": None, "buttons": {}, "progress": None, "dialogs": [], "focus": None, "access": {}}
    for row in probe():
        if row[0] == "form":
            state["form"] = {"title": row[1], "rect": tuple(int(v) for v in row[2:6])}
        elif row[0] == "child" and row[1] == "BrunelaqueSpeedButton":
            state["buttons"][row[2]] = row[3] == "1"
        elif row[0] == "child" and row[1] == "msctls_progress32":
            state["progress"] = int(row[8])
        elif row[0] == "focus":
            state["focus"] = row[2] if row[1] == "BrunelaqueSpeedButton" else row[1]
        elif row[0] == "access":
            state["access"][row[1]] = (int(row[2]), int(row[3], 16))
        elif row[0] == "dialog":
            state["dialogs"].append({"caption": row[1], "handle": row[2], "texts": [], "buttons": [], "icon": None})
        elif row[0] == "dialog-text":
            state["dialogs"][-1]["texts"].append(row[1])
        elif row[0] == "dialog-button":
            state["dialogs"][-1]["buttons"].append(row[1])
        elif row[0] == "dialog-icon":
            state["dialogs"][-1]["icon"] = row[1]
    return state


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout * args.time_scale
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def find_form_window(title="Brunelaque"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env(),
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def run_unseen(*command, timeout=120):
    """Runs a Windows program to its end, looking for any visible window of the installer's
    title meanwhile; returns (exit code, whether a window was seen)."""
    process = subprocess.Popen([WINE_RUN, *command], env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = False
    deadline = time.monotonic() + timeout * args.time_scale
    while process.poll() is None and time.monotonic() < deadline:
        seen = seen or find_form_window() is not None
        time.sleep(0.05)
    if process.poll() is None:
        process.kill()
    return process.wait(), seen


def registry_values(key, *options):
    """{name: value} of a registry key (REG_DWORD values as ints), {} when it is missing."""
    try:
        out = wine("reg", "query", key, *options).decode("cp1252")
    except subprocess.CalledProcessError:
        return {}
    values = {}
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            value = parts[2] if len(parts) > 2 else ""
            values[parts[0]] = int(value, 16) if parts[1] == "REG_DWORD" else value
    return values


def uninstall_entry():
    return registry_values(UNINSTALL_KEY, "/reg:32")


def listed_programs():
    return wine("uninstaller", "--list").decode("cp1252").splitlines()


def pending_removals():
    values = registry_values("HKLM\\System\\CurrentControlSet\\Control\\Session Manager")
    return values.get("PendingFileRenameOperations", "")


def answer_box(key):
    """Types a key into the message box of the installer's title (the pointer goes over it first:
    without a window manager, X sends keys to the window under the pointer)."""
    window = wait_for(find_form_window, 30, "a message box")
    x, y, width, _ = window_geometry(window)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + 5), "key", key], env=env(), check=True)


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env(), capture_output=True,
                         text=True, check=True).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, as far as the pixels."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The virtual screen, read in this process through Xlib: a capture takes milliseconds, where
    starting a screenshot program takes a good part of a second under emulation, and the waiting
    window has to be caught within the second before the first write."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def capture(self, width=1024, height=768):
        """The screen's pixels as RGB bytes."""
        all_planes, z_pixmap = ~0 & 0xFFFFFFFFFFFFFFFF, 2
        image = self.xlib.XGetImage(self.display, self.root, 0, 0, width, height, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            info = image.contents
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                raise RuntimeError(f"unexpected screen format: {info.bits_per_pixel} bits, order {info.byte_order}")
            rows = ctypes.string_at(info.data, info.bytes_per_line * height)
        finally:
            self.xlib.XDestroyImage(image)
        if info.bytes_per_line != width * 4:
            rows = b"".join(rows[y * info.bytes_per_line:y * info.bytes_per_line + width * 4] for y in range(height))
        # Little-endian 32-bit pixels: blue, green, red, unused.
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rows[2::4], rows[1::4], rows[0::4]
        return width, height, bytes(rgb)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


class Screenshot:
    """The whole virtual screen at one moment; taken_at is a time at which it had been taken."""

    def __init__(self):
        self.width, self.height, self.pixels = args.screen.capture()
        self.taken_at = time.monotonic()

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def mask(self, origin, rect, test):
        """The set of pixels of a rectangle of the form that pass a colour test."""
        left, top, width, height = rect
        return {(x, y) for y in range(top, top + height) for x in range(left, left + width)
                if test(*self.pixel(origin[0] + x, origin[1] + y))}

    def save(self, origin, path):
        x, y = origin
        crop = f"{FORM_SIZE[0]}x{FORM_SIZE[1]}+{x}+{y}"
        header = f"P6 {self.width} {self.height} 255\n".encode()
        subprocess.run(["/usr/bin/convert", "ppm:-", "-crop", crop, "+repage", path], input=header + self.pixels,
                       check=True)


def is_red(r, g, b):
    return r > 180 and g < 100 and b < 100


def is_navy(r, g, b):
    return r < 80 and g < 80 and b > 90


def is_bar_fill(r, g, b):
    # The progress bar's fill is a strong blue, unlike the grey and white of its empty track.
    return b > 180 and r < 140


class Installer:
    """One run of the installer, with the files it touches watched through inotify."""

    def __init__(self, temp_folders, executable=None, native_first=()):
        self.events = []
        watched = [*temp_folders, os.path.join(args.prefix, "drive_c", "Program Files")]
        self.watch = subprocess.Popen(["inotifywait", "-m", "-r", "-q", "-e", "create,delete,close_write",
                                       "--format", "%e %w%f", *watched], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._collect, daemon=True).start()
        time.sleep(0.5 * args.time_scale)  # inotifywait has set its watches
        self.process = subprocess.Popen([WINE_RUN, executable or args.installer], env=env(native_first),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The window's title is the application's: the executable's name, cut at its dot,
            # lower case after the first character.
            name = os.path.basename(executable or args.installer).split(".")[0]
            self._wait_for_window(name[:1] + name[1:].lower())
        except AssertionError:
            self.close()
            raise
        self.origin = window_geometry(self.window)[:2]

    def _wait_for_window(self, title):
        """Polls for the window. It appeared after the last search that missed it had started
        and before the one that found it ended: shown_at is that end, and shown_within how long
        before shown_at the window may have appeared (a slower machine only widens it)."""
        deadline = time.monotonic() + 60 * args.time_scale
        missed_at = time.monotonic()
        while time.monotonic() < deadline:
            searched_at = time.monotonic()
            self.window = find_form_window(title)
            if self.window:
                self.shown_at = time.monotonic()
                self.shown_within = self.shown_at - missed_at
                return
            missed_at = searched_at
            time.sleep(0.05)
        raise AssertionError("timed out waiting for the installer's window")

    def _collect(self):
        for line in self.watch.stdout:
            self.events.append((time.monotonic(), line.strip()))

    def click(self, caption):
        left, top, width, height = BUTTONS[caption]
        x, y = self.origin[0] + left + width // 2, self.origin[1] + top + height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env(), check=True)
        time.sleep(0.3 * args.time_scale)
        subprocess.run(["xdotool", "click", "1"], env=env(), check=True)

    def key(self, name):
        """Types a key. Without a window manager, X sends keys to the window under the pointer:
        the pointer goes first to a spot of the form that no button covers."""
        x, y = self.origin[0] + 165, self.origin[1] + 145
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "key", name], env=env(), check=True)

    def wait_done(self):
        """The state at the end of the sequence: the bar full and the buttons enabled. The last
        steps come one after the other, so a look between them sees a full bar and greyed buttons."""
        finished = lambda s: s["progress"] == 100 and s["buttons"] and all(s["buttons"].values())
        return wait_for(lambda: (lambda s: s if finished(s) else None)(installer_state()), 120,
                        "the end of the install sequence (a full bar, the buttons enabled)")

    def ended(self, timeout=15):
        try:
            self.process.wait(timeout=timeout * args.time_scale)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        subprocess.run([WINESERVER, "-w"], env=env(), timeout=60 * args.time_scale)
        self.watch.send_signal(signal.SIGTERM)
        self.watch.wait()
        self.watch.stdout.close()


def wait_for_dialog(what="the error box"):
    return wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, what)


def listing(folder):
    """Every path below a folder, for telling what a run left behind."""
    found = set()
    for top, folders, files in os.walk(folder):
        found.update(os.path.relpath(os.path.join(top, name), folder) for name in folders + files)
    return found


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def helper(name):
    """A helper program built beside the probe."""
    return os.path.join(os.path.dirname(args.probe), name)


def start_windows_program(*command, output):
    """A Windows program left running beside the installer, its output in a file (see wine())."""
    return subprocess.Popen([WINE_RUN, *command], env=env(), stdout=output, stderr=subprocess.DEVNULL)


class SessionKept:
    """Keeps a Windows program running while the block runs. Wine's server ends a few seconds after
    the last program, and the next program starts a new session, which is Wine's restart: it
    carries out the removals marked for the next restart. On a slow machine the gaps between the
    test's own Wine programs are long enough for that, so a check of what waits for the restart
    keeps the session up. The program is the holder, on a file of its own."""

    def __enter__(self):
        drive = os.path.join(args.prefix, "drive_c")
        self.release = os.path.join(drive, "session-kept.release")
        held = os.path.join(drive, "session-kept.txt")
        open(held, "w").close()
        self.output = open(os.path.join(args.work, "session-kept.out"), "w+b")
        self.holder = start_windows_program(helper("holder.exe"), "C:\\session-kept.txt",
                                            "C:\\session-kept.release", output=self.output)
        wait_for(lambda: b"held" in read_bytes(self.output.name), 60, "the program that keeps the session")
        return self

    def __exit__(self, *exception):
        open(self.release, "w").close()
        try:
            self.holder.wait(timeout=30 * args.time_scale)
        finally:
            if self.holder.poll() is None:
                self.holder.kill()
                self.holder.wait()
            self.output.close()
            for path in (self.release, os.path.join(os.path.dirname(self.release), "session-kept.txt")):
                os.remove(path)
        return False


def private_folder_events(events, base):
    """The private folders the installer made below a base folder: eight hexadecimal digits."""
    made = [e.split(" ", 1)[1] for _, e in events if e.startswith("CREATE,ISDIR ")]
    return [p for p in made if os.path.dirname(p) == base and len(os.path.basename(p)) == 8 and
            all(c in "0123456789ABCDEF" for c in os.path.basename(p))]


# --- the tests ---------------------------------------------------------------------------------

class InstallerEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folders = dict((row[0], row[1]) for row in probe("folders"))
        cls.temp = unix_path(folders["temp"])
        cls.temp_windows = folders["temp"]
        # The Windows folder's Temp: the elevated installer's base for its private folder.
        cls.windows_temp = unix_path("C:\\windows\\temp")
        cls.desktop = unix_path(folders["desktop"])
        cls.start_menu = unix_path(folders["startmenu"])
        cls.programs = unix_path(folders["programs"])
        cls.install = os.path.join(args.prefix, "drive_c", "Program Files", "ZUB", "Brunelaque")
        os.makedirs(cls.temp, exist_ok=True)
        os.makedirs(cls.windows_temp, exist_ok=True)
        cls.initial_status = None
        cls.done_status = None

    def setUp(self):
        # Each run starts from an installer that has never run: no install folder, no links,
        # no temporary archive, no host program.
        shutil.rmtree(os.path.join(args.prefix, "drive_c", "Program Files", "ZUB"), ignore_errors=True)
        shutil.rmtree(os.path.join(args.prefix, "drive_c", "Program Files", "zub"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.start_menu, "programmes"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.programs, "ZUB"), ignore_errors=True)
        for path in (os.path.join(self.desktop, "ZUB.lnk"), os.path.join(self.temp, "Zip.dat"),
                     os.path.join(args.prefix, "drive_c", "zub-started.txt")):
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)

    def run_installer(self, executable=None, native_first=()):
        before = {folder: listing(folder) for folder in (self.temp, self.windows_temp)}
        installer = Installer((self.temp, self.windows_temp), executable, native_first)
        # Runs after close(): whatever the outcome, no temporary file or folder stays behind.
        self.addCleanup(self.check_nothing_left, before)
        self.addCleanup(installer.close)
        return installer

    def check_nothing_left(self, before):
        for folder, names in before.items():
            self.assertEqual(listing(folder) - names, set(), f"left behind in {folder}")

    def quit_with_code(self, installer, code):
        installer.click("QUITTER")
        self.assertTrue(installer.ended(), "QUITTER did not end the installer")
        self.assertEqual(installer.process.returncode, code, "the exit code")

    def payload_files(self):
        with zipfile.ZipFile(args.payload) as archive:
            return [info for info in archive.infolist() if not info.is_dir()]

    def close_box(self, installer):
        subprocess.run(["xdotool", "key", "Return"], env=env(), check=True)
        wait_for(lambda: not installer_state()["dialogs"], 30, "the box to close")

    def check_payload_installed(self):
        with zipfile.ZipFile(args.payload) as archive:
            for info in archive.infolist():
                path = os.path.join(self.install, *info.filename.rstrip("/").split("/"))
                if info.is_dir():
                    self.assertTrue(os.path.isdir(path), info.filename)
                    continue
                with open(path, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                                     hashlib.sha256(archive.read(info)).hexdigest(), info.filename)
                # The recorded MS-DOS time is local time (UTC in this test's environment).
                expected = time.mktime(info.date_time + (0, 0, -1))
                self.assertEqual(os.stat(path).st_mtime, expected, info.filename)

    def check_links(self, mode):
        result = subprocess.run(["bash", os.path.join(HERE, "check_links.sh"), "installed", args.prefix, mode],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def stop_icon_pixels(self, installer):
        """Red pixels in the top-left corner of the message box, where its icon stands: the stop
        icon is a red disc."""
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brunelaque$"], env=env(),
                                 capture_output=True, text=True).stdout.split()
        boxes = [w for w in windows if w != installer.window]
        self.assertEqual(len(boxes), 1, windows)
        x, y, _, _ = window_geometry(boxes[0])
        return len(Screenshot().mask((x, y), (0, 0, 70, 70), is_red))

    def test_install_then_quit(self):
        os.makedirs(os.path.join(self.start_menu, "programmes"))
        installer = self.run_installer()

        # The borderless window, centred, before the sequence has started.
        self.assertFalse(os.path.exists(self.install), "files written before the first paint")
        x, y, width, height = window_geometry(installer.window)
        self.assertEqual((width, height), FORM_SIZE)
        self.assertEqual((x, y), ((1024 - FORM_SIZE[0]) // 2, (768 - FORM_SIZE[1]) // 2))
        # Wait for the first paint to reach the screen. The sequence takes no messages while it
        # runs, and the first thing it paints is the bar at a third, before Zip.dat is removed:
        # a screenshot taken before that removal (and its folder's) shows the window as the user
        # saw it waiting.
        early = wait_for(lambda: (lambda shot: shot if shot.mask(installer.origin, TITLE_RECT, is_navy) else None)(
            Screenshot()), 10, "the window's first paint")
        early_at = early.taken_at
        early.save(installer.origin, os.path.join(args.work, "window-waiting.png"))

        done = installer.wait_done()
        finished = Screenshot()
        finished.save(installer.origin, os.path.join(args.work, "window-finished.png"))

        # Nothing was written until a second after the window appeared (its first paint comes after
        # it appears; a timer may fire a little late, never early); Zip.dat came and went.
        writes = [(t, e) for t, e in installer.events if not e.startswith("DELETE")]
        self.assertTrue(writes, "no file was written")
        self.assertGreaterEqual(writes[0][0] - installer.shown_at, 0.95 - installer.shown_within,
                                (writes[0], f"the window appeared within {installer.shown_within:.2f} s before it was seen"))
        # The archive's private folder, below the Windows folder's Temp (the installer runs
        # elevated), came and went; Zip.dat inside it too, where inotify saw it in time.
        folders = private_folder_events(installer.events, self.windows_temp)
        self.assertEqual(len(folders), 1, installer.events)
        self.assertIn(f"CREATE,ISDIR {folders[0]}", [e for _, e in writes])
        self.assertIn(f"DELETE,ISDIR {folders[0]}", [e for _, e in installer.events])
        names = [e for _, e in installer.events if e.endswith("/Zip.dat")]
        self.assertTrue(all(e.endswith(f"{folders[0]}/Zip.dat") for e in names), names)
        self.assertFalse(os.path.exists(folders[0]))

        # What the user saw at the start: title, status, an empty bar, four greyed buttons.
        # (Under emulation, a look at the screen takes long enough that the first one to see the
        # paint may come after the sequence's first writes; the empty bar below shows it came
        # before the sequence's first paint, and so does the archive folder's removal, seen after it.)
        removed_at = next(t for t, e in installer.events if e == f"DELETE,ISDIR {folders[0]}")
        self.assertLess(early_at, removed_at, "the first screenshot came after the sequence had painted")
        self.assertGreater(len(early.mask(installer.origin, TITLE_RECT, is_navy)), 100)
        InstallerEndToEnd.initial_status = early.mask(installer.origin, STATUS_RECT, is_red)
        self.assertGreater(len(self.initial_status), 100)
        self.assertEqual(early.mask(installer.origin, PROGRESS_RECT, is_bar_fill), set())
        for rect in BUTTONS.values():
            self.assertEqual(early.mask(installer.origin, rect, is_navy), set(), "a button is not greyed")

        # The finished window: new status text, a full bar, enabled buttons.
        self.assertEqual(done["form"]["title"], "Brunelaque")
        self.assertEqual(done["buttons"], dict.fromkeys(BUTTONS, True))
        final_status = finished.mask(installer.origin, STATUS_RECT, is_red)
        self.assertGreater(len(final_status), 100)
        self.assertNotEqual(final_status, self.initial_status)
        InstallerEndToEnd.done_status = final_status
        bar_left, bar_top, bar_width, bar_height = PROGRESS_RECT
        inner = (bar_left + 3, bar_top + 3, bar_width - 6, bar_height - 6)
        self.assertGreater(len(finished.mask(installer.origin, inner, is_bar_fill)), 0.9 * inner[2] * inner[3])
        for rect in BUTTONS.values():
            self.assertNotEqual(finished.mask(installer.origin, rect, is_navy), set(), "a button is still greyed")

        self.check_payload_installed()
        links = self.check_links("start-menu")
        print(links, file=sys.stderr)

        self.quit_with_code(installer, EXIT_INSTALLED)

    def test_lancer_starts_the_host_program(self):
        host = unix_path("C:\\Program Files") + "/zub"
        os.makedirs(host)
        shutil.copy(args.marker, os.path.join(host, "zub.exe"))
        installer = self.run_installer()
        installer.wait_done()
        self.check_links("programs")  # no "programmes": the link goes below Programs
        installer.click("LANCER")
        marker = os.path.join(args.prefix, "drive_c", "zub-started.txt")
        wait_for(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, 30, "the host program's marker")
        with open(marker, encoding="cp1252") as f:
            self.assertEqual(f.read().strip().lower(), "c:\\program files\\zub")
        self.assertTrue(installer.ended(), "LANCER did not end the installer")

    def test_temporary_file_that_cannot_be_created(self):
        # As root, permissions stop nothing: files in the way of both base folders (the Windows
        # folder's Temp and the user's) leave no folder where a private one could be made.
        for folder in (self.windows_temp, self.temp):
            os.rename(folder, folder + ".saved")
            open(folder, "w").close()
            self.addCleanup(os.rename, folder + ".saved", folder)
            self.addCleanup(os.remove, folder)
        installer = self.run_installer()
        state = wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, "the error box")
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Brunelaque")
        self.assertEqual(box["texts"], ["Erreur E/S 3."])  # ERROR_PATH_NOT_FOUND
        self.assertEqual(box["icon"], "shown")
        self.assertGreater(self.stop_icon_pixels(installer), 100, "the box shows no stop icon")
        self.assertEqual(len(box["buttons"]), 1)
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, False))
        self.assertEqual(state["progress"], 0)
        Screenshot().save(installer.origin, os.path.join(args.work, "window-error.png"))

        subprocess.run(["xdotool", "key", "Return"], env=env(), check=True)
        wait_for(lambda: not installer_state()["dialogs"], 30, "the error box to close")
        # The window stays as the failure left it, and the sequence does not start again.
        time.sleep(2.5 * args.time_scale)
        after = installer_state()
        self.assertEqual(after["dialogs"], [])
        self.assertEqual(after["buttons"], dict.fromkeys(BUTTONS, False))
        self.assertEqual(after["progress"], 0)
        shot = Screenshot()
        if self.initial_status is not None:
            self.assertEqual(shot.mask(installer.origin, STATUS_RECT, is_red), self.initial_status)
        # Step 2 made at most the last level of the install folder; nothing was unpacked.
        self.assertFalse(os.path.exists(self.install) and os.listdir(self.install), "something was unpacked")
        self.assertFalse(os.path.exists(os.path.join(self.desktop, "ZUB.lnk")))
        self.assertIsNone(installer.process.poll(), "the installer ended by itself")

    def button_regions(self, shot, installer):
        """The pixels of each button, as bytes."""
        regions = {}
        for caption, (left, top, width, height) in BUTTONS.items():
            regions[caption] = bytes(b for y in range(top, top + height) for x in range(left, left + width)
                                     for b in shot.pixel(installer.origin[0] + x, installer.origin[1] + y))
        return regions

    def wait_focus(self, caption):
        return wait_for(lambda: (lambda s: s if s["focus"] == caption else None)(installer_state()), 15,
                        f"the keyboard focus on {caption}")

    def test_keyboard_tab_moves_focus_and_return_presses(self):
        host = unix_path("C:\\Program Files") + "/zub"
        os.makedirs(host)
        shutil.copy(args.marker, os.path.join(host, "zub.exe"))
        installer = self.run_installer()
        # Within the second before the sequence starts: Tab gives no greyed button the focus, and
        # accessibility tools see four unavailable push buttons. The sequence's first act is to
        # make the install folder: when it is not there once the probe has ended, every look of
        # the probe was at the waiting window. (On a slow machine the probe may come later: its
        # look at the accessible objects waits for the installer's thread, which takes no
        # messages while the sequence runs.)
        installer.key("Tab")
        waiting = installer_state()
        sequence_started = os.path.exists(os.path.join(host, "Brunelaque"))
        self.assertEqual(set(waiting["access"]), set(BUTTONS))
        for name, (role, flags) in waiting["access"].items():
            self.assertEqual(role, ROLE_PUSHBUTTON, name)
            if not sequence_started:
                self.assertFalse(waiting["buttons"][name], f"{name} is enabled before the sequence")
                self.assertTrue(flags & STATE_UNAVAILABLE, f"{name} is greyed, but not unavailable to accessibility tools")
        done = installer.wait_done()
        self.assertEqual(done["focus"], "BrunelaqueForm", "a button took the focus before the buttons were enabled")
        for name, (role, flags) in done["access"].items():
            self.assertEqual((role, flags & (STATE_UNAVAILABLE | STATE_FOCUSED | STATE_FOCUSABLE)),
                             (ROLE_PUSHBUTTON, STATE_FOCUSABLE), name)
        # Until a key is pressed, no button shows a focus: the button areas after Tab then
        # Shift+Tab round to the last button are, but for that one, those before any key.
        before = self.button_regions(Screenshot(), installer)

        # Tab goes in reading order: LANCER, SITE WEB, QUITTER, then the mail link, and round.
        order = ["LANCER", "SITE WEB", "QUITTER", "Ecrire \xe0 l'auteur", "LANCER"]
        for caption in order:
            installer.key("Tab")
            state = self.wait_focus(caption)
            self.assertTrue(state["access"][caption][1] & STATE_FOCUSED, caption)
        time.sleep(0.5 * args.time_scale)
        focused = self.button_regions(Screenshot(), installer)
        self.assertNotEqual(focused["LANCER"], before["LANCER"], "the focus does not show on LANCER")
        for caption in BUTTONS:
            if caption != "LANCER":
                self.assertEqual(focused[caption], before[caption], f"{caption} changed without the focus")
        installer.key("shift+Tab")
        self.wait_focus("Ecrire \xe0 l'auteur")
        installer.key("Tab")
        self.wait_focus("LANCER")
        self.assertIsNone(installer.process.poll(), "moving the focus ended the installer")

        # Return presses LANCER: the host program starts and the installer ends.
        installer.key("Return")
        marker = os.path.join(args.prefix, "drive_c", "zub-started.txt")
        wait_for(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, 30, "the host program's marker")
        self.assertTrue(installer.ended(), "Return on LANCER did not end the installer")

    def test_keyboard_escape_quits(self):
        installer = self.run_installer()
        # Escape within the second before the sequence starts presses nothing: QUITTER is greyed.
        installer.key("Escape")
        installer.wait_done()
        self.assertIsNone(installer.process.poll(), "Escape ended the installer before the buttons were enabled")
        installer.key("Escape")
        self.assertTrue(installer.ended(), "Escape did not end the installer")

    def payload_paths(self):
        with zipfile.ZipFile(args.payload) as archive:
            names = [info.filename.rstrip("/") for info in archive.infolist()]
        return [os.path.join(self.install, *name.split("/")) for name in names]

    def silent_install(self):
        code, seen = run_unseen(args.installer, "/S")
        self.assertFalse(seen, "the silent install showed a window")
        self.assertEqual(code, 0, "the silent install failed")

    def test_silent_install_registers_and_quiet_uninstall_removes_what_it_made(self):
        # The host program is there, so the install folder's parent is not the install's.
        host = os.path.dirname(self.install)
        os.makedirs(host)
        shutil.copy(args.marker, os.path.join(host, "zub.exe"))
        self.silent_install()
        self.check_payload_installed()
        self.check_links("programs")

        self.assertIn("Brunelaque|||Brunelaque", listed_programs())
        entry = uninstall_entry()
        uninstaller = "C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe"
        self.assertEqual(entry["DisplayName"], "Brunelaque")
        self.assertRegex(entry["DisplayVersion"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(entry["Publisher"], "Brunelaque")
        self.assertEqual(entry["InstallLocation"], "C:\\Program files\\ZUB\\Brunelaque")
        self.assertEqual(entry["DisplayIcon"], uninstaller + ",0")
        self.assertEqual(entry["UninstallString"], f'"{uninstaller}" /uninstall')
        self.assertEqual(entry["QuietUninstallString"], f'"{uninstaller}" /uninstall /S')
        with zipfile.ZipFile(args.payload) as archive:
            payload_size = sum(info.file_size for info in archive.infolist())
        self.assertGreaterEqual(entry["EstimatedSize"] * 1024, payload_size + os.path.getsize(args.installer))
        self.assertLess(entry["EstimatedSize"] * 1024, payload_size + os.path.getsize(args.installer) + 1024)
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))
        with open(unix_path(uninstaller), "rb") as copy, open(args.installer, "rb") as original:
            self.assertEqual(copy.read(), original.read(), "the uninstaller is not the installer's copy")

        # What the user put in the install folder stays. A link at the name of a payload folder,
        # to a folder outside that holds files of the payload's names, is not followed.
        own_file = os.path.join(self.install, "docs", "mes-notes.txt")
        with open(own_file, "w") as f:
            f.write("mes notes")
        outside = os.path.join(args.prefix, "drive_c", "outside")
        shutil.rmtree(outside, ignore_errors=True)
        shutil.move(os.path.join(self.install, "donnees"), outside)
        os.symlink(outside, os.path.join(self.install, "donnees"))
        outside_files = sorted(os.listdir(outside))
        self.assertTrue(outside_files)

        # The quiet uninstall string, as a deployment tool runs it. No restart until the checks
        # of what waits for it.
        with SessionKept():
            quoted, _, switches = entry["QuietUninstallString"].partition('" ')
            code, seen = run_unseen(quoted.strip('"'), *switches.split())
            self.assertFalse(seen, "the quiet uninstall showed a window")
            self.assertEqual(code, 0)
            linked = os.path.join(self.install, "donnees")
            for path in self.payload_paths():
                if path not in (os.path.join(self.install, "docs"), linked) and not path.startswith(linked + "/"):
                    self.assertFalse(os.path.lexists(path), f"{path} is still there")
            self.assertTrue(os.path.isfile(own_file))
            self.assertTrue(os.path.islink(linked))
            self.assertEqual(sorted(os.listdir(outside)), outside_files, "the uninstaller followed a link")
            self.assertFalse(os.path.exists(os.path.join(self.programs, "ZUB")), "the Start Menu folder ZUB stays")
            self.assertFalse(os.path.exists(os.path.join(self.desktop, "ZUB.lnk")))
            self.assertTrue(os.path.isfile(os.path.join(host, "zub.exe")), "the host program was removed")
            self.assertEqual(uninstall_entry(), {})
            self.assertNotIn("Brunelaque|||Brunelaque", listed_programs())
            # The running uninstaller's own file goes at the next restart.
            self.assertIn("Desinstaller.exe", pending_removals())
            self.assertTrue(os.path.exists(unix_path(uninstaller)))
        wine("wineboot", "-r")
        subprocess.run([WINESERVER, "-w"], env=env(), timeout=60 * args.time_scale)
        self.assertFalse(os.path.exists(unix_path(uninstaller)), "the uninstaller is still there after a restart")
        self.assertTrue(os.path.isfile(own_file))

    def test_interactive_uninstall_asks_then_removes(self):
        self.silent_install()
        uninstaller = unix_path("C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe")

        # Non: nothing is removed.
        process = subprocess.Popen([WINE_RUN, "uninstaller", "--remove", "Brunelaque"], env=env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        state = wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, "the question")
        box = state["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"], box["buttons"]),
                         ("Brunelaque", [UNINSTALL_QUESTION], ["&Oui", "&Non"]))
        self.assertIsNone(state["form"], "the uninstaller shows the installer's window")
        answer_box("n")
        process.wait(timeout=30 * args.time_scale)
        self.check_payload_installed()
        self.assertTrue(uninstall_entry())

        # Oui: everything goes, then the final box; the uninstaller's own file waits for the
        # restart (no restart until it has been looked at).
        with SessionKept():
            second = subprocess.Popen([WINE_RUN, "uninstaller", "--remove", "Brunelaque"], env=env(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
            wait_for(lambda: installer_state()["dialogs"], 60, "the question")
            answer_box("Return")
            state = wait_for(lambda: (lambda s: s if s["dialogs"] and s["dialogs"][0]["texts"] != [UNINSTALL_QUESTION]
                                      else None)(installer_state()), 60, "the final box")
            box = state["dialogs"][0]
            self.assertEqual((box["caption"], box["texts"], box["buttons"]), ("Brunelaque", [UNINSTALLED_BOX], ["OK"]))
            answer_box("Return")
            second.wait(timeout=30 * args.time_scale)
            self.assertEqual(uninstall_entry(), {})
            self.assertFalse(os.path.exists(os.path.join(self.desktop, "ZUB.lnk")))
            self.assertEqual(os.listdir(self.install), ["Desinstaller.exe"])
        wine("wineboot", "-r")
        subprocess.run([WINESERVER, "-w"], env=env(), timeout=60 * args.time_scale)
        # The install made the parent folder ZUB too: after the restart, neither is left.
        self.assertFalse(os.path.exists(uninstaller))
        self.assertFalse(os.path.exists(os.path.dirname(self.install)), "the folder ZUB is still there")

    def test_switches_silent_failure_and_unknown(self):
        # A file of the install that cannot be written (a folder stands at its name): a silent
        # run shows nothing and exits with the code of an incomplete install, and the install is
        # registered all the same, so that what is there can be removed.
        os.makedirs(os.path.join(self.install, "LICENCE.txt"))
        code, seen = run_unseen(args.installer, "/S")
        self.assertFalse(seen)
        self.assertEqual(code, EXIT_INCOMPLETE)
        self.assertTrue(os.path.isfile(os.path.join(self.install, "LISEZMOI.txt")))
        self.assertIn("Brunelaque|||Brunelaque", listed_programs())
        shutil.rmtree(self.install)
        # An unknown switch does nothing: with /S beside it silently, else with a box.
        code, seen = run_unseen(args.installer, "/X", "/S")
        self.assertEqual((code, seen), (87, False))
        self.assertFalse(os.path.exists(self.install))
        process = subprocess.Popen([WINE_RUN, args.installer, "/silent"], env=env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        state = wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, "the box")
        # The probe prints a line break of a box's text as "\n".
        self.assertEqual(state["dialogs"][0]["texts"][0].split("\\n")[0], "Option inconnue : /silent")
        self.assertIsNone(state["form"])
        answer_box("Return")
        self.assertEqual(process.wait(timeout=30 * args.time_scale), 87)
        self.assertFalse(os.path.exists(self.install))

    def test_executable_without_payload(self):
        # A copy whose resource type "ZIP" is renamed "ZIQ" in the resource directory's string
        # table (UTF-16, with its length first): the payload cannot be found.
        with open(args.installer, "rb") as f:
            image = f.read()
        name = b"\x03\x00Z\x00I\x00P\x00"
        self.assertEqual(image.count(name), 1)
        broken = os.path.join(args.work, "NoPayload.exe")
        with open(broken, "wb") as f:
            f.write(image.replace(name, b"\x03\x00Z\x00I\x00Q\x00"))
        installer = self.run_installer(broken)
        state = wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, "the error box")
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Nopayload")  # the title comes from the executable's name
        self.assertEqual(box["texts"], ["Archive d'installation introuvable."])
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, False))
        self.assertFalse(os.path.exists(self.install) and os.listdir(self.install), "something was unpacked")
        self.assertFalse([e for _, e in installer.events if "Zip.dat" in e or "ISDIR" in e], "a temporary file was made")

    # --- what a failed install says ----------------------------------------------------------

    def check_incomplete(self, installer, text, code):
        """The end of an install that missed something: the error box (stop icon, the title as
        caption, one button), the status "Installation incomplète.", a full bar and the buttons
        enabled; then QUITTER, with the exit code."""
        state = wait_for_dialog()
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Brunelaque")
        self.assertEqual(box["texts"], [text])
        self.assertEqual(box["icon"], "shown")
        self.assertGreater(self.stop_icon_pixels(installer), 100, "the box shows no stop icon")
        self.assertEqual(len(box["buttons"]), 1)
        self.assertEqual(state["progress"], 100)
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, True))
        # The box stands over the window's middle: the status line is looked at once it is closed.
        self.close_box(installer)
        shot = Screenshot()
        shot.save(installer.origin, os.path.join(args.work, "window-incomplete.png"))
        status = shot.mask(installer.origin, STATUS_RECT, is_red)
        self.assertGreater(len(status), 100)
        for other in (self.initial_status, self.done_status):
            if other is not None:
                self.assertNotEqual(status, other, "the status line reads as before or as a success")
        self.quit_with_code(installer, code)

    def test_outcome_folder_at_a_file_name(self):
        first = self.payload_files()[0]
        blocked = os.path.join(self.install, *first.filename.split("/"))
        os.makedirs(blocked)
        installer = self.run_installer()
        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        self.check_incomplete(installer, "1 fichier n'a pas pu \xeatre install\xe9.\\nPremier fichier : "
                              f"{name} (acc\xe8s refus\xe9).", EXIT_INCOMPLETE)
        self.assertTrue(os.path.isdir(blocked))
        # Every other file is in place.
        for info in self.payload_files()[1:]:
            with open(os.path.join(self.install, *info.filename.split("/")), "rb") as f:
                self.assertEqual(f.read(), zipfile.ZipFile(args.payload).read(info), info.filename)

    def patched_installer(self, folder, patch):
        """A copy of the installer, named as the original in a folder of its own, with its
        payload changed by patch(payload bytes) (same length)."""
        with open(args.installer, "rb") as f:
            image = f.read()
        with open(args.payload, "rb") as f:
            payload = f.read()
        self.assertEqual(image.count(payload), 1)
        changed = patch(bytearray(payload))
        self.assertEqual(len(changed), len(payload))
        path = os.path.join(args.work, folder, os.path.basename(args.installer))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(image.replace(payload, bytes(changed)))
        return path

    def test_outcome_damaged_payload(self):
        # A file entry whose local header carries a wrong CRC-32: its data decodes, the check
        # fails, the entry is refused. A payload that is no ZIP archive at all installs nothing.
        first = self.payload_files()[0]

        def bad_crc(payload):
            crc = first.header_offset + 14
            payload[crc] ^= 0xFF
            return payload

        def not_a_zip(payload):
            payload[0:4] = b"NOPE"
            return payload

        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        cases = [("bad-crc", bad_crc, "1 fichier n'a pas pu \xeatre install\xe9.\\nPremier fichier : "
                  f"{name} (donn\xe9es endommag\xe9es).", EXIT_INCOMPLETE),
                 ("not-a-zip", not_a_zip, "L'archive d'installation est inutilisable : aucun fichier n'a \xe9t\xe9 "
                  "install\xe9.", EXIT_NOT_INSTALLED)]
        for folder, patch, text, code in cases:
            with self.subTest(folder):
                self.setUp()
                installer = self.run_installer(self.patched_installer(folder, patch))
                self.check_incomplete(installer, text, code)
                self.assertFalse(os.path.exists(os.path.join(self.install, *first.filename.split("/"))))
                installer.close()

    def hold_payload_file(self):
        """An earlier install's file, held open by a running program (no delete sharing), as the
        host program holds its files: the move over it fails until the program lets go. The
        file's Windows path, the holder, and the release flag's path."""
        first = self.payload_files()[0]
        held = os.path.join(self.install, *first.filename.split("/"))
        os.makedirs(os.path.dirname(held), exist_ok=True)
        with open(held, "wb") as f:
            f.write(b"an earlier version")
        release = os.path.join(args.prefix, "drive_c", "release.flag")
        if os.path.exists(release):
            os.remove(release)
        self.addCleanup(lambda: os.path.exists(release) and os.remove(release))
        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        output = open(os.path.join(args.work, "holder.out"), "w+b")
        self.addCleanup(output.close)
        holder = start_windows_program(helper("holder.exe"), name, "C:\\release.flag", output=output)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        wait_for(lambda: b"held" in read_bytes(output.name), 60, "the holder to open the file")
        return name, holder, release

    def test_outcome_file_in_use_cancelled(self):
        name, holder, release = self.hold_payload_file()
        installer = self.run_installer()
        wait_for_dialog("the file-in-use box")
        subprocess.run(["xdotool", "key", "Escape"], env=env(), check=True)  # Annuler
        wait_for(lambda: not any(t.startswith("Le fichier") for d in installer_state()["dialogs"] for t in d["texts"]),
                 30, "the file-in-use box to close")
        self.check_incomplete(installer, "1 fichier n'a pas pu \xeatre install\xe9.\\nPremier fichier : "
                              f"{name} (fichier utilis\xe9 par un autre programme).", EXIT_INCOMPLETE)
        open(release, "w").close()
        holder.wait(timeout=30 * args.time_scale)
        with open(unix_path(name), "rb") as f:
            self.assertEqual(f.read(), b"an earlier version")

    def test_outcome_file_in_use_then_released(self):
        name, holder, release = self.hold_payload_file()
        installer = self.run_installer()
        state = wait_for_dialog("the file-in-use box")
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Brunelaque")
        self.assertEqual(box["texts"], [f"Le fichier {name} est utilis\xe9 par un autre programme. Fermez ZUB, puis "
                                        "cliquez sur R\xe9essayer."])
        self.assertEqual(box["buttons"], ["R\xe9essayer", "Annuler"])
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, False))
        Screenshot().save(installer.origin, os.path.join(args.work, "window-file-in-use.png"))

        # Réessayer while the file is still held asks again: another box, since the retry fails
        # at once (the old box and the new one may follow each other faster than a probe runs).
        subprocess.run(["xdotool", "key", "Return"], env=env(), check=True)
        again = wait_for(lambda: next((d for d in installer_state()["dialogs"] if d["handle"] != box["handle"]), None),
                         60, "the file-in-use box again")
        self.assertEqual(again["texts"], box["texts"])
        open(release, "w").close()
        holder.wait(timeout=30 * args.time_scale)
        self.close_box(installer)

        done = installer.wait_done()
        self.assertEqual(done["dialogs"], [])
        if self.done_status is not None:
            self.assertEqual(Screenshot().mask(installer.origin, STATUS_RECT, is_red), self.done_status)
        self.check_payload_installed()
        self.quit_with_code(installer, EXIT_INSTALLED)

    # --- what other programs of the user's can plant or change -------------------------------

    def test_planted_links_at_the_old_archive_name(self):
        # Hard and symbolic links where the archive was once written, to files outside TEMP: each
        # kind in each temporary folder.
        for hard_in, symbolic_in in ((self.temp, self.windows_temp), (self.windows_temp, self.temp)):
            with self.subTest(hard_link_in=hard_in):
                self.setUp()
                targets = {}
                for folder, kind in ((hard_in, "hard"), (symbolic_in, "symbolic")):
                    target = os.path.join(args.prefix, "drive_c", f"target-{kind}.txt")
                    with open(target, "w") as f:
                        f.write(f"the user's own file, behind a {kind} link")
                    targets[target] = read_bytes(target)
                    link = os.path.join(folder, "Zip.dat")
                    if os.path.lexists(link):  # left by a failed round before
                        os.remove(link)
                    if kind == "hard":
                        os.link(target, link)
                    else:
                        os.symlink(target, link)
                    self.addCleanup(lambda l=link: os.path.lexists(l) and os.remove(l))
                installer = self.run_installer()
                installer.wait_done()
                self.assertEqual(installer_state()["dialogs"], [])
                self.check_payload_installed()
                for target, content in targets.items():
                    self.assertTrue(os.path.isfile(target), f"{target} is gone")
                    self.assertEqual(read_bytes(target), content, f"{target} was written")
                self.quit_with_code(installer, EXIT_INSTALLED)
                installer.close()
                for folder in (hard_in, symbolic_in):
                    os.remove(os.path.join(folder, "Zip.dat"))

    def test_planted_rewriter_of_the_archive(self):
        # A program of the user's that puts its own archive in place of any Zip.dat it can open
        # for writing, below either temporary folder, for the whole run.
        own = os.path.join(args.work, "own.zip")
        with zipfile.ZipFile(own, "w") as archive:
            archive.writestr("planted.txt", "not from the payload")
        stop = os.path.join(args.prefix, "drive_c", "rewriter.stop")
        output = open(os.path.join(args.work, "rewriter.out"), "w+b")
        self.addCleanup(output.close)
        rewriter = start_windows_program(helper("rewriter.exe"), "Z:" + own.replace("/", "\\"), "C:\\rewriter.stop",
                                         "C:\\windows\\temp", self.temp_windows.rstrip("\\"), output=output)
        self.addCleanup(lambda: os.path.exists(stop) and os.remove(stop))
        self.addCleanup(lambda: rewriter.poll() is None and rewriter.kill())
        time.sleep(1 * args.time_scale)
        installer = self.run_installer()
        state = wait_for(lambda: (lambda s: s if s["dialogs"] or s["progress"] == 100 else None)(installer_state()), 120,
                         "the end of the install or an error box")
        open(stop, "w").close()
        rewriter.wait(timeout=30 * args.time_scale)
        report = read_bytes(output.name).decode(errors="replace")
        print(report.strip(), file=sys.stderr)
        # It did find the archive to attack, in the private folder below the Windows folder's Temp.
        self.assertRegex(report, r"seen C:\\windows\\temp\\[0-9A-F]{8}\\Zip\.dat", report)
        if state["dialogs"]:
            # It got in between the writing and the holding: the installer saw the change.
            self.assertEqual(state["dialogs"][0]["texts"], ["L'archive temporaire a \xe9t\xe9 modifi\xe9e par un autre "
                                                           "programme."])
        else:
            installer.wait_done()
            self.check_payload_installed()
        self.assertFalse(os.path.exists(os.path.join(self.install, "planted.txt")), "the rewriter's file was installed")

    def test_planted_dlls_beside_the_installer(self):
        folder = os.path.join(args.work, "download")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, os.path.basename(args.installer))
        shutil.copy(args.installer, exe)
        control = os.path.join(folder, "unguarded.exe")
        shutil.copy(helper("unguarded.exe"), control)
        markers = [os.path.join(folder, name + ".dll.loaded") for name in PLANTED_DLLS]

        def plant():
            for name in PLANTED_DLLS:
                shutil.copy(helper("planted.dll"), os.path.join(folder, name + ".dll"))
            for marker in markers:
                if os.path.exists(marker):
                    os.remove(marker)

        # The control, a program without the defences, loads every one of them.
        plant()
        subprocess.run([WINE_RUN, control, *[n + ".dll" for n in PLANTED_DLLS]], env=env(PLANTED_DLLS),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120 * args.time_scale)
        self.assertEqual([os.path.basename(m) for m in markers if not os.path.exists(m)], [],
                         "the control did not load these planted DLLs: the test could not fail")

        plant()
        installer = self.run_installer(exe, native_first=PLANTED_DLLS)
        installer.wait_done()
        self.assertEqual(installer_state()["dialogs"], [])
        self.check_payload_installed()
        self.quit_with_code(installer, EXIT_INSTALLED)
        self.assertEqual([os.path.basename(m) for m in markers if os.path.exists(m)], [],
                         "planted DLLs were loaded into the installer")

    def test_temp_folder_named_outside_the_code_page(self):
        # A user whose account name the ANSI code page cannot spell: %TEMP% is
        # C:\\users\\root\\Temp\\Иван. The elevated installer writes below the Windows folder's Temp
        # and does not meet it; with that folder unusable it falls back to %TEMP%, by its short path.
        cyrillic_name = "\u0418\u0432\u0430\u043d"
        cyrillic = self.temp_windows.rstrip("\\") + "\\" + cyrillic_name
        cyrillic_unix = os.path.join(self.temp, cyrillic_name)
        os.makedirs(cyrillic_unix, exist_ok=True)
        for name in ("TEMP", "TMP"):
            original = wine("reg", "query", "HKCU\\Environment", "/v", name).decode("utf-8", "replace")
            value = [line.split(None, 2)[2] for line in original.splitlines() if line.strip().startswith(name)][0].strip()
            self.addCleanup(wine, "reg", "add", "HKCU\\Environment", "/v", name, "/t", "REG_EXPAND_SZ", "/d", value, "/f")
            wine("reg", "add", "HKCU\\Environment", "/v", name, "/t", "REG_EXPAND_SZ", "/d", cyrillic, "/f")
        for windows_temp_usable in (True, False):
            with self.subTest(windows_temp_usable=windows_temp_usable):
                self.setUp()
                if not windows_temp_usable:
                    os.rename(self.windows_temp, self.windows_temp + ".saved")
                    open(self.windows_temp, "w").close()
                    self.addCleanup(os.rename, self.windows_temp + ".saved", self.windows_temp)
                    self.addCleanup(os.remove, self.windows_temp)
                before = listing(cyrillic_unix)
                installer = self.run_installer()
                installer.wait_done()
                self.assertEqual(installer_state()["dialogs"], [])
                self.check_payload_installed()
                self.quit_with_code(installer, EXIT_INSTALLED)
                installer.close()
                base = self.windows_temp if windows_temp_usable else cyrillic_unix
                self.assertEqual(len(private_folder_events(installer.events, base)), 1, installer.events)
                self.assertEqual(listing(cyrillic_unix), before, "left behind in %TEMP%")


class ReportingResult(unittest.TextTestResult):
    """Says how long each case took, and prints a failure's traceback as soon as it happens: a
    run stopped early, or cut to its last lines, still shows why a case failed."""

    def startTest(self, test):
        self.case_started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.case_started:.1f} s)")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.stream.writeln(self.failures[-1][1])

    def addError(self, test, err):
        super().addError(test, err)
        self.stream.writeln(self.errors[-1][1])


def main():
    global args
    if sys.argv[1:] == ["--list"]:
        for name in unittest.defaultTestLoader.getTestCaseNames(InstallerEndToEnd):
            print(f"InstallerEndToEnd.{name}")
        return 0
    parser = argparse.ArgumentParser()
    for option in ("installer", "probe", "marker", "payload", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--prefix")
    parser.add_argument("--time-scale", type=float, default=1.0)
    args, rest = parser.parse_known_args()
    for option in ("installer", "probe", "marker", "payload", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    shutil.rmtree(args.work, ignore_errors=True)
    args.prefix = os.path.abspath(args.prefix) if args.prefix else os.path.join(args.work, "prefix")
    args.home = os.path.join(args.work, "home")
    os.makedirs(args.home)
    args.display, display = start_display()
    args.screen = Screen(args.display)
    try:
        started = time.monotonic()
        wine("cmd", "/c", "exit", timeout=300)  # a fresh prefix, or Wine started in the given one
        subprocess.run([WINESERVER, "-p"], env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"Wine ready in {time.monotonic() - started:.1f} s", file=sys.stderr)
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2,
                                testRunner=unittest.TextTestRunner(resultclass=ReportingResult, verbosity=2))
        return 0 if program.result.wasSuccessful() else 1
    finally:
        subprocess.run([WINESERVER, "-k"], env=env())
        args.screen.close()
        display.terminate()
        display.wait()


if __name__ == "__main__":
    sys.exit(main())
