// The server-synchronised clock, read lock-free through two sequence counters.
#include "agent/common/utility/server_clock.h"

#include "agent/cache/agent_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/mutex.h"
#include "agent/common/utility/schedule_time.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace {

// A change increments seqBegin before and seqEnd after it; a reader that notes seqEnd,
// reads the fields and then finds seqBegin equal to it saw no change half done.
struct AbsTimeData {
    // The fields are atomics so that a read racing with a write is defined; their consistency as a
    // group comes from the two counters alone.
    std::atomic<int32_t> seqBegin{0};
    // Counter reading taken together with baseTime. The current time is baseTime plus the
    // counter's advance since then, so the two must change together.
    std::atomic<int64_t> counterAtBase{0};
    std::atomic<int32_t> baseTime{0};
    std::atomic<int32_t> valid{0};
    std::atomic<int32_t> seqEnd{0};
};

AbsTimeData absTimeData;
// Server time minus system time, in seconds. It stands outside the sequence counters because it is
// read on its own, never as a pair with the base.
std::atomic<int64_t> agentServerTimeOffset{0};

// Serialises the writers; made once for the life of the process.
Mutex* writerMutex() {
    static Mutex* mutex = createMutex();
    return mutex;
}

// Traces a writer lock that cannot be taken.
void traceWriterLockFailed(const char* function) {
    TRACE_ERROR(CORE, "%s - the clock's writer lock cannot be taken", function);
}

int32_t realSystemTime() {
    return static_cast<int32_t>(time(nullptr));
}

int64_t realCounter() {
    int64_t value = 0;
    getCurrentCounterValue(&value);
    return value;
}

// Never null: both start with the real source and setServerClockSources replaces null by it, so
// the callers need no test.
std::atomic<int32_t (*)()> systemTimeSource{realSystemTime};
std::atomic<int64_t (*)()> counterSource{realCounter};

int32_t systemTime() {
    return systemTimeSource.load(std::memory_order_relaxed)();
}
int64_t counterNow() {
    return counterSource.load(std::memory_order_relaxed)();
}

// Writers hold writerMutex.
void beginChange() {
    absTimeData.seqBegin.store(absTimeData.seqBegin.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
    // Keeps the increment ahead of the field stores: a reader that has seen a new field value also
    // sees the new seqBegin after its own acquire fence, and retries.
    std::atomic_thread_fence(std::memory_order_release);
}

// The release store pairs with the reader's acquire load of seqEnd: whoever sees the new count
// also sees the fields stored before it.
void endChange() {
    absTimeData.seqEnd.store(absTimeData.seqEnd.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
}

// Local zone's distance east of UTC in seconds, daylight saving time as in force now.
int32_t localZoneEast() {
    int32_t now = systemTime();
    int32_t utc = now;
    correctWithTimeZone(&utc);
    return now - utc;
}

// 64-bit sums and products saturated at the ends of the range.
int64_t saturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// A difference overflows only when the signs differ, so a negative b means the upper end was
// passed.
int64_t saturatedSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

int64_t saturatedMul(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return product;
}

// Milliseconds from agent to server time: the local zone's distance east less the offset.
int64_t zoneLessOffsetMs() {
    return saturatedMul(saturatedSub(localZoneEast(), agentServerTimeOffset.load()), 1000);
}

int storeOffset(int64_t offset) {
    if (setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, offset) != AGENT_CACHE_OK) {
        TRACE_ERROR(CORE, "adjustBrelAbsTime - error saving time offset");
        return 1;
    }
    return 0;
}

} // namespace

// The monotonic clock does not jump when the system time is set, which lets the server-based time
// run on undisturbed.
int getCurrentCounterValue(int64_t* value) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (value != nullptr)
        *value = static_cast<int64_t>(now.tv_sec);
    return 0;
}

void setServerClockSources(int32_t (*system)(), int64_t (*counter)()) {
    systemTimeSource.store(system != nullptr ? system : realSystemTime);
    counterSource.store(counter != nullptr ? counter : realCounter);
}

