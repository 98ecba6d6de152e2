// makeRecursiveDir: results, trailing slashes and the parent path limit.
#include "agent/main/agent_paths.h"

#include "agent/common/configuration/configuration_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include "tests/unit/temp_dir.h"

namespace {

class MakeRecursiveDir : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path;
        ASSERT_FALSE(root.empty());
    }
    // Returns 0 for a missing path and for anything that is not a directory, so comparing with
    // 0700 checks existence, type and mode at once.
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0;
    }
    kestrun_test::TempDir temp{"krdir"};
    std::string root;
};

} // namespace

TEST_F(MakeRecursiveDir, CreatesExistsAndFails) {
    struct Case {
        const char* path; // under the root
        int result;
        // Trailing slashes are cut from the caller's text when the directory is created (/e/f//
        // becomes /e/f), but stay when it already exists. The rows build on each other: the second
        // /a and /b/c/d/ need the directories made before them.
        const char* after; // the caller's text afterwards, under the root
    };
    // clang-format off
    const Case cases[] = {
        {"/a", MKDIR_CREATED, "/a"},
        {"/a", MKDIR_EXISTED, "/a"},
        {"/b/c/d", MKDIR_CREATED, "/b/c/d"},
        {"/e/f//", MKDIR_CREATED, "/e/f"},
        {"/b/c/d/", MKDIR_EXISTED, "/b/c/d/"},
        {"/file/x", MKDIR_ERROR, "/file/x"},
    };
    // clang-format on
    FILE* f = fopen((root + "/file").c_str(), "w");
    // A plain file used as a parent makes the /file/x row fail, since nothing can be created below
    // it.
    ASSERT_NE(f, nullptr);
    fclose(f);
    for (const Case& c : cases) {
        std::string path = root + c.path;
        // The function may shorten its argument, so it gets a writable, terminated buffer rather
        // than a literal.
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        EXPECT_EQ(makeRecursiveDir(buffer.data(), 0700), c.result) << c.path;
        EXPECT_STREQ(buffer.data(), (root + c.after).c_str()) << c.path;
        if (c.result == MKDIR_CREATED) {
            EXPECT_EQ(modeOf(root + c.after), 0700u) << c.path;
        }
    }
    // Parents made on the way get the requested mode as well; /b came from the /b/c/d row.
    EXPECT_EQ(modeOf(root + "/b"), 0700u);
}

TEST_F(MakeRecursiveDir, RefusesAParentLongerThan511Characters) {
    // A path of `length` characters under the root, in components of at most 100.
    auto pathOfLength = [this](size_t length, char fill) {
        std::string path = root;
        while (path.size() < length) {
            size_t room = length - path.size() - 1;
            path += "/" + std::string(room > 100 ? 100 : room, fill);
            // If just one character is missing, another round could add only a bare slash, so the
            // last component is widened instead.
            if (path.size() + 2 > length && path.size() < length)
                path += std::string(length - path.size(), fill);
        }
        return path;
    };
    struct Case {
        size_t parentLength;
        int result;
    };
    // The limit applies to the parent without /child: 511 characters pass and 512 do not.
    // Different fill letters keep the two trees apart.
    const Case cases[] = {{512, MKDIR_ERROR}, {511, MKDIR_CREATED}};
    for (const Case& c : cases) {
        std::string parent = pathOfLength(c.parentLength, c.result == MKDIR_ERROR ? 'p' : 'q');
        ASSERT_EQ(parent.size(), c.parentLength);
        std::string path = parent + "/child";
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        EXPECT_EQ(makeRecursiveDir(buffer.data(), 0700), c.result) << c.parentLength;
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.result == MKDIR_CREATED) << c.parentLength;
    }
}

TEST(AgentPathCopy, CutsAtTheBufferAndTerminates) {
    // Eight bytes hold seven characters and the terminator, so the ten characters of /abc/defgh
    // are cut to /abc/de.
    char small[8];
    agentPathCopy(small, sizeof small, "/abc", "/", "defgh");
    EXPECT_STREQ(small, "/abc/de");
    // A null part is skipped and does not end the list, so the y after it is still added.
    agentPathCopy(small, sizeof small, "/x", nullptr, "y");
    EXPECT_STREQ(small, "/xy");
}

