// Command cache: the cmds.properties template, the exact entry count, per-value validation and
// 64-bit values.
#include "agent/cache/cmds_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/common/utility/file_replace.h"
#include "agent/main/agent_paths.h"
#include "tests/unit/temp_dir.h"

namespace {

std::string readText(const std::string& path) {
    return kestrun_test::readFile(path);
}

// The file the cache writes with every value at its default.
std::string defaultFile() {
    return readText(KESTRUN_FIXTURES "/cache/cmds.properties");
}

void writeText(const std::string& path, const std::string& text) {
    kestrun_test::writeFile(path, text);
}

// Only the first match is replaced, and text without a match comes back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each test gets its own directory through the global `cacheDir`; the command values are global as
// well and are reset after each test.
class CmdsCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
        file = dir + "/cmds.properties";
    }
    void TearDown() override {
        closeCmdsCache();
        cacheDir[0] = '\0';
        // initAllCmdsCacheValues is used here because it also restores the command IDs.
        // setCmdsCacheAllDefaultValues leaves an ID that was loaded as 0 at 0, which would leak
        // into the next test.
        initAllCmdsCacheValues();
    }
    kestrun_test::TempDir temp{"krcmds"};
    std::string dir;
    std::string file;
};

} // namespace

TEST_F(CmdsCacheTest, MissingFileIsCreatedAsTheTemplate) {
    ASSERT_EQ(initCmdsCache(), 0);
    EXPECT_EQ(readText(file), defaultFile());
}

TEST_F(CmdsCacheTest, WrongEntryCountIsReplacedByDefaults) {
    // StatStatus=2 is valid but not the default, so it tells a kept file from a replaced one. The
    // template has 126 entries; a repeated key counts as one more, giving 127 just like an unknown
    // key.
    const std::string base = replaced(defaultFile(), "StatStatus=-1", "StatStatus=2");
    const std::string cases[] = {
        replaced(base, "PlugIn.Period=0\n", ""),                         // 125
        replaced(base, "PlugIn.Period=0\n", "PlugIn.Period=0\nfoo=1\n"), // 127
        replaced(base, "PlugIn.Period=0\n", "PlugIn.Period=0\nPlugIn.Period=5\n"),
    };
    for (const std::string& text : cases) {
        writeText(file, text);
        ASSERT_EQ(initCmdsCache(), 0);
        EXPECT_EQ(readText(file), defaultFile());
    }
    // Blank and comment lines do not count.
    writeText(file, base + "\n# note\n");
    ASSERT_EQ(initCmdsCache(), 0);
    int64_t status = 0;
    ASSERT_EQ(getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, &status), 0);
    EXPECT_EQ(status, 2);
}

TEST_F(CmdsCacheTest, InvalidOrMissingValueLoadsAsItsDefault) {
    struct Case {
        std::string text;
        int64_t period;
    };
    // PlugIn.Start=1234 is the witness that the rest of the file was loaded. The third case swaps
    // the period's line for an unknown key: the count stays at 126, so the file is accepted and
    // the period, now missing, takes its default.
    const std::string base = replaced(defaultFile(), "PlugIn.Start=0", "PlugIn.Start=1234");
    const Case cases[] = {
        {replaced(base, "PlugIn.Period=0", "PlugIn.Period=12ab"), 0},
        {replaced(base, "PlugIn.Period=0", "PlugIn.Period="), 0},
        {replaced(base, "PlugIn.Period=0\n", "Other.Key=9\n"), 0},
        {replaced(base, "PlugIn.Period=0", "PlugIn.Period=180"), 180},
    };
    for (const Case& c : cases) {
        writeText(file, c.text);
        ASSERT_EQ(initCmdsCache(), 0);
        // -5 is none of the expected periods, so a getter that stores nothing is noticed.
        int64_t v = -5;
        ASSERT_EQ(getCmdsCacheCommandIntValue(208, CMDS_FIELD_PERIOD, &v), 0);
        EXPECT_EQ(v, c.period);
        ASSERT_EQ(getCmdsCacheCommandIntValue(208, CMDS_FIELD_START, &v), 0);
        EXPECT_EQ(v, 1234);
    }
    // An invalid ID falls back to 0; a rebuilt cache has it again.
    writeText(file, replaced(base, "PlugIn.ID=208", "PlugIn.ID=x"));
    // The ID is itself a value in the file. The command is still found under 208 when its stored
    // ID is 0, so the lookup does not depend on the loaded value.
    ASSERT_EQ(readAllFromCmdsCache(), 0);
    int64_t id = -1;
    ASSERT_EQ(getCmdsCacheCommandIntValue(208, CMDS_FIELD_ID, &id), 0);
    EXPECT_EQ(id, 0);
    // Resetting the values to their defaults does not bring the ID back; it takes
    // initAllCmdsCacheValues to do that.
    ASSERT_EQ(setCmdsCacheAllDefaultValues(), 0);
    ASSERT_EQ(getCmdsCacheCommandIntValue(208, CMDS_FIELD_ID, &id), 0);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(initAllCmdsCacheValues(), 0);
    ASSERT_EQ(getCmdsCacheCommandIntValue(208, CMDS_FIELD_ID, &id), 0);
    EXPECT_EQ(id, 208);
}

