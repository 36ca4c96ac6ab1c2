// The texts of the run's log that do not depend on the system: the time stamp each line starts
// with, the default file's name, and the last line, the exit code with its meaning from the one
// table of app/exit_codes.h. Portable, so that the host tests check them.
#pragma once

#include <string>

#include "app/exit_codes.h"

namespace app {

// A moment as the log writes it: local time, and how far local time is ahead of UTC.
struct LogClock {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetMinutes = 0;  // local time minus UTC (+120 in Paris in summer, -300 in New York in winter)
};

// ISO 8601 local time with its UTC offset: "2024-05-01T14:03:22.123+02:00".
std::string LogTimeStamp(const LogClock& clock);

// The file /LOG alone makes in %TEMP%: "Brunelaque-20240501-140322.log"; with `attempt` above 1
// (the name taken already, by a run in the same second or by something planted there),
// "Brunelaque-20240501-140322-2.log" and so on.
std::string DefaultLogName(const LogClock& clock, int attempt);

// The log's last line: "exit <code>: <meaning>", the meaning the table gives for this run.
std::string ExitLine(Run run, ExitCode code);

}  // namespace app
