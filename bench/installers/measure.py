#!/usr/bin/env python3
"""Silent installs of the same payloads by Brunelaque.exe and its peers under 64-bit Wine, in
one command (bench/installers/run sets up what it needs, then runs this):

    bench/installers/run [--rounds N] [--quick] [--payloads a,b,c] [--installers ours,...] [--strace] [--work DIR]

The installers, each built here from the same payload folder:
- ours:       Brunelaque.exe (win64 build) with -DBRUNELAQUE_PAYLOAD=<folder>, run with /S;
- nsis-zlib:  installer.nsi by makensis, zlib (Deflate, file by file), run with /S;
- nsis-lzma:  the same script, solid LZMA;
- msi:        msi.py's package by wixl, run by `msiexec /qn /i`.
Each makes the same things: the files in C:\\Program files\\ZUB\\Brunelaque\\, the links
ZUB\\ZUB.lnk in the Start Menu's Programs and ZUB.lnk on the Desktop to the host program, the
uninstall entry HKLM\\...\\Uninstall\\Brunelaque in the registry's 32-bit view, an uninstaller.

Every run takes place in one Wine prefix (DIR/prefix), whose server is kept running (-p) with an
idle Wine process beside, so that Wine's own services stay up between runs and a run pays for
the installer's start and work. A run is timed from the start of the Windows process to its
end (a blocking wait, which sees the end at once), and then checked: the exit code 0, every payload file's bytes, both links (their target,
read by lnkinfo), the entry's DisplayName. Then the install is removed, untimed: the MSI by
`msiexec /qn /x`, the others by deleting the folders, the links and the entry. A warm-up round
runs first, untimed. Each round runs every installer once per payload, the order rotated by one
from a round to the next. The table: for each payload, ours over each peer, the median of the
per-round ratios of wall times (below 1: ours was faster), with the load average sampled during
the run.

--strace counts, for one more run of each installer and payload, the Linux system calls of the
installer's processes (strace -f from the start of the Wine loader) and of the Wine server
(strace -p on the server started here, for the time of that run), per installed file.
--quick uses payloads b and c at a tenth of their files and 2 rounds unless --rounds says.
--installers runs ours beside the peers named (all three unless it says), e.g. ours,nsis-zlib
for many paired rounds in less time.
Not part of scripts/test.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import msi  # noqa: E402
import nsis  # noqa: E402
import payloads  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
INSTALLERS = ("ours", "nsis-zlib", "nsis-lzma", "msi")
PEER_TITLES = {"nsis-zlib": "vs NSIS, zlib", "nsis-lzma": "vs NSIS, solid LZMA", "msi": "vs MSI"}
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brunelaque"
HOST_PROGRAM = r"C:\program files\zub\zub.exe"
# Inputs of the peers' builds: a change to one of them builds the peers again.
PEER_SOURCES = ("installer.nsi", "nsis.py", "msi.py", "payloads.py")


class Failure(Exception):
    pass


# --- building ------------------------------------------------------------------------------------

def build_ours(name, payload, work):
    """Brunelaque.exe carrying `payload`, in a build folder of its own (scripts/build's options,
    the win64 toolchain, only the program)."""
    folder = os.path.join(work, f"build-{name}")
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchain-mingw-x86_64.cmake", "-DBRUNELAQUE_TESTS=OFF",
                    f"-DBRUNELAQUE_PAYLOAD={payload}"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "Brunelaque"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "bin", "Brunelaque.exe")


def build_peers(name, payload, files, work):
    """The NSIS installers and the MSI package of `payload`, made again when this folder's
    scripts or the payload's files changed."""
    folder = os.path.join(work, f"peers-{name}")
    outputs = {"nsis-zlib": os.path.join(folder, "nsis-zlib.exe"), "nsis-lzma": os.path.join(folder, "nsis-lzma.exe"),
               "msi": os.path.join(folder, "brunelaque.msi")}
    key = repr([open(os.path.join(HERE, s), "rb").read() for s in PEER_SOURCES] +
               [(r, os.path.getsize(p), os.path.getmtime(p)) for r, p in files])
    stamp = os.path.join(folder, "made-from")
    if all(os.path.exists(p) for p in outputs.values()) and os.path.exists(stamp) and open(stamp).read() == key:
        return outputs
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for variant in nsis.VARIANTS:
        nsis.build(variant, files, folder, outputs[variant])
    msi.build(payload, files, name, folder, outputs["msi"])
    with open(stamp, "w") as out:
        out.write(key)
    return outputs


