#!/bin/sh
# The power cut's job, run by the guest of scripts/win32-vm powercut from its share (/job) on a
# disk kept from one boot to the next: /job/phase says which boot this is (tests/vm32/power_cut.py
# cut, then after). The first boot never ends by itself: the host kills the emulator.
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
export WINE_BITS=32 WINEPREFIX=/opt/wine32-prefix HOME=/root TZ=UTC
# The executables run from a copy in the guest's memory (tests/vm32/job.sh says why).
cp -r /job/bin /tmp/bin
phase=$(cat /job/phase)
echo "job: power cut, $phase boot, kernel $(uname -r), $(nproc) processors"
python3 -u /job/src/tests/vm32/power_cut.py "$phase"
