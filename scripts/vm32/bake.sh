#!/bin/sh
# Runs once in the guest, on its disk itself (no snapshot): makes the 32-bit Wine prefix that every
# later run uses, so that no run pays for `wineboot -i` (minutes under emulation).
set -eu
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
export HOME=/root WINEPREFIX=/opt/wine32-prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
echo "bake: kernel $(uname -r), $(/usr/lib/wine/wine --version)"
Xvfb :9 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
display=$!
export DISPLAY=:9
rm -rf "$WINEPREFIX"
started=$(cut -d' ' -f1 /proc/uptime)
/usr/lib/wine/wine wineboot -i
/usr/lib/wine/wineserver32 -w
kill "$display"
test -f "$WINEPREFIX/system.reg"
grep -q '^#arch=win32' "$WINEPREFIX/system.reg"
echo "bake: prefix made in $(awk -v s="$started" '{printf "%.0f", $1 - s}' /proc/uptime) s, $(du -sm "$WINEPREFIX" | cut -f1) MB"
