// makeRecursiveDir: results, trailing slashes and the parent path limit.
#include "agent/main/agent_paths.h"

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
    ASSERT_NE(f, nullptr);
    fclose(f);
    for (const Case& c : cases) {
        std::string path = root + c.path;
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        EXPECT_EQ(makeRecursiveDir(buffer.data(), 0700), c.result) << c.path;
        EXPECT_STREQ(buffer.data(), (root + c.after).c_str()) << c.path;
        if (c.result == MKDIR_CREATED) {
            EXPECT_EQ(modeOf(root + c.after), 0700u) << c.path;
        }
    }
    EXPECT_EQ(modeOf(root + "/b"), 0700u);
}

TEST_F(MakeRecursiveDir, RefusesAParentLongerThan511Characters) {
    // A path of `length` characters under the root, in components of at most 100.
    auto pathOfLength = [this](size_t length, char fill) {
        std::string path = root;
        while (path.size() < length) {
            size_t room = length - path.size() - 1;
            path += "/" + std::string(room > 100 ? 100 : room, fill);
            if (path.size() + 2 > length && path.size() < length)
                path += std::string(length - path.size(), fill);
        }
        return path;
    };
    struct Case {
        size_t parentLength;
        int result;
    };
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
    char small[8];
    agentPathCopy(small, sizeof small, "/abc", "/", "defgh");
    EXPECT_STREQ(small, "/abc/de");
    agentPathCopy(small, sizeof small, "/x", nullptr, "y");
    EXPECT_STREQ(small, "/xy");
}