# --- the Wine prefix -------------------------------------------------------------------------------

class Prefix:
    def __init__(self, work):
        self.path = os.path.join(work, "prefix")
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)  # silent installs: no window is shown
        # winemenubuilder would turn every link into a menu entry of this machine.
        self.env.update(WINEPREFIX=self.path, HOME=self.home, WINEDEBUG="-all", WINESERVER=WINESERVER,
                        WINELOADER=WINE, WINEARCH="win64", TZ="UTC",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
        self.server = None
        self.idle = None

    def start(self):
        if not os.path.exists(os.path.join(self.path, "system.reg")):
            subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
            subprocess.run([WINESERVER, "-w"], env=self.env)
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env)
        # Our own server, in the foreground: its process id is known, for strace -p.
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        time.sleep(1)  # its socket made, before a Wine process would start a server of its own
        if self.server.poll() is not None or self.wine("cmd", "/c", "exit")[0] != 0:
            raise Failure("the Wine server did not start")
        # cmd waits on its input, which stays open: Wine's services stay up while it runs.
        self.idle = subprocess.Popen([WINE, "cmd"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        time.sleep(1)
        self.user = next(u for u in sorted(os.listdir(self.drive("users"))) if u.lower() != "public")

    def stop(self):
        if self.idle:
            self.idle.stdin.close()
            try:
                self.idle.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.idle.kill()
                self.idle.wait()
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.server:
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def drive(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def wine(self, *command, timeout=600):
        """(exit code, output) of a Windows program; its output goes through a file, since Wine's
        background processes would hold a pipe open."""
        with tempfile.TemporaryFile() as out:
            code = waited(subprocess.Popen([WINE, *command], env=self.env, stdout=out, stderr=subprocess.DEVNULL),
                          timeout)
            out.seek(0)
            return code, out.read().decode("cp1252", "replace")

    # Where the installs put things, on the Unix side.
    def install_folder(self):
        return self.drive("Program Files", "ZUB", "Brunelaque")

    def links(self):
        return (self.drive("users", self.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                           "ZUB", "ZUB.lnk"),
                os.path.join(os.path.realpath(self.drive("users", self.user, "Desktop")), "ZUB.lnk"))


# --- one run -----------------------------------------------------------------------------------------

def command(kind, installer):
    if kind == "msi":
        return ["msiexec", "/qn", "/i", installer]
    return [installer, "/S"]


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            one, two = x.read(1 << 20), y.read(1 << 20)
            if one != two:
                return False
            if not one:
                return True


def check(prefix, files, code):
    if code != 0:
        raise Failure(f"exit code {code}")
    folder = prefix.install_folder()
    for relative, source in files:
        installed = os.path.join(folder, *relative.split("/"))
        if not os.path.isfile(installed):
            raise Failure(f"{relative} is missing")
        if not same_bytes(source, installed):
            raise Failure(f"{relative} differs from the payload")
    for link in prefix.links():
        if not os.path.isfile(link):
            raise Failure(f"no link {link}")
        info = subprocess.run(["lnkinfo", link], capture_output=True, text=True, errors="replace").stdout
        paths = [line.split(":", 1)[1].strip() for line in info.splitlines() if "Local path" in line]
        if HOST_PROGRAM.lower() not in (p.lower() for p in paths):
            raise Failure(f"{link} points to {paths}")
    code, out = prefix.wine("reg", "query", UNINSTALL_KEY, "/reg:32")
    names = {line.split(None, 2)[0]: line.split(None, 2)[2] for line in out.splitlines()
             if len(line.split(None, 2)) == 3 and line.split(None, 2)[1].startswith("REG_")}
    if code != 0 or names.get("DisplayName") != "Brunelaque" or not names.get("UninstallString"):
        raise Failure(f"the uninstall entry in the 32-bit view is missing or incomplete: {names}")


def remove(prefix, kind, installer):
    if kind == "msi":
        code, _ = prefix.wine("msiexec", "/qn", "/x", installer)
        if code != 0:
            raise Failure(f"msiexec /x ended with {code}")
    else:
        prefix.wine("reg", "delete", UNINSTALL_KEY, "/reg:32", "/f")
    shutil.rmtree(prefix.drive("Program Files", "ZUB"), ignore_errors=True)
    menu, desktop = prefix.links()
    shutil.rmtree(os.path.dirname(menu), ignore_errors=True)
    if os.path.lexists(desktop):
        os.remove(desktop)


def waited(process, timeout):
    """The exit code of `process`, waited for by a blocking wait: Popen.wait with a timeout polls
    at intervals that grow to 50 ms, which would put every timed run on steps of 50 ms. A timer
    kills the process at the timeout instead."""
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        return process.wait()
    finally:
        timer.cancel()


def timed_run(prefix, kind, installer, files):
    started = time.monotonic()
    process = subprocess.Popen([WINE, *command(kind, installer)], env=prefix.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    code = waited(process, 900)
    elapsed = time.monotonic() - started
    try:
        check(prefix, files, code)
    finally:
        remove(prefix, kind, installer)
    return elapsed


# --- strace ------------------------------------------------------------------------------------------

def strace_totals(path):
    """{syscall: calls} and the total from strace -c's summary table."""
    calls, total = {}, 0
    for line in open(path):
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit():
            name = parts[-1]
            count = int(parts[3])
            if name == "total":
                total = count
            else:
                calls[name] = count
    return calls, total


def straced_run(prefix, kind, installer, files, work):
    process_log = os.path.join(work, "strace-process.txt")
    server_log = os.path.join(work, "strace-server.txt")
    server = subprocess.Popen(["strace", "-c", "-o", server_log, "-p", str(prefix.server.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # attached
    code = subprocess.run(["strace", "-f", "-c", "-o", process_log, WINE, *command(kind, installer)], env=prefix.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900).returncode
    server.send_signal(signal.SIGINT)
    server.wait(timeout=30)
    try:
        check(prefix, files, code)
    finally:
        remove(prefix, kind, installer)
    return strace_totals(process_log), strace_totals(server_log)


# --- the load ------------------------------------------------------------------------------------------

class LoadWatch:
    """The 1-minute load average, sampled every 5 seconds."""

    def __init__(self):
        self.samples = [self.now()]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    @staticmethod
    def now():
        return float(open("/proc/loadavg").read().split()[0])

    def sample(self):
        while not self.done.wait(5):
            self.samples.append(self.now())

    def stop(self):
        self.done.set()
        self.thread.join()
        self.samples.append(self.now())
        return self.samples


# --- the run -------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--payloads", default="a,b,c")
    parser.add_argument("--installers", default=",".join(INSTALLERS),
                        help="ours and the peers to run, e.g. ours,nsis-zlib (ours always runs)")
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-installers"))
    args = parser.parse_args()
    rounds = args.rounds or (2 if args.quick else 5)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    names = [n for n in args.payloads.split(",") if n]
    if any(n not in payloads.NAMES for n in names):
        parser.error("--payloads: a, b and c")
    chosen = ["ours"] + [k for k in INSTALLERS[1:] if k in args.installers.split(",")]
    if any(k not in INSTALLERS for k in args.installers.split(",") if k):
        parser.error("--installers: " + ", ".join(INSTALLERS))

    setup = {}
    for name in names:
        folder = payloads.folder(name, work, args.quick)
        files = payloads.files(folder)
        tag = name + ("-quick" if args.quick else "")
        print(f"payload {tag}: {len(files)} files, {sum(os.path.getsize(p) for _, p in files):,} bytes; building",
              flush=True)
        built = {"ours": build_ours(tag, folder, work), **build_peers(tag, folder, files, work)}
        setup[name] = (files, built)
        print("  " + ", ".join(f"{k} {os.path.getsize(v):,} bytes" for k, v in built.items()), flush=True)

    prefix = Prefix(work)
    prefix.start()
    times = {name: {kind: [] for kind in chosen} for name in names}
    strace = {}
    load = LoadWatch()
    try:
        for name in names:  # the warm-up: every program's files read once from disk
            files, built = setup[name]
            for kind in chosen:
                timed_run(prefix, kind, built[kind], files)
        for r in range(rounds):
            order = chosen[r % len(chosen):] + chosen[:r % len(chosen)]
            for name in names:
                files, built = setup[name]
                for kind in order:
                    times[name][kind].append(timed_run(prefix, kind, built[kind], files))
            print(f"round {r + 1}/{rounds} done, load {LoadWatch.now():.2f}", flush=True)
        if args.strace:
            for name in names:
                files, built = setup[name]
                for kind in chosen:
                    strace[(name, kind)] = straced_run(prefix, kind, built[kind], files, work)
    except Failure as failure:
        print(f"a run failed its check: {failure}", file=sys.stderr)
        return 1
    finally:
        samples = load.stop()
        prefix.stop()

    print()
    print(f"{rounds} rounds (and a warm-up round), 64-bit Wine, every run checked; ours over each peer, "
          f"median of the per-round ratios of wall times (below 1: ours faster)")
    print(f"load average (1 min) during the run: {min(samples):.2f} to {max(samples):.2f}, "
          f"median {statistics.median(samples):.2f}, on {os.cpu_count()} cores")
    print()
    peers = [k for k in chosen if k != "ours"]
    print("| payload | " + " | ".join(PEER_TITLES[k] for k in peers) + " |")
    print("|---|" + "---|" * len(peers))
    for name in names:
        ours = times[name]["ours"]
        cells = [f"{statistics.median(o / p for o, p in zip(ours, times[name][peer])):.2f}" for peer in peers]
        print(f"| {payloads.TITLES[name]}{' (quick)' if args.quick else ''} | " + " | ".join(cells) + " |")
    print()
    print("| payload | " + " | ".join(f"{k} median ms" for k in chosen) + " |")
    print("|---|" + "---|" * len(chosen))
    for name in names:
        print(f"| {name} | " + " | ".join(f"{statistics.median(times[name][k]) * 1000:.0f}" for k in chosen) + " |")
    if strace:
        print()
        print("Linux system calls (strace -c) of the installer's processes and of the Wine server, in all and per "
              "installed file; the last column: the calls of a payload above those of the first one measured, per "
              "file more, which leaves out what every run pays (Wine's start, the program's own set-up)")
        print("| payload | installer | process calls | server calls | per file: process, server | "
              "process: read, write, openat per file | per file more than the first payload: process, server |")
        print("|---|---|---|---|---|---|---|")
        first = names[0]
        for (name, kind), ((calls, total), (_, server_total)) in strace.items():
            count = len(setup[name][0])
            top = ", ".join(f"{calls.get(c, 0) / count:.1f}" for c in ("read", "write", "openat"))
            more = ""
            if name != first:
                (_, base_total), (_, base_server) = strace[(first, kind)]
                extra = count - len(setup[first][0])
                more = f"{(total - base_total) / extra:.1f}, {(server_total - base_server) / extra:.1f}"
            print(f"| {name} | {kind} | {total:,} | {server_total:,} | {total / count:.1f}, "
                  f"{server_total / count:.1f} | {top} | {more} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
