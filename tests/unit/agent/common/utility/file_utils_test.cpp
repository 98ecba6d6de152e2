/*
 * Checks the file helpers on real files: copying, moving, modes, removal, renaming, directory
 * walks, the test for a file without values and text replacement. Every test builds what it needs
 * in its own temporary directory through the fixture and then compares result codes with the state
 * on disk. Links get special attention, since a helper that followed one would change or delete
 * something outside the tree it was given. The walk is tested both with a collecting callback and
 * with the library's own callbacks for deleting and copying.
 */
#include "agent/common/utility/file_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/unit/temp_dir.h"

namespace {

class FileUtils : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
    }

    std::string file(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        std::string path = dir + "/" + rel;
        std::ofstream(path, std::ios::binary) << content;
        // chmod gives the exact mode, whatever the umask took away when the file was created.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string sub(const std::string& rel) {
        std::string path = dir + "/" + rel;
        mkdir(path.c_str(), 0755);
        return path;
    }
    static std::string read(const std::string& path) { return kestrun_test::readFile(path); }
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        // lstat makes a link count as existing by itself, so its removal can be seen while its
        // target is still there.
        return lstat(path.c_str(), &st) == 0;
    }
    kestrun_test::TempDir temp{"kfile."};
    std::string dir;
};

TEST_F(FileUtils, CopyResultsAndModes) {
    std::string src = file("src", "0123456789", 0750);
    std::string dst = file("dst", std::string(100, 'x'), 0600);
    // The rows share their files, so order matters: the first has filled dst before the second is
    // refused with 3 for an existing target. A missing source gives 1 and a target that cannot be
    // created gives 2.
    struct {
        const char* source;
        const char* target;
        int overwrite;
        int result;
    } const cases[] = {
        {"src", "dst", 1, 0},  {"src", "dst", 0, 3},         {"src", "fresh", 0, 0},
        {"none", "dst", 1, 1}, {"src", "no/such/dir", 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            brel_fcopy((dir + "/" + c.source).c_str(), (dir + "/" + c.target).c_str(), c.overwrite),
            c.result)
            << c.source << " " << c.target << " " << c.overwrite;
    EXPECT_EQ(read(dst), "0123456789");
    // The copy takes the source's mode, also over an existing target that had 0600.
    EXPECT_EQ(modeOf(dst), 0750u);
    EXPECT_EQ(read(dir + "/fresh"), "0123456789");
    EXPECT_EQ(modeOf(dir + "/fresh"), 0750u);
}

TEST_F(FileUtils, MoveFileCopiesBetweenDirectories) {
    std::string s = sub("s"), d = sub("d");
    file("s/f.txt", "data");
    // A name without a separator is refused with -3 before a copy is made.
    EXPECT_EQ(moveFile(d.c_str(), "noslash", s.c_str()), -3);
    // The target has a trailing slash and the source directory has none, yet they count as the
    // same directory.
    EXPECT_EQ(moveFile((s + "/").c_str(), "x/f.txt", s.c_str()), 0); // same directory
    // Only the part after the last separator is used: "any/where/f.txt" is read as f.txt in the
    // source directory.
    EXPECT_EQ(moveFile((d + "/").c_str(), "any/where/f.txt", s.c_str()), 0);
    EXPECT_EQ(read(d + "/f.txt"), "data");
    EXPECT_TRUE(exists(s + "/f.txt")); // the source stays
    // Backslashes work as separators too, so this name also comes down to f.txt.
    EXPECT_EQ(moveFile((d + "\\").c_str(), "C:\\in\\f.txt", s.c_str()), 0);
    EXPECT_EQ(moveFile(d.c_str(), "x/missing", s.c_str()), 1);
}

TEST_F(FileUtils, ModeAndRemovalNeverFollowALink) {
    std::string target = file("target", "keep", 0644);
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A link is refused, and the target's mode shows that the call did not go through it.
    EXPECT_EQ(brel_chmod(link.c_str(), 0777), -1);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(brel_fremove(link.c_str()), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(modeOf(target), 0644u);

    std::string missing = dir + "/missing";
    EXPECT_EQ(brel_chmod(missing.c_str(), 0640), 0); // created
    EXPECT_EQ(modeOf(missing), 0640u);
    // Removing a missing file counts as success, but it must not leave a new file behind. With no
    // parent directory the result is -3 instead.
    EXPECT_EQ(brel_fremove((dir + "/never").c_str()), 0);
    EXPECT_FALSE(exists(dir + "/never"));
    EXPECT_EQ(brel_fremove((dir + "/no/dir/x").c_str()), -3);

    std::string a = file("a", "A"), b = file("b", "B");
    // The rename replaces the existing b. Afterwards a is gone, which makes the same call fail.
    EXPECT_EQ(brel_frename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(read(b), "A");
    EXPECT_EQ(brel_frename(a.c_str(), b.c_str()), -3);
}

// Walk callback that records each path, with a slash added for directories. Returning 1 lets the
// walk go on. The set makes the comparison independent of the order in which the directory is
// read.
int collect(const char* dir, const char* name, int isDir, void* data) {
    static_cast<std::set<std::string>*>(data)->insert(std::string(dir) + "/" + name +
                                                      (isDir ? "/" : ""));
    return 1;
}

TEST_F(FileUtils, WalkDescendsIntoDirectoriesButNotLinks) {
    std::string outside = sub("outside");
    file("outside/precious", "p");
    std::string tree = sub("tree");
    sub("tree/d");
    file("tree/f1", "1");
    file("tree/d/f2", "2");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/ln").c_str()), 0);

    std::set<std::string> seen;
    EXPECT_EQ(foreachDirEntry(tree.c_str(), collect, &seen, 1), 1);
    // The link to a directory appears without a slash and nothing below it is listed, so the walk
    // treats it as a plain entry.
    EXPECT_EQ(seen,
              (std::set<std::string>{tree + "/d/", tree + "/d/f2", tree + "/f1", tree + "/ln"}));
    seen.clear();
    EXPECT_EQ(foreachDirEntry(tree.c_str(), collect, &seen, 0), 1);
    // Without descent the entries are d, f1 and ln; f2 is not reached.
    EXPECT_EQ(seen.size(), 3u);

    EXPECT_EQ(foreachDirEntry(tree.c_str(), deleteFile, nullptr, 1), 1);
    EXPECT_FALSE(exists(tree + "/f1"));
    EXPECT_FALSE(exists(tree + "/d/f2"));
    EXPECT_FALSE(exists(tree + "/ln"));
    // The walk deleted the link but not the file in the directory it points to.
    EXPECT_TRUE(exists(outside + "/precious"));
    EXPECT_EQ(foreachDirEntry((dir + "/none").c_str(), collect, &seen, 1), 1);

    std::string dest = sub("dest");
    file("tree/g", "g");
    // The callback gets the destination directory through the untyped data pointer, hence the
    // cast.
    EXPECT_EQ(foreachDirEntry(tree.c_str(), copyFileToDir, const_cast<char*>(dest.c_str()), 0), 1);
    EXPECT_EQ(read(dest + "/g"), "g");
}

TEST_F(FileUtils, WalkStopsAtAPathOf512Characters) {
    std::string deep = dir;
    // Each round adds 41 characters, so the loop ends between 300 and 340. The file name then
    // needs at most 512 - 300 - 1 = 211 characters, which stays below the usual limit of 255 for
    // one name.
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    struct {
        size_t pathLength;
        int result;
    } const cases[] = {{511, 1}, {512, 0}};
    for (const auto& c : cases) {
        // One character goes to the slash: with a directory of 310 and a path of 511, the name has
        // 200.
        std::string name(c.pathLength - deep.size() - 1, 'n');
        std::string path = deep + "/" + name;
        std::ofstream(path) << "x";
        std::set<std::string> seen;
        EXPECT_EQ(foreachDirEntry(deep.c_str(), collect, &seen, 0), c.result) << c.pathLength;
        // Removed so that the next row walks over its own file only.
        unlink(path.c_str());
    }
}

TEST_F(FileUtils, FileWithoutValues) {
    // Blank lines and comments do not count as values. In the last row text stands before the #,
    // so the file is not empty. A missing file and a null path count as empty.
    struct {
        const char* content;
        int empty;
    } const cases[] = {
        {"", 1},
        {"\n  \n\t\n", 1},
        {"# comment\n   # more\n\n", 1},
        {"# comment\nkey=value\n", 0},
        {"   x   # c", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFileEmpty(file("e", c.content).c_str()), c.empty) << c.content;
    EXPECT_EQ(isFileEmpty((dir + "/none").c_str()), 1);
    EXPECT_EQ(isFileEmpty(nullptr), 1);
}

TEST_F(FileUtils, TextReplacementPerBlockKeepsTheMode) {
    // The text fills exactly one block, so a longer replacement cannot fit in the room of that
    // block.
    std::string block(FILE_COPY_BLOCK, '.');
    block.replace(10, 3, "old");
    block.replace(20, 3, "old"); // second occurrence in the same block stays
    // In the block row, 10 characters stay, 100 replace the 3 of "old", and the rest follows from
    // position 13. The result is 97 longer, and the second "old" moves from 20 to 117.
    struct {
        std::string content, oldText, newText, expected;
    } const cases[] = {
        {"a old b old", "old", "NEW", "a NEW b old"},
        // The new text is longer than the room a full block leaves.
        {block, "old", std::string(100, 'N'),
         block.substr(0, 10) + std::string(100, 'N') + block.substr(13)},
        {"nothing here", "old", "x", "nothing here"},
    };
    for (const auto& c : cases) {
        std::string path = file("agent.ini", c.content, 0751);
        // Text without a match is also a success, and the file keeps its content.
        EXPECT_EQ(stringReplaceInFile(path.c_str(), c.oldText.c_str(), c.newText.c_str()), 0);
        EXPECT_EQ(read(path), c.expected);
        EXPECT_EQ(modeOf(path), 0751u);
        for (const auto& entry : std::filesystem::directory_iterator(dir)) // no work file left
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
    EXPECT_EQ(stringReplaceInFile((dir + "/none.ini").c_str(), "a", "b"), 1);
}

} // namespace
