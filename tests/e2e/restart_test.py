"""A restart after a removal: the removal leaves the running uninstaller's file, the install folder
and C:\\Program files\\ZUB to be deleted at the next restart (PendingFileRenameOperations). An
install made before that restart takes its own paths out of that list, so that the restart
(wineboot -r) deletes nothing of it."""
import os

from harness import (EXIT_INSTALLED, InstallerCase, args, embedded_uninstaller, pending_removals, read_bytes,
                     restart_wine, run_unseen, unix_path)

UNINSTALLER = "C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe"


class RestartAfterRemoval(InstallerCase):
    def remove_quietly(self):
        self.assertEqual(run_unseen(unix_path(UNINSTALLER), "/uninstall", "/S"), (0, False))
        self.assertEqual(os.listdir(self.install), ["Desinstaller.exe"])
        self.assertIn("Desinstaller.exe", pending_removals())

    def test_install_between_a_removal_and_the_restart_stands(self):
        self.assertEqual(run_unseen(args.installer, "/S"), (EXIT_INSTALLED, False))
        self.remove_quietly()
        self.assertEqual(run_unseen(args.installer, "/S"), (EXIT_INSTALLED, False))
        self.assertNotIn("ZUB", pending_removals().upper(), "the install left its paths to the restart")
        restart_wine()
        self.check_payload_installed()
        self.assertEqual(read_bytes(unix_path(UNINSTALLER)), embedded_uninstaller(args.installer))

        # The install that outlived the restart is removed as any other, its folders at the next one.
        self.remove_quietly()
        restart_wine()
        self.assertFalse(os.path.exists(os.path.dirname(self.install)), "the folder ZUB is still there")
