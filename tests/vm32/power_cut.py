"""An upgrade cut by a power failure in the middle of its commit, and the next boot.

scripts/win32-vm powercut runs this in three steps:

  power_cut.py versions BIN SEED   on the host: two installers made from BIN/Brunelaque.exe, whose
                                   payloads hold the same many names with other bytes and stamps
                                   (BIN/version-1.exe, BIN/version-2.exe, their archives, the
                                   uninstaller both embed as BIN/uninstaller.exe), and the
                                   cut's plan drawn from SEED (BIN/plan.json)
  power_cut.py cut                 in the guest, first boot on a disk kept for the next: version 1
                                   installed, then version 2 started; once its commit has given
                                   the plan's number of files their names, out/cut-now tells the
                                   host, which kills the emulator at once
  power_cut.py after               in the guest, second boot on the same disk: what the cut left,
                                   then one silent run of the plan's version, which must leave that
                                   version whole and nothing of the cut run

The guest's page cache and whatever the file system had not yet committed are lost with the
emulator; what a program flushed is on the disk, as on a machine whose power went.
"""
import ctypes
import json
import os
import random
import re
import struct
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "wine-run")
# The guest's job share and its copy of the executables (tests/vm32/job.sh says why a copy).
JOB = os.environ.get("POWER_CUT_JOB", "/job")
BIN = os.environ.get("POWER_CUT_BIN", "/tmp/bin")
PREFIX = os.environ.get("WINEPREFIX", "/opt/wine32-prefix")
WINESERVER = "/usr/lib/wine/wineserver64" if os.environ.get("WINE_BITS") == "64" else "/usr/lib/wine/wineserver32"
JOURNAL = "Brunelaque.journal"
TEMPORARY_NAME = re.compile(r"~[0-9a-f]+\.tmp", re.IGNORECASE)
PRIVATE_FOLDER = re.compile(r"Brunelaque-[0-9A-F]{8}")
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brunelaque"
STAMPS = {1: (2030, 3, 4, 5, 6, 8), 2: (2031, 5, 17, 10, 20, 30)}
FOLDERS = 8
FILES = 240


def say(text):
    print(f"power-cut: {text}", flush=True)


# --- on the host: the two versions and the plan ----------------------------------------------

def payload_files(version, seed):
    """{name: bytes}: the same names in both versions, other bytes in each."""
    names = random.Random(seed)
    contents = random.Random(f"{seed}-{version}")
    files = {}
    for i in range(FILES):
        folder = f"donnees/lot-{i % FOLDERS}"
        name = f"{folder}/piece-{i:03d}-{names.randrange(16 ** 4):04x}.dat"
        files[name] = f"version {version}\n".encode() + contents.randbytes(200 + contents.randrange(120))
    return files


def archive_of(files, version):
    """The archive of the files, every folder of theirs with its own entry."""
    path = f"/tmp/power-cut-{os.getpid()}.zip"
    with zipfile.ZipFile(path, "w") as archive:
        folders = sorted({name.rsplit("/", 1)[0] for name in files} | {"donnees"})
        for folder in folders:
            archive.writestr(zipfile.ZipInfo(folder + "/", STAMPS[version]), b"")
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, STAMPS[version])
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    with open(path, "rb") as f:
        written = f.read()
    os.remove(path)
    return written


def make_versions(bin_folder, seed):
    # On the host, in the source tree: tests/pe_resources.py and the end-to-end test's payload swap
    # (the guest's share holds this file alone, and its steps need neither).
    sys.path[:0] = [os.path.dirname(HERE), os.path.join(os.path.dirname(HERE), "e2e")]
    import payload_swap
    import pe_resources
    with open(os.path.join(bin_folder, "Brunelaque.exe"), "rb") as f:
        image = f.read()
    # What the install writes as Desinstaller.exe, the same in both versions: the archive is put in
    # the payload's place only, and the uninstaller keeps the shipped payload's directory.
    uninstaller = pe_resources.embedded_uninstaller(image)
    if not uninstaller:
        sys.exit("power-cut: the installer embeds no uninstaller")
    with open(os.path.join(bin_folder, "uninstaller.exe"), "wb") as f:
        f.write(uninstaller)
    with open(os.path.join(bin_folder, "payload.zip"), "rb") as f:
        payload = f.read()
    for version in (1, 2):
        # Brought to the payload's length by its end record's comment, so that it takes the
        # payload's place in the executable.
        archive = payload_swap.fitted(archive_of(payload_files(version, seed), version), len(payload))
        if archive is None:
            sys.exit(f"power-cut: version {version}'s archive does not fit the payload's {len(payload)} bytes")
        with open(os.path.join(bin_folder, f"version-{version}.zip"), "wb") as f:
            f.write(archive)
        try:
            installer = payload_swap.with_payload(image, payload, archive)
        except ValueError as problem:
            sys.exit(f"power-cut: {problem}")
        with open(os.path.join(bin_folder, f"version-{version}.exe"), "wb") as f:
            f.write(installer)
    draw = random.Random(f"{seed}-plan")
    # When the power goes: once `named` files have their names in the commit (it names every
    # payload file, then the uninstaller); with `synced`, the file system has written out its own
    # journal at that moment, as it does every few seconds, so that the disk holds a part of the
    # commit; `named` None: once the commit has ended (the last journal written, the links and the
    # uninstall entry being made). Then one run of version `run_after`.
    moment = draw.choice(("commit", "synced commit", "after the commit"))
    named = None if moment == "after the commit" else draw.randrange(FILES + 1)
    plan = {"seed": seed, "named": named, "synced": moment == "synced commit", "run_after": draw.choice((1, 2))}
    with open(os.path.join(bin_folder, "plan.json"), "w") as f:
        json.dump(plan, f)
    when = "once the commit has ended" if named is None else f"once {named} of {FILES + 1} files have their names"
    say(f"seed {seed}: the power goes {when}{', the file system synced' if plan['synced'] else ''}; "
        f"version {plan['run_after']} runs after the boot")


