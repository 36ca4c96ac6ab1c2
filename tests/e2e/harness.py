"""What the end-to-end cases stand on: the run's options, the Wine session, the virtual display and
its screen, the probe's view of the installer's windows, one run of the installer, the prefix's
drive, and the base class of every case (a clean state, the installed files, the links).

The runner (e2e_test.py) fills `args` before any case runs; the case files import from here.
"""
import ctypes
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import pe_resources  # noqa: E402  (tests/pe_resources.py)
import payload_swap  # noqa: E402  (beside this file)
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
# The process's exit codes (docs/behaviour.md), as a Unix parent sees them: Wine hands it the
# Windows code's low eight bits (1602 arrives as 66, 1603 as 67, 1618 as 82, 1638 as 102; no two
# of the program's codes share them).
EXIT_INSTALLED, EXIT_INCOMPLETE, EXIT_FILE_IN_USE, EXIT_UNKNOWN_SWITCH, EXIT_DISK_FULL = 0, 1, 32, 87, 112
EXIT_CANCELLED, EXIT_FAILED, EXIT_ANOTHER_RUN, EXIT_NEWER_INSTALLED = (code & 0xFF for code in (1602, 1603, 1618, 1638))
# The file on drive C: whose creation makes a holder (holder.exe) let go of the file it holds.
RELEASE_FLAG = "release.flag"
# The temporary archive's private folder's name.
PRIVATE_FOLDER = r"Brunelaque-[0-9A-F]{8}"
# The last line of the box of a run that was undone.
NOTHING_INSTALLED = "Rien n'a \xe9t\xe9 install\xe9."
NOTHING_CHANGED = "Rien n'a \xe9t\xe9 modifi\xe9 : la version d\xe9j\xe0 install\xe9e est conserv\xe9e."
# Why a file of the payload could not be put at its name, as the failed run's box says it.
ACCESS_DENIED, DAMAGED, IN_USE = "acc\xe8s refus\xe9", "donn\xe9es endommag\xe9es", "fichier utilis\xe9 par un autre programme"
# Where Windows keeps the removals it makes at the next restart (PendingFileRenameOperations).
SESSION_MANAGER = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
# The DLL names planted beside the installer: not KnownDLLs, each loaded by the program or by a
# system DLL on its behalf.
PLANTED_DLLS = ("gdiplus", "uxtheme", "dwmapi", "cryptbase", "winmm", "propsys", "linkinfo")
ROLE_PUSHBUTTON = 0x2B  # ROLE_SYSTEM_PUSHBUTTON
STATE_UNAVAILABLE, STATE_FOCUSED, STATE_FOCUSABLE = 0x1, 0x4, 0x100000
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brunelaque"
UNINSTALL_QUESTION = "Voulez-vous vraiment d\xe9sinstaller Brunelaque ?"
UNINSTALLED_BOX = "Brunelaque a \xe9t\xe9 d\xe9sinstall\xe9."


def one_file_not_installed(name, reason, outcome=NOTHING_INSTALLED):
    """The box of a run undone for one file (its Windows path) that could not take its name, as
    the probe prints it (a line break as "\\n"); outcome: NOTHING_INSTALLED or NOTHING_CHANGED."""
    return f"1 fichier n'a pas pu \xeatre install\xe9.\\nPremier fichier : {name} ({reason}).\\n{outcome}"


def file_in_use_question(name):
    """The box that asks about a file of the install held by another program."""
    return (f"Le fichier {name} est utilis\xe9 par un autre programme. Fermez ZUB, puis cliquez sur "
            "R\xe9essayer.")


# The run's options, filled by the runner (see e2e_test.py): installer, probe, marker, payload,
# work, prefix, newer, home, time_scale, display, screen.
args = types.SimpleNamespace()


# --- the environment ---------------------------------------------------------------------------

