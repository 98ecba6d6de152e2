#include "agent/common/utility/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to two seconds for the flag; true when it was set.
bool waitFor(const std::atomic<bool>& flag) {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!flag.load() && Clock::now() < end)
        std::this_thread::sleep_for(milliseconds(2));
    return flag.load();
}

// Lets a thread that should block get as far as it can.
void settle() { std::this_thread::sleep_for(milliseconds(100)); }

TEST(Locks, ResultsOfMisuseAndNull) {
    EXPECT_EQ(lockMutex(nullptr), 1);
    EXPECT_EQ(unlockMutex(nullptr), 1);
    EXPECT_EQ(lockMutexTimeout(nullptr, 1), 1);
    EXPECT_EQ(unlockTOMutex(nullptr), 1);
    EXPECT_EQ(initRwl(nullptr), 1);
    EXPECT_EQ(freeRwl(nullptr), 1);
    EXPECT_EQ(readLock(nullptr), 1);
    EXPECT_EQ(writeLock(nullptr), 1);
    EXPECT_EQ(releaseLock(nullptr), 1);
    deleteMutex(nullptr);
    deleteTOMutex(nullptr);

    Mutex* m = createMutex();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lockMutex(m), 0);
    EXPECT_EQ(unlockMutex(m), 0);
    deleteMutex(m);

    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(unlockTOMutex(t), 1); // not held
    EXPECT_EQ(lockMutexTimeout(t, 0), 0);
    EXPECT_EQ(unlockTOMutex(t), 0);
    deleteTOMutex(t);

    Rwl* l = nullptr;
    ASSERT_EQ(initRwl(&l), 0);
    EXPECT_EQ(releaseLock(l), 1); // neither side held
    EXPECT_EQ(readLock(l), 0);
    EXPECT_EQ(releaseLock(l), 0);
    EXPECT_EQ(writeLock(l), 0);
    EXPECT_EQ(releaseLock(l), 0);
    EXPECT_EQ(freeRwl(l), 0);
}

TEST(Locks, TimedMutexTimesOutAndHandsOver) {
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(lockMutexTimeout(t, 5), 0);

    auto start = Clock::now();
    EXPECT_EQ(lockMutexTimeout(t, 0), 2);
    EXPECT_LT(Clock::now() - start, milliseconds(500));
    start = Clock::now();
    EXPECT_EQ(lockMutexTimeout(t, 1), 2);
    EXPECT_LT(Clock::now() - start, milliseconds(1500));

    // A waiter with time left gets the mutex as soon as it is released.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        EXPECT_EQ(lockMutexTimeout(t, 10), 0);
        got = true;
        EXPECT_EQ(unlockTOMutex(t), 0);
    });
    settle();
    EXPECT_FALSE(got.load());
    EXPECT_EQ(unlockTOMutex(t), 0);
    EXPECT_TRUE(waitFor(got));
    waiter.join();
    deleteTOMutex(t);
}

TEST(Locks, TimedMutexCountsExactlyUnderContention) {
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 2000; ++j) {
                ASSERT_EQ(lockMutexTimeout(t, 30), 0);
                ++counter;
                ASSERT_EQ(unlockTOMutex(t), 0);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 8 * 2000);
    deleteTOMutex(t);
}

