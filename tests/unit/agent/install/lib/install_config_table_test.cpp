// The installation tool's key table: row 29 and the level check that tells releases apart.
#include "agent/install/lib/install_config_table.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/common/configuration/release_levels.h"
#include "tests/unit/agent/common/configuration/conf_fixture.h"
#include "tests/unit/temp_dir.h"

namespace {

// Switches the process-wide key table to the installation tool's for each test and back to the
// agent's afterwards, as other tests rely on the latter. Loaded values are dropped around each
// switch.
class InstallConfTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(brel_conf_init_table("/tmp/vetra", installConfTable()), CONF_OK);
        deleteConfigurationVariables();
    }
    void TearDown() override {
        deleteConfigurationVariables();
        ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    }
    kestrun_test::TempDir dir{"kct"};
};

TEST_F(InstallConfTable, DivisionIsRowTwentyNine) {
    EXPECT_EQ(installConfTable()->rowCount, CONF_INSTALL_KEY_COUNT);
    EXPECT_EQ(keyFromString("division"), CONF_KEY_DIVISION);
    EXPECT_EQ(keyFromString("dsd_enabled"), CONF_KEY_DSD_ENABLED);
    // An unknown name gives the row count plus one, so a caller has to test for that number and
    // not for a negative one.
    EXPECT_EQ(keyFromString("nosuch"), CONF_INSTALL_KEY_COUNT + 1);
    char key[32];
    ASSERT_EQ(getConfigurationKey(CONF_KEY_DIVISION, key, sizeof key), CONF_OK);
    EXPECT_STREQ(key, "division");
    // Rows run from 0 to the count less one; the count itself is the first number refused.
    EXPECT_EQ(getConfigurationKey(CONF_INSTALL_KEY_COUNT, key, sizeof key), CONF_NO_KEY);
}

// The result of loadConfFile at levels 9 down to 1 for files written by each release.
TEST_F(InstallConfTable, LevelCheckTellsReleasesApart) {
    constexpr int OK = CONF_OK, DEF = CONF_DEFAULT_USED, BAD = CONF_FAILED;
    // One file can load at several levels: the level 9 string gives OK at 9 and at 3, and division
    // without scan group at 2 and at 1. A search for the release therefore has to go from 9
    // downwards and take the first OK.
    const struct {
        const char* what;
        std::vector<std::string> removeKeys;
        std::string version;
        std::string extra;
        int results[9]; // levels 9, 8, ..., 1
    } cases[] = {
        {"own release string: level 3", {}, "", "", {BAD, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD}},
        {"level 9 string", {}, releaseStringOfLevel(9), "",
         {OK, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD}},
        {"level 6 string", {}, releaseStringOfLevel(6), "",
         {BAD, BAD, BAD, OK, BAD, BAD, OK, BAD, BAD}},
        {"level 4 string", {}, releaseStringOfLevel(4), "",
         {BAD, BAD, BAD, BAD, BAD, OK, OK, BAD, BAD}},
        // Levels 6 and above need the data directory.
        {"level 7 string without data dir", {"agent_base_data_dir"}, releaseStringOfLevel(7),
         "", {BAD, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD}},
        {"division and scan group", {}, "x", "division = Sales\n",
         {BAD, BAD, BAD, BAD, BAD, BAD, OK, OK, OK}},
        {"division without scan group", {"scan_group"}, "x", "division = Sales\n",
         {BAD, BAD, BAD, BAD, BAD, BAD, BAD, OK, OK}},
        // Level 2 checks the client port and would have to use its default.
        {"division without the client port", {"scan_group", "client_auth_secure_port"}, "x",
         "division = Sales\n", {BAD, BAD, BAD, BAD, BAD, BAD, BAD, DEF, OK}},
        // An optional key checked at every level: no level gives exactly 1.
        {"without trace_files", {"trace_files"}, "", "",
         {BAD, BAD, BAD, BAD, BAD, BAD, DEF, BAD, BAD}},
        {"without server", {"server"}, "", "", {BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD}},
    };
    const std::string path = dir / "kestrun.ini";
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of the statement, so the whole file is written
        // before it is loaded.
        std::ofstream(path, std::ios::trunc)
            << kestrun_test::confFixtureWith(c.removeKeys, c.version, c.extra);
        for (int level = 9; level >= 1; --level) {
            // Values from the load before could hide a key that is missing at this level.
            deleteConfigurationVariables();
            EXPECT_EQ(loadConfFile(path.c_str(), 0, level), c.results[9 - level])
                << c.what << " at level " << level;
        }
    }
}

TEST(InstallConfSkips, KeysSkippedByLevel) {
    // Among the levels listed, key 29, division, is checked only at 1 and 2, key 9 from level 2
    // on, and key 20 from level 6 on. A key added to or taken from a list changes which files the
    // level check accepts.
    const struct {
        int32_t level;
        std::vector<int32_t> skipped;
    } cases[] = {
        {1, {0, 2, 9, 20, 28}}, {2, {0, 2, 20, 28}}, {3, {20, 28, 29}},
        {5, {20, 28, 29}},      {6, {28, 29}},       {9, {28, 29}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> skipped;
        // The rows are asked in rising order, so the lists above have to be sorted.
        for (int32_t key = 0; key < CONF_INSTALL_KEY_COUNT; ++key)
            if (installSkipsKey(c.level, key))
                skipped.push_back(key);
        EXPECT_EQ(skipped, c.skipped) << "level " << c.level;
    }
}

} // namespace
