/*
 * Checks the arithmetic that turns a schedule into a number of seconds to wait, for fixed periods
 * and for rules in days, weeks and months, along with helpers for formatting, converting and
 * scaling times. The current moment is passed in as an argument, so the waits can be compared
 * exactly. Tests that depend on local time set a zone for their own scope. A recurring rule is
 * that results which do not fit 32 bits stop at the limit instead of wrapping.
 */
#include "agent/common/utility/schedule_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/unit/zone_scope.h"

namespace {

using kestrun_test::ZoneScope;

// The event lists start, end and period in seconds, and an end of 0 means no end. An expected wait
// of 0 means run now, and -1 means there is no further run.
struct PeriodicCase {
    ScheduleEvent event;
    int32_t t;
    int32_t expected;
};

// The points are start plus whole multiples of the period, and the wait runs to the first one not
// before t. For start 1000, period 60 and t 1121 that is 1180, so the wait is 59. Before the
// start, the start itself is the next point. A point after the end gives -1 even while t is still
// inside the range.
TEST(ScheduleTime, PeriodicWaitIsTimeToNextPointAtOrAfterT) {
    const PeriodicCase cases[] = {
        {{1000, 0, 60}, 1000, 0},
        {{1000, 0, 60}, 1001, 59},
        {{1000, 0, 60}, 999, 1},
        {{1000, 0, 60}, 1120, 0},
        {{1000, 0, 60}, 1121, 59},
        {{1000, 1100, 60}, 1090, -1}, // next point 1120 lies after the end
        {{1000, 1100, 60}, 1101, -1},
        {{1000, 1100, 60}, 1060, 0},
        {{1000, 1100, 60}, 1100, -1}, // next point 1120
        {{1000, 1200, 60}, 1120, 0},
        {{1000, 1120, 60}, 1061, 59}, // the point falls exactly on the end: it still runs
        {{1000, 1120, 60}, 1120, 0},
        {{INT32_MAX, 0, 60}, INT32_MIN, INT32_MAX}, // a wait beyond 32 bits saturates
        {{1000, 0, 0}, 1500, 0},  // no period after the start: run now
        {{1000, 0, -5}, 1500, 0}, // negative period counts as none
        {{5000, 0, 60}, 4000, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(giveSecondsToEventAtTime(&c.event, c.t), c.expected)
            << "{" << c.event.start << "," << c.event.end << "," << c.event.period << "} at "
            << c.t;
    EXPECT_EQ(giveSecondsToEventAtTime(nullptr, 0), -1);
}

struct DateCase {
    ScheduleEvent event;
    DateRule rule;
    int32_t t;
    int32_t expected;
    int32_t periodAfter;
};

// A rule in days or weeks is turned into a period in seconds: 2 days give 172800. At 5 seconds
// past start plus 172800, the wait is therefore 172795. An unknown rule type, a count below 1 or a
// product too large for 32 bits gives -1 and leaves the old period of 7; 4000 weeks would be
// 2419200000 seconds.
TEST(ScheduleTime, DayAndWeekRulesSetThePeriodOnlyAfterTheStart) {
    const DateCase cases[] = {
        {{5000, 0, 0}, {DATE_RULE_ONCE, 0}, 4000, 1000, 0},
        {{5000, 0, 0}, {DATE_RULE_ONCE, 0}, 6000, -1, 0},
        {{5000, 0, 0}, {DATE_RULE_ONCE, 0}, 5000, 0, 0},
        {{1000, 0, 7}, {DATE_RULE_DAYS, 2}, 500, 500, 7}, // start ahead: event unchanged
        {{1000, 0, 7}, {DATE_RULE_DAYS, 2}, 1000 + 172800 + 5, 172800 - 5, 172800},
        {{1000, 0, 7}, {DATE_RULE_DAYS, 2}, 1000 + 172800, 0, 172800},
        {{1000, 100000, 7}, {DATE_RULE_DAYS, 2}, 2000, -1, 172800}, // next run after the end
        {{1000, 0, 7}, {DATE_RULE_WEEKS, 1}, 1001, 604799, 604800},
        {{1000, 0, 7}, {DATE_RULE_WEEKS, 3}, 1000 + 1814400 + 1, 1814399, 1814400},
        // A count of 0 or less would mean a run on every pass.
        {{1000, 0, 7}, {DATE_RULE_DAYS, 0}, 2000, -1, 7},
        {{1000, 0, 7}, {DATE_RULE_WEEKS, -1}, 2000, -1, 7},
        // A period beyond 32 bits.
        {{1000, 0, 7}, {DATE_RULE_WEEKS, 4000}, 2000, -1, 7},
        {{1000, 0, 7}, {7, 1}, 2000, -1, 7},
    };
    for (const auto& c : cases) {
        // The call may write the period into the event, so it works on a copy of the constant
        // case.
        ScheduleEvent event = c.event;
        EXPECT_EQ(giveSecondsToDateEventAtTime(&event, &c.rule, c.t), c.expected)
            << "type " << c.rule.type << " count " << c.rule.count << " at " << c.t;
        EXPECT_EQ(event.period, c.periodAfter) << "type " << c.rule.type << " at " << c.t;
    }
}

// Steps keep the local hour, so 1 March to 1 April is 31 days less one hour, 2674800 seconds. A
// day the target month lacks rolls over into the next month, and later steps go on from there:
// monthly from 31 January gives 1 March, 1 April and 1 May. Every two months gives 31 March and 31
// May.
TEST(ScheduleTime, MonthRuleStepsInLocalTimeAcrossDaylightSaving) {
    ZoneScope zone("Europe/Berlin");
    const int32_t jan31 = 1706691600; // 2024-01-31 10:00 CET
    const int32_t mar1 = 1709283600;  // 2024-03-01 10:00 CET
    const int32_t mar31 = 1711872000; // 2024-03-31 10:00 CEST
    const int32_t apr1 = 1711958400;  // 2024-04-01 10:00 CEST
    const int32_t may1 = 1714550400;  // 2024-05-01 10:00 CEST
    const int32_t may31 = 1717142400; // 2024-05-31 10:00 CEST
    // The last row starts near the lower end of the range and steps 136 years. The target still
    // fits 32 bits but the distance to it does not, so the wait saturates; with 137 years from
    // 2024 the target itself is out of range and the result is -1.
    const DateCase cases[] = {
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 1}, jan31 + 1, mar1 - jan31 - 1, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 1}, mar1, apr1 - mar1, 0}, // strictly after t
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 1}, apr1 + 1, may1 - apr1 - 1, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 2}, jan31 + 1, mar31 - jan31 - 1, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 2}, mar31, may31 - mar31, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 1}, jan31 - 60, 60, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 0}, jan31 + 1, -1, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, -2}, jan31 + 1, -1, 0},
        // The next month lies beyond the 32-bit time range.
        {{INT32_MAX - 864000, 0, 0}, {DATE_RULE_MONTHS, 1}, INT32_MAX - 863999, -1, 0},
        {{mar1, 0, 0}, {DATE_RULE_MONTHS, INT32_MAX}, mar1 + 1, -1, 0},
        {{jan31, 0, 0}, {DATE_RULE_MONTHS, 12 * 137}, jan31 + 1, -1, 0},
        {{INT32_MIN + 1, 0, 0}, {DATE_RULE_MONTHS, 12 * 136}, INT32_MIN + 2, INT32_MAX, 0},
    };
    for (const auto& c : cases) {
        ScheduleEvent event = c.event;
        EXPECT_EQ(giveSecondsToDateEventAtTime(&event, &c.rule, c.t), c.expected)
            << "count " << c.rule.count << " at " << c.t;
        // Months differ in length, so this rule leaves the period at 0.
        EXPECT_EQ(event.period, 0);
    }
}

