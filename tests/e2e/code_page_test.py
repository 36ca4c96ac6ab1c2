"""The French texts on a system of another ANSI code page: under the Russian locale (ANSI code page
1251, where the bytes of "é" and "à" are Cyrillic letters) the window's title, its buttons' captions
and accessible names, its status line, and the texts, captions and buttons of the boxes are the
French texts, as the probe reads them through the wide calls."""
import subprocess

from harness import (BUTTONS, EXIT_INSTALLED, STATUS_RECT, UNINSTALL_QUESTION, UNINSTALLED_BOX, WINE_RUN, InstallerCase,
                     Screenshot, answer_box, args, env, installer_state, is_red, probe, wait_for, wait_for_box)

RUSSIAN = "ru_RU.UTF-8"
KNOWN_SWITCHES = ("Options : /S (sans fen\xeatre ni message), /uninstall (d\xe9sinstaller Brunelaque), "
                  "/LOG=fichier ou /LOG (un journal de l'ex\xe9cution), "
                  "/DOWNGRADE (avec /S, remplacer une version plus r\xe9cente).")


class CodePage1251(InstallerCase):
    def start(self, *command):
        process = subprocess.Popen([WINE_RUN, *command], env=env(locale=RUSSIAN), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def test_window_and_boxes_show_the_french_texts(self):
        # The stricter condition is really made: a program of that locale runs with code page 1251.
        acp = subprocess.run([WINE_RUN, args.probe, "acp"], env=env(locale=RUSSIAN), capture_output=True,
                             check=True).stdout.decode().split()
        self.assertEqual(acp, ["acp", "1251"])
        finished_status = self.status_references()[1]

        installer = self.run_installer(locale=RUSSIAN)
        state = installer.wait_done()
        self.assertEqual(state["form"]["title"], "Brunelaque")
        self.assertEqual(set(state["buttons"]), set(BUTTONS))
        self.assertEqual(set(state["access"]), set(BUTTONS), "the accessible names")
        # The status line is painted text: its pixels are those of the run in code page 1252.
        status = Screenshot().mask(installer.origin, STATUS_RECT, is_red)
        self.assertEqual(status, finished_status, "the status line differs from \"Installation termin\xe9e.\"")
        installer.key("Escape")
        self.assertTrue(installer.ended(), "Escape did not end the installer")
        self.assertEqual(installer.process.returncode, EXIT_INSTALLED)

        # The uninstaller's question and its final box, with their French buttons.
        uninstaller = "C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe"
        process = self.start(uninstaller, "/uninstall")
        box = wait_for_box("the question")["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"], box["buttons"]),
                         ("Brunelaque", [UNINSTALL_QUESTION], ["&Oui", "&Non"]))
        answer_box("Return")
        box = wait_for(lambda: (lambda s: s if s["dialogs"] and s["dialogs"][0]["texts"] != [UNINSTALL_QUESTION]
                                else None)(installer_state()), 60, "the final box")["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"]), ("Brunelaque", [UNINSTALLED_BOX]))
        answer_box("Return")
        process.wait(timeout=30 * args.time_scale)

    def test_unknown_switch_box_shows_the_switch_in_the_system_code_page(self):
        # Wine hands a program its arguments in the locale's character set: the locale must be
        # one the C library has (scripts/bootstrap generates it).
        # The box of an unknown switch: the program's texts around the switch as typed (Cyrillic,
        # which code page 1251 holds: the system's text in the system's code page).
        process = self.start(args.installer, "/\u0434\u0430")
        box = wait_for_box("the switch's box")["dialogs"][0]
        self.assertEqual((box["caption"], box["texts"]),
                         ("Brunelaque", ["Option inconnue : /\u0434\u0430\\n\\n" + KNOWN_SWITCHES]))
        answer_box("Return")
        self.assertEqual(process.wait(timeout=30 * args.time_scale), 87)
