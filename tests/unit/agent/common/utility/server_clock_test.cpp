#include "agent/common/utility/server_clock.h"

#include "agent/cache/agent_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

std::atomic<int32_t> fakeSystemTime{0};
std::atomic<int64_t> fakeCounter{0};

int32_t readFakeSystemTime() {
    return fakeSystemTime.load();
}
int64_t readFakeCounter() {
    return fakeCounter.load();
}

class ServerClock : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeSystemTime = 1700000000;
        fakeCounter = 5000;
        setServerClockSources(readFakeSystemTime, readFakeCounter);
    }
    void TearDown() override {
        setServerClockSources(nullptr, nullptr);
        setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, 0);
    }
    static int64_t savedOffset() {
        int64_t v = -999;
        EXPECT_EQ(getAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, &v), 0);
        return v;
    }
};

TEST_F(ServerClock, StartsFromSavedOffsetAndIsNotValid) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, -120), 0);
    ASSERT_EQ(initBrelAbsTime(), 0);
    int32_t valid = -1;
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, &valid), 1700000000 - 120);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(isValidTime(), 0);
    fakeCounter += 7;
    EXPECT_EQ(getBrelAbsTimeWithOffset(3, nullptr), 1700000000 - 120 + 7 + 3);
    // A time past the 32-bit range saturates.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, INT32_MAX), 0);
    ASSERT_EQ(initBrelAbsTime(), 0);
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), INT32_MAX);
}

TEST_F(ServerClock, TimePastThirtyTwoBitsIsHeldAtTheLimit) {
    // The largest valid offset puts the clock past 2038.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, INT32_MAX), 0);
    ASSERT_EQ(initBrelAbsTime(), 0);
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), INT32_MAX);
    ASSERT_EQ(adjustBrelAbsTime(INT32_MAX - 5), 0);
    fakeCounter += 10;
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), INT32_MAX);
    EXPECT_EQ(getBrelAbsTimeWithOffset(-10, nullptr), INT32_MAX - 5);
}

TEST_F(ServerClock, RebaseFollowsTheCounterNotTheSystemClock) {
    ASSERT_EQ(initBrelAbsTime(), 0);
    const int32_t serverTime = 1800000000;
    ASSERT_EQ(adjustBrelAbsTime(serverTime), 0);
    fakeSystemTime -= 3600; // the host's clock is set back
    fakeCounter += 10;
    int32_t valid = 0;
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, &valid), serverTime + 10);
    EXPECT_EQ(valid, 1);
    // The re-base does not save; saveTimeOffset stores server time minus system time.
    EXPECT_EQ(savedOffset(), 0);
    EXPECT_EQ(saveTimeOffset(), 0);
    EXPECT_EQ(savedOffset(), serverTime - 1700000000);
    EXPECT_EQ(setValidTimeStatus(0), 0);
    EXPECT_EQ(isValidTime(), 0);
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), serverTime + 10);
}

TEST_F(ServerClock, DisposeStoresOffsetOfClockToSystemTime) {
    ASSERT_EQ(initBrelAbsTime(), 0);
    const int32_t serverTime = 1700000500;
    ASSERT_EQ(adjustBrelAbsTime(serverTime), 0);
    fakeSystemTime += 50;
    fakeCounter += 50;
    ASSERT_EQ(disposeAbsoluteTime(), 0);
    EXPECT_EQ(savedOffset(), 500);
    // A restart then begins where the clock stood.
    ASSERT_EQ(initBrelAbsTime(), 0);
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), serverTime + 50);
}

TEST_F(ServerClock, ConversionsUseLocalZoneAndOffset) {
    const char* old = getenv("TZ");
    std::string saved = old != nullptr ? old : "";
    struct Case {
        const char* zone;
        int64_t offset;
        int64_t server;
        int64_t agent;
    } cases[] = {
        {"UTC-1", 0, 1000000, 4600000},
        {"UTC", 0, 1000000, 1000000},
        {"EST5", 0, 20000000, 2000000},
        {"UTC-1", 600, 1000000, 4000000},
        // Offsets no two 32-bit times can have are invalid and count as 0.
        {"UTC-1", INT64_MAX, 1000000, 4600000},
        {"UTC-1", INT64_MIN, 1000000, 4600000},
        {"UTC-1", -INT64_C(2147483647), 1000000, 2147488247000},
        {"UTC-1", INT64_C(2147483648), 1000000, 4600000},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, c.offset), 0);
        ASSERT_EQ(initBrelAbsTime(), 0);
        EXPECT_EQ(agentTimeFromServerTime(c.server), c.agent) << c.zone << " " << c.offset;
        EXPECT_EQ(serverTimeFromAgentTime(c.agent), c.server) << c.zone << " " << c.offset;
    }
    // Times at the ends of the range saturate.
    setenv("TZ", "UTC-1", 1);
    tzset();
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, -INT64_C(2147483647)), 0);
    ASSERT_EQ(initBrelAbsTime(), 0);
    EXPECT_EQ(agentTimeFromServerTime(INT64_MAX - 1000), INT64_MAX);
    EXPECT_EQ(serverTimeFromAgentTime(INT64_MIN + 1000), INT64_MIN);
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Each thread reads a counter of its own: the writer re-bases on S = k + 1000 at its counter
// k, the reader's counter stays 0, so every consistent reading is 1000 whichever base it saw,
// and a reading that mixed two re-bases is off by their difference.
thread_local int64_t threadCounter = 0;
int64_t readThreadCounter() {
    return threadCounter;
}

TEST_F(ServerClock, ReadersNeverSeeHalfDoneChange) {
    setServerClockSources(readFakeSystemTime, readThreadCounter);
    ASSERT_EQ(adjustBrelAbsTime(1000), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t k = 1; k <= 200000; k++) {
            threadCounter = k;
            adjustBrelAbsTime(k + 1000);
        }
        done = true;
    });
    int64_t reads = 0;
    int64_t mixed = 0;
    while (!done.load()) {
        if (getBrelAbsTimeWithOffset(0, nullptr) != 1000)
            mixed++;
        reads++;
    }
    writer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

} // namespace
