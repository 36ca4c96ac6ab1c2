"""What an install achieved, as the window, its boxes and the exit code say: the temporary file
that cannot be made, an executable without its payload, a file of the install that cannot be
written, a damaged payload, a file held by another program. A run that fails is undone: nothing of
it is left."""
import os
import subprocess
import time

from harness import (ACCESS_DENIED, BUTTONS, DAMAGED, EXIT_CANCELLED, EXIT_INSTALLED, EXIT_FAILED, IN_USE,
                     INSTALL_FOLDER, NOTHING_INSTALLED, STATUS_RECT, InstallerCase, Screenshot, args,
                     cancel_file_in_use_box, env, file_in_use_question, installer_state, installer_with_payload, is_red,
                     one_file_not_installed, read_bytes, stop_icon_pixels, unix_path, wait_for, wait_for_box)


class Outcome(InstallerCase):
    def test_temporary_file_that_cannot_be_created(self):
        waiting_status, _ = self.status_references()
        # As root, permissions stop nothing: files in the way of both base folders (the Windows
        # folder's Temp and the user's) leave no folder where a private one could be made.
        for folder in (self.windows_temp, self.temp):
            os.rename(folder, folder + ".saved")
            open(folder, "w").close()
            self.addCleanup(os.rename, folder + ".saved", folder)
            self.addCleanup(os.remove, folder)
        installer = self.run_installer()
        state = wait_for_box()
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Brunelaque")
        self.assertEqual(box["texts"], ["Erreur E/S 3."])  # ERROR_PATH_NOT_FOUND
        self.assertEqual(box["icon"], "shown")
        self.assertGreater(stop_icon_pixels(installer), 100, "the box shows no stop icon")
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
        self.assertEqual(shot.mask(installer.origin, STATUS_RECT, is_red), waiting_status)
        # Step 2 made at most the last level of the install folder; nothing was unpacked.
        self.assertFalse(os.path.exists(self.install) and os.listdir(self.install), "something was unpacked")
        self.assertFalse(os.path.exists(os.path.join(self.desktop, "ZUB.lnk")))
        self.assertIsNone(installer.process.poll(), "the installer ended by itself")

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
        state = wait_for_box()
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Nopayload")  # the title comes from the executable's name
        self.assertEqual(box["texts"], ["Archive d'installation introuvable."])
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, False))
        self.assertFalse(os.path.exists(self.install) and os.listdir(self.install), "something was unpacked")
        self.assertFalse([e for _, e in installer.events if "Zip.dat" in e or "ISDIR" in e], "a temporary file was made")

    # --- what a failed install says ----------------------------------------------------------

    def test_outcome_folder_at_a_file_name(self):
        references = self.status_references()
        first = self.payload_files()[0]
        blocked = os.path.join(self.install, *first.filename.split("/"))
        os.makedirs(blocked)
        installer = self.run_installer()
        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        self.check_failed_box(installer, one_file_not_installed(name, ACCESS_DENIED), EXIT_FAILED, references)
        # The run is undone: the folder that was there stays, nothing of the payload is left.
        self.assertTrue(os.path.isdir(blocked))
        self.assertEqual(self.names_below(self.install), sorted(self.folders_up_to(blocked)))

    def names_below(self, folder):
        """Every path below a folder (Unix paths), sorted."""
        found = []
        for root, folders, files in os.walk(folder):
            found += [os.path.join(root, name) for name in folders + files]
        return sorted(found)

    def folders_up_to(self, path):
        """The folders between the install folder and a path below it, the path itself if a folder."""
        found = []
        relative = os.path.relpath(path, self.install).split(os.sep)
        for depth in range(1, len(relative) + 1):
            below = os.path.join(self.install, *relative[:depth])
            if os.path.isdir(below):
                found.append(below)
        return found

    def patched_installer(self, folder, patch):
        """A copy of the installer, named as the original in a folder of its own, with its
        payload changed by patch(payload bytes) (same length)."""
        return installer_with_payload(folder, bytes(patch(bytearray(read_bytes(args.payload)))))

    def check_damaged_payload(self, folder, patch, text, code):
        references = self.status_references()
        first = self.payload_files()[0]
        installer = self.run_installer(self.patched_installer(folder, patch))
        self.check_failed_box(installer, text, code, references)
        self.assertFalse(os.path.exists(os.path.join(self.install, *first.filename.split("/"))))
        self.assertFalse(os.path.exists(self.install), "the undone install left its folder")

    def test_outcome_damaged_payload_bad_crc(self):
        # A file entry whose local header carries a wrong CRC-32: its data decodes, the check
        # fails, the entry is refused.
        first = self.payload_files()[0]

        def bad_crc(payload):
            crc = first.header_offset + 14
            payload[crc] ^= 0xFF
            return payload

        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        self.check_damaged_payload("bad-crc", bad_crc, one_file_not_installed(name, DAMAGED), EXIT_FAILED)

    def test_outcome_damaged_payload_not_a_zip(self):
        # A payload that is no ZIP archive at all installs nothing.
        def not_a_zip(payload):
            payload[0:4] = b"NOPE"
            return payload

        self.check_damaged_payload("not-a-zip", not_a_zip, "L'archive d'installation est inutilisable : aucun fichier "
                                   f"n'a \xe9t\xe9 install\xe9.\\n{NOTHING_INSTALLED}", EXIT_FAILED)

    def hold_payload_file(self):
        """An earlier install's file, held open by a running program, as the host program holds
        its files: the move over it fails until the program lets go. The file's Windows path and
        the function that makes the holder let go."""
        first = self.payload_files()[0]
        held = os.path.join(self.install, *first.filename.split("/"))
        os.makedirs(os.path.dirname(held), exist_ok=True)
        with open(held, "wb") as f:
            f.write(b"an earlier version")
        name = INSTALL_FOLDER + first.filename.replace("/", "\\")
        return name, self.hold(name)

    def test_outcome_file_in_use_cancelled(self):
        references = self.status_references()
        name, let_go = self.hold_payload_file()
        installer = self.run_installer()
        wait_for_box("the file-in-use box")
        cancel_file_in_use_box()
        self.check_failed_box(installer, one_file_not_installed(name, IN_USE), EXIT_CANCELLED, references)
        let_go()
        with open(unix_path(name), "rb") as f:
            self.assertEqual(f.read(), b"an earlier version")
        # Undone: the held file is the only one there, as before the run.
        self.assertEqual(self.names_below(self.install), sorted(self.folders_up_to(unix_path(name)) + [unix_path(name)]))

    def test_outcome_file_in_use_then_released(self):
        _, done_status = self.status_references()
        name, let_go = self.hold_payload_file()
        installer = self.run_installer()
        state = wait_for_box("the file-in-use box")
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "Brunelaque")
        self.assertEqual(box["texts"], [file_in_use_question(name)])
        self.assertEqual(box["buttons"], ["R\xe9essayer", "Annuler"])
        self.assertEqual(state["buttons"], dict.fromkeys(BUTTONS, False))
        Screenshot().save(installer.origin, os.path.join(args.work, "window-file-in-use.png"))

        # Réessayer while the file is still held asks again: another box, since the retry fails
        # at once (the old box and the new one may follow each other faster than a probe runs).
        subprocess.run(["xdotool", "key", "Return"], env=env(), check=True)
        again = wait_for(lambda: next((d for d in installer_state()["dialogs"] if d["handle"] != box["handle"]), None),
                         60, "the file-in-use box again")
        self.assertEqual(again["texts"], box["texts"])
        let_go()
        self.close_box(installer)

        done = installer.wait_done()
        self.assertEqual(done["dialogs"], [])
        self.assertEqual(Screenshot().mask(installer.origin, STATUS_RECT, is_red), done_status)
        self.check_payload_installed()
        self.quit_with_code(installer, EXIT_INSTALLED)
