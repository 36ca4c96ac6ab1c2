"""Where the links go and as whom the buttons start: the known folders where the user's "Shell
Folders" values are missing, the all-users folders when the desktop is another account's, and
SITE WEB and the mail link."""
import os
import re
import shutil
import subprocess

from harness import (EXIT_INSTALLED, HERE, InstallerCase, args, drive_path, helper, prefix_folders, registry_values,
                     run_unseen, uninstall_entry, unix_path, wait_for, wine)

SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"

def shell_folder(name):
    """One value of the user's "Shell Folders" (its name may hold a space), None when missing."""
    try:
        out = wine("reg", "query", SHELL_FOLDERS, "/v", name).decode("cp1252")
    except subprocess.CalledProcessError:
        return None
    for line in out.splitlines():
        found = re.match(r"\s*(.+?)\s{4}REG_\w+\s{4}(.*)$", line)
        if found and found.group(1).lower() == name.lower():
            return found.group(2)
    return None


def link_opened():
    """The marker of the stand-in for the browser and the mail program."""
    return drive_path("link-opened.txt")


class LinksAndButtons(InstallerCase):
    def check_link_files(self, *links):
        result = subprocess.run(["bash", os.path.join(HERE, "check_links.sh"), "check", *links],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def quiet_uninstall(self):
        quoted, _, switches = uninstall_entry()["QuietUninstallString"].partition('" ')
        code, seen = run_unseen(quoted.strip('"'), *switches.split())
        self.assertFalse(seen, "the quiet uninstall showed a window")
        self.assertEqual(code, 0, "the quiet uninstall failed")
        self.assertEqual(uninstall_entry(), {})

    def test_shell_folders_missing_links_where_the_known_folders_are(self):
        for name in ("Desktop", "Start Menu", "Programs"):
            saved = shell_folder(name)
            self.assertTrue(saved, name)
            self.addCleanup(wine, "reg", "add", SHELL_FOLDERS, "/v", name, "/t", "REG_SZ", "/d", saved, "/f")
            wine("reg", "delete", SHELL_FOLDERS, "/v", name, "/f")
            self.assertIsNone(shell_folder(name), name)

        code, _ = run_unseen(args.installer, "/S")
        self.assertEqual(code, EXIT_INSTALLED, "both links were not made")
        desktop_link = os.path.join(self.desktop, "ZUB.lnk")
        start_menu_link = os.path.join(self.programs, "ZUB", "ZUB.lnk")
        self.check_link_files(desktop_link, start_menu_link)
        self.quiet_uninstall()
        self.assertFalse(os.path.exists(desktop_link))
        self.assertFalse(os.path.exists(os.path.dirname(start_menu_link)))

    def test_desktop_of_another_account_links_for_all_users_then_removed(self):
        folders = prefix_folders()
        common_desktop = unix_path(folders["commondesktop"])
        common_programs = unix_path(folders["commonprograms"])
        desktop_link = os.path.join(common_desktop, "ZUB.lnk")
        start_menu_folder = os.path.join(common_programs, "ZUB")
        for path in (desktop_link, start_menu_folder):
            self.addCleanup(lambda p=path: shutil.rmtree(p) if os.path.isdir(p) else
                            os.path.exists(p) and os.remove(p))
        self.assertFalse(os.path.exists(desktop_link) or os.path.exists(start_menu_folder))

        # The installer built to see the desktop as another account's, as under over-the-shoulder
        # elevation.
        code, _ = run_unseen(os.path.join(os.path.dirname(args.probe), "other-account", "Brunelaque.exe"), "/S")
        self.assertEqual(code, EXIT_INSTALLED)
        start_menu_link = os.path.join(start_menu_folder, "ZUB.lnk")
        self.check_link_files(desktop_link, start_menu_link)
        # Nothing in the token's own folders.
        self.assertFalse(os.path.exists(os.path.join(self.desktop, "ZUB.lnk")))
        self.assertFalse(os.path.exists(os.path.join(self.programs, "ZUB")))
        entry = uninstall_entry()
        self.assertEqual(entry["DesktopLink"].lower(), (folders["commondesktop"] + "\\ZUB.lnk").lower())
        self.assertEqual(entry["StartMenuLink"].lower(), (folders["commonprograms"] + "\\ZUB\\ZUB.lnk").lower())

        # The removal, by the one uninstaller every install writes, removes them where they were made.
        self.quiet_uninstall()
        self.assertFalse(os.path.exists(desktop_link), "the all-users Desktop link stays")
        self.assertFalse(os.path.exists(start_menu_folder), "the all-users Start Menu folder ZUB stays")

    def test_upgrade_for_all_users_takes_the_earlier_links_away(self):
        """An install by the desktop's own user, then an upgrade that sees another account's desktop
        (a deployment as LocalSystem, say): the earlier links go, so that what the entry records is
        all there is, and the removal leaves nothing."""
        folders = prefix_folders()
        common_desktop_link = os.path.join(unix_path(folders["commondesktop"]), "ZUB.lnk")
        common_start_menu = os.path.join(unix_path(folders["commonprograms"]), "ZUB")
        for path in (common_desktop_link, common_start_menu):
            self.addCleanup(lambda p=path: shutil.rmtree(p) if os.path.isdir(p) else
                            os.path.exists(p) and os.remove(p))
        own_desktop_link = os.path.join(self.desktop, "ZUB.lnk")
        own_start_menu = os.path.join(self.programs, "ZUB")

        code, _ = run_unseen(args.installer, "/S")
        self.assertEqual(code, EXIT_INSTALLED)
        self.check_link_files(own_desktop_link, os.path.join(own_start_menu, "ZUB.lnk"))

        code, _ = run_unseen(os.path.join(os.path.dirname(args.probe), "other-account", "Brunelaque.exe"), "/S")
        self.assertEqual(code, EXIT_INSTALLED)
        self.check_link_files(common_desktop_link, os.path.join(common_start_menu, "ZUB.lnk"))
        self.assertFalse(os.path.exists(own_desktop_link), "the earlier Desktop link stays")
        self.assertFalse(os.path.exists(own_start_menu), "the earlier Start Menu folder ZUB stays")

        self.quiet_uninstall()
        for path in (common_desktop_link, common_start_menu, own_desktop_link, own_start_menu):
            self.assertFalse(os.path.exists(path), path)

    def test_site_and_mail_open_their_links(self):
        opener = "Z:" + helper("link_opener.exe").replace("/", "\\")
        for protocol in ("http", "mailto"):
            key = f"HKLM\\Software\\Classes\\{protocol}\\shell\\open\\command"
            saved = registry_values(key).get("(Default)")
            if saved is None:
                self.addCleanup(wine, "reg", "delete", key, "/ve", "/f")
            else:
                self.addCleanup(wine, "reg", "add", key, "/ve", "/t", "REG_SZ", "/d", saved, "/f")
            wine("reg", "add", key, "/ve", "/t", "REG_SZ", "/d", f'"{opener}" "%1"', "/f")
        self.addCleanup(lambda: os.path.exists(link_opened()) and os.remove(link_opened()))

        for caption, link in (("SITE WEB", "http://www.brunelaque.example/fr"),
                              ("Ecrire \xe0 l'auteur", "mailto:info@brunelaque.example")):
            with self.subTest(caption):
                if os.path.exists(link_opened()):
                    os.remove(link_opened())
                installer = self.run_installer()
                installer.wait_done()
                installer.click(caption)
                wait_for(lambda: os.path.exists(link_opened()), 30, f"the program {caption} starts")
                with open(link_opened(), encoding="cp1252") as f:
                    self.assertIn(f'"{link}"', f.read())
                self.assertTrue(installer.ended(), f"{caption} did not end the installer")
                self.assertEqual(installer.process.returncode, EXIT_INSTALLED)
                installer.close()