TEST(Locks, ReadersShareAndWriterIsExclusive) {
    Rwl* l = nullptr;
    ASSERT_EQ(initRwl(&l), 0);

    // Two readers at once; a writer waits for both.
    ASSERT_EQ(readLock(l), 0);
    std::atomic<bool> secondReader{false}, writer{false};
    std::thread r([&] {
        EXPECT_EQ(readLock(l), 0);
        secondReader = true;
    });
    EXPECT_TRUE(waitFor(secondReader));
    r.join();
    std::thread w([&] {
        EXPECT_EQ(writeLock(l), 0);
        writer = true;
    });
    settle();
    // A waiting writer does not hold back a reader, even one that already holds the lock.
    EXPECT_EQ(readLock(l), 0);
    EXPECT_EQ(releaseLock(l), 0);
    EXPECT_EQ(releaseLock(l), 0);
    EXPECT_FALSE(writer.load());
    EXPECT_EQ(releaseLock(l), 0); // the last reader hands over to the writer
    EXPECT_TRUE(waitFor(writer));
    w.join();

    // The writer holds the lock: readers wait, and all proceed together after its release.
    std::atomic<int> readers{0};
    std::vector<std::thread> rs;
    for (int i = 0; i < 3; ++i)
        rs.emplace_back([&] {
            EXPECT_EQ(readLock(l), 0);
            ++readers;
        });
    settle();
    EXPECT_EQ(readers.load(), 0);
    EXPECT_EQ(releaseLock(l), 0);
    for (auto& th : rs)
        th.join();
    EXPECT_EQ(readers.load(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(releaseLock(l), 0);
    EXPECT_EQ(freeRwl(l), 0);
}

TEST(Locks, WriterReleasePrefersWaitingWriter) {
    Rwl* l = nullptr;
    ASSERT_EQ(initRwl(&l), 0);
    ASSERT_EQ(writeLock(l), 0);
    std::atomic<bool> reader{false}, writer{false};
    std::thread r([&] {
        EXPECT_EQ(readLock(l), 0);
        reader = true;
        EXPECT_EQ(releaseLock(l), 0);
    });
    std::thread w([&] {
        EXPECT_EQ(writeLock(l), 0);
        writer = true;
        settle();
        EXPECT_FALSE(reader.load());
        EXPECT_EQ(releaseLock(l), 0);
    });
    settle();
    EXPECT_EQ(releaseLock(l), 0);
    EXPECT_TRUE(waitFor(writer));
    w.join();
    EXPECT_TRUE(waitFor(reader));
    r.join();
    EXPECT_EQ(freeRwl(l), 0);
}

TEST(LockGuard, HoldsForItsScopeOnly) {
    // Each kind: while the guard lives another thread cannot take the lock; after its scope
    // it can.
    Mutex* m = createMutex();
    TOMutex* t = createTOMutex();
    Rwl* l = nullptr;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(initRwl(&l), MUTEX_OK);
    const std::function<MutexResult()> other[] = {
        [&] {
            MutexResult r = lockMutex(m);
            return r == MUTEX_OK ? unlockMutex(m) : r;
        },
        [&] {
            MutexResult r = lockMutexTimeout(t, 5);
            return r == MUTEX_OK ? unlockTOMutex(t) : r;
        },
        [&] {
            MutexResult r = writeLock(l);
            return r == MUTEX_OK ? releaseLock(l) : r;
        },
    };
    for (int kind = 0; kind < 3; ++kind) {
        std::atomic<bool> done{false};
        std::thread waiter;
        {
            AgentLockGuard guard = kind == 0   ? AgentLockGuard(m)
                                   : kind == 1 ? AgentLockGuard(t, 1)
                                               : AgentLockGuard(l, RWL_SHARED);
            ASSERT_TRUE(guard.held()) << kind;
            EXPECT_EQ(guard.result(), MUTEX_OK);
            waiter = std::thread([&] {
                EXPECT_EQ(other[kind](), MUTEX_OK) << kind;
                done = true;
            });
            settle();
            EXPECT_FALSE(done.load()) << kind;
        }
        EXPECT_TRUE(waitFor(done)) << kind;
        waiter.join();
    }
    deleteMutex(m);
    deleteTOMutex(t);
    EXPECT_EQ(freeRwl(l), MUTEX_OK);
}

TEST(LockGuard, FailedLockLeavesTheGuardEmptyAndTheLockAlone) {
    {
        AgentLockGuard none(static_cast<Mutex*>(nullptr));
        EXPECT_FALSE(none.held());
        EXPECT_EQ(none.result(), MUTEX_ERROR);
        EXPECT_EQ(none.release(), MUTEX_ERROR);
    }
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(lockMutexTimeout(t, 0), MUTEX_OK);
    {
        AgentLockGuard busy(t, 0);
        EXPECT_FALSE(busy.held());
        EXPECT_EQ(busy.result(), MUTEX_TIMEOUT);
        EXPECT_EQ(busy.reacquire(), MUTEX_TIMEOUT);
    }
    // The guard that did not get the lock did not release the holder's.
    EXPECT_EQ(lockMutexTimeout(t, 0), MUTEX_TIMEOUT);
    EXPECT_EQ(unlockTOMutex(t), MUTEX_OK);
    deleteTOMutex(t);
}

TEST(LockGuard, ReleaseReacquireAdoptAndDismiss) {
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    {
        AgentLockGuard guard(t, 0);
        ASSERT_TRUE(guard.held());
        EXPECT_EQ(guard.release(), MUTEX_OK);
        EXPECT_FALSE(guard.held());
        EXPECT_EQ(guard.release(), MUTEX_ERROR); // nothing held
        EXPECT_EQ(lockMutexTimeout(t, 0), MUTEX_OK); // free after the release
        EXPECT_EQ(unlockTOMutex(t), MUTEX_OK);
        EXPECT_EQ(guard.reacquire(), MUTEX_OK);
        EXPECT_TRUE(guard.held());
    }
    EXPECT_EQ(lockMutexTimeout(t, 0), MUTEX_OK);
    {
        // Taken over from the caller and handed back: still held after the scope.
        AgentLockGuard adopted(t, 0, AGENT_LOCK_ADOPT);
        EXPECT_TRUE(adopted.held());
        adopted.dismiss();
    }
    EXPECT_EQ(lockMutexTimeout(t, 0), MUTEX_TIMEOUT);
    {
        // Taken over and left to the guard: released at the end of its scope.
        AgentLockGuard adopted(t, 0, AGENT_LOCK_ADOPT);
    }
    EXPECT_EQ(lockMutexTimeout(t, 0), MUTEX_OK);
    EXPECT_EQ(unlockTOMutex(t), MUTEX_OK);
    deleteTOMutex(t);
}

} // namespace
