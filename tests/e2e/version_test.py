"""The version policy, with two installers of different versions (the build's and --newer, built
from the same sources with a version 10 majors up): the same version again repairs, a newer one
upgrades, an older one over a newer asks in the window and is refused with /S unless /DOWNGRADE;
an entry without DisplayVersion counts as older. Each in the window and with /S."""
import os
import subprocess

from harness import (EXIT_INSTALLED, EXIT_NEWER_INSTALLED, UNINSTALL_KEY, InstallerCase, args, embedded_uninstaller, env,
                     installer_state, read_bytes, run_unseen, uninstall_entry, wait_for, wait_for_box, window_geometry,
                     wine)
from pe_resources import resource
from shipped_binary_check import version_info

RT_VERSION = 16


def product_version(executable):
    """The ProductVersion string of the executable's version resource (its French block)."""
    info = version_info(resource(read_bytes(executable), RT_VERSION))
    return info[2]["040C04E4"]["ProductVersion"]


def downgrade_question(installed, running):
    return (f"Une version plus r\xe9cente de Brunelaque ({installed}) est install\xe9e. "
            f"Installer la version {running} \xe0 sa place ?")


class Versions(InstallerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not args.newer:
            raise AssertionError("the version cases need --newer, an installer of a newer version")
        cls.older_version, cls.newer_version = product_version(args.installer), product_version(args.newer)
        # The premise of every case below: the two builds' versions differ, --newer's the newer.
        major = lambda version: int(version.split(".")[0])
        assert major(cls.newer_version) > major(cls.older_version), (cls.older_version, cls.newer_version)

    def setUp(self):
        # No entry from an earlier case, and none of these cases' left for a later one: an entry
        # of the newer version would turn every later install into a refused downgrade.
        super().setUp()
        self.remove_entry()
        self.addCleanup(self.remove_entry)

    def remove_entry(self):
        if uninstall_entry():
            wine("reg", "delete", UNINSTALL_KEY, "/f", "/reg:32")

    def install_silently(self, executable, *switches):
        self.assertEqual(run_unseen(executable, "/S", *switches), (EXIT_INSTALLED, False))

    def snapshot(self):
        """The install folder's files (bytes and stamps) and the uninstall entry."""
        files = {}
        for top, _, names in os.walk(self.install):
            for name in names:
                path = os.path.join(top, name)
                files[os.path.relpath(path, self.install)] = (read_bytes(path), os.stat(path).st_mtime)
        return files, uninstall_entry()

    def check_installed(self, executable):
        """The executable's version is installed: the payload, its own uninstaller, and an entry
        whose DisplayVersion is exactly its version resource's ProductVersion."""
        self.check_payload_installed()
        self.assertEqual(read_bytes(os.path.join(self.install, "Desinstaller.exe")), embedded_uninstaller(executable))
        self.assertEqual(uninstall_entry()["DisplayVersion"], product_version(executable))

    def damage_the_install(self):
        """One payload file removed and another rewritten: what a repair puts back."""
        files = self.payload_files()
        os.remove(os.path.join(self.install, *files[0].filename.split("/")))
        with open(os.path.join(self.install, *files[-1].filename.split("/")), "wb") as f:
            f.write(b"damaged")

    def answer_question(self, installer, expected, key):
        """The question's box, its text and buttons checked, answered with a key typed over it (the
        box and the form have the same title: the box is the window that is not the form's)."""
        box = wait_for_box("the question about the newer version")["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"], box["buttons"]), ("Brunelaque", [expected], ["&Oui", "&Non"]))

        def box_window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brunelaque$"], env=env(),
                                   capture_output=True, text=True).stdout.split()
            return next((window for window in found if window != installer.window), None)

        x, y, width, _ = window_geometry(wait_for(box_window, 30, "the question's window"))
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + 5), "key", key], env=env(), check=True)

    def finish_in_the_window(self, executable):
        """A run in the window that goes to its end without any box, quit with its code."""
        installer = self.run_installer(executable)
        installer.wait_done()
        self.assertEqual(installer_state()["dialogs"], [])
        self.quit_with_code(installer, EXIT_INSTALLED)

    # --- the same version again: a repair ---------------------------------------------------

    def test_same_version_again_repairs_silently(self):
        self.install_silently(args.installer)
        entry = uninstall_entry()
        self.damage_the_install()
        self.install_silently(args.installer)
        self.check_installed(args.installer)
        self.assertEqual(uninstall_entry(), entry)

    def test_same_version_again_repairs_in_the_window(self):
        self.install_silently(args.installer)
        entry = uninstall_entry()
        self.damage_the_install()
        self.finish_in_the_window(args.installer)
        self.check_installed(args.installer)
        self.assertEqual(uninstall_entry(), entry)

    # --- a newer version over an older one: the upgrade --------------------------------------

    def test_newer_over_older_upgrades_silently(self):
        self.install_silently(args.installer)
        self.install_silently(args.newer)
        self.check_installed(args.newer)

    def test_newer_over_older_upgrades_in_the_window(self):
        self.install_silently(args.installer)
        self.finish_in_the_window(args.newer)
        self.check_installed(args.newer)

    # --- an older version over a newer one -------------------------------------------------

    def test_older_over_newer_refused_silently_unless_downgrade(self):
        self.install_silently(args.newer)
        before = self.snapshot()
        self.assertEqual(run_unseen(args.installer, "/S"), (EXIT_NEWER_INSTALLED, False))
        self.assertEqual(self.snapshot(), before, "a refused downgrade changed the install")
        self.install_silently(args.installer, "/DOWNGRADE")
        self.check_installed(args.installer)

    def test_older_over_newer_asked_in_the_window_non_changes_nothing(self):
        self.install_silently(args.newer)
        before = self.snapshot()
        installer = self.run_installer()
        self.answer_question(installer, downgrade_question(self.newer_version, self.older_version), "n")
        self.assertTrue(installer.ended(), "Non did not end the installer")
        self.assertEqual(installer.process.returncode, EXIT_NEWER_INSTALLED)
        self.assertEqual(self.snapshot(), before, "Non changed the install")

    def test_older_over_newer_asked_in_the_window_oui_installs(self):
        self.install_silently(args.newer)
        installer = self.run_installer()
        self.answer_question(installer, downgrade_question(self.newer_version, self.older_version), "o")
        installer.wait_done()
        self.quit_with_code(installer, EXIT_INSTALLED)
        self.check_installed(args.installer)

    # --- an install that did not record its version: older ------------------------------------

    def test_entry_without_a_version_counts_as_older(self):
        self.install_silently(args.newer)
        wine("reg", "delete", UNINSTALL_KEY, "/v", "DisplayVersion", "/f", "/reg:32")
        self.assertNotIn("DisplayVersion", uninstall_entry())
        self.install_silently(args.installer)
        self.check_installed(args.installer)
        # In the window, no question either.
        wine("reg", "delete", UNINSTALL_KEY, "/v", "DisplayVersion", "/f", "/reg:32")
        self.finish_in_the_window(args.installer)
        self.check_installed(args.installer)
