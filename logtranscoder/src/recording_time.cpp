/*
 * Converts between calendar dates and day counts since 1970-01-01, using a year that starts on 1
 * March so the leap day falls at the end. addSeconds, fromUnixTimeUtc and weekdayOf all pass
 * through these day counts, and fromDaysAndSeconds splits a count and a second of the day back
 * into a RecordingTime. The file also holds name tables for weekdays and months, a 12-to-24-hour
 * conversion, range checks and the current local time.
 */
#include "recording_time.h"

#include <array>
#include <ctime>
#include <mutex>

namespace hx::lt {
namespace {

// The tables are indexed by weekday - 1 and month - 1, matching RecordingTime's 1-based fields.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the previous year. Example for 1970-01-01:
    // y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
    // 719468 shifts day 0 to 0000-03-01, the start of an era.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

int weekdayFromDays(int64_t days) {
    // 1970-01-01 was a Thursday (5).
    const int64_t w = (days % 7 + 7 + 4) % 7; // 0 Sunday
    return static_cast<int>(w) + 1;
}

// secondOfDay must lie in 0 to 86399 for the hour to stay in 0 to 23.
RecordingTime fromDaysAndSeconds(int64_t days, int64_t secondOfDay) {
    RecordingTime t;
    civilFromDays(days, t.year, t.month, t.day);
    t.weekday = weekdayFromDays(days);
    t.hour = static_cast<int>(secondOfDay / 3600);
    t.minute = static_cast<int>(secondOfDay / 60 % 60);
    t.second = static_cast<int>(secondOfDay % 60);
    return t;
}

} // namespace

std::string_view weekdayName(int weekday) {
    // Out-of-range values fall back to the first name rather than indexing outside the table.
    return weekday >= 1 && weekday <= 7 ? kWeekdays[static_cast<size_t>(weekday - 1)] : "Sun";
}

std::string_view monthName(int month) {
    return month >= 1 && month <= 12 ? kMonths[static_cast<size_t>(month - 1)] : "Jan";
}

// The match is exact and case-sensitive, so "sun" or "Sunday" gives nullopt.
std::optional<int> weekdayFromName(std::string_view name) {
    for (size_t i = 0; i < kWeekdays.size(); ++i) {
        if (kWeekdays[i] == name) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

std::optional<int> monthFromName(std::string_view name) {
    for (size_t i = 0; i < kMonths.size(); ++i) {
        if (kMonths[i] == name) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

int weekdayOf(int year, int month, int day) {
    return weekdayFromDays(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

RecordingTime addSeconds(const RecordingTime& start, uint64_t seconds) {
    const int64_t startDays =
        daysFromCivil(start.year, static_cast<unsigned>(start.month), static_cast<unsigned>(start.day));
    // Reducing seconds modulo 2^62 keeps the cast to int64_t non-negative. Example: 23:59:30 plus
    // 45 seconds gives total 86415, which carries one day and leaves 15, so the result is 00:00:15
    // on the next date.
    const int64_t total = static_cast<int64_t>(start.hour) * 3600 + start.minute * 60 + start.second +
                          static_cast<int64_t>(seconds % (uint64_t{1} << 62));
    return fromDaysAndSeconds(startDays + total / 86400, total % 86400);
}

RecordingTime fromUnixTimeUtc(uint32_t secondsSinceEpoch) {
    const int64_t s = secondsSinceEpoch;
    return fromDaysAndSeconds(s / 86400, s % 86400);
}

RecordingTime localNow() {
    // std::localtime shares one buffer per process; the lock keeps our own callers apart.
    static std::mutex lock;
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(lock);
    const std::tm* tm = std::localtime(&now);
    RecordingTime t;
    if (tm != nullptr) {
        t.year = tm->tm_year + 1900;
        t.month = tm->tm_mon + 1;
        t.day = tm->tm_mday;
        t.weekday = tm->tm_wday + 1;
        t.hour = tm->tm_hour;
        t.minute = tm->tm_min;
        // A leap second (tm_sec 60) is clamped to 59. If localtime fails, the RecordingTime
        // defaults are returned instead.
        t.second = tm->tm_sec > 59 ? 59 : tm->tm_sec;
    }
    return t;
}

// Examples: (7, pm) gives 19, (12, pm) gives 12, (12, am) gives 0, (0, am) gives 0, and (15, am)
// gives 15, since the marker is ignored from 13 on.
int hourFrom12(int hour, bool pm) {
    if (hour >= 13) {
        return hour;
    }
    if (pm) {
        return hour == 12 ? 12 : hour + 12;
    }
    return hour == 12 ? 0 : hour;
}

// Each field is checked on its own against a fixed range.
bool validDate(int year, int month, int day) {
    return year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validClock(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

} // namespace hx::lt
