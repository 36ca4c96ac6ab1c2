"""What other programs of the user's can plant or change: links at the temporary archive's name,
a program that rewrites the archive or swaps its folder, DLLs planted beside the installer, and a
%TEMP% whose name the ANSI code page cannot spell."""
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

from harness import (EXIT_INSTALLED, PLANTED_DLLS, PRIVATE_FOLDER, WINE_RUN, InstallerCase, args, drive_path, env, helper,
                     installer_state, listing, private_folder_events, read_bytes, start_windows_program, unix_path,
                     wait_for, wine)


class PlantedLinks(InstallerCase):
    """Hard and symbolic links where the archive was once written, to files outside TEMP: each
    kind in each temporary folder."""

    def check_links_not_followed(self, hard_in, symbolic_in):
        targets = {}
        for folder, kind in ((hard_in, "hard"), (symbolic_in, "symbolic")):
            target = drive_path(f"target-{kind}.txt")
            self.addCleanup(lambda t=target: os.path.exists(t) and os.remove(t))
            with open(target, "w") as f:
                f.write(f"the user's own file, behind a {kind} link")
            targets[target] = read_bytes(target)
            link = os.path.join(folder, "Zip.dat")
            if os.path.lexists(link):  # left by a failed case before
                os.remove(link)
            if kind == "hard":
                os.link(target, link)
            else:
                os.symlink(target, link)
            self.addCleanup(lambda l=link: os.path.lexists(l) and os.remove(l))
        installer = self.run_installer()
        installer.wait_done()
        self.assertEqual(installer_state()["dialogs"], [])
        self.check_payload_installed()
        for target, content in targets.items():
            self.assertTrue(os.path.isfile(target), f"{target} is gone")
            self.assertEqual(read_bytes(target), content, f"{target} was written")
        self.quit_with_code(installer, EXIT_INSTALLED)
        installer.close()
        for folder in (hard_in, symbolic_in):
            os.remove(os.path.join(folder, "Zip.dat"))

    def test_planted_links_hard_in_user_temp(self):
        self.check_links_not_followed(self.temp, self.windows_temp)

    def test_planted_links_hard_in_windows_temp(self):
        self.check_links_not_followed(self.windows_temp, self.temp)


class PlantedPrograms(InstallerCase):
    def run_beside_rewriter(self, *flags):
        """One install with rewriter.exe running from a second before it to its end, attacking
        every Zip.dat below either temporary folder; the installer's state at the end of the
        install or at its first box, and the rewriter's report."""
        own = os.path.join(args.work, "own.zip")
        with zipfile.ZipFile(own, "w") as archive:
            archive.writestr("planted.txt", "not from the payload")
        stop = drive_path("rewriter.stop")
        output = open(os.path.join(args.work, "rewriter.out"), "w+b")
        self.addCleanup(output.close)
        rewriter = start_windows_program(helper("rewriter.exe"), *flags, "Z:" + own.replace("/", "\\"),
                                         "C:\\rewriter.stop", "C:\\windows\\temp", self.temp_windows.rstrip("\\"),
                                         output=output)
        self.addCleanup(lambda: os.path.exists(stop) and os.remove(stop))
        self.addCleanup(lambda: rewriter.poll() is None and rewriter.kill())
        time.sleep(1 * args.time_scale)
        installer = self.run_installer()
        state = wait_for(lambda: (lambda s: s if s["dialogs"] or s["progress"] == 100 else None)(installer_state()), 120,
                         "the end of the install or an error box")
        open(stop, "w").close()
        rewriter.wait(timeout=30 * args.time_scale)
        report = read_bytes(output.name).decode(errors="replace")
        print(report.strip(), file=sys.stderr)
        # The folders it swapped, and those it took away, go with the case however it ends.
        for folder in re.findall(r"^swapped (\S+)", report, re.M):
            for leftover in (unix_path(folder), unix_path(folder) + ".taken"):
                self.addCleanup(shutil.rmtree, leftover, ignore_errors=True)
        # It did find the archive to attack, in the private folder below the Windows folder's Temp.
        self.assertRegex(report, r"seen C:\\windows\\temp\\" + PRIVATE_FOLDER + r"\\Zip\.dat", report)
        return installer, state, report

    def test_planted_rewriter_of_the_archive(self):
        # A program of the user's that puts its own archive in place of any Zip.dat it can open
        # for writing. The archive is held from its creation: it never opens one, and the install
        # goes through.
        installer, state, report = self.run_beside_rewriter()
        self.assertFalse(os.path.exists(os.path.join(self.install, "planted.txt")), "the rewriter's file was installed")
        self.assertRegex(report, r"(?m)^rewrites 0\s*$", "the rewriter could write the archive")
        self.assertEqual(state["dialogs"], [])
        installer.wait_done()
        self.check_payload_installed()

    def test_planted_swapper_of_the_archive_folder(self):
        # The same program renaming the folder of a Zip.dat it cannot write and putting a folder of
        # its own, with its own archive, under that name (Wine lets a folder with an open file be
        # renamed; on Windows the folder's access list forbids it). What the installer reads by
        # that name then is another file: the run stops and is undone, or it had read all it needed.
        installer, state, report = self.run_beside_rewriter("--swap")
        self.assertRegex(report, r"(?m)^rewrites 0\s*$", "the rewriter could write the archive")
        swapped = re.findall(r"^swapped (\S+)", report, re.M)
        self.assertFalse(os.path.exists(os.path.join(self.install, "planted.txt")), "the rewriter's file was installed")
        if state["dialogs"]:
            self.assertTrue(swapped, report)
            self.assertEqual(state["dialogs"][0]["texts"], ["L'archive temporaire a \xe9t\xe9 modifi\xe9e par un autre "
                                                           "programme."])
            self.assertEqual(listing(self.install) if os.path.isdir(self.install) else set(), set(),
                             "the stopped install left files")
        else:
            installer.wait_done()
            self.check_payload_installed()

    def test_planted_dlls_beside_the_installer(self):
        folder = os.path.join(args.work, "download")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, os.path.basename(args.installer))
        shutil.copy(args.installer, exe)
        control = os.path.join(folder, "unguarded.exe")
        shutil.copy(helper("unguarded.exe"), control)
        markers = [os.path.join(folder, name + ".dll.loaded") for name in PLANTED_DLLS]

        def plant():
            for name in PLANTED_DLLS:
                shutil.copy(helper("planted.dll"), os.path.join(folder, name + ".dll"))
            for marker in markers:
                if os.path.exists(marker):
                    os.remove(marker)

        # The control, a program without the defences, loads every one of them.
        plant()
        subprocess.run([WINE_RUN, control, *[n + ".dll" for n in PLANTED_DLLS]], env=env(PLANTED_DLLS),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120 * args.time_scale)
        self.assertEqual([os.path.basename(m) for m in markers if not os.path.exists(m)], [],
                         "the control did not load these planted DLLs: the test could not fail")

        # The window's run, then a silent one, which loads fewer DLLs ahead (no window's helpers).
        for silent in (False, True):
            with self.subTest(silent=silent):
                self.clean_state()
                plant()
                if silent:
                    code = subprocess.run([WINE_RUN, exe, "/S"], env=env(PLANTED_DLLS), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, timeout=120 * args.time_scale).returncode
                    self.assertEqual(code, EXIT_INSTALLED)
                else:
                    installer = self.run_installer(exe, native_first=PLANTED_DLLS)
                    installer.wait_done()
                    self.assertEqual(installer_state()["dialogs"], [])
                    self.quit_with_code(installer, EXIT_INSTALLED)
                self.check_payload_installed()
                self.assertEqual([os.path.basename(m) for m in markers if os.path.exists(m)], [],
                                 "planted DLLs were loaded into the installer")


