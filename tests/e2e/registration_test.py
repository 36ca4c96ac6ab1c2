"""Registration and removal: the silent install and its uninstall entry, the quiet and the
interactive uninstall, and the command line's switches."""
import os
import shutil
import subprocess
import zipfile

from harness import (EXIT_CANCELLED, EXIT_FAILED, UNINSTALL_QUESTION, UNINSTALLED_BOX, WINE_RUN, InstallerCase,
                     answer_box, args, drive_path, embedded_uninstaller, env, installer_state, listed_programs,
                     pending_removals, place_host_program, read_bytes, restart_wine, run_unseen, uninstall_entry,
                     unix_path, wait_for, wait_for_box)


class RegistrationAndRemoval(InstallerCase):
    def payload_paths(self):
        with zipfile.ZipFile(args.payload) as archive:
            names = [info.filename.rstrip("/") for info in archive.infolist()]
        return [os.path.join(self.install, *name.split("/")) for name in names]

    def silent_install(self):
        code, seen = run_unseen(args.installer, "/S")
        self.assertFalse(seen, "the silent install showed a window")
        self.assertEqual(code, 0, "the silent install failed")

    def start_uninstall(self):
        """Wine's list of programs removes Brunelaque, as a user does from it."""
        process = subprocess.Popen([WINE_RUN, "uninstaller", "--remove", "Brunelaque"], env=env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def test_silent_install_registers_and_quiet_uninstall_removes_what_it_made(self):
        # The host program is there, so the install folder's parent is not the install's.
        host = os.path.dirname(self.install)
        place_host_program(host)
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
        # The uninstaller is the small build the installer embeds, not a copy of the installer.
        written = embedded_uninstaller(args.installer)
        self.assertEqual(read_bytes(unix_path(uninstaller)), written, "the uninstaller is not the embedded one")
        self.assertLess(len(written), os.path.getsize(args.installer) // 2)
        self.assertGreaterEqual(entry["EstimatedSize"] * 1024, payload_size + len(written))
        self.assertLess(entry["EstimatedSize"] * 1024, payload_size + len(written) + 1024)
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))

        # What the user put in the install folder stays. A link at the name of a payload folder,
        # to a folder outside that holds files of the payload's names, is not followed.
        own_file = os.path.join(self.install, "docs", "mes-notes.txt")
        with open(own_file, "w") as f:
            f.write("mes notes")
        outside = drive_path("outside")
        shutil.rmtree(outside, ignore_errors=True)
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        shutil.move(os.path.join(self.install, "donnees"), outside)
        os.symlink(outside, os.path.join(self.install, "donnees"))
        outside_files = sorted(os.listdir(outside))
        self.assertTrue(outside_files)

        # The quiet uninstall string, as a deployment tool runs it. The Wine session lasts the
        # whole run, so nothing restarts before the checks of what waits for the restart.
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
        restart_wine()
        self.assertFalse(os.path.exists(unix_path(uninstaller)), "the uninstaller is still there after a restart")
        self.assertTrue(os.path.isfile(own_file))

    def test_interactive_uninstall_asks_then_removes(self):
        self.silent_install()
        uninstaller = unix_path("C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe")

        # Non: nothing is removed.
        process = self.start_uninstall()
        state = wait_for_box("the question")
        box = state["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"], box["buttons"]),
                         ("Brunelaque", [UNINSTALL_QUESTION], ["&Oui", "&Non"]))
        self.assertIsNone(state["form"], "the uninstaller shows the installer's window")
        answer_box("n")
        process.wait(timeout=30 * args.time_scale)
        self.check_payload_installed()
        self.assertTrue(uninstall_entry())

        # The uninstaller cannot install. Started without /uninstall it offers the removal with the
        # same question; /S alone removes nothing without a question and says so in its code.
        self.assertEqual(run_unseen(uninstaller, "/S"), (87, False))
        self.check_payload_installed()
        process = subprocess.Popen([WINE_RUN, uninstaller], env=env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        state = wait_for_box("the question without a switch")
        self.assertEqual(state["dialogs"][0]["texts"], [UNINSTALL_QUESTION])
        self.assertIsNone(state["form"], "the uninstaller shows a window")
        answer_box("n")
        self.assertEqual(process.wait(timeout=30 * args.time_scale), EXIT_CANCELLED)
        self.check_payload_installed()
        self.assertTrue(uninstall_entry())

        # Oui: everything goes, then the final box; the uninstaller's own file waits for the
        # restart (the Wine session lasts the whole run: no restart until it has been looked at).
        second = self.start_uninstall()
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
        restart_wine()
        # The install made the parent folder ZUB too: after the restart, neither is left.
        self.assertFalse(os.path.exists(uninstaller))
        self.assertFalse(os.path.exists(os.path.dirname(self.install)), "the folder ZUB is still there")

    def test_switches_silent_failure_and_unknown(self):
        # A file of the install that cannot be written (a folder stands at its name): a silent
        # run shows nothing, is undone (nothing installed, nothing registered) and says so.
        os.makedirs(os.path.join(self.install, "LICENCE.txt"))
        code, seen = run_unseen(args.installer, "/S")
        self.assertFalse(seen)
        self.assertEqual(code, EXIT_FAILED)
        self.assertEqual(os.listdir(self.install), ["LICENCE.txt"])
        self.assertNotIn("Brunelaque|||Brunelaque", listed_programs())
        self.assertEqual(uninstall_entry(), {})
        shutil.rmtree(self.install)
        # An unknown switch does nothing: with /S beside it silently, else with a box.
        code, seen = run_unseen(args.installer, "/X", "/S")
        self.assertEqual((code, seen), (87, False))
        self.assertFalse(os.path.exists(self.install))
        process = subprocess.Popen([WINE_RUN, args.installer, "/silent"], env=env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        state = wait_for_box("the box")
        # The probe prints a line break of a box's text as "\n".
        self.assertEqual(state["dialogs"][0]["texts"][0].split("\\n")[0], "Option inconnue : /silent")
        self.assertIsNone(state["form"])
        answer_box("Return")
        self.assertEqual(process.wait(timeout=30 * args.time_scale), 87)
        self.assertFalse(os.path.exists(self.install))
