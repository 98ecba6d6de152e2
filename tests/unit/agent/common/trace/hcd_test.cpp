/*
 * Exercises the choice of a common directory from a properties file, the creation of its tree and
 * the space check, on real files. Root points KESTRUN_SYSROOT at a temporary directory, a test
 * then writes the properties file or leaves it out, and the calls are judged by return code,
 * returned path and modes on disk. The variable belongs to the whole process, so two Root objects
 * must not overlap.
 */
#include "agent/common/trace/hcd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;

// A private system root for the scope.
struct Root {
    // Must stay declared before path, which is initialised from temp.path.
    kestrun_test::TempDir temp{"hcd"};
    Root() { setenv("KESTRUN_SYSROOT", path.c_str(), 1); }
    ~Root() { unsetenv("KESTRUN_SYSROOT"); }
    std::string props() const { return path + "/etc/corvane/halvard/common/cfg/log.properties"; }
    void writeProps(const std::string& text) const {
        fs::create_directories(fs::path(props()).parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the caller goes on.
        std::ofstream(props()) << text;
    }
    std::string path = temp.path;
};

const char* const treeDirs[] = {"/PLU/logs/agent/trace", "/PLU/logs/agent/message",
                                "/PLU/logs/install/trace", "/PLU/ffdc/agent",
                                "/PLU/scripts/agent"};

TEST(HalvardCommonDir, AMissingFileIsCreatedWithTheDefault) {
    Root root;
    char dir[HCD_BUFFER_SIZE];
    ASSERT_EQ(HalvardCommonDir(dir), HCD_OK);
    EXPECT_EQ(std::string(dir), root.path + "/var/corvane/halvard/common");
    // The stored value lacks the root prefix that the returned directory carries.
    EXPECT_EQ(readFile(root.props()), "halvard_common_dir=/var/corvane/halvard/common");
    EXPECT_EQ(fs::status(root.props()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root.path + "/etc/corvane/halvard/common/cfg").permissions(),
              fs::perms(0771));
    // Modes must match exactly: 0771 cut by a umask of 022 would be 0751 and fail.
    for (const char* sub : treeDirs)
        EXPECT_EQ(fs::status(std::string(dir) + sub).permissions(), fs::perms(0771)) << sub;
    EXPECT_FALSE(fs::exists(std::string(dir) + "/PLU/logs/install/message"));
}

TEST(HalvardCommonDir, TheFilesLineDecidesAndAnUnusableLineLeavesTheFileAlone) {
    Root root;
    const std::string defaultDir = root.path + "/var/corvane/halvard/common";
    // Blanks around key and value are dropped, and extra characters after the key are tolerated. A
    // key line without an equals sign ends the search, so the /z line below it is ignored.
    struct Case {
        std::string text;
        std::string dir;
    } cases[] = {
        {"# shared\n   halvard_common_dir = " + root.path + "/x   \nother=1\n", root.path + "/x"},
        {"halvard_common_dirX=" + root.path + "/y\n", root.path + "/y"},
        {"halvard_common_dir=\n", defaultDir},
        {"halvard_common_dir\nhalvard_common_dir=" + root.path + "/z\n", defaultDir},
        {"other=1\n", defaultDir},
        {"halvard_common_dir=" + std::string(600, 'l') + "\n", defaultDir},
    };
    for (const Case& c : cases) {
        root.writeProps(c.text);
        char dir[HCD_BUFFER_SIZE];
        ASSERT_EQ(HalvardCommonDir(dir), HCD_OK) << c.text;
        EXPECT_EQ(std::string(dir), c.dir) << c.text;
        EXPECT_EQ(readFile(root.props()), c.text);
        EXPECT_TRUE(fs::is_directory(c.dir + "/PLU/ffdc/agent")) << c.text;
    }
}

TEST(HalvardCommonDir, FailuresOfTheTree) {
    Root root;
    std::ofstream(root.path + "/plain") << "x";
    root.writeProps("halvard_common_dir=" + root.path + "/plain\n");
    char dir[HCD_BUFFER_SIZE];
    EXPECT_EQ(HalvardCommonDir(dir), HCD_DIR_FAILED);
    EXPECT_EQ(CheckCommonSpace(root.path.c_str()), HCD_OK);
    EXPECT_EQ(CheckCommonSpace((root.path + "/missing").c_str()), HCD_NO_SPACE);
}

TEST(HalvardCommonDir, MkdirPCodes) {
    Root root;
    std::string a = root.path + "/a";
    EXPECT_EQ(mkdir_p((a + "/b/c/").c_str(), 0750), MKDIR_P_CREATED);
    for (const char* sub : {"", "/b", "/b/c"})
        EXPECT_EQ(fs::status(a + sub).permissions(), fs::perms(0750)) << sub;
    // Changed to 0700 so that the next call, asking for 0750, shows an existing directory keeping
    // its mode.
    fs::permissions(a, fs::perms(0700));
    EXPECT_EQ(mkdir_p(a.c_str(), 0750), MKDIR_P_EXISTS);
    EXPECT_EQ(fs::status(a).permissions(), fs::perms(0700));
    std::ofstream(root.path + "/file") << "x";
    EXPECT_EQ(mkdir_p((root.path + "/file/sub").c_str(), 0750), HCD_DIR_FAILED);
}

} // namespace
