/*
 * Formats a local time as a 12-hour clock text followed by the month, day and year, for log lines.
 */
#include <cstdio>

#include "hx/passthru/log_file.h"

namespace hx::passthru {

std::string logTimeText(const hx::platform::LocalTime& time) {
    // Hours 13..23 become 1..11, while 12 and 0 stay as they are; the PM test below marks 12 and
    // later.
    const int hour12 = time.hour > 12 ? time.hour - 12 : time.hour;
    char text[64];
    std::snprintf(text, sizeof text, "%2d:%02d:%02d %s - %02d/%02d/%d", hour12, time.minute, time.second,
                  time.hour >= 12 ? "PM" : "AM", time.month, time.day, time.year);
    return text;
}

} // namespace hx::passthru
