/*
 * Exercises the agent's helpers for file size, mapping, directories, suffix listing, random
 * numbers, page arithmetic and path lists against the real file system and environment. The tests
 * that touch files share a fixture that gives each one a fresh temporary directory with a small
 * data file. Table-driven tests print the input of a case when it fails. The working directory and
 * the environment belong to the whole process, so the tests that change them reset them at the
 * end.
 */
#include "agent/common/os_utils/os_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/utility/list.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OsUtils : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path;
        // An empty path means there is no directory to work in; stopping here keeps the file below
        // from being written as /data.txt in the root.
        ASSERT_FALSE(dir.empty());
        path = dir + "/data.txt";
        std::ofstream(path, std::ios::binary) << "hello world";
    }
    kestrun_test::TempDir temp{"kst_osu"};
    std::string dir;
    std::string path;
};

TEST_F(OsUtils, FileSize) {
    EXPECT_EQ(brel_get_file_size(path.c_str()), 11);
    EXPECT_EQ(brel_get_file_size((dir + "/absent").c_str()), 0);
    EXPECT_EQ(brel_get_file_size(nullptr), 0);
}

TEST_F(OsUtils, MapAndUnmap) {
    struct Case {
        int32_t offset, length, align;
        const char* expected; // null: the mapping fails
    } cases[] = {
        {0, 11, 0, "hello world"},
        {6, 5, 1, "world"},  // offset rounded down to the page, the address points at byte 6
        {6, 5, 0, nullptr},  // an unaligned offset needs align
        {0, 0, 0, nullptr},
        {-1, 5, 1, nullptr},
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& c : cases) {
        MappedFile* rec = nullptr;
        auto* p = static_cast<const char*>(
            brel_file_mmap(path.c_str(), c.offset, c.length, c.align, 0, &rec));
        if (c.expected == nullptr) {
            EXPECT_EQ(p, nullptr) << c.offset << " " << c.length;
            EXPECT_EQ(rec, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.offset;
        ASSERT_NE(rec, nullptr);
        // The address is that of the requested byte even when the mapping starts earlier: offset 6
        // with length 5 gives bytes 6 to 10, "world". The length is passed because nothing
        // promises a terminating null.
        EXPECT_EQ(std::string(p, static_cast<size_t>(c.length)), c.expected);
        // With align set, the record holds a length in whole pages, not the 5 bytes asked for.
        // Unmapping therefore takes the record and not the address, which may lie inside a page.
        if (c.align == 1) {
            EXPECT_EQ(rec->length % page, 0);
        }
        EXPECT_EQ(brel_file_munmap(rec), 0);
    }
    EXPECT_EQ(brel_file_munmap(nullptr), -1);
}

TEST_F(OsUtils, WritableMappingChangesTheFile) {
    MappedFile* rec = nullptr;
    char* p = static_cast<char*>(brel_file_mmap(path.c_str(), 0, 5, 1, 1, &rec));
    ASSERT_NE(p, nullptr);
    memcpy(p, "HELLO", 5);
    EXPECT_EQ(brel_file_munmap(rec), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "HELLO world");
}

TEST(RandomNumbers, StayInRangeAndReachAboveFifteenBits) {
    srand(7);
    uint32_t highest = 0;
    for (int i = 0; i < 100000; i++) {
        uint32_t r = brel_rand(3600);
        ASSERT_LT(r, 3600u);
    }
    for (int i = 0; i < 1000; i++)
        highest = std::max(highest, brel_rand(100000));
    // 32767 is the largest 15-bit value, so a single 15-bit draw could not pass it. With 1000
    // draws spread evenly below 100000, about two thirds lie above it, so the check does not hang
    // on luck.
    EXPECT_GT(highest, 32767u);
    EXPECT_LT(highest, 100000u);
    EXPECT_EQ(brel_rand(0), 0u);
    EXPECT_EQ(brel_rand(1), 0u);
}

TEST(PageArithmetic, AlignAndOffset) {
    const int32_t ps = brel_get_page_size();
    ASSERT_EQ(ps, static_cast<int32_t>(sysconf(_SC_PAGESIZE)));
    // The flag down picks the page boundary below (1) or above (0); a value already on a boundary
    // stays. With 4096-byte pages, 4097 becomes 4096 or 8192 and its offset is 1; 8191 becomes
    // 4096 or 8192 with offset 4095.
    struct Case {
        int32_t value, down, aligned, offset;
    } cases[] = {
        {0, 0, 0, 0},           {3 * ps, 0, 3 * ps, 0}, {3 * ps, 1, 3 * ps, 0},
        {ps + 1, 1, ps, 1},     {ps + 1, 0, 2 * ps, 1}, {2 * ps - 1, 0, 2 * ps, ps - 1},
        {2 * ps - 1, 1, ps, ps - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brel_page_align(c.value, c.down), c.aligned) << c.value << " " << c.down;
        EXPECT_EQ(brel_page_off(c.value), c.offset) << c.value;
    }
}

TEST_F(OsUtils, MakeDirectoryWithParents) {
    // The relative paths below resolve inside the temporary directory only after this.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(brel_mkdir("a/b/c/"), OS_OK);
    for (const char* made : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(stat(made, &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    struct Case {
        std::string path;
        OsResult result;
    } cases[] = {
        {"a/b/c/", OS_OK},                    // already there
        {dir + "/x//y///", OS_OK},            // absolute, doubled separators
        {"data.txt", OS_ERROR},               // an existing file
        {"data.txt/sub", OS_ERROR},           // below a file
        {"a/" + std::string(520, 'n'), OS_ERROR}, // longer than the limit
        {"", OS_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brel_mkdir(c.path.c_str()), c.result) << c.path;
    EXPECT_TRUE(fs::is_directory(dir + "/x/y"));
    EXPECT_EQ(brel_mkdir(nullptr), OS_ERROR);
    // Leaves the temporary directory before the fixture that owns it is destroyed, so that later
    // tests do not run from a directory that may be gone.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(OsUtils, RemoveTreeRemovesLinksNotTheirTargets) {
    // Outside the tree: a directory with a file, and a file.
    const std::string outside = dir + "/outside";
    fs::create_directories(outside + "/keep");
    std::ofstream(outside + "/keep/file") << "x";
    std::ofstream(outside + "/file") << "x";
    const std::string tree = dir + "/tree";
    fs::create_directories(tree + "/n1/n2/n3");
    fs::create_directories(tree + "/empty");
    std::ofstream(tree + "/top") << "t";
    std::ofstream(tree + "/n1/n2/n3/deep") << "d";
    fs::create_directory_symlink(outside, tree + "/n1/dirlink");
    fs::create_symlink(outside + "/file", tree + "/n1/n2/filelink");
    fs::create_symlink(dir + "/nowhere", tree + "/dangling");
    // Deleting a file needs write permission on its directory, not on the file, so mode 000 must
    // not stop the removal.
    fs::permissions(tree + "/n1/n2/n3/deep", fs::perms::none);
    EXPECT_EQ(brel_rmdir(tree.c_str()), OS_OK);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/keep/file"));
    EXPECT_TRUE(fs::exists(outside + "/file"));

    // A link to a directory given as the tree itself is not a directory to remove.
    fs::create_directory_symlink(outside, dir + "/toplink");
    EXPECT_EQ(brel_rmdir((dir + "/toplink").c_str()), OS_ERROR);
    EXPECT_TRUE(fs::exists(outside + "/keep/file"));

    // An entry of another kind stays, so the removal fails.
    fs::create_directories(tree + "/sub");
    ASSERT_EQ(mkfifo((tree + "/sub/fifo").c_str(), 0600), 0);
    std::ofstream(tree + "/file") << "f";
    EXPECT_EQ(brel_rmdir(tree.c_str()), OS_ERROR);
    EXPECT_TRUE(fs::exists(tree + "/sub/fifo"));

    EXPECT_EQ(brel_rmdir((dir + "/absent").c_str()), OS_ERROR);
    EXPECT_EQ(brel_rmdir(path.c_str()), OS_ERROR);
    EXPECT_EQ(brel_rmdir(nullptr), OS_ERROR);
}

TEST_F(OsUtils, FilesWithASuffix) {
    const std::string d = dir + "/drop";
    // A directory with a matching name must not be listed. Of the files, kdb lacks the dot, and
    // key.kdb.bck contains .kdb but does not end with it.
    fs::create_directories(d + "/x.kdb");
    for (const char* f : {"key.kdb", "key.kdb.bck", "other.kdb", "kdb"})
        std::ofstream(d + "/" + f) << "k";
    fs::create_symlink(d + "/key.kdb", d + "/link.kdb"); // a link to a regular file counts
    struct Case {
        int32_t elementSize;
        const char* suffix;
        std::set<std::string> names;
    } cases[] = {
        {1024, ".kdb", {"key.kdb", "link.kdb", "other.kdb"}},
        {512, ".kdb.bck", {"key.kdb.bck"}},
        {512, ".none", {}},
    };
    for (const auto& c : cases) {
        List* list = createList(c.elementSize);
        ASSERT_NE(list, nullptr);
        // The return value is the number of paths found; checking it also catches a path added
        // twice, which the set below would hide.
        EXPECT_EQ(getFiles(list, d.c_str(), c.suffix), static_cast<int32_t>(c.names.size()))
            << c.suffix;
        std::set<std::string> got;
        for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e))
            got.insert(static_cast<const char*>(e));
        std::set<std::string> expected;
        for (const auto& n : c.names)
            expected.insert(d + "/" + n);
        EXPECT_EQ(got, expected) << c.suffix;
        deleteList(list);
    }
    List* small = createList(8); // the paths do not fit
    EXPECT_EQ(getFiles(small, d.c_str(), ".kdb"), -1);
    // A directory that is missing counts as one without matches (0), while a null list or an
    // element too small for a path is an error (-1).
    EXPECT_EQ(getFiles(small, (dir + "/absent").c_str(), ".kdb"), 0);
    EXPECT_EQ(getFiles(nullptr, d.c_str(), ".kdb"), -1);
    deleteList(small);
}

TEST(PathListVariables, PrependOnce) {
    struct Case {
        const char* before; // null: unset
        const char* dir;
        const char* after;
    } cases[] = {
        {"/a:/d", "/d", "/a:/d"},
        {"/d:/a", "/d", "/d:/a"},
        {"/a", "/d", "/d:/a"},
        {"/a:/d/sub", "/d", "/d:/a:/d/sub"}, // whole entries only
        {"/a::/b", "/d", "/d:/a::/b"},
        {"", "/d", "/d"},
        {nullptr, "/d", "/d"},
    };
    // An entry already in the list stays where it is, so /a:/d is not reordered; otherwise the
    // directory goes to the front. An unset or empty variable becomes the bare directory, without
    // a trailing separator that would add an empty entry.
    for (const auto& c : cases) {
        if (c.before == nullptr)
            unsetenv("KST_PATH_TEST");
        else
            setenv("KST_PATH_TEST", c.before, 1);
        EXPECT_EQ(env_var_prepend("KST_PATH_TEST", c.dir), OS_OK);
        EXPECT_STREQ(getenv("KST_PATH_TEST"), c.after) << (c.before ? c.before : "unset");
    }
    unsetenv("KST_PATH_TEST");
    EXPECT_EQ(env_var_prepend(nullptr, "/d"), OS_ERROR);
}

// A match must be bounded by a separator or an end of the text: /b occurs in /a:/bc at position 3
// but is followed by c, so the result is 0. Empty entries, as in :/a:, do not get in the way.
TEST(PathListVariables, ContainsWholeEntries) {
    struct Case {
        const char* text;
        const char* token;
        int expected;
    } cases[] = {
        {"/a:/b", "/b", 1}, {"/a:/b", "/a", 1}, {"/a:/bc", "/b", 0},
        {"/ab", "/a", 0},   {"", "/a", 0},      {":/a:", "/a", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s1_contains_s2(c.text, c.token, ":"), c.expected) << c.text << " " << c.token;
}

} // namespace
