// Schedule arithmetic over 32-bit epoch seconds and the connection probability smoothing.
#include "agent/common/utility/schedule_time.h"

#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"

#include <climits>
#include <ctime>

namespace {

constexpr const char* kDefaultTimeFormat = "%Y-%m-%d-%H.%M.%S.000000";

// Works in 64 bits, so t + wait cannot wrap near the end of the 32-bit range. An end of 0 means no
// end, and t equal to a set end still counts as inside.
int32_t periodicWait(int64_t start, int64_t end, int64_t period, int64_t t) {
    if (end != 0 && t > end)
        return -1;
    if (t <= start)
        return static_cast<int32_t>(start - t);
    // Stays 0 without a positive period, so any t between start and end is due at once.
    int64_t wait = 0;
    if (period > 0)
        wait = (period - (t - start) % period) % period;
    if (end != 0 && t + wait > end)
        return -1;
    return static_cast<int32_t>(wait);
}

// Walks from the start in steps of count months until a date lies after t. Calendar months differ
// in length, so no fixed period in seconds would do.
int32_t monthlyWait(int32_t start, int32_t count, int32_t t) {
    if (count <= 0)
        return -1;
    time_t at = start;
    struct tm local;
    if (localtime_r(&at, &local) == nullptr)
        return -1;
    for (;;) {
        local.tm_mon += count;
        // Lets mktime decide about daylight saving time for the new date, which keeps the local
        // hour across a change of clocks.
        local.tm_isdst = -1;
        int day = local.tm_mday;
        time_t next = mktime(&local);
        // mktime normalises a missing day into the following month: January 31 plus one month
        // becomes March 3 in a common year, which is then set back to March 1. Later steps go on
        // from day 1.
        if (next != static_cast<time_t>(-1) && local.tm_mday != day) {
            // The month is shorter: day 1 of the month the normalisation reached.
            local.tm_mday = 1;
            local.tm_isdst = -1;
            next = mktime(&local);
        }
        if (next == static_cast<time_t>(-1) || next > INT32_MAX) {
            TRACE_ERROR(CORE, "Next scheduled time is too late.");
            return -1;
        }
        if (next > t)
            return static_cast<int32_t>(next - t);
    }
}

} // namespace

int32_t clampAgentTime(int64_t seconds) {
    if (seconds > INT32_MAX)
        return INT32_MAX;
    if (seconds < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(seconds);
}

// The sum is made in 64 bits, so it is clamped rather than wrapped.
int32_t getNowWithOffset(int32_t seconds) {
    return clampAgentTime(static_cast<int64_t>(time(nullptr)) + seconds);
}

// Not usable as a sort comparator, since an earlier time gives 2 and not a negative number.
int compareAgentTime(int32_t a, int32_t b) {
    if (a == b)
        return 0;
    return a > b ? 1 : 2;
}

int32_t giveSecondsToEventAtTime(const ScheduleEvent* event, int32_t t) {
    if (event == nullptr)
        return -1;
    return periodicWait(event->start, event->end, event->period, t);
}

int32_t giveSecondsToEvent(const ScheduleEvent* event) {
    return giveSecondsToEventAtTime(event, getNowWithOffset(0));
}

int32_t giveSecondsToDateEventAtTime(ScheduleEvent* event, const DateRule* rule, int32_t t) {
    if (event == nullptr || rule == nullptr)
        return -1;
    int64_t ahead = static_cast<int64_t>(event->start) - t;
    if (ahead >= 0)
        return static_cast<int32_t>(ahead);
    int64_t unit = 0;
    switch (rule->type) {
    case DATE_RULE_ONCE:
        return -1;
    case DATE_RULE_DAYS:
        unit = SECONDS_PER_DAY;
        break;
    case DATE_RULE_WEEKS:
        unit = SECONDS_PER_WEEK;
        break;
    case DATE_RULE_MONTHS:
        return monthlyWait(event->start, rule->count, t);
    default:
        return -1;
    }
    // A count of 0 would give period 0, a run on every pass.
    int64_t period = unit * rule->count;
    // The product is 64-bit, so it can be tested before narrowing: 24855 days still fit, 24856 do
    // not.
    if (rule->count <= 0 || period > INT32_MAX)
        return -1;
    event->period = static_cast<int32_t>(period);
    return giveSecondsToEventAtTime(event, t);
}

int32_t giveSecondsToDateEvent(ScheduleEvent* event, const DateRule* rule) {
    return giveSecondsToDateEventAtTime(event, rule, getNowWithOffset(0));
}

int brelFormatTime(char* buffer, size_t size, const char* format, int32_t time) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (format == nullptr || format[0] == '\0')
        format = kDefaultTimeFormat;
    // The parameter hides the library function of the same name, hence the :: prefix.
    time_t at = time > 0 ? static_cast<time_t>(time) : ::time(nullptr);
    struct tm local;
    size_t n = 0;
    if (localtime_r(&at, &local) != nullptr)
        n = strftime(buffer, size, format, &local);
    // strftime leaves the buffer contents undefined when it returns 0, so the text is ended here.
    if (n == 0)
        buffer[0] = '\0';
    return static_cast<int>(n);
}

int64_t serverTimeStringtoAgentTime(const char* text) {
    return aToBrelInt64(text) / 1000;
}

void correctWithTimeZone(int32_t* time) {
    if (time == nullptr)
        return;
    tzset();
    int64_t corrected = static_cast<int64_t>(*time) + timezone;
    // A non-zero daylight only says that the zone has daylight saving rules; tm_isdst tells
    // whether they apply now. One hour east of UTC in summer, timezone is -3600 and the total
    // correction -7200.
    if (daylight != 0) {
        time_t now = ::time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local) != nullptr && local.tm_isdst > 0)
            corrected -= 3600;
    }
    *time = clampAgentTime(corrected);
}

// Linear blend of the old value and the sample: p 0.5, window 100, elapsed 25 and sample 1 give 1
// * 0.25 + 0.5 * 0.75 = 0.625. From a full window on, the old value no longer counts.
long double updateProbability(long double p, int32_t window, int32_t elapsed, long double sample) {
    if (window <= 0)
        return sample;
    int32_t share = elapsed < 0 ? 0 : (elapsed < window ? elapsed : window);
    long double f = static_cast<long double>(share) / window;
    return sample * f + p * (1 - f);
}

int32_t updatePeriod(int32_t period, long double p) {
    return static_cast<int32_t>(period * p);
}
