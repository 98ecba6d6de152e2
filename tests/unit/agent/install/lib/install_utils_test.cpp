/*
 * Checks the install helpers for text, paths, the ini file and file copies. The text and path
 * helpers change their argument in place, so those tests hand them writable copies and compare the
 * text afterwards as well as the result. The file tests run below a temporary root that
 * KESTRUN_SYSROOT names, and each writes the files it needs there before calling a helper. Result
 * codes differ between helpers: 0 means success for most of those tested, but retrieveCfgDir() and
 * checkPath() use 1.
 */
#include "agent/install/lib/install_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/unit/temp_dir.h"

namespace {

TEST(InstallUtils, UrlDecodingRefusesControlBytes) {
    struct {
        const char* in;
        // 1 means that something was decoded, 0 that the text needed no change, and -1 that it was
        // refused. Control bytes are refused both raw and after decoding, so %0A cannot bring in a
        // line break. After -1 the buffer content is not checked.
        int result;
        const char* out; // for results 0 and 1
    } const cases[] = {
        {"a+b%2Fc", 1, "a b/c"},      {"abc", 0, "abc"},           {"", 0, ""},
        {"%41%42", 1, "AB"},          {"a%2fc", -1, nullptr},      {"a%2", -1, nullptr},
        {"a%", -1, nullptr},          {"a\tb", -1, nullptr},       {"a\x7f", -1, nullptr},
        {"caf\xc3\xa9", -1, nullptr}, {"a%0Aevil=1", -1, nullptr}, // decoded LF
        {"a%0D", -1, nullptr},        {"a%7F", -1, nullptr},       {"a%1F", -1, nullptr},
        {"a%20b", 1, "a b"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(decodeContent(s.data()), c.result) << c.in;
        if (c.out != nullptr) {
            EXPECT_STREQ(s.c_str(), c.out) << c.in;
        }
    }
}

TEST(InstallUtils, ResolvePathRemovesWholeDotDotSteps) {
    // Each .. removes the whole component before it: /opt/a/b/../c becomes /opt/a/c. A relative
    // path, or one that climbs above the root, gives 1 and the text stays as it was.
    struct {
        const char* in;
        int result;
        const char* out;
    } const cases[] = {
        {"/opt/a/b/../c", 0, "/opt/a/c"},
        {"/opt/a/b/..", 0, "/opt/a/"},
        {"/opt/a/../b/../c", 0, "/opt/c"},
        {"/opt/a/..b", 0, "/opt/a/..b"}, // "..b" is a name, not a step
        {"/opt/a/..b/../c", 0, "/opt/a/c"},
        {"/opt/a", 0, "/opt/a"},
        {"./x", 1, "./x"},
        {"/../x", 1, "/../x"},
        {"a/../b", 1, "a/../b"},
        {"/opt/../../x", 1, "/opt/../../x"},
    };
    for (const auto& c : cases) {
        char buf[256];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(resolvePath(buf), c.result) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // The first component alone has 130 characters; the path is refused and must come back
    // unchanged.
    std::string longPath = "/" + std::string(130, 'a') + "/..";
    EXPECT_EQ(resolvePath(longPath.data()), 1);
    EXPECT_EQ(longPath, "/" + std::string(130, 'a') + "/..");
}

TEST(InstallUtils, SmallTextHelpers) {
    EXPECT_STREQ(getFileName("/etc/kestrun.ini"), "kestrun.ini");
    EXPECT_STREQ(getFileName("/etc/"), "");
    // Without a slash the result is null, not the whole text, so a caller must check it before
    // use. A trailing slash gives an empty string instead.
    EXPECT_EQ(getFileName("abc"), nullptr);

    struct {
        const char* in;
        const char* out;
    } const trims[] = {{" \t\r\n a b \v\f", "a b"}, {"   ", ""}, {"x", "x"}};
    for (const auto& t : trims) {
        std::string s = t.in;
        brel_trim(s.data());
        EXPECT_STREQ(s.c_str(), t.out);
    }
    std::string win = "C:\\a\\b/c";
    correctWinPath(win.data());
    EXPECT_EQ(win, "C:/a/b/c");
}

class InstallFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path;
        // With an empty root the paths below would name the real /etc, so the test must stop here.
        ASSERT_FALSE(root.empty());
        mkdir((root + "/etc").c_str(), 0755);
        setenv("KESTRUN_SYSROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KESTRUN_SYSROOT");
    }
    void write(const std::string& path, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the next helper reads it.
        std::ofstream(path, std::ios::binary) << content;
    }
    kestrun_test::TempDir temp{"kinst."};
    std::string root;
};

TEST_F(InstallFiles, IniIsReadWithPropertyFileRules) {
    char buf[64];
    // A missing ini file gives 2, which keeps it apart from the 1 for a file whose value cannot be
    // used.
    EXPECT_EQ(getAgentInstallDir(buf, sizeof buf), 2);
    write(root + "/etc/kestrun.ini",
          "agent_base_dir = \"/opt/k/x/../agent\"\nserver = srv#port\nagentid=1\nagentid=2\n");
    struct {
        const char* key;
        int result;
        const char* value;
    } const cases[] = {
        {"agent_base_dir", 0, "/opt/k/x/../agent"},
        {"server", 0, "srv"},
        {"agentid", 0, "1"}, // the first pair wins
        {"missing", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getAgentValueFromIni(buf, sizeof buf, c.key), c.result) << c.key;
        EXPECT_STREQ(buf, c.value) << c.key;
    }
    char small[4];
    // "srv" and its terminator fill the four bytes exactly.
    EXPECT_EQ(getAgentValueFromIni(small, sizeof small, "server"), 0);
    EXPECT_STREQ(small, "srv");
    // The ini lookup above returned the raw text; this call also resolves it, dropping x/.. from
    // /opt/k/x/../agent.
    EXPECT_EQ(readAgentBaseDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/k/agent");
    // A path that does not fit is an error, never a cut name.
    char twelve[12];
    EXPECT_EQ(getAgentValueFromIni(twelve, sizeof twelve, "agent_base_dir"), 1);
    EXPECT_STREQ(twelve, "");
    // The resolved /opt/k/agent has 12 characters and needs 13 bytes. The raw value has 17, so the
    // caller's buffer only has to hold the resolved form.
    char resolvedFits[13], resolvedCut[12];
    EXPECT_EQ(readAgentBaseDir(resolvedFits, sizeof resolvedFits), 0);
    EXPECT_STREQ(resolvedFits, "/opt/k/agent");
    EXPECT_EQ(readAgentBaseDir(resolvedCut, sizeof resolvedCut), 1);
    EXPECT_STREQ(resolvedCut, "");

    write(root + "/etc/kestrun.ini", "agent_base_dir = \"/opt\n");
    EXPECT_EQ(getAgentInstallDir(buf, sizeof buf), 1);

    EXPECT_EQ(retrieveCfgDir(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), root + "/etc/");
    EXPECT_EQ(retrieveCfgDir(buf, 4), 0);
}

TEST_F(InstallFiles, CopyFileReplacesAReadOnlyTargetWithTheSourceMode) {
    std::string src = root + "/src", dst = root + "/dst", other = root + "/other";
    write(src, "new content");
    chmod(src.c_str(), 0751);
    // The old content is longer than the new one, so a target that is overwritten without being
    // shortened would show leftovers.
    write(dst, "old, longer content");
    // An ordinary user cannot open this file for writing, so the copy has to replace it.
    chmod(dst.c_str(), 0400);
    EXPECT_EQ(checkPath(dst.c_str()), 1);
    EXPECT_EQ(copyFile(src.c_str(), dst.c_str()), 0);
    std::ifstream in(dst);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "new content");
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    // A missing target is fine; a missing source is not.
    EXPECT_EQ(copyFile(src.c_str(), other.c_str()), 0);
    EXPECT_EQ(copyFile((root + "/none").c_str(), dst.c_str()), -1);
    // The target is gone although the copy failed, so a caller cannot count on the old file after
    // -1.
    EXPECT_EQ(checkPath(dst.c_str()), 0);
    EXPECT_EQ(checkPath(root.c_str()), 1);
}

} // namespace
