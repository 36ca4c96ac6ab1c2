#!/bin/sh
# The 32-bit stage's job, run by the guest of scripts/win32-vm from its share (/job): the shipped
# build/win32 executables under 32-bit Wine, in the Wine prefix baked into the guest's disk (the
# disk is a throw-away snapshot, so the prefix is used in place). Each part's output goes to the
# console and to /job/out; the exit status is non-zero when any part failed.
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
export WINE_BITS=32 WINEPREFIX=/opt/wine32-prefix HOME=/root TZ=UTC
# Under emulation the programs run several times slower than natively: every wait stretches.
export TIME_SCALE=${TIME_SCALE:-5}
out=/job/out
src=/job/src
# The executables run from a copy in the guest's memory: mapped straight from the 9p share, some
# pages of the larger images read as zeros, and the program dies at its first call into them.
bin=/tmp/bin
cp -r /job/bin "$bin"
mkdir -p "$out"
failed=""
: >"$out/summary"
uptime_s() { cut -d' ' -f1 /proc/uptime; }
part() { echo "== $1 (at $(uptime_s) s)"; }
# result NAME STATUS: one line per part in out/summary, which the host prints.
result() {
  if [ "$2" -eq 0 ]; then echo "passed $1" >>"$out/summary"; else echo "FAILED $1" >>"$out/summary"; failed="$failed $1"; fi
}

echo "job: kernel $(uname -r), $(/usr/lib/wine/wine --version), $(nproc) processors"

# The end-to-end test finds its helper programs (holder, rewriter, unguarded, planted.dll) beside
# the probe, in $bin. Left out here, as each case costs a minute under emulation: LANCER's click (its start of the host
# program is checked through Return in the keyboard case), the display scales but 144 DPI, and
# the window's icon (the executable's icon group is checked from outside, shipped_binary_check.py),
# the current folder's and the restart's cases (no code of either differs between the builds).
left_out='^window_test\.WindowAndKeyboard\.test_lancer_starts_the_host_program$'
left_out="$left_out|^display_scale_test\.DisplayScale\.test_at_(96|120|192)_dpi$|^icon_test\.|^transaction_test\."
# The unknown switch in Cyrillic needs the Russian locale generated, which the machine's image
# lacks (its window and boxes under code page 1251 need only the locale's name, and are kept).
left_out="$left_out|^code_page_test\.CodePage1251\.test_unknown_switch_box_shows_the_switch_in_the_system_code_page$"
left_out="$left_out|^current_folder_test\.|^restart_test\."
# The window answering and repainting while one long file is unpacked: that file is 500 MB written
# in 767-byte pieces, which under emulation would take this case well beyond the others' minute;
# the drain it checks is the engine's, the same code in both builds.
left_out="$left_out|^window_test\.WindowAndKeyboard\.test_window_answers_and_repaints_during_a_long_entry$"
# The files held as an antivirus holds them: the retries and the recovery are the same code in
# both builds, and each case waits seconds on its holder, minutes under emulation.
left_out="$left_out|^held_files_test\."
# The links' cases that need programs the stage does not carry (the installer built to see another
# account's desktop, the stand-in for the browser): the 64-bit run has them.
left_out="$left_out|^links_test\.LinksAndButtons\.test_(desktop_of_another_account|upgrade_for_all_users|site_and_mail)_"
# Of the transaction's cases, two kills of an upgrade on the shipped bytes: one while the files
# are written (undone by the next run), one while they take their names (finished by it); and two
# installers at once (the run lock).
kept="transaction_test.Killed.test_killed_after_five_files_staged_then_run_again"
kept="$kept transaction_test.Killed.test_killed_after_three_files_named_then_run_again"
kept="$kept transaction_test.Failures.test_two_installers_at_once"
# Of the version policy's, the three over a newer version (the question's Non and Oui, /S refused
# then /DOWNGRADE); the newer installer is the shipped one with its version's first number made
# nines (newer_version.py: building it again here would take far longer). The repair and the
# upgrade run as every other install does.
left_out="$left_out|^version_test\."
kept="$kept version_test.Versions.test_older_over_newer_asked_in_the_window_non_changes_nothing"
kept="$kept version_test.Versions.test_older_over_newer_asked_in_the_window_oui_installs"
kept="$kept version_test.Versions.test_older_over_newer_refused_silently_unless_downgrade"
python3 "$src/tests/vm32/newer_version.py" "$bin/Brunelaque.exe" "$bin/newer.exe"
cases="$(python3 "$src/tests/e2e/e2e_test.py" --list | grep -E -v "$left_out") $kept"
part "end-to-end test of Brunelaque.exe"
# shellcheck disable=SC2086
python3 -u "$src/tests/e2e/e2e_test.py" --installer "$bin/Brunelaque.exe" --probe "$bin/probe.exe" \
  --marker "$bin/zub_marker.exe" --payload "$bin/payload.zip" --work /tmp/e2e \
  --prefix "$WINEPREFIX" --time-scale "$TIME_SCALE" --newer "$bin/newer.exe" $cases >"$out/e2e.log" 2>&1
result e2e $?
cat "$out/e2e.log"
cp /tmp/e2e/*.png "$out/" 2>/dev/null

part "Windows unit tests (win32_tests.exe)"
# One Wine session for the parts below, started here: the session's own programs (services,
# devices) start with its first program and keep its output handles, which must be a file, not
# the pipes the manifest check reads the tool's output from.
/usr/lib/wine/wineserver32 -p
# Wine names files on the Unix side in the locale's character set: UTF-8, so that a test can make
# a folder whose name is outside the ANSI code page.
LANG=C.UTF-8 "$src/scripts/wine-run" cmd /c exit >/dev/null 2>&1
LANG=C.UTF-8 "$src/scripts/wine-run" "$bin/win32_tests.exe" >"$out/win32_tests.log" 2>&1
result win32_tests $?
tr -d '\r' <"$out/win32_tests.log"

part "the window's components (ui_tests.exe)"
# The fonts created at each DPI (the raster face's scalable twin above 96) and the texts read back
# through the wide calls, on a display of their own.
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$src/scripts/wine-run" "$bin/ui_tests.exe" \
  >"$out/ui_tests.log" 2>&1
result ui_tests $?
tr -d '\r' <"$out/ui_tests.log"

for set in container deflate legacy; do
  part "unpack.exe against the $set fixtures"
  python3 -u "$src/tests/manifest_check.py" --wine "$src/scripts/wine-run" "$bin/unpack.exe" \
    "$src/tests/data/$set" --jobs "$(nproc)" >"$out/manifest_$set.log" 2>&1
  result "manifest_$set" $?
  tail -n 25 "$out/manifest_$set.log"
done
/usr/lib/wine/wineserver32 -k

part "done"
if [ -n "$failed" ]; then
  echo "job: FAILED:$failed"
  exit 1
fi
echo "job: every part passed"
