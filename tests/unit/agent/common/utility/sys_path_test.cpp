/*
 * Checks how sysPath joins the root from KESTRUN_SYSROOT with an absolute path, and how it reacts
 * when the buffer is too small. The variable belongs to the whole process, so each test sets it
 * before the call and unsets it at its end.
 */
#include "agent/common/utility/sys_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct SysPathCase {
    const char* root; // null: unset
    const char* path;
    int result;
    const char* expected;
};

TEST(SysPath, RootIsPutInFrontOfFixedPathsOnly) {
    // An unset, empty or relative root leaves the path as it is, and "/r/" adds no second slash.
    // "/procfs" does get the root: the exception for /proc covers whole path components, not a
    // shared prefix.
    const SysPathCase cases[] = {
        {nullptr, "/etc/kestrun.ini", 0, "/etc/kestrun.ini"},
        {"", "/etc/kestrun.ini", 0, "/etc/kestrun.ini"},
        {"relative", "/etc/kestrun.ini", 0, "/etc/kestrun.ini"},
        {"/r", "/etc/kestrun.ini", 0, "/r/etc/kestrun.ini"},
        {"/r/", "/tmp/vetra", 0, "/r/tmp/vetra"},
        {"/r", "/bin/sh", 0, "/bin/sh"},
        {"/r", "/dev/null", 0, "/dev/null"},
        {"/r", "/proc/self/exe", 0, "/proc/self/exe"},
        {"/r", "/procfs", 0, "/r/procfs"},
        {"/r", "etc/kestrun.ini", -1, ""},
    };
    for (const auto& c : cases) {
        if (c.root == nullptr)
            unsetenv("KESTRUN_SYSROOT");
        else
            setenv("KESTRUN_SYSROOT", c.root, 1);
        char buf[256];
        EXPECT_EQ(sysPath(c.path, buf, sizeof buf), c.result) << c.path;
        EXPECT_STREQ(buf, c.expected) << (c.root ? c.root : "(unset)") << " " << c.path;
    }
    unsetenv("KESTRUN_SYSROOT");
}

TEST(SysPath, ResultThatDoesNotFitIsRefusedAndARootThatDoesNotFitIsFatal) {
    unsetenv("KESTRUN_SYSROOT");
    char buf[16];
    EXPECT_EQ(sysPath("/etc/kestrun.ini", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    setenv("KESTRUN_SYSROOT", "/root12345", 1);
    EXPECT_EQ(sysPath("/etc/kestrun.ini", buf, sizeof buf), -1); // not even the path fits
    // The path has 16 characters and the root 10: 17 bytes hold the path with its NUL but not the
    // root, 27 hold both.
    char pathOnly[17];
    EXPECT_EXIT(sysPath("/etc/kestrun.ini", pathOnly, sizeof pathOnly),
                ::testing::ExitedWithCode(SYS_ROOT_EXIT_STATUS),
                "KESTRUN_SYSROOT does not fit the path buffer of /etc/kestrun.ini");
    char exact[17 + 10];
    EXPECT_EQ(sysPath("/etc/kestrun.ini", exact, sizeof exact), 0);
    EXPECT_EQ(std::string(exact), "/root12345/etc/kestrun.ini");
    unsetenv("KESTRUN_SYSROOT");
}

} // namespace
