/*
 * Checks the thread wrappers for sleeping, creating, joining and asking for the current id, with
 * the ids compared between threads and across a fork.
 */
#include "quill/src/util/mek_thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

TEST(MekThreadTest, SleepRoundsToWholeSeconds) {
    // Half a second and more rounds up: 499 ms becomes 0 s and 1499 ms becomes 1 s. The 400 ms of
    // slack is still short enough to catch a true sleep of 499 ms.
    struct Case {
        int32_t millis;
        int seconds;
    } cases[] = {{499, 0}, {1499, 1}};
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        MekThreadSleep(c.millis);
        auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(slept, std::chrono::seconds(c.seconds)) << c.millis;
        EXPECT_LT(slept, std::chrono::seconds(c.seconds) + std::chrono::milliseconds(400))
            << c.millis;
    }
}

TEST(MekThreadTest, ThreadIdsAreSmallKernelIds) {
    int64_t inThread = 0;
    pthread_t t;
    ASSERT_EQ(MekThreadCreate(&t, 0, [](void* out) -> void* {
                  *static_cast<int64_t*>(out) = MekThreadGetCurrentID();
                  return nullptr;
              }, &inThread).kind, '-');
    // The join has to come before inThread is read, as the thread writes to this local variable.
    ASSERT_EQ(MekThreadJoin(t).kind, '-');
    EXPECT_GT(inThread, 0);
    EXPECT_LT(inThread, INT32_MAX);
    EXPECT_NE(inThread, MekThreadGetCurrentID());
}

TEST(MekThreadTest, ForkedChildGetsItsOwnThreadId) {
    // Asked before the fork on purpose: an id remembered here would be inherited, and the child
    // must not return it.
    int64_t parent = MekThreadGetCurrentID();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int64_t own = MekThreadGetCurrentID();
        _exit(own == static_cast<int64_t>(syscall(SYS_gettid)) && own != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(MekThreadGetCurrentID(), static_cast<int64_t>(syscall(SYS_gettid)));
}

} // namespace