def env(native_first=(), locale=None):
    """native_first: DLL names Wine is told to look for as native DLLs first (n,b), as Windows
    looks for a DLL that is not a KnownDLL: in the program's folder first. locale: the Unix locale
    a program runs in, from which Wine takes its ANSI code page (ru_RU.UTF-8 gives 1251)."""
    e = dict(os.environ)
    if locale:
        e["LC_ALL"] = locale
    # winemenubuilder would turn every saved link into a desktop menu entry of this machine.
    overrides = "mscoree,mshtml,winemenubuilder.exe=d"
    if native_first:
        overrides += ";" + ",".join(native_first) + "=n,b"
    e.update(WINEPREFIX=args.prefix, HOME=args.home, DISPLAY=args.display, WINEDEBUG="-all",
             WINESERVER=WINESERVER, TZ="UTC", WINEDLLOVERRIDES=overrides)
    return e


def wine(*command, timeout=120, locale=None):
    """Runs a Windows program and returns its standard output. The output goes through a file,
    not a pipe: Wine's background processes inherit the handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        subprocess.run([WINE_RUN, *command], env=env(locale=locale), stdout=out, stderr=subprocess.DEVNULL,
                       timeout=timeout * args.time_scale, check=True)
        out.seek(0)
        return out.read()


def display_owner(number):
    """The process id in a display's lock file, None while there is none."""
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return None


def start_display():
    """A virtual display of this run's own. Runs started at the same moment may pick the same free
    number: the display is this run's only when its lock file names this run's server."""
    for number in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            display = f":{number}"
            server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if server.poll() is not None:
                    break
                if os.path.exists(f"/tmp/.X11-unix/X{number}") and display_owner(number) == server.pid:
                    return display, server
                time.sleep(0.05)
            server.kill()
            server.wait()
    raise RuntimeError("no free X display")


def drive_path(*parts):
    """A path below the prefix's drive C:, as the test sees it."""
    return os.path.join(args.prefix, "drive_c", *parts)


def unix_path(windows_path):
    """C:\\a\\b as a path under the prefix's drive_c, matching each existing level without case."""
    drive, _, rest = windows_path.partition(":")
    assert drive.upper() == "C", windows_path
    path = drive_path()
    for part in [p for p in rest.split("\\") if p]:
        match = part
        if os.path.isdir(path):
            for name in os.listdir(path):
                if name.lower() == part.lower():
                    match = name
                    break
        path = os.path.join(path, match)
    return path


# --- the Wine session ---------------------------------------------------------------------------

def start_session():
    """Starts Wine's server for the whole run, kept when no program runs: the session starts once
    (a first program in a new session boots it, which under emulation takes longer than most
    cases), and it restarts only when a case asks for it (restart_wine). A server that is already
    running in the prefix makes this fail: a persistent one cannot be started beside it."""
    if not os.path.exists(os.path.join(args.prefix, "system.reg")):
        wine("cmd", "/c", "exit", timeout=300)  # makes the fresh prefix
        subprocess.run([WINESERVER, "-w"], env=env(), timeout=60 * args.time_scale)
    # Fails when a server already runs in the prefix: one of another run, still in use.
    subprocess.run([WINESERVER, "-p"], env=env(), check=True, timeout=60 * args.time_scale)
    wine("cmd", "/c", "exit", timeout=300)


def end_session():
    subprocess.run([WINESERVER, "-k"], env=env())


def case_processes():
    """The Windows programs running in the prefix, but for the session's own (those of the
    Windows folder: services, device drivers, the desktop): (process id, command line)."""
    prefix = ("WINEPREFIX=" + args.prefix).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            loader = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
            if not loader.startswith("wine") or loader.startswith("wineserver"):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # ended meanwhile, or a zombie
            continue
        if not command.lower().startswith("c:\\windows\\"):
            found.append((int(pid), command))
    return found


def wait_for_case_processes(timeout=60):
    """Waits for every program a case started, and those they started, to end."""
    wait_for(lambda: not case_processes(), timeout, "the case's Windows programs to end")


def restart_wine():
    """Wine's restart: what waits for it (the removals marked for the next restart) is carried
    out, and every program it starts has ended when this returns."""
    wine("wineboot", "-r")
    wait_for_case_processes()


# --- looking at the installer ------------------------------------------------------------------

