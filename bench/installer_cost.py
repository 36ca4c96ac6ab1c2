#!/usr/bin/env python3
"""The installer's own cost under Wine, on a virtual display, with the payload it carries:

    python3 bench/installer_cost.py [--installer build/win64/bin/Brunelaque.exe] [--runs 5]
                                    [--work build/installer-cost]

Each run starts the installer in one Wine prefix (made once, its Wine server kept running, so
that Wine's own start-up is not in the figures beyond what every program pays) and times, from
outside the program:
- start -> window: from starting the process to its window being on the screen (xdotool);
- window -> timer: to the creation of Zip.dat in the temporary folder (inotify), the first
  thing the timer's handler does, one second after the first paint by design;
- timer -> done: from Zip.dat's creation to the window showing the finished state (the progress
  bar filled, read from the screen's pixels; it is filled with "Installation terminée.");
- of which unpacking: Zip.dat's creation to its deletion.
Between runs the install folder and the shortcuts are removed; the installer is ended with
QUITTER. A first run (the one that finds Wine's files cold) is printed apart; then medians over
the runs. The window and the screen are polled about every 20 ms (a search or a capture takes some
10 ms here, then a 10 ms pause), so a figure can be that much late. The shipped executable is 32-bit, which this
machine's kernel cannot run: by default the win64 build of the same sources is measured.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import e2e_test  # noqa: E402  (the display, the screen reader and the form's geometry)

WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver64"


def environment(prefix, display, home):
    e = dict(os.environ)
    e.update(WINEPREFIX=prefix, HOME=home, DISPLAY=display, WINEDEBUG="-all", WINESERVER=WINESERVER, TZ="UTC",
             WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    return e


class Watch:
    """inotify events below a folder, with the time each was read."""

    def __init__(self, folder):
        self.events = []
        self.process = subprocess.Popen(["inotifywait", "-m", "-r", "-q", "-e", "create,delete", "--format",
                                         "%e %w%f", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        threading.Thread(target=self.collect, daemon=True).start()
        time.sleep(0.5)  # the watches are set

    def collect(self):
        for line in self.process.stdout:
            self.events.append((time.monotonic(), line.strip()))

    def first(self, event, name):
        for at, line in self.events:
            kind, _, path = line.partition(" ")
            if event in kind.split(",") and os.path.basename(path) == name:
                return at
        return None

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def clean(prefix):
    shutil.rmtree(os.path.join(prefix, "drive_c", "Program Files", "ZUB"), ignore_errors=True)
    for path in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "**", "ZUB*"), recursive=True):
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):  # not inside a folder removed just before
            os.remove(path)


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.01)
    return None


def one_run(installer, prefix, env, screen):
    clean(prefix)
    watch = Watch(os.path.join(prefix, "drive_c", "users"))
    try:
        started = time.monotonic()
        process = subprocess.Popen([WINE_RUN, installer], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brunelaque$"],
                                                 env=env, capture_output=True, text=True).stdout.split(), 60)
        if not window:
            raise RuntimeError("the window did not appear")
        shown = time.monotonic()
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window[0]], env=env, capture_output=True,
                             text=True, check=True).stdout
        values = dict(line.split("=") for line in out.split())
        origin = int(values["X"]), int(values["Y"])

        def finished():
            width, _, pixels = screen.capture()
            left, top, w, h = e2e_test.PROGRESS_RECT
            y = origin[1] + top + h // 2
            for x in (origin[0] + left + 3, origin[0] + left + w // 2, origin[0] + left + w - 4):
                i = (y * width + x) * 3
                if not e2e_test.is_bar_fill(pixels[i], pixels[i + 1], pixels[i + 2]):
                    return None
            return time.monotonic()

        done = wait_for(finished, 60)
        if not done:
            raise RuntimeError("the window did not reach its finished state")
        time.sleep(0.3)
        created, deleted = watch.first("CREATE", "Zip.dat"), watch.first("DELETE", "Zip.dat")
        if created is None or deleted is None:
            raise RuntimeError("Zip.dat was not seen created and deleted")
        left, top, w, h = e2e_test.BUTTONS["QUITTER"]
        subprocess.run(["xdotool", "mousemove", str(origin[0] + left + w // 2), str(origin[1] + top + h // 2),
                        "click", "1"], env=env, check=True)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return {"start -> window": shown - started, "window -> timer": created - shown,
                "timer -> done": done - created, "of which unpacking": deleted - created}
    finally:
        watch.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", default=os.path.join(ROOT, "build", "win64", "bin", "Brunelaque.exe"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "installer-cost"))
    args = parser.parse_args()
    installer = os.path.abspath(args.installer)
    prefix, home = os.path.join(os.path.abspath(args.work), "prefix"), os.path.join(os.path.abspath(args.work), "home")
    os.makedirs(home, exist_ok=True)
    display, server = e2e_test.start_display()
    env = environment(prefix, display, home)
    screen = e2e_test.Screen(display)
    try:
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600, check=True)
        subprocess.run([WINESERVER, "-p"], env=env)  # persistent; already running when cmd left it
        load_before = open("/proc/loadavg").read().split()[0]
        first = one_run(installer, prefix, env, screen)  # Wine maps the program's DLLs afresh
        runs = [one_run(installer, prefix, env, screen) for _ in range(args.runs)]
    finally:
        subprocess.run([WINESERVER, "-k"], env=env)
        screen.close()
        server.terminate()
        server.wait()
    print(f"{installer}: a first run and {args.runs} runs under 64-bit Wine; load average {load_before} before, "
          f"{open('/proc/loadavg').read().split()[0]} after")
    for key in runs[0]:
        values = [r[key] for r in runs]
        print(f"  {key:20} median {statistics.median(values) * 1000:6.0f} ms  "
              f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f}; first run {first[key] * 1000:.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
