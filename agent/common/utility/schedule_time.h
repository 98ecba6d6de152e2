// Schedule arithmetic: seconds to the next run of a periodic or calendar schedule, local time
// text, the local time-zone distance from UTC, and the smoothing of the connection
// probability. All times are 32-bit seconds since the epoch of the system clock.
#pragma once

#include <cstddef>
#include <cstdint>

// A periodic schedule.
struct ScheduleEvent {
    int32_t start;
    int32_t end;    // 0 = none
    int32_t period; // seconds; 0 or less = no repetition
};

// Calendar rule types.
constexpr int32_t DATE_RULE_ONCE = 0;
constexpr int32_t DATE_RULE_DAYS = 1;
constexpr int32_t DATE_RULE_WEEKS = 2;
constexpr int32_t DATE_RULE_MONTHS = 3;

// A calendar rule: every `count` days, weeks or months, or once.
struct DateRule {
    int32_t type;
    int32_t count;
};

// Seconds in one unit of the day and week rules.
constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr int32_t SECONDS_PER_WEEK = 604800;

// `seconds` since the epoch as a 32-bit agent time: held at INT32_MAX (2038-01-19 03:14:07
// UTC) or INT32_MIN where it lies beyond them, never wrapped.
int32_t clampAgentTime(int64_t seconds);
// The current system time plus `seconds` (clamped as above).
int32_t getNowWithOffset(int32_t seconds);
// Returns 0 when a equals b, 1 when a is later, 2 when a is earlier.
int compareAgentTime(int32_t a, int32_t b);

// Seconds from `t` to the next point start + k * period at or after t; start - t while t is
// not after the start. Returns -1 when no run is left (t, or that point, lies after the end)
// or `event` is null.
int32_t giveSecondsToEventAtTime(const ScheduleEvent* event, int32_t t);
// The same at the current time.
int32_t giveSecondsToEvent(const ScheduleEvent* event);

// Seconds from `t` to the next run of a calendar rule: start - t while that is not negative,
// whatever the rule. After the start: once gives -1; days and weeks store count days or weeks
// in event->period and follow the periodic rule (a count of 0 or less, or a period beyond 32
// bits, gives -1 and leaves the event alone); months step count months in local time from the
// start (a day the month lacks becomes day 1 of the month reached, and stays 1), -1 when the
// count is 0 or less or the next run lies beyond the 32-bit time range. Unknown types give -1.
int32_t giveSecondsToDateEventAtTime(ScheduleEvent* event, const DateRule* rule, int32_t t);
// The same at the current time.
int32_t giveSecondsToDateEvent(ScheduleEvent* event, const DateRule* rule);

// Writes `time` (the current time when 0 or less) in local time through strftime with
// `format` (null or empty: "%Y-%m-%d-%H.%M.%S.000000"), at most size - 1 characters.
// Returns the number of characters written; 0 with an empty buffer when it does not fit.
int brelFormatTime(char* buffer, size_t size, const char* format, int32_t time);

// A server time text (decimal 64-bit milliseconds) as seconds, truncated toward zero.
int64_t serverTimeStringtoAgentTime(const char* text);

// Adds the local zone's distance west of UTC, less 3600 while daylight saving time is in force
// now (not at *time): a local clock reading becomes UTC.
void correctWithTimeZone(int32_t* time);

// The connection probability moved toward `sample` by the share min(elapsed, window) / window
// (negative elapsed counts as 0; a window of 0 or less takes the sample itself).
long double updateProbability(long double p, int32_t window, int32_t elapsed, long double sample);
// period * p, truncated toward zero.
int32_t updatePeriod(int32_t period, long double p);
