"""The installer's current folder: Windows refuses to remove or rename a folder that is any
process's current folder (Wine does not), so the folders a run made would stay after its undo, and
the finished window would pin the install folder, if the process were left in one of them. The
current folder is read from the installer process's own memory (probe current-folders) while its
window or its box stands."""
import io
import os
import zipfile

from harness import EXIT_INSTALLED, EXIT_FAILED, InstallerCase, args, probe, wait_for, wait_for_box

# The tree an install may make, and so may have to remove: C:\Program files\ZUB and below.
INSTALL_TREE = "c:\\program files\\zub"


def current_folders():
    return [row[1] for row in probe("current-folders") if row[0] == "current-folder"]


def payload_without_folder_entries():
    """The payload again without its folder entries, as many ZIP writers make archives: each
    file's folders are then made by the engine's walk as the file is written, which enters them
    one after the other. Padded by its comment to the payload's length, so that it takes the
    payload's place in the installer's image."""
    with open(args.payload, "rb") as f:
        original = f.read()

    def rebuilt(comment):
        out = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(original)) as source, zipfile.ZipFile(out, "w") as archive:
            for info in source.infolist():
                if not info.is_dir():
                    copy = zipfile.ZipInfo(info.filename, info.date_time)
                    copy.compress_type = info.compress_type
                    archive.writestr(copy, source.read(info), compresslevel=9)
            archive.comment = comment
        return out.getvalue()

    shortfall = len(original) - len(rebuilt(b""))
    assert 0 <= shortfall <= 0xFFFF, shortfall
    payload = bytearray(rebuilt(b"x" * shortfall))
    assert len(payload) == len(original)
    return original, payload


def installer_with(folder, original, payload):
    """A copy of the installer, named as the original in a folder of its own, carrying `payload`."""
    with open(args.installer, "rb") as f:
        image = f.read()
    assert image.count(original) == 1
    path = os.path.join(args.work, folder, os.path.basename(args.installer))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(image.replace(original, bytes(payload)))
    return path


class CurrentFolder(InstallerCase):
    def check_outside_install_tree(self):
        folders = wait_for(current_folders, 30, "the installer's current folder")
        self.assertEqual(len(folders), 1, folders)
        folder = folders[0].rstrip("\\").lower()
        self.assertNotEqual(folder, "?", "the installer's current folder could not be read")
        self.assertFalse(folder == INSTALL_TREE or folder.startswith(INSTALL_TREE + "\\"),
                         f"the installer's current folder is {folders[0]}")

    def test_finished_window_stands_outside_the_install_tree(self):
        installer = self.run_installer(installer_with("no-folder-entries", *payload_without_folder_entries()))
        installer.wait_done()
        self.check_outside_install_tree()
        self.check_payload_installed()
        self.quit_with_code(installer, EXIT_INSTALLED)

    def test_undone_fresh_install_leaves_no_folder(self):
        # The last file carries a wrong CRC-32 in its local header: every other file is staged, in
        # folders the walk makes, before the check fails and the run is undone.
        original, payload = payload_without_folder_entries()
        with zipfile.ZipFile(io.BytesIO(payload)) as archive:
            last = archive.infolist()[-1]
        payload[last.header_offset + 14] ^= 0xFF
        installer = self.run_installer(installer_with("no-folder-entries-bad-crc", original, payload))
        # The box waits for the user after the undo.
        wait_for_box("the error box")
        self.check_outside_install_tree()
        self.assertFalse(os.path.exists(os.path.dirname(self.install)), "the undone install left its folders")
        self.close_box(installer)
        self.quit_with_code(installer, EXIT_FAILED)
