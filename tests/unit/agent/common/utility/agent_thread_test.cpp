/*
 * Exercises the life of a worker thread object: create, start, change of status, sleep, stop and
 * clean. The bodies run on real threads and report through atomics at file scope, which the test
 * thread polls with a time limit. A body finds its own object through one shared pointer, so each
 * test that starts a thread sets that pointer before the start. The timing checks tell a thread
 * that ended by itself from one that had to be cancelled.
 */
#include "agent/common/utility/agent_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot disturb the limits measured with
// it.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits up to `limit` seconds for `done()`; returns its last value.
template <class F> bool awaitCondition(F done, double limit = 10.0) {
    // The condition is tested before the time, so one that already holds succeeds without a sleep.
    // It is called again on each round, which lets a caller pass an action to be retried until it
    // succeeds.
    auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The thread under test; bodies reach it through here since their argument is always null.
std::atomic<BrelThread*> current{nullptr};

void* returnAtOnce(void*) {
    return nullptr;
}

TEST(AgentThread, CreateNeedsRunAndSuccessfulInit) {
    EXPECT_EQ(createBrelThread(nullptr, nullptr, nullptr, nullptr), nullptr);
    // A first hook that returns non-zero makes the creation fail; the same call with a hook
    // returning 0 gives an object.
    EXPECT_EQ(createBrelThread([] { return 1; }, returnAtOnce, nullptr, nullptr), nullptr);
    BrelThread* thread = createBrelThread([] { return 0; }, returnAtOnce, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(cleanBrelThread(thread), 0);
    thread = createBrelThread(nullptr, returnAtOnce, nullptr, [] { return 1; });
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(cleanBrelThread(thread), -1); // its clean-up failed: kept
    // The object survived the failed clean-up, so it can still be changed. Without the failing
    // hook the next clean succeeds and releases it.
    thread->clean = nullptr;
    EXPECT_EQ(cleanBrelThread(thread), 0);
}

// Status rules seen from another thread on an object that was never started.
TEST(AgentThread, StatusRulesOfThreadNotStarted) {
    // No thread is ever started here, so every status below comes from the calls of the test
    // itself.
    BrelThread* thread = createBrelThread(nullptr, returnAtOnce, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    OSThread* os = thread->osThread;
    int32_t status = -1;
    ASSERT_EQ(getBrelThreadStatus(thread, &status), 0);
    EXPECT_EQ(status, BREL_THREAD_STOP);
    EXPECT_EQ(getBrelThreadStatus(thread, nullptr), -1);
    EXPECT_EQ(setBrelThreadStatus(thread, BREL_THREAD_UPDATE), -1); // only from status 0
    EXPECT_EQ(setBrelThreadStatus(thread, BREL_THREAD_RUN), -1);    // only the thread itself
    EXPECT_EQ(sleepBrelThread(thread, 0), -1);                      // not the thread itself
    EXPECT_EQ(isItMe(os), -1);
    EXPECT_EQ(wakeOSThread(os), -1);
    EXPECT_EQ(stopOSThread(os), -1);

    // Each row forces a status, tries to set another and gives the result, the status left behind
    // and the result of a clean. Row 1 goes from run to update, row 2 tries the unknown value 7
    // and leaves run in place, and row 3 goes from run to stop. Only the stop status lets the
    // clean succeed.
    struct Step {
        int32_t forced;
        int32_t set;
        int setResult;
        int32_t statusAfter;
        int cleanResult;
    } steps[] = {
        {BREL_THREAD_RUN, BREL_THREAD_UPDATE, 0, BREL_THREAD_UPDATE, -1},
        {BREL_THREAD_RUN, 7, -1, BREL_THREAD_RUN, -1},
        {BREL_THREAD_RUN, BREL_THREAD_STOP, 0, BREL_THREAD_STOP, 0},
    };
    for (const auto& s : steps) {
        // Forcing with the mutex held wakes nobody: there is no thread.
        ASSERT_EQ(enterCriticalBrelThread(os), 0);
        EXPECT_EQ(forceSetBrelThreadStatus(thread, s.forced), 0);
        ASSERT_EQ(exitCriticalBrelThread(os), 0);
        EXPECT_EQ(setBrelThreadStatus(thread, s.set), s.setResult) << s.set;
        ASSERT_EQ(getBrelThreadStatus(thread, &status), 0);
        EXPECT_EQ(status, s.statusAfter) << s.set;
        int cleaned = cleanBrelThread(thread);
        EXPECT_EQ(cleaned, s.cleanResult) << s.set;
        // A successful clean has freed the object, so the loop must not touch it again. With the
        // expected results this happens in the last row.
        if (cleaned == 0)
            return;
        EXPECT_EQ(startBrelThread(thread), -1); // only from status 1
    }
    // Reached only when no row led to a successful clean.
    FAIL() << "the thread was never freed";
}

// What the body of the wake-up test saw.
std::atomic<int> pendingSleep{-9};
std::atomic<double> pendingSleepTime{99};
std::atomic<int> timedSleep{-9};
std::atomic<int> resetResult{-9};
std::atomic<int> updatesSeen{0};
std::atomic<bool> goAhead{false};

// Takes two single sleeps whose results are recorded, then serves updates until it is told to
// stop. A sleep gives 1 when a status change ends it and 0 when its time runs out.
void* sleeperBody(void*) {
    BrelThread* self = current.load();
    while (!goAhead.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Status 2 was set before this sleep: it returns at once.
    auto start = Clock::now();
    pendingSleep = sleepBrelThread(self, 30);
    pendingSleepTime = secondsSince(start);
    // Back to status 0, so that the next sleep has no pending change and ends by its own time
    // limit of 0.
    resetResult = setBrelThreadStatus(self, BREL_THREAD_RUN);
    timedSleep = sleepBrelThread(self, 0);
    for (;;) {
        // With -1 the sleep has no time limit, so only a status change is expected to end it;
        // another result ends the body.
        if (sleepBrelThread(self, -1) != 1)
            return nullptr;
        int32_t status = -1;
        if (getBrelThreadStatus(self, &status) != THREAD_OK)
            return nullptr;
        if (status == BREL_THREAD_STOP)
            return nullptr;
        if (status == BREL_THREAD_UPDATE) {
            updatesSeen++;
            // An update is accepted only from status 0, so without this reset the test thread
            // could not send the next one.
            setBrelThreadStatus(self, BREL_THREAD_RUN);
        }
    }
}

TEST(AgentThread, StatusChangeWakesTheSleepingThread) {
    // -9 is none of the expected results and stands for "not yet recorded". The variables outlive
    // a test, so they are set again for a repeated run.
    pendingSleep = timedSleep = resetResult = -9;
    updatesSeen = 0;
    goAhead = false;
    BrelThread* thread = createBrelThread(nullptr, sleeperBody, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    // Must precede the start, because the body loads this pointer as its first step.
    current = thread;
    ASSERT_EQ(startBrelThread(thread), 0);
    EXPECT_EQ(startBrelThread(thread), -1);
    EXPECT_EQ(isItMe(thread->osThread), 0);
    EXPECT_EQ(setBrelThreadStatus(thread, BREL_THREAD_UPDATE), 0);
    EXPECT_EQ(setBrelThreadStatus(thread, BREL_THREAD_RUN), -1); // another thread, status 2
    // Released only after the update was set, which guarantees that the first sleep meets a change
    // already pending.
    goAhead = true;
    // timedSleep is the last of the four records the body writes, so once it has changed the
    // others can be read too.
    ASSERT_TRUE(awaitCondition([] { return timedSleep.load() != -9; }));
    EXPECT_EQ(pendingSleep.load(), 1);
    // The sleep was asked for 30 seconds, so a time below 1 shows that it did not wait for its
    // limit.
    EXPECT_LT(pendingSleepTime.load(), 1.0);
    EXPECT_EQ(resetResult.load(), 0); // the thread itself may set 0 from 2
    EXPECT_EQ(timedSleep.load(), 0);
    for (int i = 1; i <= 3; i++) {
        // The thread resets the status to 0 before another update is accepted.
        ASSERT_TRUE(
            awaitCondition([&] { return setBrelThreadStatus(thread, BREL_THREAD_UPDATE) == 0; }));
        // The count rises before the body resets the status, so the next update may be refused at
        // first; that is why setting it is retried.
        ASSERT_TRUE(awaitCondition([&] { return updatesSeen.load() == i; }));
    }
    EXPECT_EQ(cleanBrelThread(thread), -1); // still running
    auto start = Clock::now();
    // Result 0 means that the thread ended by itself, and the limit of 2.5 seconds stays below the
    // wait that precedes a cancellation.
    EXPECT_EQ(stopBrelThread(thread), 0);
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(cleanBrelThread(thread), 0);
}

std::atomic<int> runs{0};
std::atomic<bool> stopCalled{false};

// Leaves the stop status behind, since a start is accepted only from that status.
void* scanOnceBody(void*) {
    runs++;
    setBrelThreadStatus(current.load(), BREL_THREAD_STOP);
    return nullptr;
}

// A thread that ends by itself can be started again and is found ended at once.
TEST(AgentThread, ThreadThatEndedIsRestartedAndStoppedAtOnce) {
    runs = 0;
    stopCalled = false;
    BrelThread* thread = createBrelThread(
        nullptr, scanOnceBody, [] { stopCalled = true; }, nullptr);
    ASSERT_NE(thread, nullptr);
    current = thread;
    for (int i = 1; i <= 2; i++) {
        ASSERT_EQ(startBrelThread(thread), 0) << i;
        // Waits for the finished flag and not for the status, which already reads stop while the
        // body is still returning.
        ASSERT_TRUE(awaitCondition([&] { return thread->osThread->finished.load(); }));
        EXPECT_EQ(runs.load(), i);
    }
    auto start = Clock::now();
    EXPECT_EQ(stopBrelThread(thread), 0);
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_TRUE(stopCalled.load());
    EXPECT_EQ(stopBrelThread(thread), -1); // nothing left to stop
    EXPECT_EQ(cleanBrelThread(thread), 0);
}

std::atomic<bool> inSleep{false};

// Never looks at its status and never returns, so only a cancellation can end it. It enters the
// critical section once, before its first sleep.
void* ignoresStopBody(void*) {
    OSThread* os = current.load()->osThread;
    if (enterCriticalBrelThread(os) != THREAD_OK)
        return nullptr;
    inSleep = true;
    for (;;)
        sleepOSThread(os, -1); // ignores every wake-up
}

TEST(AgentThread, ThreadThatIgnoresStopIsCancelledInItsSleep) {
    inSleep = false;
    BrelThread* thread = createBrelThread(nullptr, ignoresStopBody, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    current = thread;
    ASSERT_EQ(startBrelThread(thread), 0);
    ASSERT_TRUE(awaitCondition([] { return inSleep.load(); }));
    auto start = Clock::now();
    // Result 1 tells that the thread did not end by itself in the time allowed.
    EXPECT_EQ(stopBrelThread(thread), 1);
    double took = secondsSince(start);
    // The lower bound shows that the stop gave the thread about three seconds before cancelling
    // it.
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.5);
    EXPECT_TRUE(thread->osThread->finished.load());
    // The clean-up handler of the sleep released the mutex.
    EXPECT_EQ(enterCriticalBrelThread(thread->osThread), 0);
    EXPECT_EQ(exitCriticalBrelThread(thread->osThread), 0);
    EXPECT_EQ(cleanBrelThread(thread), 0);
}

std::atomic<bool> busyStarted{false};
std::atomic<bool> letGo{false};
std::atomic<bool> passedBusyPart{false};
std::atomic<bool> returnedFromSleep{false};

// Stays busy until the test lets go, then enters a long sleep. The flags on both sides of the
// sleep show where a pending cancellation ended the thread.
void* busyBody(void*) {
    OSThread* os = current.load()->osThread;
    busyStarted = true;
    timespec pause = {0, 5000000};
    while (!letGo.load())
        nanosleep(&pause, nullptr); // a cancellation point, but cancellation is off here
    passedBusyPart = true;
    if (enterCriticalBrelThread(os) != THREAD_OK)
        return nullptr;
    // The 30 seconds exceed the 10 second limit of the waiting test, so a sleep that merely ran
    // out could not pass for a cancellation.
    sleepOSThread(os, 30);
    returnedFromSleep = true;
    EXPECT_EQ(exitCriticalBrelThread(os), THREAD_OK);
    return nullptr;
}

TEST(AgentThread, CancellationTakesEffectOnlyInTheSleep) {
    busyStarted = letGo = passedBusyPart = returnedFromSleep = false;
    BrelThread* thread = createBrelThread(nullptr, busyBody, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    current = thread;
    ASSERT_EQ(startBrelThread(thread), 0);
    ASSERT_TRUE(awaitCondition([] { return busyStarted.load(); }));
    // The same result 1 as for a cancelled sleeper, yet this thread is still running, so the
    // result alone does not say that it has ended.
    EXPECT_EQ(stopBrelThread(thread), 1);
    // Still busy: let go, and its object is kept while it runs.
    EXPECT_FALSE(thread->osThread->finished.load());
    EXPECT_FALSE(passedBusyPart.load());
    EXPECT_EQ(cleanBrelThread(thread), -1);
    EXPECT_EQ(startBrelThread(thread), -1);
    letGo = true;
    ASSERT_TRUE(awaitCondition([&] { return thread->osThread->finished.load(); }));
    EXPECT_TRUE(passedBusyPart.load());
    // The thread got past the busy part but never came back from the sleep, so the cancellation
    // took effect inside it.
    EXPECT_FALSE(returnedFromSleep.load());
    EXPECT_EQ(enterCriticalBrelThread(thread->osThread), 0);
    EXPECT_EQ(exitCriticalBrelThread(thread->osThread), 0);
    EXPECT_EQ(cleanBrelThread(thread), 0);
}

} // namespace
