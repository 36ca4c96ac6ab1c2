/*
 * Builds the log's fixed texts from the values handed in, reading no clock and keeping no state
 * between calls. The time texts go through snprintf into local buffers, which cuts a longer text
 * instead of overrunning them.
 */
#include "app/log_format.h"

#include <cstdio>
#include <cstdlib>

#include "platform/product.h"

namespace app {

std::string LogTimeStamp(const LogClock& clock) {
    // The sign is printed apart, so hours and minutes come from the absolute value: -210 gives
    // -03:30, where the signed value would put a minus in both.
    const int offset = std::abs(clock.offsetMinutes);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", clock.year, clock.month, clock.day,
                  clock.hour, clock.minute, clock.second, clock.millisecond, clock.offsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

std::string DefaultLogName(const LogClock& clock, int attempt) {
    char text[64];
    if (attempt > 1) {
        std::snprintf(text, sizeof text, BRUNELAQUE_PRODUCT_NAME "-%04d%02d%02d-%02d%02d%02d-%d.log", clock.year,
                      clock.month, clock.day, clock.hour, clock.minute, clock.second, attempt);
    } else {
        std::snprintf(text, sizeof text, BRUNELAQUE_PRODUCT_NAME "-%04d%02d%02d-%02d%02d%02d.log", clock.year,
                      clock.month, clock.day, clock.hour, clock.minute, clock.second);
    }
    return text;
}

std::string ExitLine(Run run, ExitCode code) {
    std::string line = "exit " + std::to_string(static_cast<int>(code)) + ": ";
    for (const ExitCodeMeaning& meaning : ExitCodeMeanings) {
        // Both must match: a row for the other run does not count, even with the same code.
        if (meaning.run == run && meaning.code == code) return line + meaning.meaning;
    }
    // Every code the program returns has its meaning in the table (tests/host/log_format_test.cpp).
    return line + "(no meaning in the table)";
}

}  // namespace app
