/*
 * Opens code-set tables with orl_cs_new from private directories and checks which file a name
 * reaches and which files are refused. The tables are the build's generated ones, written under
 * other names, so the name reported by orl_get_cs_name tells which file was opened. The search
 * directories are settings of the whole process, so each test creates an EnvGuard before changing
 * them. The corruption test patches a few bytes at an offset that is fixed or read from the table,
 * after the unpatched copy has opened.
 */
#include "orl/orl_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "orl/orl_codeset.h"
#include "orl_test_support.h"

namespace {

using orltest::TempDir;

std::string generated(const char* name) {
    return orltest::readFile(orltest::codesetDir() + "/" + name);
}

// Restores ORLDIR and BINDIR after a test that points them elsewhere.
struct EnvGuard {
    // Copied when the guard is built, so the guard has to be declared before the test's first
    // orl_set_dir call.
    std::string orlDir = orl_get_dir();
    ~EnvGuard() {
        orl_set_dir(orlDir.c_str());
        unsetenv("BINDIR");
    }
};

struct AliasCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> aliases; // file -> content
    const char* open;
    const char* expectedName; // null: no handle
};

// The cases share one directory and earlier files stay, so each alias case uses file names of its
// own. An alias file's text names the next file: a1 goes through A1, A2, A3 and A4 to LATIN, four
// aliases, while b1 needs a fifth and gets no handle. Names are opened in lower case although the
// files are in upper case.
TEST(OrlTableSearch, AliasFiles) {
    const AliasCase cases[] = {
        {"four aliases then a table",
         {{"A1", "A2"}, {"A2", "A3"}, {"A3", "A4"}, {"A4", "LATIN"}},
         "a1",
         "ISO-8859-1"},
        {"five aliases fail",
         {{"B1", "B2"}, {"B2", "B3"}, {"B3", "B4"}, {"B4", "B5"}, {"B5", "LATIN"}},
         "b1",
         nullptr},
        {"blank and line end dropped", {{"SJIS", "CP943 \n"}}, "sjis", "SHIFT_JIS"},
        {"target naming a path refused", {{"C1", "../LATIN"}}, "c1", nullptr},
        {"target naming a directory refused", {{"C2", "sub/LATIN"}}, "c2", nullptr},
        {"empty alias", {{"C3", " \n"}}, "c3", nullptr},
        {"vendor prefix dropped", {}, "CORVANE-943", "SHIFT_JIS"},
    };
    EnvGuard env;
    TempDir dir;
    orltest::writeFile(dir.file("LATIN"), generated("ISO88591"));
    orltest::writeFile(dir.file("CP943"), generated("SHIFTJIS"));
    // Reached by the last case, once the part of the name up to the hyphen is dropped.
    orltest::writeFile(dir.file("943"), generated("SHIFTJIS"));
    orl_set_dir(dir.path.c_str());
    for (const auto& c : cases) {
        for (const auto& a : c.aliases)
            orltest::writeFile(dir.file(a.first), a.second);
        orl_cs* cs = orl_cs_new(c.open);
        if (c.expectedName == nullptr) {
            EXPECT_EQ(cs, nullptr) << c.name;
        } else {
            ASSERT_NE(cs, nullptr) << c.name;
            EXPECT_STREQ(orl_get_cs_name(cs), c.expectedName) << c.name;
        }
        orl_cs_free(cs);
    }
}

TEST(OrlTableSearch, DirectoriesInOrderAndNeverTheCurrentOne) {
    EnvGuard env;
    TempDir dir;
    std::string codeset = dir.subdir("codeset");
    std::string generic = dir.subdir("generic/codeset");
    // A path through bin/.. resolves only if bin itself exists.
    dir.subdir("bin");
    // The two X files hold different tables, so the reported name shows which directory was
    // searched first.
    orltest::writeFile(codeset + "/X", generated("CP1252"));
    orltest::writeFile(dir.file("X"), generated("ISO88591"));
    orltest::writeFile(dir.file("Y"), generated("ISO88591"));
    orltest::writeFile(generic + "/Z", generated("ISO885915"));
    orltest::writeFile(dir.file("HERE"), generated("ISO88591"));
    orl_set_dir(dir.path.c_str());
    setenv("BINDIR", dir.file("bin").c_str(), 1);

    const struct {
        const char* open;
        const char* expectedName;
    } cases[] = {
        {"x", "CP1252"},         // ORLDIR/codeset/ before ORLDIR/
        {"y", "ISO-8859-1"},     // ORLDIR/
        {"z", "ISO-8859-15"},    // BINDIR/../generic/codeset/
        {"codeset/X", "CP1252"}, // a relative path under the directories
    };
    for (const auto& c : cases) {
        orl_cs* cs = orl_cs_new(c.open);
        ASSERT_NE(cs, nullptr) << c.open;
        EXPECT_STREQ(orl_get_cs_name(cs), c.expectedName) << c.open;
        orl_cs_free(cs);
    }

    // A bare name or a relative path is never looked up in the current directory.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is kept here and put back before
    // the temporary directory is removed.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    orl_set_dir("/nonexistent-orl-dir");
    unsetenv("BINDIR");
    EXPECT_EQ(orl_cs_new("HERE"), nullptr);
    EXPECT_EQ(orl_cs_new("./HERE"), nullptr);
    orl_set_dir("relative-dir");
    EXPECT_EQ(orl_cs_new("HERE"), nullptr);
    // The same file opens by its absolute path, so the null results for HERE come from the lookup
    // and not from a bad table.
    orl_cs* absolute = orl_cs_new(dir.file("HERE").c_str());
    EXPECT_NE(absolute, nullptr);
    orl_cs_free(absolute);
    ASSERT_EQ(chdir(cwd), 0);
}

