"""The window and the keyboard: what the user sees while the installer waits and once it has
finished, the window answering and repainting while a long file is unpacked, the buttons' focus
and keys, and LANCER."""
import os
import subprocess
import sys
import time
import zlib

import shrunk_run
from harness import (BUTTONS, EXIT_INSTALLED, FORM_SIZE, INSTALL_FOLDER, PROGRESS_RECT, ROLE_PUSHBUTTON,
                     STATE_FOCUSABLE, STATE_FOCUSED, STATE_UNAVAILABLE, STATUS_RECT, TITLE_RECT, InstallerCase,
                     Screenshot, args, host_program_started, installer_state, installer_with_payload, is_bar_fill,
                     is_navy, is_red, keep_status_references, place_host_program, private_folder_events,
                     read_bytes, start_windows_program, unix_path, wait_for, window_geometry)
from payload_swap import fitted

# The long entry: a run of one byte, shrunk (shrunk_run.py), in a folder of its own, so that the
# only temporary name there while the payload is staged is its own. 500 MB from about 108 KB (the
# payload's place holds little more): under 64-bit Wine on a development machine its extraction
# takes about 1.6 s, loaded or not, while the looks at the window take some tens of milliseconds
# when it answers and write a tenth of the file at most; a window that does not answer keeps the
# first look waiting its whole second.
LONG_FOLDER, LONG_NAME, LONG_BYTE = "longue/", "longue/donnees.bin", 0x5A
LONG_ENTRY_SIZE = 500 * 1000 * 1000
LONG_STAMP = (2024, 5, 17, 10, 20, 30)
FILLER_NAME = "remplissage.txt"