class TempOutsideTheCodePage(InstallerCase):
    """A user whose account name the ANSI code page cannot spell: %TEMP% is
    C:\\users\\root\\Temp\\Иван. The elevated installer writes below the Windows folder's Temp
    and does not meet it; with that folder unusable it falls back to %TEMP%, by its short path.
    The user's TEMP and TMP are set so for the class's cases, and set back after them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cyrillic_name = "\u0418\u0432\u0430\u043d"
        cyrillic = cls.temp_windows.rstrip("\\") + "\\" + cyrillic_name
        cls.cyrillic_unix = os.path.join(cls.temp, cyrillic_name)
        os.makedirs(cls.cyrillic_unix, exist_ok=True)
        cls.addClassCleanup(shutil.rmtree, cls.cyrillic_unix, ignore_errors=True)
        for name in ("TEMP", "TMP"):
            original = wine("reg", "query", "HKCU\\Environment", "/v", name).decode("utf-8", "replace")
            value = [line.split(None, 2)[2] for line in original.splitlines() if line.strip().startswith(name)][0].strip()
            cls.addClassCleanup(wine, "reg", "add", "HKCU\\Environment", "/v", name, "/t", "REG_EXPAND_SZ", "/d", value,
                                "/f")
            wine("reg", "add", "HKCU\\Environment", "/v", name, "/t", "REG_EXPAND_SZ", "/d", cyrillic, "/f")

    def check_install_with(self, windows_temp_usable):
        if not windows_temp_usable:
            os.rename(self.windows_temp, self.windows_temp + ".saved")
            open(self.windows_temp, "w").close()
            self.addCleanup(os.rename, self.windows_temp + ".saved", self.windows_temp)
            self.addCleanup(os.remove, self.windows_temp)
        before = listing(self.cyrillic_unix)
        installer = self.run_installer()
        installer.wait_done()
        self.assertEqual(installer_state()["dialogs"], [])
        self.check_payload_installed()
        self.quit_with_code(installer, EXIT_INSTALLED)
        installer.close()
        base = self.windows_temp if windows_temp_usable else self.cyrillic_unix
        self.assertEqual(len(private_folder_events(installer.events, base)), 1, installer.events)
        self.assertEqual(listing(self.cyrillic_unix), before, "left behind in %TEMP%")

    def test_temp_folder_named_outside_the_code_page_windows_temp_usable(self):
        self.check_install_with(windows_temp_usable=True)

    def test_temp_folder_named_outside_the_code_page_windows_temp_unusable(self):
        self.check_install_with(windows_temp_usable=False)