# --- in the guest ------------------------------------------------------------------------------

def windows_env():
    e = dict(os.environ)
    e.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", TZ="UTC", WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    return e


def under_prefix(windows_path):
    """C:\\a\\b below the prefix's drive_c, each existing level matched without case (Wine's
    own folders have their own case: "Program Files")."""
    path = os.path.join(PREFIX, "drive_c")
    for part in [p for p in windows_path.split(":", 1)[1].split("\\") if p]:
        match = part
        if os.path.isdir(path):
            match = next((n for n in os.listdir(path) if n.lower() == part.lower()), part)
        path = os.path.join(path, match)
    return path


def zub():
    return under_prefix("C:\\Program files\\ZUB")


def install_folder():
    return under_prefix("C:\\Program files\\ZUB\\Brunelaque")


def run_installer(version):
    return subprocess.run([WINE_RUN, os.path.join(BIN, f"version-{version}.exe"), "/S"], env=windows_env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800).returncode


def end_wine_session():
    """The session's server ended, and with it the registry saved to the prefix's files."""
    subprocess.run([WINESERVER, "-k"], env=windows_env())
    subprocess.run([WINESERVER, "-w"], env=windows_env())


def version_files(version):
    """{relative path: (bytes, stamp)} of a version's payload files."""
    files = {}
    with zipfile.ZipFile(os.path.join(BIN, f"version-{version}.zip")) as archive:
        for info in archive.infolist():
            if not info.is_dir():
                files[os.path.join(*info.filename.split("/"))] = (archive.read(info), time.mktime(
                    info.date_time + (0, 0, -1)))
    return files


def read(path):
    with open(path, "rb") as f:
        return f.read()


def problems_with_version(version):
    """What keeps the install folder from being exactly the version: each problem a line."""
    expected = version_files(version)
    found = set()
    for top, _, names in os.walk(install_folder()):
        found.update(os.path.relpath(os.path.join(top, n), install_folder()) for n in names)
    problems = [f"missing: {n}" for n in sorted(set(expected) - found)]
    problems += [f"not of the version: {n}" for n in sorted(found - set(expected) - {"Desinstaller.exe"})]
    for name in sorted(set(expected) & found):
        path = os.path.join(install_folder(), name)
        data, stamp = expected[name]
        if read(path) != data:
            problems.append(f"other bytes: {name}")
        elif os.stat(path).st_mtime != stamp:
            problems.append(f"other stamp: {name}")
    uninstaller = os.path.join(install_folder(), "Desinstaller.exe")
    if not os.path.isfile(uninstaller) or read(uninstaller) != read(os.path.join(BIN, "uninstaller.exe")):
        problems.append("Desinstaller.exe is not the installer's uninstaller")
    return problems


def debris():
    """Temporary names and journals below ZUB, private folders in both temporary folders."""
    left = []
    for top, folders, files in os.walk(zub()):
        left += [os.path.join(top, n) for n in folders + files if TEMPORARY_NAME.fullmatch(n) or n.startswith(JOURNAL)]
    for windows_temp in ("C:\\windows\\temp", "C:\\users\\root\\Temp"):
        folder = under_prefix(windows_temp)
        if os.path.isdir(folder):
            left += [os.path.join(folder, n) for n in os.listdir(folder) if PRIVATE_FOLDER.fullmatch(n)]
    return left


