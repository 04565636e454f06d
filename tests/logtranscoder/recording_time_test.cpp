// Calendar arithmetic behind the headers and footers.

#include "recording_time.h"

#include <gtest/gtest.h>

namespace hx::lt {
namespace {

// Covers 12 am giving 0, 12 pm giving 12, and 1 pm giving 13. Hours already on the 24-hour clock
// (0 am, 13 pm, 23 am) pass through unchanged, so both spellings are accepted.
TEST(RecordingTime, TwelveHourClockRoundTrips) {
    // hour read beside the marker, pm?, hour on the 24-hour clock
    const struct {
        int hour;
        bool pm;
        int hour24;
    } cases[] = {{12, false, 0}, {0, false, 0},  {1, false, 1},  {11, false, 11}, {12, true, 12},
                 {1, true, 13},  {11, true, 23}, {13, true, 13}, {23, false, 23}};
    for (const auto& c : cases) {
        EXPECT_EQ(hourFrom12(c.hour, c.pm), c.hour24) << c.hour << (c.pm ? " pm" : " am");
    }
    // For every hour from 0 to 23, hour12 stays in 1..12 and converts back exactly; so 0 becomes
    // 12 am and 12 becomes 12 pm.
    for (int h = 0; h < 24; ++h) {
        EXPECT_EQ(hourFrom12(hour12(h), isPm(h)), h);
        EXPECT_GE(hour12(h), 1);
        EXPECT_LE(hour12(h), 12);
    }
}

// Cases cover the end of February in common and leap years, century years (a year divisible by 100
// is common unless it is divisible by 400), a 30-day month, and a year boundary. The weekday moves
// with the date: 366 days after weekday 2 is weekday (2 + 366 mod 7) = 4.
TEST(RecordingTime, AddSecondsCarriesThroughMonthsLeapYearsAndYears) {
    const struct {
        RecordingTime start;
        uint64_t seconds;
        RecordingTime end;
    } cases[] = {
        {{2023, 2, 28, 3, 23, 59, 59}, 1, {2023, 3, 1, 4, 0, 0, 0}},
        {{2024, 2, 28, 4, 23, 59, 59}, 1, {2024, 2, 29, 5, 0, 0, 0}},
        {{1900, 2, 28, 4, 12, 0, 0}, 86400, {1900, 3, 1, 5, 12, 0, 0}},
        {{2000, 2, 28, 2, 12, 0, 0}, 86400, {2000, 2, 29, 3, 12, 0, 0}},
        {{2024, 4, 30, 3, 10, 0, 0}, 86400, {2024, 5, 1, 4, 10, 0, 0}},
        {{2024, 12, 31, 3, 23, 0, 0}, 3600, {2025, 1, 1, 4, 0, 0, 0}},
        {{2024, 1, 1, 2, 0, 0, 0}, 366ull * 86400, {2025, 1, 1, 4, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const RecordingTime t = addSeconds(c.start, c.seconds);
        SCOPED_TRACE(std::to_string(c.start.year) + "-" + std::to_string(c.start.month) + "-" +
                     std::to_string(c.start.day) + " + " + std::to_string(c.seconds));
        EXPECT_EQ(t.year, c.end.year);
        EXPECT_EQ(t.month, c.end.month);
        EXPECT_EQ(t.day, c.end.day);
        EXPECT_EQ(t.weekday, c.end.weekday);
        EXPECT_EQ(t.hour, c.end.hour);
        EXPECT_EQ(t.minute, c.end.minute);
        EXPECT_EQ(t.second, c.end.second);
    }
}

TEST(RecordingTime, UnixTimeAndWeekdays) {
    const RecordingTime epoch = fromUnixTimeUtc(0);
    EXPECT_EQ(epoch.year, 1970);
    // Weekdays are numbered 1 for Sunday through 7 for Saturday, as weekdayOf and
    // weekdayFromName("Sat") also show.
    EXPECT_EQ(epoch.weekday, 5);                                                   // Thursday
    const RecordingTime leap = fromUnixTimeUtc(951782400 + 3 * 3600 + 4 * 60 + 5); // 2000-02-29 03:04:05
    EXPECT_EQ(leap.year, 2000);
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
    EXPECT_EQ(leap.hour, 3);
    EXPECT_EQ(leap.minute, 4);
    EXPECT_EQ(leap.second, 5);
    EXPECT_EQ(weekdayOf(2026, 12, 13), 1); // a Sunday
    EXPECT_EQ(*weekdayFromName("Sat"), 7);
    EXPECT_EQ(*monthFromName("Dec"), 12);
    // Month names match case-sensitively, so lowercase "dec" gives an empty optional.
    EXPECT_FALSE(monthFromName("dec").has_value());
}

} // namespace
} // namespace hx::lt