int initBrelAbsTime() {
    int64_t offset = 0;
    int rc = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, &offset) != AGENT_CACHE_OK) {
        TRACE_ERROR(CORE,
                    "initBrelAbsTime - cannot get agent-server time offset from agent.properties "
                    "cache");
        // The clock still starts, on the system time alone; only the return code reports the
        // failed read.
        offset = 0;
        rc = 1;
    }
    // Two 32-bit times differ by less than this; a larger offset is invalid and taken as 0.
    if (offset > INT32_MAX || offset < -INT32_MAX) {
        TRACE_ERROR(CORE, "initBrelAbsTime - invalid agent-server time offset %s, using 0",
                    offset);
        offset = 0;
    }
    AgentLockGuard lock(writerMutex());
    if (!lock.held()) {
        traceWriterLockFailed("initBrelAbsTime");
        return 1;
    }
    beginChange();
    agentServerTimeOffset.store(offset);
    // A saved offset does not make the time valid; the flag stays 0 until adjustBrelAbsTime or
    // setValidTimeStatus sets it.
    absTimeData.valid.store(0, std::memory_order_relaxed);
    absTimeData.counterAtBase.store(counterNow(), std::memory_order_relaxed);
    int32_t base = saturateAgentTime(systemTime() + offset);
    absTimeData.baseTime.store(base, std::memory_order_relaxed);
    endChange();
    TRACE_MIN(CORE, "initBrelAbsTime - starting with absolute time: %d, last saved offset is: %s",
              base, offset);
    return rc;
}

// With base 1000 taken at counter 50, a counter of 57 and offset 3 give 1000 + 7 + 3 = 1010. The
// sum is 64-bit and is narrowed only on return.
int32_t getBrelAbsTimeWithOffset(int32_t offset, int32_t* valid) {
    for (;;) {
        // seqEnd must be read before the fields and seqBegin after them; in the reverse order a
        // change could start and finish unnoticed between the two reads.
        int32_t end = absTimeData.seqEnd.load(std::memory_order_acquire);
        int64_t at = absTimeData.baseTime.load(std::memory_order_relaxed) +
                     (counterNow() - absTimeData.counterAtBase.load(std::memory_order_relaxed)) +
                     offset;
        // Read inside the checked section, so the flag handed out belongs to the same change as
        // the time.
        int32_t flag = absTimeData.valid.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (absTimeData.seqBegin.load(std::memory_order_relaxed) == end) {
            if (valid != nullptr)
                *valid = flag;
            return saturateAgentTime(at);
        }
    }
}

int adjustBrelAbsTime(int32_t serverTime) {
    AgentLockGuard lock(writerMutex());
    if (!lock.held()) {
        traceWriterLockFailed("adjustBrelAbsTime");
        return 1;
    }
    beginChange();
    absTimeData.counterAtBase.store(counterNow(), std::memory_order_relaxed);
    absTimeData.baseTime.store(serverTime, std::memory_order_relaxed);
    absTimeData.valid.store(1, std::memory_order_relaxed);
    // Widened before subtracting, as two 32-bit times can lie further apart than 32 bits hold.
    // Server time 1000 at system time 990 gives 10, the amount initBrelAbsTime adds after a
    // restart if it was saved.
    int64_t offset = static_cast<int64_t>(serverTime) - systemTime();
    agentServerTimeOffset.store(offset);
    endChange();
    TRACE_MIN(CORE,
              "adjustBrelAbsTime - agent resync with server, new absolute time: %d, new offset "
              "is: %s",
              serverTime, offset);
    return 0;
}

// A single field needs no sequence check. To get the flag matching a particular time, take it from
// getBrelAbsTimeWithOffset.
int32_t isValidTime() {
    return absTimeData.valid.load(std::memory_order_acquire);
}

int setValidTimeStatus(int32_t flag) {
    AgentLockGuard lock(writerMutex());
    if (!lock.held()) {
        traceWriterLockFailed("setValidTimeStatus");
        return 1;
    }
    // The base is untouched, yet the change is bracketed so that no reader pairs the new flag with
    // a time read before it.
    beginChange();
    absTimeData.valid.store(flag, std::memory_order_relaxed);
    endChange();
    return 0;
}

int saveTimeOffset() {
    return storeOffset(agentServerTimeOffset.load());
}

int disposeAbsoluteTime() {
    // Computed afresh because the system time may have been set since the last re-base while the
    // counter ran on evenly. If the clock shows 1100 and the system 1095, 5 is saved, and the next
    // start resumes from there.
    int64_t offset = static_cast<int64_t>(getBrelAbsTimeWithOffset(0, nullptr)) - systemTime();
    agentServerTimeOffset.store(offset);
    if (storeOffset(offset) != 0)
        return 1;
    TRACE_MIN(CORE, "disposeAbsoluteTime - time offset correctly saved: %s", offset);
    return 0;
}

int64_t agentTimeFromServerTime(int64_t serverTimeMs) {
    return saturatedAdd(serverTimeMs, zoneLessOffsetMs());
}

// Undoes agentTimeFromServerTime exactly only while the offset and the daylight saving state stay
// the same and nothing saturates.
int64_t serverTimeFromAgentTime(int64_t agentTimeMs) {
    return saturatedSub(agentTimeMs, zoneLessOffsetMs());
}