def probe(*command):
    """The probe's rows. Under load the probe's own start under Wine has been seen to fail now and
    then (exit status 1, no output): tried up to three times, the last failure raised."""
    for attempt in range(3):
        try:
            out = wine(args.probe, *command).decode("utf-8")
            break
        except subprocess.CalledProcessError:
            if attempt == 2:
                raise
            time.sleep(0.2)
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
    """condition()'s first true value, polled until timeout seconds (stretched by the time
    scale) have passed."""
    deadline = time.monotonic() + timeout * args.time_scale
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def visible_windows(title="Brunelaque"):
    """The visible X windows of a title: the installer's form and its message boxes, or the
    uninstaller's boxes, oldest first."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env(),
                          capture_output=True, text=True).stdout.split()


def find_form_window(title="Brunelaque"):
    windows = visible_windows(title)
    return windows[0] if windows else None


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


def forget_registration():
    """No uninstall entry, and no removal waiting for the next restart (an uninstaller's own file),
    in one run of cmd: a program it starts costs less than one more started from here. Each may be
    missing already, so cmd's exit code says nothing."""
    subprocess.run([WINE_RUN, "cmd", "/c", "reg", "delete", UNINSTALL_KEY, "/f", "/reg:32", ">nul", "2>&1", "&",
                    "reg", "delete", SESSION_MANAGER, "/v", "PendingFileRenameOperations", "/f", ">nul", "2>&1"],
                   env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60 * args.time_scale)


def listed_programs():
    return wine("uninstaller", "--list").decode("cp1252").splitlines()


def pending_removals():
    values = registry_values(SESSION_MANAGER)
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

    def save(self, origin, path, size=FORM_SIZE):
        x, y = origin
        crop = f"{size[0]}x{size[1]}+{x}+{y}"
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

    def __init__(self, temp_folders, executable=None, native_first=(), locale=None):
        self.events = []
        watched = [*temp_folders, drive_path("Program Files")]
        self.watch = subprocess.Popen(["inotifywait", "-m", "-r", "-q", "-e", "create,delete,close_write",
                                       "--format", "%e %w%f", *watched], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._collect, daemon=True).start()
        time.sleep(0.5 * args.time_scale)  # inotifywait has set its watches
        self.process = subprocess.Popen([WINE_RUN, executable or args.installer], env=env(native_first, locale),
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

    def first_paint(self):
        """A screenshot of the window once its first paint has reached the screen (the title's
        navy is there)."""
        return wait_for(lambda: (lambda shot: shot if shot.mask(self.origin, TITLE_RECT, is_navy) else None)(
            Screenshot()), 10, "the window's first paint")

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
        wait_for_case_processes()
        self.watch.send_signal(signal.SIGTERM)
        self.watch.wait()
        self.watch.stdout.close()


def wait_for_box(what="the error box"):
    """The state once a message box stands (of the installer, or of any program of its title)."""
    return wait_for(lambda: (lambda s: s if s["dialogs"] else None)(installer_state()), 60, what)


def stop_icon_pixels(installer):
    """Red pixels in the top-left corner of the one message box beside the installer's window,
    where its icon stands: the stop icon is a red disc."""
    boxes = [w for w in visible_windows() if w != installer.window]
    assert len(boxes) == 1, f"not one box beside the window: {boxes}"
    x, y, _, _ = window_geometry(boxes[0])
    return len(Screenshot().mask((x, y), (0, 0, 70, 70), is_red))


def cancel_file_in_use_box():
    """Annuler in the file-in-use box (Escape), and the box gone."""
    subprocess.run(["xdotool", "key", "Escape"], env=env(), check=True)
    wait_for(lambda: not any(t.startswith("Le fichier") for d in installer_state()["dialogs"] for t in d["texts"]),
             30, "the file-in-use box to close")


def listing(folder):
    """Every path below a folder, for telling what a run left behind."""
    found = set()
    for top, folders, files in os.walk(folder):
        found.update(os.path.relpath(os.path.join(top, name), folder) for name in folders + files)
    return found


def embedded_uninstaller(installer):
    """The uninstaller the installer carries, which its install writes as Desinstaller.exe."""
    found = pe_resources.embedded_uninstaller(read_bytes(installer))
    assert found is not None, f"{installer} embeds no uninstaller"
    return found


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def helper(name):
    """A helper program built beside the probe."""
    return os.path.join(os.path.dirname(args.probe), name)


def installer_with_payload(folder, replacement):
    """A copy of the installer, named as the original in a folder of its own below the work
    folder, whose payload is `replacement` (bytes of the payload's length)."""
    path = os.path.join(args.work, folder, os.path.basename(args.installer))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(payload_swap.with_payload(read_bytes(args.installer), read_bytes(args.payload), replacement))
    return path


def start_windows_program(*command, output):
    """A Windows program left running beside the installer, its output in a file (see wine())."""
    return subprocess.Popen([WINE_RUN, *command], env=env(), stdout=output, stderr=subprocess.DEVNULL)


def private_folder_events(events, base):
    """The private folders the installer made below a base folder: "Brunelaque-" and eight
    hexadecimal digits."""
    made = [e.split(" ", 1)[1] for _, e in events if e.startswith("CREATE,ISDIR ")]
    return [p for p in made if os.path.dirname(p) == base and re.fullmatch(PRIVATE_FOLDER, os.path.basename(p))]




def place_host_program(folder):
    """The stand-in for the host program, as zub.exe in a folder of the drive (a Unix path)."""
    os.makedirs(folder)
    shutil.copy(args.marker, os.path.join(folder, "zub.exe"))


def host_program_started():
    """Waits for the host program's marker and returns the folder it was started in."""
    marker = drive_path("zub-started.txt")
    wait_for(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, 30, "the host program's marker")
    with open(marker, encoding="cp1252") as f:
        return f.read().strip()


# The status line's pixels in the waiting window and in the finished one, taken once in the run.
_status_references = None


def keep_status_references(waiting, done):
    """Keeps the status lines of a plain install that a case has seen and checked as
    status_references() does, so that the run need not install once more to take them."""
    global _status_references
    if _status_references is None:
        _status_references = (waiting, done)


# The prefix's special folders (Windows paths), as the probe reads them once in the run.
_folders = None


def prefix_folders():
    global _folders
    if _folders is None:
        _folders = dict((row[0], row[1]) for row in probe("folders"))
    return _folders


class InstallerCase(unittest.TestCase):
    """The base of every case: the prefix's folders, a clean state before each case, one run of
    the installer with its checks of what it leaves behind, and the checks of an install."""

    @classmethod
    def setUpClass(cls):
        folders = prefix_folders()
        cls.temp = unix_path(folders["temp"])
        cls.temp_windows = folders["temp"]
        # The Windows folder's Temp: the elevated installer's base for its private folder.
        cls.windows_temp = unix_path("C:\\windows\\temp")
        cls.desktop = unix_path(folders["desktop"])
        cls.start_menu = unix_path(folders["startmenu"])
        cls.programs = unix_path(folders["programs"])
        cls.install = drive_path("Program Files", "ZUB", "Brunelaque")
        os.makedirs(cls.temp, exist_ok=True)
        os.makedirs(cls.windows_temp, exist_ok=True)

    def setUp(self):
        # Each case starts from an installer that has never run, and leaves the prefix so for the
        # next, whichever it is: the clean-up registered first runs last, after the case's own.
        self.clean_state()
        self.addCleanup(self.clean_state)

    def clean_state(self):
        """No install folder, no links, no temporary archive or private folder of a run, no host
        program, no release flag of a holder; no uninstall entry and no removal waiting for the
        next restart."""
        shutil.rmtree(drive_path("Program Files", "ZUB"), ignore_errors=True)
        shutil.rmtree(drive_path("Program Files", "zub"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.start_menu, "programmes"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.programs, "ZUB"), ignore_errors=True)
        for path in (os.path.join(self.desktop, "ZUB.lnk"), os.path.join(self.temp, "Zip.dat"),
                     drive_path("zub-started.txt"), drive_path(RELEASE_FLAG)):
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)
        for folder in (self.temp, self.windows_temp):
            if os.path.isdir(folder):  # a case may have put a file in its place
                for name in os.listdir(folder):
                    if re.fullmatch(PRIVATE_FOLDER, name):
                        shutil.rmtree(os.path.join(folder, name))
        forget_registration()

    def run_installer(self, executable=None, native_first=(), locale=None):
        before = {folder: listing(folder) for folder in (self.temp, self.windows_temp)}
        installer = Installer((self.temp, self.windows_temp), executable, native_first, locale)
        # Runs after close(): whatever the outcome, no temporary file or folder stays behind.
        self.addCleanup(self.check_nothing_left, before)
        self.addCleanup(installer.close)
        return installer

    def check_nothing_left(self, before):
        for folder, names in before.items():
            self.assertEqual(listing(folder) - names, set(), f"left behind in {folder}")

    def status_references(self):
        """The status line's red pixels in the waiting window and in the finished one, from one
        plain install the first time a case asks in the run, then kept: a case that compares a
        status line with them compares, whichever cases run. Asked before the case prepares
        anything; the state is clean again afterwards."""
        global _status_references
        if _status_references is None:
            installer = Installer((self.temp, self.windows_temp))
            try:
                early = installer.first_paint()
                installer.wait_done()
                finished = Screenshot()
            finally:
                installer.close()
            self.clean_state()
            # The sequence's first paint is the bar at a third: an empty bar is the waiting window.
            self.assertEqual(early.mask(installer.origin, PROGRESS_RECT, is_bar_fill), set(),
                             "the first screenshot came after the sequence had painted")
            waiting = early.mask(installer.origin, STATUS_RECT, is_red)
            done = finished.mask(installer.origin, STATUS_RECT, is_red)
            self.assertGreater(len(waiting), 100)
            self.assertGreater(len(done), 100)
            self.assertNotEqual(waiting, done)
            _status_references = (waiting, done)
        return _status_references

    def hold(self, windows_path):
        """Another program holding a file open (reading, no delete sharing) as a running program
        holds its own files: a move over it or a delete fails until it lets go. Returns the
        function that makes it let go, which the case's clean-up calls too."""
        release = drive_path(RELEASE_FLAG)
        if os.path.exists(release):
            os.remove(release)
        output = open(os.path.join(args.work, "holder.out"), "w+b")
        self.addCleanup(output.close)
        holder = start_windows_program(helper("holder.exe"), windows_path, "C:\\" + RELEASE_FLAG, output=output)

        def let_go():
            if holder.poll() is None:
                open(release, "w").close()
                try:
                    holder.wait(timeout=30 * args.time_scale)
                except subprocess.TimeoutExpired:
                    holder.kill()
                    holder.wait()
                    raise
            if os.path.exists(release):
                os.remove(release)

        self.addCleanup(let_go)
        wait_for(lambda: b"held" in read_bytes(output.name), 60, "the holder to open the file")
        return let_go

    def check_failed_box(self, installer, text, code, status_references=None):
        """The end of a run that failed, in the window: the error box (the title as caption, the
        stop icon, one text: `text`, or a compiled pattern it matches; one button) over a full bar
        and the enabled buttons; the box closed, then QUITTER and the exit code. With the status
        references (status_references()), the status line then reads as neither of them."""
        state = wait_for_box()
        box = state["dialogs"][0]
        self.assertEqual((box["caption"], box["icon"]), ("Brunelaque", "shown"))
        self.assertEqual(len(box["texts"]), 1, box["texts"])
        if isinstance(text, re.Pattern):
            self.assertRegex(box["texts"][0], text)
        else:
            self.assertEqual(box["texts"][0], text)
        self.assertGreater(stop_icon_pixels(installer), 100, "the box shows no stop icon")
        self.assertEqual(len(box["buttons"]), 1)
        self.assertEqual(state["progress"], 100)
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, True))
        # The box stands over the window's middle: the status line is looked at once it is closed.
        self.close_box(installer)
        if status_references is not None:
            shot = Screenshot()
            shot.save(installer.origin, os.path.join(args.work, "window-failed.png"))
            status = shot.mask(installer.origin, STATUS_RECT, is_red)
            self.assertGreater(len(status), 100)
            for other in status_references:
                self.assertNotEqual(status, other, "the status line reads as before or as a success")
        self.quit_with_code(installer, code)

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
