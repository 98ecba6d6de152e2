// Scanner files: version order, file-name splitting, the allowed versions and the clean-up
// (symbolic links included), local copies and catalog steps, and a download that cannot reach
// the server.
#include "agent/main/scanner_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/main/agent_paths.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::writeFile;

// Uses lstat, so a symbolic link counts as present whatever its target. The clean-up tests rely on
// this to tell a removed link from a dangling one.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Points the process-wide scannerDir at a fresh directory and offers src as the local source. The
// allowed versions live in the agent cache, which outlasts a test, so the defaults are set before
// and after; a version stored by one test would otherwise steer the clean-up in the next.
class ScannerFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        scanner = temp.subdir("scanner");
        src = temp.subdir("src");
        agentPathCopy(scannerDir, sizeof scannerDir, scanner.c_str());
        setAgentCacheAllDefaultValues();
    }
    void TearDown() override {
        scannerDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    kestrun_test::TempDir temp{"krscf"};
    std::string scanner;
    std::string src;
};

// The minor counts when the majors are equal: {6, 0} beats {5, 9} although 0 is below 9. The
// results must be exactly -1, 0 or 1, not just of the right sign.
TEST(BrelVersionTest, ComparesMajorFirstAsSignedNumbers) {
    struct Case {
        BrelVersion a, b;
        int expected;
    } cases[] = {
        {{5, 3}, {5, 3}, 0},  {{5, 3}, {5, 4}, -1}, {{6, 0}, {5, 9}, 1},
        {{-1, 9}, {0, 0}, -1}, {{5, -1}, {5, 0}, -1}, {{0, 0}, {0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cmpBrelVersion(c.a, c.b), c.expected) << c.a.major << "." << c.a.minor;
}

// The base runs through the underscore before the version, and a missing minor reads as 0, so
// catalog_12.zip is 12.0. In catalog_5.3 the extension takes .3, which leaves 5 as a major without
// a minor: 5.0 and not 5.3.
TEST(ScannerFileNameTest, SplitsBaseVersionAndExtension) {
    struct Case {
        const char* name;
        int hasVersion;
        const char* base;
        BrelVersion version;
        const char* extension;
    } cases[] = {
        {"catalog_5.3.zip", 1, "catalog_", {5, 3}, ".zip"},
        {"marl_hw_config_7.0.xml", 1, "marl_hw_config_", {7, 0}, ".xml"},
        {"catalog_12.zip", 1, "catalog_", {12, 0}, ".zip"},
        {"catalog_5.3", 1, "catalog_", {5, 0}, ".3"}, // the extension starts at the last "."
        {"catalog_files.txt", 0, "", {0, 0}, ""},
        {"marl_hw_config_default.xml", 0, "", {0, 0}, ""},
        {"marl_hw_output.gz", 0, "", {0, 0}, ""},
        {"catalog_5", 0, "", {0, 0}, ""},       // no "." at all
        {"catalog_5x.3.zip", 0, "", {0, 0}, ""}, // a major that is not a number
    };
    for (const Case& c : cases) {
        char base[SCANNER_FILE_NAME_SIZE] = "";
        char extension[SCANNER_FILE_NAME_SIZE] = "";
        BrelVersion version{0, 0};
        EXPECT_EQ(tokenizeScannerFilename(c.name, base, &version, extension), c.hasVersion)
            << c.name;
        if (c.hasVersion == 0)
            continue;
        EXPECT_STREQ(base, c.base) << c.name;
        EXPECT_EQ(cmpBrelVersion(version, c.version), 0) << c.name;
        EXPECT_STREQ(extension, c.extension) << c.name;
    }
}

// Slashes and backslashes both count as separators. The text is shortened in place until another
// character or its start is reached, so /// ends up empty, while the separator inside a/b stays.
TEST(ScannerFileNameTest, StripsEveryTrailingSeparator) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a//\\", "a"}, {"///", ""}, {"a/b", "a/b"}, {"/t/src/", "/t/src"}, {"", ""}};
    for (const Case& c : cases) {
        char text[64];
        strcpy(text, c.in);
        stripOsSepChar(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(ScannerFileNameTest, BaseNamesCarryMajorAndMinor) {
    char buffer[1024];
    EXPECT_EQ(buildScannerFileBasename(buffer, 0, 7, 0), 0);
    EXPECT_STREQ(buffer, "marl_hw_config_7.0");
    EXPECT_EQ(buildScannerFileBasename(buffer, 5, 12, 3), 0);
    EXPECT_STREQ(buffer, "catalog_12.3");
    // Index 6 is refused with a nonzero result, and the buffer, which still held catalog_12.3 from
    // the call before, is emptied.
    EXPECT_EQ(buildScannerFileBasename(buffer, 6, 1, 0), 6);
    EXPECT_STREQ(buffer, "");
}

// Configuration files keep only the stored major; catalogs every minor up to the stored one
// of the stored major; what no row covers is kept.
TEST_F(ScannerFilesTest, CleanUpRemovesOnlyOutdatedVersions) {
    setAgentCacheIntValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 8);
    setAgentCacheIntValue(114, 5);
    setAgentCacheIntValue(115, 3);
    const std::vector<std::string> kept = {
        "marl_hw_config_8.0.xml", "marl_hw_config_default.xml", "catalog_files.txt",
        "warnings_sw.xml",        "Solaris/catalog_5.0.zip",    "Solaris/catalog_5.1.zip",
        "Solaris/catalog_5.2.zip", "Solaris/catalog_5.3.zip",   "Linux2/catalog_1.0.zip",
    };
    // With 5.3 as the newest Solaris catalog allowed, 4.9 falls to its major and 5.4 to its minor.
    // This list only feeds the writing loop; the checks below name the files one by one because
    // the last entry has to survive.
    const std::vector<std::string> removed = {
        "marl_hw_config_7.0.xml", "Solaris/catalog_4.9.zip", "Solaris/catalog_5.4.zip",
        "catalog_5.0.zip", // a catalog outside a platform directory matches no row: kept
    };
    temp.subdir("scanner/Solaris");
    temp.subdir("scanner/Linux2");
    for (const auto& f : kept)
        writeFile(scanner + "/" + f, "x");
    for (const auto& f : removed)
        writeFile(scanner + "/" + f, "x");
    cleanUpScannerDir("");
    for (const auto& f : kept)
        EXPECT_TRUE(exists(scanner + "/" + f)) << f;
    EXPECT_FALSE(exists(scanner + "/marl_hw_config_7.0.xml"));
    EXPECT_FALSE(exists(scanner + "/Solaris/catalog_4.9.zip"));
    EXPECT_FALSE(exists(scanner + "/Solaris/catalog_5.4.zip"));
    EXPECT_TRUE(exists(scanner + "/catalog_5.0.zip"));
}

// A link to a directory is not descended into, and a link with an outdated name is removed
// itself while the file it points at stays.
TEST_F(ScannerFilesTest, CleanUpNeverFollowsSymbolicLinks) {
    // The same stored versions as in the test above, so catalog_4.9.zip would be deleted if the
    // clean-up reached it through the Solaris link.
    setAgentCacheIntValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 8);
    setAgentCacheIntValue(114, 5);
    setAgentCacheIntValue(115, 3);
    std::string outside = temp.subdir("outside");
    writeFile(outside + "/catalog_4.9.zip", "precious");
    writeFile(outside + "/target.xml", "precious");
    ASSERT_EQ(symlink(outside.c_str(), (scanner + "/Solaris").c_str()), 0);
    // Version 6.0 is outdated against the stored 8, so the link's own name earns the removal, not
    // anything about target.xml.
    ASSERT_EQ(symlink((outside + "/target.xml").c_str(),
                      (scanner + "/marl_hw_config_6.0.xml").c_str()),
              0);
    cleanUpScannerDir("");
    EXPECT_EQ(readFile(outside + "/catalog_4.9.zip"), "precious");
    EXPECT_EQ(readFile(outside + "/target.xml"), "precious");
    EXPECT_FALSE(exists(scanner + "/marl_hw_config_6.0.xml"));
    EXPECT_TRUE(exists(scanner + "/Solaris"));
}

TEST_F(ScannerFilesTest, LocalCopyTakesTheFirstExtensionAndKeepsTheSource) {
    writeFile(src + "/marl_hw_config_7.0.xml", "xml");
    writeFile(src + "/marl_hw_config_7.0.gz", "gz");
    // The path ends in two slashes and a backslash. They have to go before the file name is added:
    // on Unix a backslash is an ordinary name character, and the path would lead into a directory
    // that does not exist.
    std::string srcWithSeparators = src + "//\\";
    BrelVersion got = updateScannerFile(0, srcWithSeparators.c_str(), "", 0, {0, 0}, {7, 0},
                                        nullptr);
    EXPECT_EQ(cmpBrelVersion(got, {7, 0}), 0);
    EXPECT_EQ(readFile(scanner + "/marl_hw_config_7.0.xml"), "xml");
    EXPECT_FALSE(exists(scanner + "/marl_hw_config_7.0.gz"));
    EXPECT_TRUE(exists(src + "/marl_hw_config_7.0.xml"));

    // Of two candidates with the same version just one is copied: xml won over gz above, and zip
    // wins over xml for this kind of file.
    writeFile(src + "/marl_fullhw_config_7.0.zip", "zip");
    writeFile(src + "/marl_fullhw_config_7.0.xml", "xml");
    updateScannerFile(1, src.c_str(), "", 0, {0, 0}, {7, 0}, nullptr);
    EXPECT_EQ(readFile(scanner + "/marl_fullhw_config_7.0.zip"), "zip");
    EXPECT_FALSE(exists(scanner + "/marl_fullhw_config_7.0.xml"));
}

TEST_F(ScannerFilesTest, MissingSourceFileKeepsTheCurrentVersion) {
    // Starts at -1 so that finding 77 proves the call wrote the stored hash here.
    int64_t hash = -1;
    BrelVersion got = updateScannerFile(0, src.c_str(), "", 77, {6, 0}, {7, 0}, &hash);
    EXPECT_EQ(cmpBrelVersion(got, {6, 0}), 0);
    EXPECT_EQ(hash, 77); // a local copy gives no hash: the stored one stays
    std::string longDir(600, 'a');
    got = updateScannerFile(0, ("/" + longDir).c_str(), "", 0, {6, 0}, {7, 0}, nullptr);
    EXPECT_EQ(cmpBrelVersion(got, {6, 0}), 0);
}

TEST_F(ScannerFilesTest, SameVersionIsFetchedOnlyWhenNoEntryHoldsItsBaseName) {
    writeFile(src + "/marl_hw_config_7.0.xml", "new");
    // {0, 0}: nothing held and nothing fetched.
    writeFile(src + "/marl_hw_config_0.0.xml", "zero");
    // The 0.0 file does exist in the source, so its absence from the scanner directory shows that
    // the fetch was skipped and did not merely find nothing.
    EXPECT_EQ(cmpBrelVersion(updateScannerFile(0, src.c_str(), "", 0, {0, 0}, {0, 0}, nullptr),
                             {0, 0}),
              0);
    EXPECT_FALSE(exists(scanner + "/marl_hw_config_0.0.xml"));
    // Present: left alone.
    writeFile(scanner + "/marl_hw_config_7.0.xml", "old");
    // Held and wanted versions are equal, so the returned version cannot show whether a copy took
    // place. The content does: old means untouched, new means copied again.
    updateScannerFile(0, src.c_str(), "", 0, {7, 0}, {7, 0}, nullptr);
    EXPECT_EQ(readFile(scanner + "/marl_hw_config_7.0.xml"), "old");
    // Missing: fetched again.
    unlink((scanner + "/marl_hw_config_7.0.xml").c_str());
    EXPECT_EQ(cmpBrelVersion(updateScannerFile(0, src.c_str(), "", 0, {7, 0}, {7, 0}, nullptr),
                             {7, 0}),
              0);
    EXPECT_EQ(readFile(scanner + "/marl_hw_config_7.0.xml"), "new");
}

// The platform directory is created here under src alone, so the update has to make it under
// scanner. The "wrong place" file would turn up in the copy if the platform were left out of the
// source path.
TEST_F(ScannerFilesTest, CatalogsComeFromAndGoToThePlatformDirectory) {
    temp.subdir("src/Solaris");
    temp.subdir("src/Tessil");
    writeFile(src + "/Solaris/catalog_5.4.zip", "s54");
    writeFile(src + "/catalog_5.4.zip", "wrong place");
    writeFile(src + "/Tessil/catalog_2.1.zip", "t21");
    EXPECT_EQ(cmpBrelVersion(updateScannerFile(5, src.c_str(), "Solaris", 0, {5, 3}, {5, 4},
                                               nullptr),
                             {5, 4}),
              0);
    EXPECT_EQ(readFile(scanner + "/Solaris/catalog_5.4.zip"), "s54");
    EXPECT_FALSE(exists(scanner + "/catalog_5.4.zip"));
    // The directory need not be called like the platform: for Quorvex the catalog is read from
    // Tessil and stored under Tessil as well.
    EXPECT_EQ(cmpBrelVersion(updateScannerFile(5, src.c_str(), "Quorvex", 0, {2, 0}, {2, 1},
                                               nullptr),
                             {2, 1}),
              0);
    EXPECT_EQ(readFile(scanner + "/Tessil/catalog_2.1.zip"), "t21");
}

// Without a server the held file stays whole and nothing is left of the attempt.
TEST_F(ScannerFilesTest, FailedDownloadKeepsTheHeldFile) {
    writeFile(scanner + "/marl_hw_config_7.0.xml", "good");
    int64_t hash = 5;
    // A null source directory asks for a download instead of a local copy. This fixture starts no
    // communication, so the attempt fails, and the held version 7.0 and hash 5 come back
    // unchanged.
    BrelVersion got = updateScannerFile(0, nullptr, "", 5, {7, 0}, {8, 0}, &hash);
    EXPECT_EQ(cmpBrelVersion(got, {7, 0}), 0);
    EXPECT_EQ(hash, 5);
    EXPECT_EQ(readFile(scanner + "/marl_hw_config_7.0.xml"), "good");
    EXPECT_FALSE(exists(scanner + "/" + SCANNER_DOWNLOAD_DIR));
    // {1, 1} is a marker: finding it again shows that a failed download leaves the output version
    // unwritten.
    BrelVersion out{1, 1};
    EXPECT_NE(brelDownloadFileFunction(5, "Solaris", scanner.c_str(), 0, {0, 0}, nullptr, &out),
              DOWNLOAD_FILE_OK);
    EXPECT_EQ(cmpBrelVersion(out, {1, 1}), 0);
}

} // namespace
