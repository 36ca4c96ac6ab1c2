"""An install or an upgrade as all or nothing: killed at moments of the run, short of disk space,
cancelled, meeting read-only files, stale temporary names or a second copy of itself. Whatever
happens, the install folder holds one whole version, and nothing of a stopped run stays."""
import ctypes
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import zipfile

from harness import (EXIT_ANOTHER_RUN, EXIT_CANCELLED, EXIT_DISK_FULL, EXIT_FILE_IN_USE, EXIT_INSTALLED, INSTALL_FOLDER, IN_USE,
                     NOTHING_CHANGED, NOTHING_INSTALLED, PRIVATE_FOLDER, STATUS_RECT, WINE_RUN, Installer,
                     InstallerCase, Screenshot, args, cancel_file_in_use_box, case_processes, embedded_uninstaller,
                     env, installer_state, installer_with_payload, is_red, one_file_not_installed, pending_removals,
                     read_bytes, run_unseen, uninstall_entry, unix_path, visible_windows, wait_for, wait_for_box,
                     window_geometry, wine)
from payload_swap import fitted

IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x2, 0x8, 0x40, 0x80, 0x100, 0x200
IN_ISDIR = 0x40000000
TEMPORARY_NAME = re.compile(r"~[0-9a-f]+\.tmp", re.IGNORECASE)
JOURNAL = "Brunelaque.journal"
ANOTHER_RUN = "Une installation ou une d\xe9sinstallation de Brunelaque est d\xe9j\xe0 en cours."


class Watch:
    """inotify on a set of folders, read in this process: each event (mask, path) is handed to
    `react` as soon as the kernel reports it, so that a kill lands within a few system calls of
    the installer's, and kept in `events`."""

    def __init__(self, folders, react):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        mask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, folder.encode(), mask)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch", folder)
            self.folders[wd] = folder
        self.react = react
        self.events = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
                offset += 16 + length
                if wd in self.folders:
                    event = (mask, os.path.join(self.folders[wd], name))
                    self.events.append(event)
                    self.react(*event)

    def close(self):
        os.close(self.fd)


def installer_processes():
    """The Wine processes running the installer (or its uninstaller copy)."""
    return [pid for pid, command in case_processes()
            if "brunelaque.exe" in command.lower() or "desinstaller.exe" in command.lower()]


def kill_installers():
    for pid in installer_processes():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# Moments of an upgrade at which it is killed: the event that triggers the kill, how many of
# those events come first, and the journal's stage the kill must find.
STAGING_JOURNAL = ("journal written", 1, "staging")
# The engine writes one staged file at a time, and they stay open until the commit: the sixth
# one begun, five are written.
FIVE_FILES_STAGED = ("staged file begun", 6, "staging")
COMMITTING_JOURNAL = ("journal written", 2, "committing")
THREE_FILES_NAMED = ("file named", 3, "committing")
COMMITTED_JOURNAL = ("journal written", 3, "committed")