// Copying the bytes works at any alignment and gives the host's byte order. The range is not
// checked: at + 2 must not exceed data.size().
uint16_t u16(const std::string& data, size_t at) {
    uint16_t v;
    memcpy(&v, data.data() + at, 2);
    return v;
}

uint32_t u32(const std::string& data, size_t at) {
    uint32_t v;
    memcpy(&v, data.data() + at, 4);
    return v;
}

// Offsets of the patches: a fixed header field, or a place found in the table.
size_t at0(const std::string&) {
    return 0;
}
size_t atFromPage(const std::string&) {
    return 224 + 2 * 0x20;
}
// Entries are two bytes wide, so the one for lead byte 0x82 is at 736 + 260 = 996.
size_t atLeadPage(const std::string&) {
    return 736 + 2 * 0x82;
}
size_t atSinglePage(const std::string&) {
    return 736;
}
// One byte per lead byte here: 1248 + 143 = 1391. The patch writes 5 there, one more than the
// longest accepted character.
size_t atClass8F(const std::string&) {
    return 1248 + 0x8F;
}
size_t atNodeB0(const std::string&) {
    return 736 + 2 * 0xB0;
}
size_t atExtension(const std::string&) {
    return 38;
}
size_t atToRangeList(const std::string& t) {
    return u16(t, 38) + 16;
}
// The extension's offset is read at byte 38, and the 32-bit count at extension + 4 says how many
// two-byte entries to step over. An extension at 2000 with a count of 10 would give 2000 + 32 + 20
// = 2052.
size_t atFirstFromBucket(const std::string& t) {
    return u16(t, 38) + 32 + 2 * u32(t, u16(t, 38) + 4);
}

struct CorruptCase {
    const char* name;
    const char* source;
    size_t (*where)(const std::string&);
    std::vector<uint8_t> bytes;
};

TEST(OrlTableChecks, CorruptTablesDoNotOpen) {
    const CorruptCase cases[] = {
        {"page area past the end", "ISO88591", at0, {0xFF, 0xFF, 0xFF, 0x00}},
        {"negative page area", "ISO88591", at0, {0x00, 0x00, 0x00, 0x80}},
        {"from-Unicode page past the end", "ISO88591", atFromPage, {0xF0, 0xFF}},
        {"lead page past the end", "SHIFTJIS", atLeadPage, {0xF0, 0xFF}},
        {"single-byte page unmapped", "SHIFTJIS", atSinglePage, {0xFF, 0xFF}},
        {"character longer than four bytes", "EUCJP", atClass8F, {5}},
        {"node past the end", "EUCJP", atNodeB0, {0xF0, 0xFF}},
        {"extension past the end", "GB18030", atExtension, {0xF0, 0xFF}},
        {"range list past the end", "GB18030", atToRangeList, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"bucket past the end mark", "GB18030", atFirstFromBucket, {0xF0, 0xFF}},
    };
    EnvGuard env;
    TempDir dir;
    orl_set_dir(dir.path.c_str());
    for (const auto& c : cases) {
        std::string data = generated(c.source);
        ASSERT_GE(data.size(), ORL_TABLE_MIN_SIZE) << c.name;
        orltest::writeFile(dir.file("GOOD"), data);
        // The untouched table has to open first, so that a null handle for the copy below can only
        // come from the patch.
        orl_cs* good = orl_cs_new("good");
        EXPECT_NE(good, nullptr) << c.name;
        orl_cs_free(good);
        memcpy(&data[c.where(data)], c.bytes.data(), c.bytes.size());
        orltest::writeFile(dir.file("BAD"), data);
        EXPECT_EQ(orl_cs_new("bad"), nullptr) << c.name;
    }
}

TEST(OrlTableChecks, ShortFilesAreAliases) {
    EnvGuard env;
    TempDir dir;
    orl_set_dir(dir.path.c_str());
    std::string data = generated("ISO88591");
    // One byte under the minimum size makes the file count as alias text, and that text leads to
    // no table.
    orltest::writeFile(dir.file("SHORT"), data.substr(0, ORL_TABLE_MIN_SIZE - 1));
    EXPECT_EQ(orl_cs_new("short"), nullptr);
    orltest::writeFile(dir.file("CUT"), data.substr(0, ORL_TABLE_MIN_SIZE + 100));
    EXPECT_EQ(orl_cs_new("cut"), nullptr); // its pages lie past the end
}

} // namespace