def long_entry_installer():
    """An installer whose payload is the long entry's folder and file, with a stored file that
    brings the archive near the payload's length (the rest is the end record's comment)."""
    data = shrunk_run.shrunk_run(LONG_BYTE, LONG_ENTRY_SIZE)
    entries = [(LONG_FOLDER, 0, b"", 0, 0), (LONG_NAME, 1, data, shrunk_run.run_crc(LONG_BYTE, LONG_ENTRY_SIZE),
                                              LONG_ENTRY_SIZE)]
    length = os.path.getsize(args.payload)
    room = length - len(shrunk_run.archive(entries + [(FILLER_NAME, 0, b"", 0, 0)], LONG_STAMP))
    assert room >= 0, "the long entry does not fit in the payload's place"
    filler = (b"Remplissage.\r\n" * (room // 14 + 1))[:max(room - 0xFFFF, 0)]
    entries.append((FILLER_NAME, 0, filler, zlib.crc32(filler), len(filler)))
    archive = fitted(shrunk_run.archive(entries, LONG_STAMP), length)
    assert archive is not None
    return installer_with_payload("long-entry", archive), filler


class WindowAndKeyboard(InstallerCase):
    def test_install_then_quit(self):
        os.makedirs(os.path.join(self.start_menu, "programmes"))
        installer = self.run_installer()

        # The borderless window, centred, before the sequence has started.
        self.assertFalse(os.path.exists(self.install), "files written before the first paint")
        x, y, width, height = window_geometry(installer.window)
        self.assertEqual((width, height), FORM_SIZE)
        self.assertEqual((x, y), ((1024 - FORM_SIZE[0]) // 2, (768 - FORM_SIZE[1]) // 2))
        # Wait for the first paint to reach the screen. The sequence takes no messages while it
        # runs, and the first thing it paints is the bar at a third, before Zip.dat is removed:
        # a screenshot taken before that removal (and its folder's) shows the window as the user
        # saw it waiting.
        early = installer.first_paint()
        early_at = early.taken_at
        early.save(installer.origin, os.path.join(args.work, "window-waiting.png"))

        done = installer.wait_done()
        finished = Screenshot()
        finished.save(installer.origin, os.path.join(args.work, "window-finished.png"))

        # Nothing was written until a second after the window appeared (its first paint comes after
        # it appears; a timer may fire a little late, never early); Zip.dat came and went.
        writes = [(t, e) for t, e in installer.events if not e.startswith("DELETE")]
        self.assertTrue(writes, "no file was written")
        self.assertGreaterEqual(writes[0][0] - installer.shown_at, 0.95 - installer.shown_within,
                                (writes[0], f"the window appeared within {installer.shown_within:.2f} s before it was seen"))
        # The archive's private folder, below the Windows folder's Temp (the installer runs
        # elevated), came and went; Zip.dat inside it too, where inotify saw it in time.
        folders = private_folder_events(installer.events, self.windows_temp)
        self.assertEqual(len(folders), 1, installer.events)
        self.assertIn(f"CREATE,ISDIR {folders[0]}", [e for _, e in writes])
        self.assertIn(f"DELETE,ISDIR {folders[0]}", [e for _, e in installer.events])
        names = [e for _, e in installer.events if e.endswith("/Zip.dat")]
        self.assertTrue(all(e.endswith(f"{folders[0]}/Zip.dat") for e in names), names)
        self.assertFalse(os.path.exists(folders[0]))

        # What the user saw at the start: title, status, an empty bar, four greyed buttons.
        # (Under emulation, a look at the screen takes long enough that the first one to see the
        # paint may come after the sequence's first writes; the empty bar below shows it came
        # before the sequence's first paint, and so does the archive folder's removal, seen after it.)
        removed_at = next(t for t, e in installer.events if e == f"DELETE,ISDIR {folders[0]}")
        self.assertLess(early_at, removed_at, "the first screenshot came after the sequence had painted")
        self.assertGreater(len(early.mask(installer.origin, TITLE_RECT, is_navy)), 100)
        initial_status = early.mask(installer.origin, STATUS_RECT, is_red)
        self.assertGreater(len(initial_status), 100)
        self.assertEqual(early.mask(installer.origin, PROGRESS_RECT, is_bar_fill), set())
        for rect in BUTTONS.values():
            self.assertEqual(early.mask(installer.origin, rect, is_navy), set(), "a button is not greyed")

        # The finished window: new status text, a full bar, enabled buttons.
        self.assertEqual(done["form"]["title"], "Brunelaque")
        self.assertEqual(done["buttons"], dict.fromkeys(BUTTONS, True))
        final_status = finished.mask(installer.origin, STATUS_RECT, is_red)
        self.assertGreater(len(final_status), 100)
        self.assertNotEqual(final_status, initial_status)
        keep_status_references(initial_status, final_status)
        bar_left, bar_top, bar_width, bar_height = PROGRESS_RECT
        inner = (bar_left + 3, bar_top + 3, bar_width - 6, bar_height - 6)
        self.assertGreater(len(finished.mask(installer.origin, inner, is_bar_fill)), 0.9 * inner[2] * inner[3])
        for rect in BUTTONS.values():
            self.assertNotEqual(finished.mask(installer.origin, rect, is_navy), set(), "a button is still greyed")

        self.check_payload_installed()
        links = self.check_links("start-menu")
        print(links, file=sys.stderr)

        self.quit_with_code(installer, EXIT_INSTALLED)

    def test_window_answers_and_repaints_during_a_long_entry(self):
        """While one long file is unpacked (its staged file there, and still growing, before and
        after every look): the window answers a message sent with a timeout, repaints what was
        invalidated from outside it, and its bar shows the unpack unfinished (the bar moves to a
        third only once the unpack has ended); then the install ends as usual."""
        executable, filler = long_entry_installer()
        installer = self.run_installer(executable)
        output = open(os.path.join(args.work, "while-staged.out"), "w+b")
        self.addCleanup(output.close)
        folder = INSTALL_FOLDER + LONG_FOLDER.rstrip("/")
        looker = start_windows_program(args.probe, "while-staged", folder, str(int(60 * args.time_scale)),
                                       output=output)
        try:
            looker.wait(timeout=120 * args.time_scale)
        except subprocess.TimeoutExpired:
            looker.kill()
            looker.wait()
            raise
        rows = {}
        for line in read_bytes(output.name).decode("utf-8").splitlines():
            row = line.split("\t")
            rows.setdefault(row[0], []).append(row[1:])
        # The install runs to its end whatever the looks saw, so that a failed look leaves
        # nothing of a run stopped halfway.
        done = installer.wait_done()
        self.assertIn("staged", rows, f"the long file was never seen being staged: {rows}")
        self.assertIn("answered", rows, f"the probe found no form: {rows}")
        first_size = int(rows["staged"][0][1])
        self.assertLess(first_size, LONG_ENTRY_SIZE, "the long file was staged whole when first seen")
        answered, answer_ms, size = rows["answered"][0]
        self.assertEqual(answered, "1", "the window did not answer WM_NULL within 1 s while the file was unpacked")
        self.assertTrue(0 <= int(size) < LONG_ENTRY_SIZE, "the window answered only once the long file was unpacked")
        seen, repainted, repaint_ms, size = rows["repainted"][0]
        self.assertEqual(seen, "1", "a region invalidated from outside was never seen waiting for its paint")
        self.assertEqual(repainted, "1", "the window kept an update region for 2 s while the file was unpacked")
        self.assertTrue(0 <= int(size) < LONG_ENTRY_SIZE, "the window repainted only once the long file was unpacked")
        self.assertEqual([bar[0] for bar in rows["bar"]], ["0", "0"], "the bar while the file was unpacked")
        grown = int(rows["grown"][0][0])
        self.assertGreater(grown, first_size, "the staged file did not grow while the window was looked at")
        self.assertLess(grown, LONG_ENTRY_SIZE, "the long file was unpacked before the looks had ended")
        print(f"answered in {answer_ms} ms, repainted in {repaint_ms} ms, staged file from {first_size} to {grown}"
              " bytes", file=sys.stderr)

        self.assertEqual(done["buttons"], dict.fromkeys(BUTTONS, True))
        long_file = os.path.join(self.install, *LONG_NAME.split("/"))
        self.assertEqual(os.path.getsize(long_file), LONG_ENTRY_SIZE)
        piece = bytes([LONG_BYTE]) * (1 << 20)
        with open(long_file, "rb") as f:
            while chunk := f.read(len(piece)):
                self.assertEqual(chunk, piece[:len(chunk)], "the long file's bytes")
        self.assertEqual(read_bytes(os.path.join(self.install, FILLER_NAME)), filler)
        stamp = time.mktime(LONG_STAMP + (0, 0, -1))
        self.assertEqual(os.stat(long_file).st_mtime, stamp)
        self.quit_with_code(installer, EXIT_INSTALLED)

    def test_lancer_starts_the_host_program(self):
        place_host_program(unix_path("C:\\Program Files") + "/zub")
        installer = self.run_installer()
        installer.wait_done()
        self.check_links("programs")  # no "programmes": the link goes below Programs
        installer.click("LANCER")
        self.assertEqual(host_program_started().lower(), "c:\\program files\\zub")
        self.assertTrue(installer.ended(), "LANCER did not end the installer")

    def button_regions(self, shot, installer):
        """The pixels of each button, as bytes."""
        regions = {}
        for caption, (left, top, width, height) in BUTTONS.items():
            regions[caption] = bytes(b for y in range(top, top + height) for x in range(left, left + width)
                                     for b in shot.pixel(installer.origin[0] + x, installer.origin[1] + y))
        return regions

    def wait_focus(self, caption):
        return wait_for(lambda: (lambda s: s if s["focus"] == caption else None)(installer_state()), 15,
                        f"the keyboard focus on {caption}")

    def test_keyboard_tab_moves_focus_and_return_presses(self):
        host = unix_path("C:\\Program Files") + "/zub"
        place_host_program(host)
        installer = self.run_installer()
        # Within the second before the sequence starts: Tab gives no greyed button the focus, and
        # accessibility tools see four unavailable push buttons. The sequence's first act is to
        # make the install folder: when it is not there once the probe has ended, every look of
        # the probe was at the waiting window. (On a slow machine the probe may come later: its
        # look at the accessible objects waits for the installer's thread, which takes no
        # messages while the sequence runs.)
        installer.key("Tab")
        waiting = installer_state()
        sequence_started = os.path.exists(os.path.join(host, "Brunelaque"))
        self.assertEqual(set(waiting["access"]), set(BUTTONS))
        for name, (role, flags) in waiting["access"].items():
            self.assertEqual(role, ROLE_PUSHBUTTON, name)
            if not sequence_started:
                self.assertFalse(waiting["buttons"][name], f"{name} is enabled before the sequence")
                self.assertTrue(flags & STATE_UNAVAILABLE, f"{name} is greyed, but not unavailable to accessibility tools")
        done = installer.wait_done()
        self.assertEqual(done["focus"], "BrunelaqueForm", "a button took the focus before the buttons were enabled")
        for name, (role, flags) in done["access"].items():
            self.assertEqual((role, flags & (STATE_UNAVAILABLE | STATE_FOCUSED | STATE_FOCUSABLE)),
                             (ROLE_PUSHBUTTON, STATE_FOCUSABLE), name)
        # Until a key is pressed, no button shows a focus: the button areas after Tab then
        # Shift+Tab round to the last button are, but for that one, those before any key.
        before = self.button_regions(Screenshot(), installer)

        # Tab goes in reading order: LANCER, SITE WEB, QUITTER, then the mail link, and round.
        order = ["LANCER", "SITE WEB", "QUITTER", "Ecrire \xe0 l'auteur", "LANCER"]
        for caption in order:
            installer.key("Tab")
            state = self.wait_focus(caption)
            self.assertTrue(state["access"][caption][1] & STATE_FOCUSED, caption)
        time.sleep(0.5 * args.time_scale)
        focused = self.button_regions(Screenshot(), installer)
        self.assertNotEqual(focused["LANCER"], before["LANCER"], "the focus does not show on LANCER")
        for caption in BUTTONS:
            if caption != "LANCER":
                self.assertEqual(focused[caption], before[caption], f"{caption} changed without the focus")
        installer.key("shift+Tab")
        self.wait_focus("Ecrire \xe0 l'auteur")
        installer.key("Tab")
        self.wait_focus("LANCER")
        self.assertIsNone(installer.process.poll(), "moving the focus ended the installer")

        # Return presses LANCER: the host program starts and the installer ends.
        installer.key("Return")
        host_program_started()
        self.assertTrue(installer.ended(), "Return on LANCER did not end the installer")

    def test_keyboard_escape_quits(self):
        installer = self.run_installer()
        # Escape within the second before the sequence starts presses nothing: QUITTER is greyed.
        installer.key("Escape")
        installer.wait_done()
        self.assertIsNone(installer.process.poll(), "Escape ended the installer before the buttons were enabled")
        installer.key("Escape")
        self.assertTrue(installer.ended(), "Escape did not end the installer")