class UpgradeCase(InstallerCase):
    """Version 1 (the payload) and version 2 (the same names, other bytes and stamps), and the
    checks of what a run leaves."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.zub = os.path.dirname(cls.install)
        cls.version_2_files, cls.version_2 = make_version_2()

    # --- versions and what is on the disk ---------------------------------------------------

    def install_version_1(self):
        self.assertEqual(run_unseen(args.installer, "/S"), (EXIT_INSTALLED, False))
        self.check_payload_installed()

    def install_snapshot(self):
        """Every file and folder of the install folder: a file's bytes, stamp and mode (the
        read-only attribute is Wine's write permission), a folder's mode."""
        found = {}
        for top, folders, files in os.walk(self.install):
            for name in folders + files:
                path = os.path.join(top, name)
                status = os.lstat(path)
                if os.path.isdir(path):
                    found[os.path.relpath(path, self.install)] = (None, None, status.st_mode)
                else:
                    found[os.path.relpath(path, self.install)] = (read_bytes(path), status.st_mtime, status.st_mode)
        return found

    def check_version_2(self):
        """The install folder holds version 2 and nothing else: its files byte for byte with
        their stamps, its folders, and its uninstaller."""
        expected = {os.path.join(*name.split("/")) for name in self.version_2_files} | {"Desinstaller.exe"}
        files = set()
        for top, _, names in os.walk(self.install):
            files.update(os.path.relpath(os.path.join(top, name), self.install) for name in names)
        self.assertEqual(files, expected)
        for name, (data, date_time) in self.version_2_files.items():
            path = os.path.join(self.install, *name.split("/"))
            self.assertEqual(read_bytes(path), data, name)
            self.assertEqual(os.stat(path).st_mtime, time.mktime(date_time + (0, 0, -1)), name)
        self.assertEqual(read_bytes(os.path.join(self.install, "Desinstaller.exe")), embedded_uninstaller(self.version_2))

    def check_no_debris(self):
        """No temporary name, no journal, no private folder of a run."""
        for top, folders, files in os.walk(self.zub):
            for name in folders + files:
                self.assertFalse(TEMPORARY_NAME.fullmatch(name) or name.startswith(JOURNAL),
                                 os.path.join(top, name))
        for folder in (self.temp, self.windows_temp):
            self.assertEqual([n for n in os.listdir(folder) if re.fullmatch(PRIVATE_FOLDER, n)], [], folder)

    def check_entry_points_at(self, executable):
        """The uninstall entry stands and names an uninstaller that is the one the given installer
        embeds."""
        entry = uninstall_entry()
        self.assertTrue(entry, "no uninstall entry")
        uninstaller = unix_path(entry["UninstallString"].split('"')[1])
        self.assertTrue(os.path.isfile(uninstaller), uninstaller)
        self.assertEqual(read_bytes(uninstaller), embedded_uninstaller(executable))

    def check_nothing_of_the_install(self):
        """No file of either version, nor the uninstall entry, once an uninstaller has run (its own
        file may wait for the next restart)."""
        for top, _, files in os.walk(self.zub):
            for name in files:
                self.assertEqual(name, "Desinstaller.exe", os.path.join(top, name))
        self.assertEqual(uninstall_entry(), {})

    def uninstall(self):
        # The running uninstaller's own file goes at the next restart: not this run's concern (the
        # removal waiting for it is forgotten with the case, see InstallerCase.clean_state).
        code, _ = run_unseen(unix_path(INSTALL_FOLDER + "Desinstaller.exe"), "/uninstall", "/S")
        return code

    def check_failed_box(self, installer, text, code):
        """The box of a failed run (its text, or a compiled pattern it matches), closed, then
        QUITTER and the exit code."""
        state = wait_for_box()
        box = state["dialogs"][0]
        self.assertEqual((box["caption"], box["icon"]), ("Brunelaque", "shown"))
        self.assertEqual(len(box["texts"]), 1)
        if isinstance(text, re.Pattern):
            self.assertRegex(box["texts"][0], text)
        else:
            self.assertEqual(box["texts"][0], text)
        self.close_box(installer)
        self.quit_with_code(installer, code)

    # --- killed -----------------------------------------------------------------------------

    def classify(self, mask, path):
        if path == os.path.join(self.zub, JOURNAL) and mask & IN_MOVED_TO:
            return "journal written"
        if not path.startswith(self.install + os.sep):
            return None
        if TEMPORARY_NAME.fullmatch(os.path.basename(path)):
            return "staged file begun" if mask & IN_CREATE else None
        return "file named" if mask & IN_MOVED_TO else None

    def killed_upgrade(self, moment):
        """Version 2 run silently over version 1 and killed at a moment; returns what the kill
        left: the journal's stage, the temporary names, the files already of version 2."""
        kind, count, _ = moment
        folders = [self.zub] + [top for top, _, _ in os.walk(self.install)]
        seen = {}
        process = []

        def react(mask, path):
            event = self.classify(mask, path)
            if event:
                seen[event] = seen.get(event, 0) + 1
                if event == kind and seen[event] == count:
                    os.kill(process[0].pid, signal.SIGKILL)

        watch = Watch(folders, react)
        try:
            process.append(subprocess.Popen([WINE_RUN, self.version_2, "/S"], env=env(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            code = process[0].wait(timeout=60 * args.time_scale)
        finally:
            watch.close()
        self.assertEqual(code, -signal.SIGKILL, f"the run ended before it was killed ({seen})")
        kill_installers()
        wait_for(lambda: not installer_processes(), 30, "the killed installer's processes to end")
        return self.state_left()

    def state_left(self):
        journal = os.path.join(self.zub, JOURNAL)
        stage = None
        if os.path.exists(journal):
            stage = re.search(r"^stage\t(\w+)$", read_bytes(journal).decode("cp1252"), re.M).group(1)
        temporary = sum(1 for _, _, files in os.walk(self.zub) for name in files if TEMPORARY_NAME.fullmatch(name))
        named = 0
        for name, (data, _) in self.version_2_files.items():
            path = os.path.join(self.install, *name.split("/"))
            named += os.path.isfile(path) and read_bytes(path) == data
        return stage, temporary, named


class Killed(UpgradeCase):
    """An upgrade killed (SIGKILL) at moments of its run; the next run, alone, finishes the job.
    One case a moment, so that each runs alone and the 32-bit stage can take a few of them."""

    def check_killed_then_run_again(self, moment):
        self.install_version_1()
        stage, temporary, named = self.killed_upgrade(moment)
        sys.stderr.write(f"\n    killed at {moment[0]} #{moment[1]}: journal {stage}, {temporary} temporary "
                         f"names, {named} files of version 2 ")
        self.assertEqual(stage, moment[2])
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)

    def test_killed_at_the_staging_journal_then_run_again(self):
        self.check_killed_then_run_again(STAGING_JOURNAL)

    def test_killed_after_five_files_staged_then_run_again(self):
        self.check_killed_then_run_again(FIVE_FILES_STAGED)

    def test_killed_at_the_committing_journal_then_run_again(self):
        self.check_killed_then_run_again(COMMITTING_JOURNAL)

    def test_killed_after_three_files_named_then_run_again(self):
        self.check_killed_then_run_again(THREE_FILES_NAMED)

    def test_killed_at_the_committed_journal_then_run_again(self):
        self.check_killed_then_run_again(COMMITTED_JOURNAL)

    def check_killed_then_uninstalled(self, moment):
        self.install_version_1()
        self.assertEqual(self.killed_upgrade(moment)[0], moment[2])
        self.assertEqual(self.uninstall(), 0)
        self.check_nothing_of_the_install()
        self.check_no_debris()

    def test_killed_after_five_files_staged_then_uninstalled(self):
        self.check_killed_then_uninstalled(FIVE_FILES_STAGED)

    def test_killed_at_the_committed_journal_then_uninstalled(self):
        self.check_killed_then_uninstalled(COMMITTED_JOURNAL)

    def check_killed_with_the_uninstaller_held(self, then_uninstall):
        # The earlier uninstaller held open: the commit stops at it, the last of its files, every
        # payload file already at its name; the run is killed in the file-in-use box.
        self.install_version_1()
        name = INSTALL_FOLDER + "Desinstaller.exe"
        let_go = self.hold(name)
        installer = Installer((self.temp, self.windows_temp), self.version_2)
        try:
            box = wait_for_box("the file-in-use box")["dialogs"][0]
            self.assertTrue(box["texts"][0].startswith(f"Le fichier {name} "), box["texts"])
            kill_installers()
            wait_for(lambda: not installer_processes(), 30, "the killed installer's processes to end")
        finally:
            installer.close()
        let_go()
        stage, temporary, named = self.state_left()
        sys.stderr.write(f"\n    killed with the uninstaller held: journal {stage}, {temporary} temporary "
                         f"names, {named} files of version 2 ")
        self.assertEqual((stage, named), ("committing", len(self.version_2_files)))
        if then_uninstall:
            self.assertEqual(self.uninstall(), 0)
            self.check_nothing_of_the_install()
        else:
            self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
            self.check_version_2()
            self.check_entry_points_at(self.version_2)
        self.check_no_debris()

    def test_killed_with_the_uninstaller_held_then_run_again(self):
        self.check_killed_with_the_uninstaller_held(False)

    def test_killed_with_the_uninstaller_held_then_uninstalled(self):
        self.check_killed_with_the_uninstaller_held(True)


def make_version_2():
    """A copy of the installer whose payload holds the same names with other contents and other
    stamps: {name: (bytes, date_time)} and the copy's path. The archive is written anew, then
    brought to the original payload's length with its comment, so that it takes the original's
    place in the executable."""
    files = {}
    path = os.path.join(args.work, "version-2.zip")
    with zipfile.ZipFile(args.payload) as original, zipfile.ZipFile(path, "w") as archive:
        for info in original.infolist():
            entry = zipfile.ZipInfo(info.filename, (2031, 5, 17, 10, 20, 30))
            entry.external_attr = info.external_attr
            if info.is_dir():
                archive.writestr(entry, b"")
                continue
            data = b"version 2\n" + original.read(info)[::-1]
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
            files[info.filename] = (data, entry.date_time)
    archive = fitted(read_bytes(path), os.path.getsize(args.payload))
    assert archive is not None, "version 2's archive does not fit in the payload's place"
    return files, installer_with_payload("version-2", archive)


MEBIBYTE = 1024 * 1024
PAGE = 4096


class Failures(UpgradeCase):
    """Runs that fail or meet what earlier runs left: each is all or nothing."""

    def test_file_in_use_during_an_upgrade_silent_then_cancelled(self):
        self.install_version_1()
        before = self.install_snapshot()
        first = self.payload_files()[0]
        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        let_go = self.hold(name)
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_FILE_IN_USE, False))
        self.assertEqual(self.install_snapshot(), before)
        self.check_no_debris()

        installer = self.run_installer(self.version_2)
        wait_for_box("the file-in-use box")
        cancel_file_in_use_box()
        self.check_failed_box(installer, one_file_not_installed(name, IN_USE, NOTHING_CHANGED), EXIT_CANCELLED)
        let_go()
        self.assertEqual(self.install_snapshot(), before)
        self.check_no_debris()
        self.check_entry_points_at(args.installer)

    def test_read_only_file_kept_by_a_failed_upgrade_replaced_by_the_next(self):
        self.install_version_1()
        name = INSTALL_FOLDER + "LICENCE.txt"
        wine("cmd", "/c", "attrib", "+r", name)
        self.assertEqual(os.stat(unix_path(name)).st_mode & 0o222, 0, "attrib +r left the file writable")
        before = self.install_snapshot()
        # A failed upgrade puts the read-only file back as it was, attribute included.
        let_go = self.hold(INSTALL_FOLDER + "docs\\FAQ.txt")
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_FILE_IN_USE, False))
        self.assertEqual(self.install_snapshot(), before)
        let_go()
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()

    def test_stale_temporary_names_removed_by_an_upgrade(self):
        self.install_version_1()
        for folder in (self.install, os.path.join(self.install, "docs")):
            for number in range(0x28):
                with open(os.path.join(folder, f"~{number:x}.tmp"), "wb") as f:
                    f.write(b"left by a stopped run")
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)

    def test_two_installers_at_once(self):
        self.install_version_1()
        let_go = self.hold(INSTALL_FOLDER + "LICENCE.txt")
        # The first run waits in its file-in-use box, in the middle of its commit.
        installer = self.run_installer(self.version_2)
        wait_for_box("the file-in-use box")
        watched = [self.zub, self.temp, self.windows_temp] + [top for top, _, _ in os.walk(self.install)]
        for executable in (self.version_2, args.installer):
            with self.subTest(executable=executable):
                events = []
                watch = Watch(watched, lambda mask, path: events.append((hex(mask), path)))
                try:
                    # The first run's window stands: any window seen meanwhile may be its.
                    self.assertEqual(run_unseen(executable, "/S")[0], EXIT_ANOTHER_RUN)
                    # Shown, the second run says why in a box of its own.
                    boxes = set(visible_windows())
                    second = subprocess.Popen([WINE_RUN, executable], env=env(), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
                    wait_for(lambda: any(d["texts"] == [ANOTHER_RUN] for d in installer_state()["dialogs"]), 60,
                             "the box of the second run")
                    new = wait_for(lambda: set(visible_windows()) - boxes, 30, "the second run's box window")
                    x, y, width, _ = window_geometry(new.pop())
                    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + 5), "key", "Return"],
                                   env=env(), check=True)
                    self.assertEqual(second.wait(timeout=30 * args.time_scale), EXIT_ANOTHER_RUN)
                finally:
                    watch.close()
                self.assertEqual(events, [], "the second run wrote")
        let_go()
        self.close_box(installer)  # Réessayer
        installer.wait_done()
        self.quit_with_code(installer, EXIT_INSTALLED)
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)

    def test_clean_upgrade_in_the_window(self):
        _, done_status = self.status_references()
        self.install_version_1()
        installer = self.run_installer(self.version_2)
        self.assertEqual(installer.wait_done()["dialogs"], [])
        self.assertEqual(Screenshot().mask(installer.origin, STATUS_RECT, is_red), done_status)
        self.quit_with_code(installer, EXIT_INSTALLED)
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)

    # --- a small disk at the install folder's place --------------------------------------------

    def mount_small_disk(self, size):
        os.makedirs(self.install)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.install], check=True)
        self.addCleanup(subprocess.run, ["umount", self.install], check=True)

    def free_bytes(self):
        status = os.statvfs(self.install)
        return status.f_bavail * status.f_frsize

    def needed(self, sizes):
        """What a run asks for (its files and its uninstaller), and what they take on a disk of
        whole pages."""
        sizes = list(sizes) + [len(embedded_uninstaller(args.installer))]
        return sum(sizes), sum(-(-size // PAGE) * PAGE for size in sizes)

    def test_disk_too_small_refused_before_anything_is_written(self):
        needed, _ = self.needed(info.file_size for info in self.payload_files())
        # Half the room the run asks for, in whole pages.
        self.mount_small_disk(str(needed // 2 // PAGE * PAGE))
        free = self.free_bytes()
        installer = self.run_installer()
        self.check_failed_box(installer, f"Espace disque insuffisant : il faut {-(-needed // MEBIBYTE)} Mo sur C:, il "
                              f"reste {-(-free // MEBIBYTE)} Mo.\\n{NOTHING_INSTALLED}", EXIT_DISK_FULL)
        self.assertEqual(os.listdir(self.install), [])
        self.assertEqual([e for _, e in installer.events if "ZUB" in e or "Zip.dat" in e], [])
        self.assertEqual(uninstall_entry(), {})

    def test_disk_full_during_a_fresh_install(self):
        # Room for every byte the run asks for, short of what whole pages take: the check passes
        # and the disk fills at the run's last file.
        needed, on_disk = self.needed(info.file_size for info in self.payload_files())
        room = -(-needed // PAGE) * PAGE
        self.assertLess(room, on_disk)
        self.mount_small_disk(room)
        self.assertEqual(self.free_bytes(), room)
        installer = self.run_installer()
        self.check_failed_box(installer, re.compile(re.escape(f"\\n{NOTHING_INSTALLED}") + "$"),
                              EXIT_DISK_FULL)
        self.assertEqual(os.listdir(self.install), [])
        self.check_no_debris()
        self.assertEqual(uninstall_entry(), {})

    def test_volume_mounted_at_the_install_folder_installed_then_uninstalled(self):
        # A volume an administrator mounted at the install folder is the install folder for the
        # install and the removal alike: the removal takes away everything the install wrote
        # there and says so truly; the mount point itself, not the install's, stays.
        self.mount_small_disk("8m")
        self.install_version_1()
        self.check_entry_points_at(args.installer)
        self.check_no_debris()
        self.assertEqual(self.uninstall(), 0)
        self.check_nothing_of_the_install()
        self.assertTrue(os.path.ismount(self.install))
        self.assertEqual(os.listdir(self.install), ["Desinstaller.exe"])
        # The running uninstaller waits for the restart; the mount point is not marked to go then.
        pending = [name.rstrip("\\").lower() for name in pending_removals().split("\\0") if name]
        self.assertIn("\\??\\" + INSTALL_FOLDER.lower() + "desinstaller.exe", pending)
        self.assertNotIn("\\??\\" + INSTALL_FOLDER.rstrip("\\").lower(), pending)

    def test_disk_full_during_an_upgrade(self):
        self.mount_small_disk("8m")
        self.install_version_1()
        before = self.install_snapshot()
        # Once the run has passed its check and staged its first file, another program takes the
        # disk's last free byte.
        ballast = os.path.join(self.install, "lest.bin")
        filled = threading.Event()

        def fill(mask, path):
            if mask & IN_CREATE and TEMPORARY_NAME.fullmatch(os.path.basename(path)) and not filled.is_set():
                filled.set()
                # Unbuffered: nothing is left to write out at the close, on a disk that is full.
                with open(ballast, "wb", buffering=0) as f:
                    try:
                        while True:
                            f.write(bytes(64 * 1024))
                    except OSError:
                        pass

        watch = Watch([top for top, _, _ in os.walk(self.install)], fill)
        self.addCleanup(watch.close)
        installer = self.run_installer(self.version_2)
        self.check_failed_box(installer, re.compile(r"\(disque plein\)\." + re.escape(f"\\n{NOTHING_CHANGED}") + "$"),
                              EXIT_DISK_FULL)
        self.assertTrue(filled.is_set())
        os.remove(ballast)
        self.assertEqual(self.install_snapshot(), before)
        self.check_no_debris()
        self.check_entry_points_at(args.installer)
