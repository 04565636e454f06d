#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hx::lt {

// Wall-clock date and time of a recording. The hour is kept as 0 to 23; only the formats that
// print a 12-hour clock convert it.
struct RecordingTime {
    int year = 2000;
    int month = 1;   // 1 to 12
    int day = 1;     // 1 to 31
    int weekday = 7; // 1 Sunday to 7 Saturday
    int hour = 0;    // 0 to 23
    int minute = 0;
    int second = 0;
};

std::string_view weekdayName(int weekday); // "Sun" for 1 ... "Sat" for 7
std::string_view monthName(int month);     // "Jan" for 1 ... "Dec" for 12
std::optional<int> weekdayFromName(std::string_view name);
std::optional<int> monthFromName(std::string_view name);

// 1 Sunday to 7 Saturday, proleptic Gregorian calendar.
int weekdayOf(int year, int month, int day);

// The time `seconds` later, carried through minutes, hours, days, months and years.
RecordingTime addSeconds(const RecordingTime& start, uint64_t seconds);

// Seconds since 1970-01-01 UTC as a calendar time in UTC.
RecordingTime fromUnixTimeUtc(uint32_t secondsSinceEpoch);

// The current local time.
RecordingTime localNow();

// 12-hour clock: 0 -> 12 am, 12 -> 12 pm, 13 -> 1 pm.
inline int hour12(int hour24) {
    return hour24 % 12 == 0 ? 12 : hour24 % 12;
}
inline bool isPm(int hour24) {
    return hour24 >= 12;
}

// Turns an hour read beside an AM/PM marker into 0 to 23. Hours 13 to 23 are already on a
// 24-hour clock; 12 am is midnight and 0 am is accepted as midnight too.
int hourFrom12(int hour, bool pm);

// Range checks shared by the header readers.
bool validDate(int year, int month, int day);
bool validClock(int hour, int minute, int second);

} // namespace hx::lt
