"""The log of a run (/LOG=<path>, /LOG): for a success, for each way a run fails or stops early,
and for the removal, each log read back whole: UTF-8 after a byte order mark, every line stamped
with its local time, the version and command line first, the account next, the exit code and
its meaning (as docs/behaviour.md's tables word them) last. A log path at which something stands
(a planted link, an existing file) is refused: nothing is written through or over it, and the
run says so."""
import codecs
import os
import re
import subprocess

from harness import (EXIT_DISK_FULL, EXIT_FAILED, EXIT_INSTALLED, EXIT_UNKNOWN_SWITCH, INSTALL_FOLDER, ROOT, WINE_RUN,
                     InstallerCase, args, drive_path, embedded_uninstaller, env, helper, read_bytes,
                     start_windows_program, unix_path, wait_for, wait_for_box)

STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")  # the test's TZ is UTC: +00:00
LOG = "C:\\logs\\run log.log"  # a space, as a deployment tool quotes it


def documented_meanings():
    """{(run, code): meaning} from docs/behaviour.md's two exit code tables."""
    meanings, run = {}, None
    with open(os.path.join(ROOT, "docs", "behaviour.md"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                run = "install" if line.strip() == "## Exit codes" else None
            elif run and line.startswith("With `/uninstall`"):
                run = "removal"
            elif run and re.match(r"\| \d+ \|", line):
                code, meaning = (cell.strip() for cell in line.strip().strip("|").split("|", 1))
                meanings[(run, int(code))] = meaning
    return meanings


class Log(InstallerCase):
    def setUp(self):
        super().setUp()
        self.logs = drive_path("logs")
        if os.path.lexists(self.logs):
            subprocess.run(["rm", "-rf", self.logs], check=True)
        os.makedirs(self.logs)

    def run_silently(self, executable, *switches):
        """Runs a program to its end; its exit code and its standard error."""
        stderr = os.path.join(args.work, "stderr.txt")
        with open(stderr, "wb") as err:
            code = subprocess.run([WINE_RUN, executable, *switches], env=env(), stdout=subprocess.DEVNULL, stderr=err,
                                  timeout=120 * args.time_scale).returncode
        return code, read_bytes(stderr).decode("utf-8", "replace")

    def read_log(self, path, run, code):
        """The log's events, each line checked for its time stamp; the first, second and last lines
        checked for what they say."""
        data = read_bytes(unix_path(path) if path.startswith("C:") else path)
        self.assertTrue(data.startswith(codecs.BOM_UTF8), "no byte order mark")
        text = data[len(codecs.BOM_UTF8):].decode("utf-8")
        self.assertTrue(text.endswith("\r\n"))
        lines = text[:-2].split("\r\n")
        for line in lines:
            self.assertRegex(line, "^" + STAMP.pattern, "a line without its time")
        events = [STAMP.sub("", line, count=1) for line in lines]
        self.assertRegex(events[0], rf"^Brunelaque [0-9.]+, {run}, command line: .*")
        self.assertRegex(events[1], r"^account \S+ \(S-1-5-[0-9-]+\), ")
        last = re.fullmatch(r"exit (\d+): (.*)", events[-1])
        self.assertIsNotNone(last, events[-1])
        self.assertEqual(int(last.group(1)) & 0xFF, code, "the last line's code is not the exit code")
        self.assertEqual(last.group(2), documented_meanings()[(run, int(last.group(1)))])
        return events

    def check_in_order(self, events, expected):
        """Each pattern matches an event, in this order."""
        position = 0
        for pattern in expected:
            found = next((i for i in range(position, len(events)) if re.search(pattern, events[i])), None)
            self.assertIsNotNone(found, f"no event {pattern!r} after event {position} in:\n" + "\n".join(events))
            position = found + 1

    # --- one log for each outcome ----------------------------------------------------------

    def no_payload(self):
        with open(args.installer, "rb") as f:
            image = f.read()
        broken = os.path.join(args.work, "no-payload", "Brunelaque.exe")
        os.makedirs(os.path.dirname(broken), exist_ok=True)
        with open(broken, "wb") as f:
            f.write(image.replace(b"\x03\x00Z\x00I\x00P\x00", b"\x03\x00Z\x00I\x00Q\x00"))
        return broken

    def small_disk(self):
        os.makedirs(self.install)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", self.install], check=True)
        self.addCleanup(subprocess.run, ["umount", self.install], check=True)

    def folder_at_a_file_name(self):
        first = self.payload_files()[0]
        os.makedirs(os.path.join(self.install, *first.filename.split("/")))

    def test_log_of_each_outcome(self):
        first = INSTALL_FOLDER + self.payload_files()[0].filename.replace("/", "\\")
        cases = [
            # what, prepare (returns the executable or None), switches, exit code, events in order
            ("success", None, ["/S"], EXIT_INSTALLED,
             [r"^recovery: no interrupted run$", r"^a fresh install in C:\\Program files\\ZUB\\Brunelaque$",
              r"^room: \d+ bytes needed, \d+ bytes free on the volume of ", r"^commit: every file at its name",
              r"^Start Menu link: C:\\.*\\ZUB\.lnk$", r"^Desktop link: C:\\.*\\ZUB\.lnk$",
              r"^uninstall entry written: HKEY_LOCAL_MACHINE\\Software\\.*\\Uninstall\\Brunelaque, version "]),
            ("an unknown switch", None, ["/S", "/bogus"], EXIT_UNKNOWN_SWITCH, [r"^unknown switch: /bogus$"]),
            ("no payload", self.no_payload, ["/S"], EXIT_FAILED,
             [r"^stopped: Archive d'installation introuvable$"]),
            ("a file that cannot be put in place", self.folder_at_a_file_name, ["/S"], EXIT_FAILED,
             [r"^(entry not installed|not put in place): " + re.escape(first) + r": acc\xe8s refus\xe9, Windows code 5$",
              r"^undone: nothing of the install is left$"]),
            # Last: its disk stays mounted at the install folder until the case ends.
            ("not enough room", self.small_disk, ["/S"], EXIT_DISK_FULL,
             [r"^room: \d+ bytes needed, \d+ bytes free", r"^not enough room: nothing written$"]),
        ]
        for what, prepare, switches, code, expected in cases:
            with self.subTest(what):
                self.setUp()
                executable = (prepare() if prepare else None) or args.installer
                exit_code, _ = self.run_silently(executable, *switches, f"/LOG={LOG}")
                self.assertEqual(exit_code, code)
                events = self.read_log(LOG, "install", code)
                self.assertIn(f"/LOG={LOG}", events[0].replace('"', ""))
                self.check_in_order(events, expected)

    def test_log_of_a_run_beside_another(self):
        # A first run in its window, waiting in the box about a file that another program holds.
        self.assertEqual(self.run_silently(args.installer, "/S")[0], EXIT_INSTALLED)
        release = drive_path("release.flag")
        output = open(os.path.join(args.work, "holder.out"), "w+b")
        self.addCleanup(output.close)
        holder = start_windows_program(helper("holder.exe"), INSTALL_FOLDER + "LICENCE.txt", "C:\\release.flag",
                                       output=output)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        wait_for(lambda: b"held" in read_bytes(output.name), 60, "the holder to open the file")
        installer = self.run_installer()
        wait_for_box("the file-in-use box")
        code, _ = self.run_silently(args.installer, "/S", "/LOG=C:\\logs\\second.log")
        self.assertEqual(code, 1618 & 0xFF)
        self.check_in_order(self.read_log("C:\\logs\\second.log", "install", code),
                            [r"^another install or removal holds the run lock$"])
        open(release, "w").close()
        holder.wait(timeout=30 * args.time_scale)
        os.remove(release)
        self.close_box(installer)
        installer.wait_done()
        self.quit_with_code(installer, EXIT_INSTALLED)

    def test_log_of_a_removal_and_log_alone_in_temp(self):
        self.assertEqual(self.run_silently(args.installer, "/S")[0], EXIT_INSTALLED)
        uninstaller = "C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe"
        before = set(os.listdir(self.temp))
        code, _ = self.run_silently(uninstaller, "/uninstall", "/S", "/log")
        self.assertEqual(code, 0)
        made = [name for name in set(os.listdir(self.temp)) - before if name.endswith(".log")]
        self.assertEqual(len(made), 1, made)
        self.assertRegex(made[0], r"^Brunelaque-\d{8}-\d{6}\.log$")
        path = os.path.join(self.temp, made[0])
        self.addCleanup(os.remove, path)
        self.check_in_order(self.read_log(path, "removal", code),
                            [r"^recovery: no interrupted run$", r"^removing C:\\Program files\\ZUB\\Brunelaque$",
                             r"^uninstall entry removed: HKEY_LOCAL_MACHINE\\"])

    # --- a log path at which something stands ------------------------------------------------

    def test_log_path_taken_refused(self):
        target = drive_path("target.txt")
        cases = [
            # what, makes the thing at the log's name
            ("a link to a file", lambda name: os.symlink(target, name)),
            ("a link to nowhere", lambda name: os.symlink(drive_path("nowhere.txt"), name)),
            ("an existing file", lambda name: os.link(target, name)),
        ]
        for what, plant in cases:
            with self.subTest(what):
                self.setUp()
                with open(target, "wb") as f:
                    f.write(b"not the installer's")
                name = os.path.join(self.logs, "planted.log")
                plant(name)
                before = set(os.listdir(self.temp))
                code, stderr = self.run_silently(args.installer, "/S", "/LOG=C:\\logs\\planted.log")
                # The run goes on: the install is whole, its code the install's.
                self.assertEqual(code, EXIT_INSTALLED)
                self.assertEqual(read_bytes(target), b"not the installer's")
                self.assertFalse(os.path.exists(drive_path("nowhere.txt")))
                self.assertEqual(os.listdir(self.logs), ["planted.log"])
                # The log in %TEMP% in its place, which says why; the standard error says where.
                made = [n for n in set(os.listdir(self.temp)) - before if n.endswith(".log")]
                self.assertEqual(len(made), 1, made)
                path = os.path.join(self.temp, made[0])
                self.addCleanup(os.remove, path)
                events = self.read_log(path, "install", code)
                self.assertRegex(events[2], r"^the log asked for could not be made at C:\\logs\\planted\.log: code 80 ")
                self.assertIn("Le journal n'a pas pu \xeatre cr\xe9\xe9 : C:\\logs\\planted.log (un fichier ou un lien "
                              "porte d\xe9j\xe0 ce nom, code 80).", stderr)
                self.assertIn("Il a \xe9t\xe9 \xe9crit \xe0 la place dans : ", stderr)
                os.remove(target)