// The result is a code, not a sign: 1 when the first time is later, 2 when it is earlier.
TEST(ScheduleTime, CompareAgentTime) {
    EXPECT_EQ(compareAgentTime(5, 5), 0);
    EXPECT_EQ(compareAgentTime(6, 5), 1);
    EXPECT_EQ(compareAgentTime(-1, 5), 2);
}

TEST(ScheduleTime, FormatTimeInLocalTime) {
    ZoneScope zone("UTC");
    const int32_t t = 1714571107; // 2024-05-01 13:45:07 UTC
    // The result is the length without the NUL, so 26 characters need a buffer of 27.
    struct Case {
        size_t size;
        const char* format;
        int expected;
        const char* text;
    } cases[] = {
        {64, nullptr, 26, "2024-05-01-13.45.07.000000"},
        {64, "", 26, "2024-05-01-13.45.07.000000"},
        {27, nullptr, 26, "2024-05-01-13.45.07.000000"},
        {26, nullptr, 0, ""}, // no room for the NUL
        {64, "%H:%M", 5, "13:45"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the case without room shows that the buffer is made empty and not
        // left as it was.
        char buffer[64] = "junk";
        EXPECT_EQ(brelFormatTime(buffer, c.size, c.format, t), c.expected) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
    }
    char now[64];
    EXPECT_EQ(brelFormatTime(now, sizeof now, nullptr, 0), 26);
    EXPECT_EQ(brelFormatTime(now, sizeof now, nullptr, -5), 26);
    EXPECT_EQ(brelFormatTime(nullptr, 10, nullptr, t), 0);
}

// In these zone texts the number is what must be added to local time to reach UTC. EST5 adds 18000
// seconds, 100000 to 118000, and UTC-1 takes away 3600.
TEST(ScheduleTime, TimeZoneCorrectionGivesUtc) {
    struct Case {
        const char* zone;
        int32_t local;
        int32_t utc;
    } cases[] = {
        {"UTC", 100000, 100000},
        {"UTC-1", 100000, 96400}, // one hour east
        {"EST5", 100000, 118000},
        {"EST5", INT32_MAX - 10, INT32_MAX}, // saturated
        {"UTC-1", INT32_MIN + 10, INT32_MIN},
        {"EST5", INT32_MAX - 100, INT32_MAX}, // held at the limit, not wrapped
        {"UTC-1", INT32_MIN + 100, INT32_MIN},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        int32_t t = c.local;
        correctWithTimeZone(&t);
        EXPECT_EQ(t, c.utc) << c.zone;
    }
}

// A plain cast to 32 bits would turn 2^32 into 0, a valid but wrong time.
TEST(ScheduleTime, AgentTimeIsClampedToThirtyTwoBits) {
    struct Case {
        int64_t seconds;
        int32_t time;
    } cases[] = {
        {0, 0},
        {INT32_MAX, INT32_MAX},
        {int64_t{INT32_MAX} + 1, INT32_MAX},
        {int64_t{1} << 32, INT32_MAX},
        {INT64_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN},
        {int64_t{INT32_MIN} - 1, INT32_MIN},
        {INT64_MIN, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saturateAgentTime(c.seconds), c.time) << c.seconds;
}

// Division by 1000 drops the fraction toward zero, so -1999 gives -1 and not -2. Text that is no
// number gives 0.
TEST(ScheduleTime, ServerTimeTextIsMillisecondsTruncated) {
    EXPECT_EQ(serverTimeStringtoAgentTime("1714571107999"), 1714571107);
    EXPECT_EQ(serverTimeStringtoAgentTime("-1999"), -1);
    EXPECT_EQ(serverTimeStringtoAgentTime("999"), 0);
    EXPECT_EQ(serverTimeStringtoAgentTime("x"), 0);
}

// The new value is p plus (sample - p) times elapsed / window. With p 0.5, sample 1 and a quarter
// of the window gone, that is 0.5 + 0.5 * 0.25 = 0.625. A full window or more gives the sample
// itself, as does a window of 0, and an elapsed time of 0 or less leaves p alone.
TEST(ScheduleTime, ProbabilityMovesTowardSampleByShareOfWindow) {
    struct Case {
        long double p;
        int32_t window;
        int32_t elapsed;
        long double sample;
        long double expected;
    } cases[] = {
        {1.0L, 86400, 43200, 0, 0.5L}, {0.5L, 86400, 21600, 1, 0.625L},
        {0.2L, 86400, 86400, 1, 1.0L}, {0.2L, 86400, 200000, 0, 0.0L},
        {0.5L, 86400, 0, 1, 0.5L},     {0.5L, 86400, -100, 1, 0.5L},
        {0.3L, 0, 10, 1, 1.0L},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updateProbability(c.p, c.window, c.elapsed, c.sample), c.expected) << c.elapsed;
}

// The fraction is cut, not rounded: 7 * 0.99 is 6.93 and gives 6. Converting NaN or an oversized
// value straight to an integer is undefined in C++, so these inputs need results of their own.
TEST(ScheduleTime, PeriodScalesAndTruncates) {
    struct Case {
        int32_t period;
        long double p;
        int32_t expected;
    } cases[] = {
        {600, 0.999L, 599}, {600, 1.0L, 600}, {360, 0.5L, 180}, {7, 0.99L, 6}, {0, 0.5L, 0},
        // Saturated at the ends of the 32-bit range.
        {600, 9e9L, INT32_MAX}, {600, -9e9L, INT32_MIN}, {INT32_MAX, 1.0L, INT32_MAX},
        {600, NAN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updatePeriod(c.period, c.p), c.expected) << c.period;
}

} // namespace