def uninstall_entry_target():
    """The uninstaller the entry names, as a path below the prefix; None without an entry."""
    output = subprocess.run([WINE_RUN, "reg", "query", UNINSTALL_KEY, "/v", "UninstallString", "/reg:32"],
                            env=windows_env(), capture_output=True).stdout.decode("cp1252", "replace")
    match = re.search(r'UninstallString\s+REG_SZ\s+"([^"]+)"', output)
    return under_prefix(match.group(1)) if match else None


IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80


def watch_folders(folders):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    names = {}
    for folder in folders:
        wd = libc.inotify_add_watch(fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", folder)
        names[wd] = folder
    return fd, names


def events(fd, names):
    """(mask, path) of each event, as the kernel reports them."""
    while True:
        data = os.read(fd, 65536)
        offset = 0
        while offset < len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
            offset += 16 + length
            if wd in names:
                yield mask, os.path.join(names[wd], name)


def cut(plan):
    code = run_installer(1)
    problems = problems_with_version(1)
    if code != 0 or problems:
        say(f"version 1 was not installed (exit {code}): {problems[:5]}")
        return 1
    end_wine_session()
    os.sync()
    say("version 1 installed; version 2 started")
    journal = os.path.join(zub(), JOURNAL)
    fd, names = watch_folders([zub()] + [top for top, _, _ in os.walk(install_folder())])
    upgrade = subprocess.Popen([WINE_RUN, os.path.join(BIN, "version-2.exe"), "/S"], env=windows_env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    journals = named = 0
    for mask, path in events(fd, names):
        if path == journal and mask & IN_MOVED_TO:
            journals += 1
        elif (journals == 2 and mask & IN_MOVED_TO and path.startswith(install_folder() + os.sep)
              and not TEMPORARY_NAME.fullmatch(os.path.basename(path))):
            named += 1
        if journals == 2 and named == plan["named"] or journals == 3:
            break
    if plan["synced"]:
        os.sync()
    # Written whole, then named: the host acts on the name.
    asked = os.path.join(JOB, "out", "cut-now")
    with open(asked + ".new", "w") as f:
        f.write(f"journal writes {journals}, files named {named}\n")
    os.rename(asked + ".new", asked)
    say(f"cut asked: {journals} journal writes seen, {named} files named since the commit began")
    upgrade.wait()
    say("the upgrade ended before the power went: the host was too slow to cut")
    return 1


def after(plan):
    journal = os.path.join(zub(), JOURNAL)
    stage = "none"
    if os.path.exists(journal):
        found = re.search(r"^stage\t(\w+)$", read(journal).decode("cp1252", "replace"), re.M)
        stage = found.group(1) if found else "unreadable"
    old, new = version_files(1), version_files(2)
    of_version_2 = 0
    failures = []
    # What the cut left, before any run: each file at its name whole, of one version or the other
    # (a commit cut in its middle holds some of each). A name may hold nothing: the commit moves
    # the old file aside, then the new one to the name, and the cut may fall between; the old
    # file then stands whole under a temporary name beside it.
    def whole(name, expected):
        path = os.path.join(install_folder(), name)
        if os.path.isfile(path):
            return read(path) in expected
        folder = os.path.dirname(path)
        return any(TEMPORARY_NAME.fullmatch(n) and read(os.path.join(folder, n)) in expected
                   for n in os.listdir(folder))

    for name, (data, _) in new.items():
        path = os.path.join(install_folder(), name)
        of_version_2 += os.path.isfile(path) and read(path) == data
        if not whole(name, (data, old[name][0])):
            failures.append(f"torn by the cut: {name}")
    if not whole("Desinstaller.exe", (read(os.path.join(BIN, "uninstaller.exe")),)):
        failures.append("torn by the cut: Desinstaller.exe")
    say(f"after the boot: journal {stage}, {len(debris())} temporary names, journals and private folders, "
        f"{of_version_2} of {len(new)} files of version 2")
    version = plan["run_after"]
    code = run_installer(version)
    end_wine_session()
    if code != 0:
        failures.append(f"version {version}'s run exited with {code}")
    failures += problems_with_version(version)
    failures += [f"left over: {path}" for path in debris()]
    target = uninstall_entry_target()
    if target != os.path.join(install_folder(), "Desinstaller.exe"):
        failures.append(f"the uninstall entry names {target}")
    for failure in failures[:40]:
        say(failure)
    say(f"version {version} run once: {'exactly version %d, nothing left over' % version if not failures else 'FAILED'}")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "versions":
        make_versions(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) == 2 and sys.argv[1] in ("cut", "after"):
        with open(os.path.join(BIN, "plan.json")) as f:
            plan = json.load(f)
        return cut(plan) if sys.argv[1] == "cut" else after(plan)
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
