/*
 * Checks that the process id getter gives the caller's own id in parent and child; the call before
 * the fork matters, as a remembered id would be inherited.
 */
#include "quill/src/util/mek_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(MekProcessTest, ForkedChildGetsItsOwnProcessId) {
    EXPECT_EQ(MekProcessGetCurrentID(), static_cast<int64_t>(getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(MekProcessGetCurrentID() == static_cast<int64_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(MekProcessGetCurrentID(), static_cast<int64_t>(getpid()));
}

} // namespace