namespace {

// A directory path of exactly `length` characters under `root`, in components of at most 100.
std::string pathOfLength(const std::string& root, size_t length) {
    std::string path = root;
    while (path.size() < length) {
        size_t room = length - path.size() - 1;
        if (room > 100)
            room = 100;
        if (room == 0) { // one character left: widen the last component instead
            path += "d";
            break;
        }
        path += "/" + std::string(room, 'd');
    }
    return path;
}

// Lists the entries of `dir` (names only), "-" when it cannot be read.
std::string entriesOf(const std::string& dir) {
    // ls sorts the names, so callers can compare with a fixed string such as "cache scanner upload
    // ". An empty directory gives "", which differs from the "- " of an unreadable one.
    std::string cmd = "ls -A '" + dir + "' 2>/dev/null || echo -";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char line[4096];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
        out += std::string(line).substr(0, strcspn(line, "\n")) + " ";
    if (p != nullptr)
        pclose(p);
    return out;
}

} // namespace

TEST_F(MakeRecursiveDir, WorkingDirectoriesThatDoNotFitFailTheStart) {
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    const std::string temp = root + "/temp";
    const std::string conf = root + "/kestrun.ini";
    // The longest directory name put under the data directory is "/scanner_default".
    const size_t dirMax = AGENT_PATH_SIZE - 1 - AGENT_DIR_NAME_ROOM;
    // The appended name has 16 characters, so a data directory of this length yields a path of
    // exactly dirMax characters.
    const size_t longest = dirMax - strlen("/scanner_default");
    struct Case {
        size_t dataLength; // of baseDataDir
        size_t tempLength; // of the existing temporary directory, 0: `temp`
        const char* tempTail; // put behind it in agent_temp_dir
        int result;
        // Directories made before the failure remain: one character over the limit still leaves
        // cache and scanner. A temporary directory that does not fit stops the start before
        // anything is made here.
        const char* made; // entries of baseDataDir afterwards
    };
    const Case cases[] = {
        {longest, 0, "", 0, "cache scanner upload "},
        {longest + 1, 0, "", 1, "cache scanner "},
        {1019, 0, "", 1, ""}, // cut names would be ".../cac", ".../sca", ".../upl"
        {100, dirMax, "", 0, "cache scanner upload "},
        {100, dirMax + 1, "", 1, ""},
        {100, AGENT_PATH_SIZE - 2, "/tail", 1, ""}, // cut, it would name the existing parent
    };
    int row = 0;
    for (const Case& c : cases) {
        // The row number gives each case its own data directory, so entries made by another row
        // are not counted.
        std::string data = pathOfLength(root + "/" + std::to_string(row++), c.dataLength);
        ASSERT_EQ(data.size(), c.dataLength);
        ASSERT_EQ(system(("mkdir -p '" + data + "'").c_str()), 0);
        std::string tempValue = temp;
        if (c.tempLength != 0) {
            tempValue = pathOfLength(temp + std::to_string(c.tempLength), c.tempLength);
            ASSERT_EQ(system(("mkdir -p -m 700 '" + tempValue + "'").c_str()), 0);
        }
        // The tail is added after mkdir, so the configured directory does not exist while its
        // parent does.
        tempValue += c.tempTail;
        FILE* f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "agent_temp_dir = %s\n", tempValue.c_str());
        fclose(f);
        // The variables of the row before are dropped, so agent_temp_dir can only come from the
        // file just written.
        deleteConfigurationVariables();
        (void)loadConfFile(conf.c_str(), 0, 3);
        // buildDirs() takes its directories from these globals, so they must be set before the
        // call.
        agentPathCopy(baseDir, sizeof baseDir, root.c_str());
        agentPathCopy(baseDataDir, sizeof baseDataDir, data.c_str());
        EXPECT_EQ(buildDirs(), c.result) << c.dataLength << " " << c.tempLength;
        EXPECT_EQ(entriesOf(data), c.made) << c.dataLength << " " << c.tempLength;
    }
    // The configuration and the directory globals outlive the test, so they are emptied to keep
    // later tests from seeing paths below this root.
    deleteConfigurationVariables();
    baseDir[0] = baseDataDir[0] = tempDir[0] = cacheDir[0] = '\0';
}