TEST_F(CmdsCacheTest, SixtyFourBitValuesLoadUnchanged) {
    std::string text = replaced(defaultFile(), "StatConnP=0", "StatConnP=1000000000");
    // 8589934593 is 2^33+1. Cut to 32 bits it would read as 1, so a narrowing step anywhere
    // between file and getter shows up.
    text = replaced(text, "UploadData.LastExec=0", "UploadData.LastExec=8589934593");
    writeText(file, text);
    ASSERT_EQ(initCmdsCache(), 0);
    int64_t v = 0;
    ASSERT_EQ(getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_CONNP, &v), 0);
    EXPECT_EQ(v, 1000000000);
    // The values come back in the order of the requested fields, here the ID and then the last
    // execution.
    const int32_t fields[] = {CMDS_FIELD_ID, CMDS_FIELD_LAST_EXEC};
    int64_t values[2] = {};
    ASSERT_EQ(getCmdsCacheCommandIntValues(214, fields, 2, values), 0);
    EXPECT_EQ(values[0], 214);
    EXPECT_EQ(values[1], 8589934593LL);
    // One unknown field, 11, fails the whole call, even though the field before it is valid.
    const int32_t bad[] = {CMDS_FIELD_PERIOD, 11};
    EXPECT_EQ(getCmdsCacheCommandIntValues(214, bad, 2, values), 1);
    char key[CMDS_CACHE_KEY_SIZE];
    ASSERT_EQ(getCmdsCommandPropertiesKeyName(212, CMDS_FIELD_HIST_LAST_EXEC, key), 0);
    EXPECT_STREQ(key, "HardwareScan.HistLastExec");
    EXPECT_EQ(getCmdsCommandPropertiesKeyName(219, 1, key), 1);
    // 207 is not accepted as the id of a general value, so the setter refuses it with 1.
    EXPECT_EQ(setCmdsCacheGeneralIntValue(207, 1), 1);
}

TEST_F(CmdsCacheTest, FailedWriteKeepsTheFileAndReadOnlyNeverWrites) {
    ASSERT_EQ(initCmdsCache(), 0);
    // A failing rename: the write fails.
    setFileReplaceFault(FILE_REPLACE_STEP_RENAME, FILE_REPLACE_ACT_FAIL);
    // This value stays in memory through the failed write and the read-only one, and reaches the
    // file with the last write. Both blocked writes return 0, so the file has to be compared each
    // time.
    ASSERT_EQ(setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, 1), 0);
    EXPECT_EQ(writeAllToCmdsCache(), 0);
    clearFileReplaceFaults();
    EXPECT_EQ(readText(file), defaultFile());
    setCmdsCacheReadOnly(1);
    EXPECT_EQ(writeAllToCmdsCache(), 0);
    EXPECT_EQ(readText(file), defaultFile());
    // The read-only switch outlasts the call that sets it, so it is turned off again, both for the
    // last write here and for later tests.
    setCmdsCacheReadOnly(0);
    EXPECT_EQ(writeAllToCmdsCache(), 0);
    EXPECT_EQ(readText(file), replaced(defaultFile(), "StatStatus=-1", "StatStatus=1"));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
