"""Files held for a moment, as an antivirus, an indexer or a backup tool holds a file just
written: the journal, the staged uninstaller or a file of the earlier version held open without
delete sharing while an upgrade runs. Held for a moment, the run goes through; held for good, it
is undone whole and its box names the file; held while the next run finishes an interrupted
commit, that run finishes nothing it cannot and the one after it puts the whole version in place."""
import os
import re
import threading

from harness import (EXIT_FAILED, EXIT_FILE_IN_USE, EXIT_INSTALLED, INSTALL_FOLDER, NOTHING_CHANGED, args, drive_path,
                     env, helper, read_bytes, run_unseen, start_windows_program, uninstall_entry, wait_for)
from transaction_test import IN_CLOSE_WRITE, JOURNAL, TEMPORARY_NAME, THREE_FILES_NAMED, UpgradeCase, Watch

JOURNAL_PATH = INSTALL_FOLDER.rstrip("\\")[:-len("Brunelaque")] + JOURNAL
# A hold this long ends well within the installer's retries; one this long outlasts them.
MOMENT = 0.3
FOR_GOOD = 10


class HeldFiles(UpgradeCase):

    def staged_uninstaller(self):
        """The temporary name the uninstaller is staged under: the run's names are numbered from 0,
        one for each of the payload's files, and the uninstaller's comes after them."""
        return INSTALL_FOLDER + "~%x.tmp" % len(self.payload_files())

    def first_payload_file(self):
        return INSTALL_FOLDER + self.payload_files()[0].filename.replace("/", "\\")

    def start_holder(self, windows_path, appear):
        """The holder on a file (one the run has yet to write when `appear`); returns the function
        that lets it go (at once, or after a delay in seconds) and the holder's output file."""
        release = drive_path("release.flag")
        if os.path.exists(release):
            os.remove(release)
        output = open(os.path.join(args.work, "holder.out"), "w+b")
        self.addCleanup(output.close)
        command = [helper("holder.exe")] + (["--appear"] if appear else []) + [windows_path, "C:\\release.flag"]
        holder = start_windows_program(*command, output=output)
        lock = threading.Lock()

        def let_go():
            with lock:
                if holder.poll() is None:
                    open(release, "w").close()
                    holder.wait(timeout=30 * args.time_scale)
                if os.path.exists(release):
                    os.remove(release)

        self.addCleanup(let_go)
        expected = b"waiting" if appear else b"held"
        wait_for(lambda: read_bytes(output.name).startswith(expected), 60, "the holder to start")
        return let_go, output.name

    def check_held(self, output):
        self.assertIn(b"held", read_bytes(output), "the holder never held the file")

    def upgrade_with_a_moment_held(self, windows_path, appear):
        """Version 2 run silently over version 1 while the file is held; the hold ends MOMENT
        seconds after the last file is staged (the uninstaller, closed), when the commit has begun
        meeting it."""
        self.install_version_1()
        let_go, output = self.start_holder(windows_path, appear)
        timers = []

        def react(mask, path):
            if (mask & IN_CLOSE_WRITE and os.path.dirname(path) == self.install
                    and TEMPORARY_NAME.fullmatch(os.path.basename(path)) and not timers):
                timers.append(threading.Timer(MOMENT, let_go))
                timers[0].start()

        watch = Watch([self.install], react)
        try:
            result = run_unseen(self.version_2, "/S")
        finally:
            watch.close()
            for timer in timers:
                timer.join()
        self.assertTrue(timers, "the uninstaller was never staged")
        self.check_held(output)
        self.assertEqual(result, (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)

    def test_journal_held_for_a_moment(self):
        self.upgrade_with_a_moment_held(JOURNAL_PATH, appear=True)

    def test_staged_uninstaller_held_for_a_moment(self):
        self.upgrade_with_a_moment_held(self.staged_uninstaller(), appear=True)

    def test_file_of_the_earlier_version_held_for_a_moment(self):
        self.upgrade_with_a_moment_held(self.first_payload_file(), appear=False)

    def upgrade_with_a_file_held_for_good(self, windows_path, shown, reason, code):
        """Version 2 run in the window while the file is held throughout: the run is undone, the
        box names the file as `shown` with the system's `reason`, version 1 stands; let go, the
        next run goes through and leaves nothing of the first."""
        self.install_version_1()
        before = self.install_snapshot()
        let_go, output = self.start_holder(windows_path, appear=True)
        installer = self.run_installer(self.version_2)
        # The installer's end waits for every program of the case: the holder goes first.
        self.addCleanup(let_go)
        self.check_failed_box(installer, re.compile(
            r"1 fichier n'a pas pu \xeatre install\xe9\.\\nPremier fichier : " + shown +
            r" \(" + reason + r"\)\.\\n" + re.escape(NOTHING_CHANGED) + "$",
            re.IGNORECASE), code)
        self.check_held(output)
        # What the undo could not delete while it was held is the next run's debris.
        after = self.install_snapshot()
        if windows_path.startswith(INSTALL_FOLDER):
            after.pop(windows_path[len(INSTALL_FOLDER):], None)
        self.assertEqual(after, before)
        self.check_entry_points_at(args.installer)
        let_go()
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()

    def test_journal_held_for_good(self):
        # A file replaced while it is held refuses access; one moved, is in use.
        self.upgrade_with_a_file_held_for_good(JOURNAL_PATH, re.escape(JOURNAL_PATH), "acc\xe8s refus\xe9",
                                               EXIT_FAILED)

    def test_staged_uninstaller_held_for_good(self):
        # The file is named by the name it was to take.
        self.upgrade_with_a_file_held_for_good(self.staged_uninstaller(), re.escape(INSTALL_FOLDER + "Desinstaller.exe"),
                                               "fichier utilis\xe9 par un autre programme", EXIT_FILE_IN_USE)

    def test_file_held_while_the_next_run_finishes_an_interrupted_commit(self):
        self.install_version_1()
        stage, temporary, named = self.killed_upgrade(THREE_FILES_NAMED)
        self.assertEqual(stage, "committing")
        entry = uninstall_entry()
        # A file the killed commit had yet to put in place, held while the next run comes.
        waiting = next(name for name, (data, _) in self.version_2_files.items()
                       if read_bytes(os.path.join(self.install, *name.split("/"))) != data)
        let_go, _ = self.start_holder(INSTALL_FOLDER + waiting.replace("/", "\\"), appear=False)
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_FILE_IN_USE, False))
        # Nothing taken for done: the journal stands as the killed run left it, with every file it
        # names, and the uninstall entry is the one it was.
        self.assertEqual(self.state_left(), (stage, temporary, named))
        self.assertEqual(uninstall_entry(), entry)
        let_go()
        self.assertEqual(run_unseen(self.version_2, "/S"), (EXIT_INSTALLED, False))
        self.check_version_2()
        self.check_no_debris()
        self.check_entry_points_at(self.version_2)
