/*
 * Checks that paths are normalised and bounded when they are set up, and that directories are made
 * from them. Text goes through MekInitFilePath into a MekFilePath, and the parent, directory test
 * and creation calls then work on that record. The directory test uses a temporary directory that
 * removes itself.
 */
#include "quill/src/util/mek_file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include "tests/unit/temp_dir.h"

namespace {

TEST(MekFilePathTest, InitFitsAtMost254Characters) {
    struct Case {
        size_t length;
        // A text of 255 characters is refused and leaves -1 as its length, while an empty one is a
        // valid path of length 0.
        int result;
        int32_t recorded;
    } cases[] = {{254, 1, 254}, {255, 0, -1}, {0, 1, 0}};
    for (const Case& c : cases) {
        MekFilePath p;
        std::string text(c.length, 'a');
        EXPECT_EQ(MekInitFilePath(&p, text.c_str()), c.result) << c.length;
        EXPECT_EQ(p.length, c.recorded) << c.length;
    }
}

TEST(MekFilePathTest, BackslashesBecomeSlashes) {
    char out[32];
    ASSERT_EQ(MekFileNameLocalize("C:\\tmp\\x", out, sizeof out), 1);
    EXPECT_STREQ(out, "C:/tmp/x");
    MekFilePath p;
    ASSERT_EQ(MekInitFilePath(&p, "a\\b\\c"), 1);
    EXPECT_STREQ(p.text, "a/b/c");
    // Index of the last separator in "a/b/c"; the parent is the text before it.
    EXPECT_EQ(p.lastSep, 3);
    MekFilePath parent;
    ASSERT_EQ(MekFilePathParent(&p, &parent), 1);
    EXPECT_STREQ(parent.text, "a/b");
}

TEST(MekFilePathTest, MkdirsCreatesMissingParentsAndRefusesFiles) {
    kestrun_test::TempDir temp("mekpath");
    ASSERT_FALSE(temp.path.empty());
    const char* root = temp.path.c_str();
    std::string deep = std::string(root) + "/a/b/c";
    MekFilePath p;
    ASSERT_EQ(MekInitFilePath(&p, deep.c_str()), 1);
    EXPECT_EQ(MekFilePathMkdirs(&p, 0750), 0);
    EXPECT_EQ(MekFilePathIsDir(&p), 0);
    struct stat st;
    // A parent made on the way gets the requested mode too, not just the last directory.
    ASSERT_EQ(stat((std::string(root) + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(MekFilePathMkdirs(&p, 0750), 0); // existing directory

    std::string file = std::string(root) + "/f";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    MekFilePath fp;
    MekInitFilePath(&fp, file.c_str());
    // A regular file where the directory should be gives the same nonzero code from both calls; 0
    // means success.
    EXPECT_EQ(MekFilePathMkdirs(&fp, 0750), 20);
    EXPECT_EQ(MekFilePathIsDir(&fp), 20);
    MekFilePath empty{};
    EXPECT_EQ(MekFilePathIsDir(&empty), 22);
}

} // namespace
