/*
 * Checks the configuration store from the text of kestrun.ini to the values in memory and back to
 * the file. Most store tests write an edited copy of the fixture file, load it at a given check
 * level, and compare the result code and a value read back through valueOf. The store is global to
 * the process and remembers the loaded file, so setConfigurationValue needs an earlier load, and
 * values have to be deleted between cases. The rewrite tests compare whole files byte by byte,
 * since the setter edits a line in place and leaves the rest alone. The later tests call the
 * checks for single names, values, ids and release strings directly, without a file.
 */
#include "agent/common/configuration/configuration_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/common/configuration/agent_config_table.h"
#include "agent/common/configuration/release_levels.h"
#include "tests/unit/agent/common/configuration/conf_fixture.h"
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;
using kestrun_test::writeFile;

// The fixture file without the lines of the given keys, with `extra` appended.
std::string fullWith(const std::vector<std::string>& removeKeys, const std::string& extra = "") {
    return kestrun_test::confFixtureWith(removeKeys, "", extra);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A pattern that is missing from the text fails the test here, since the expected file would
    // otherwise silently equal the input.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// nullptr: the key has no value.
std::string valueOf(int keyId, int* rc = nullptr) {
    char buf[1024];
    int r = getConfigurationValue(keyId, buf, sizeof buf);
    if (rc != nullptr)
        *rc = r;
    return r == CONF_OK ? std::string(buf) : std::string("<none>");
}

// Every test starts a fresh store over its own directory and frees the values at the end.
class ConfStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        path = dir + "/kestrun.ini";
        // The directory given here is also the default of agent_temp_dir, which the level checks
        // below expect to see. Values left over from an earlier test are deleted after the table
        // has been set up.
        ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
        deleteConfigurationVariables();
    }
    void TearDown() override {
        deleteConfigurationVariables();
    }
    // Writes the file and does a full load; the 0 stands for "not a reload". Level 3 is the check
    // level used unless a case names another.
    int load(const std::string& content, int level = 3) {
        writeFile(path, content);
        return loadConfFile(path.c_str(), 0, level);
    }
    kestrun_test::TempDir temp{"kst_conf"};
    std::string dir;
    std::string path;
};

TEST_F(ConfStore, LoadRules) {
    struct Case {
        const char* remove; // key whose fixture line is dropped, or ""
        const char* lines;  // appended lines
        int result;
        int keyId;
        const char* value;
    };
    // Appended lines follow those of the fixture, and the last value of a key wins. An empty value
    // does not count: after "port =" the fixture's 9988 is still there. Only the first "="
    // separates, so "/a=b" is kept whole. Names are case-sensitive, and "Port" leaves the port
    // unset. A mandatory value that fails its check, such as 65536, makes the load fail but can
    // still be read.
    const Case cases[] = {
        {"port", " port = 8080 \n", CONF_OK, CONF_KEY_PORT, "8080"},
        {"port", "port\n", CONF_FAILED, CONF_KEY_PORT, "<none>"},
        {"port", "#port=1\n", CONF_FAILED, CONF_KEY_PORT, "<none>"},
        {"port", "Port = 80\n", CONF_FAILED, CONF_KEY_PORT, "<none>"},
        {"port", "port = +80\n", CONF_OK, CONF_KEY_PORT, "+80"},
        {"port", "port = 65536\n", CONF_FAILED, CONF_KEY_PORT, "65536"},
        {"path", "path = /a=b\n", CONF_OK, CONF_KEY_PATH, "/a=b"},
        {"server", "server =\xC2\xA0srv x\xE3\x80\x80\r\n", CONF_OK, CONF_KEY_SERVER, "srv x"},
        {"", "trace_level = MAX\ntrace_level = MID\n", CONF_OK, CONF_KEY_TRACE_LEVEL, "MID"},
        {"", "port =\n", CONF_OK, CONF_KEY_PORT, "9988"},
        {"", "bogus = 1\n= 2\n  # x = 3\n\n", CONF_OK, CONF_KEY_PORT, "9988"},
        {"", "userdata1 = a = b \n", CONF_OK, CONF_KEY_USERDATA1, "a = b"},
    };
    for (const auto& c : cases) {
        // Without this, a value of the previous case could answer for a key that the present file
        // does not set.
        deleteConfigurationVariables();
        std::vector<std::string> remove;
        if (c.remove[0] != '\0')
            remove.push_back(c.remove);
        EXPECT_EQ(load(fullWith(remove, c.lines)), c.result) << c.lines;
        EXPECT_EQ(valueOf(c.keyId), c.value) << c.lines;
    }
}

TEST_F(ConfStore, MissingOrUnreadableFile) {
    EXPECT_EQ(loadConfFile((dir + "/absent.ini").c_str(), 0, 3), CONF_NO_FILE);
    // A null path gives the same result as a file that does not exist.
    EXPECT_EQ(loadConfFile(nullptr, 0, 3), CONF_NO_FILE);
    // No file was loaded, so nothing can be rewritten.
    EXPECT_EQ(setConfigurationValue(CONF_KEY_PORT, "80"), CONF_FAILED);
}

TEST_F(ConfStore, LevelChecksSkipListsAndDefaults) {
    // These lines are appended to the fixture, so they override its own agent_version.
    const std::string v6 = std::string("agent_version = ") + releaseStringOfLevel(6) + "\n";
    const std::string v9 = std::string("agent_version = ") + releaseStringOfLevel(9) + "\n";
    struct Case {
        int level;
        std::vector<std::string> remove;
        std::string lines;
        int result;
        int keyId;
        const char* value;
    };
    // Optional keys that are missing or invalid take their default, and the load reports
    // CONF_DEFAULT_USED. A bad mandatory key gives CONF_FAILED, which outranks it: without a
    // server, trace_files = 50 is still replaced by 6, yet the load fails. Keys on a level's skip
    // list are not looked at, so "dsd_enabled = bad" passes level 3 with its value kept.
    // halvard_common_dir is reported as defaulted although it has no value afterwards.
    const Case cases[] = {
        {3, {}, "", CONF_OK, CONF_KEY_TRACE_FILES, "5"},
        {3, {"trace_files"}, "", CONF_DEFAULT_USED, CONF_KEY_TRACE_FILES, "6"},
        {3, {}, "trace_files = 50\n", CONF_DEFAULT_USED, CONF_KEY_TRACE_FILES, "6"},
        {3, {"scan_exclude_dirs"}, "", CONF_OK, CONF_KEY_SCAN_EXCLUDE_DIRS, ""},
        {3, {"userdata3"}, "", CONF_OK, CONF_KEY_USERDATA3, ""},
        {3, {}, "assume_auto_fs = Local\n", CONF_DEFAULT_USED, CONF_KEY_ASSUME_AUTO_FS, "none"},
        {3, {"halvard_common_dir"}, "", CONF_DEFAULT_USED, CONF_KEY_HALVARD_COMMON_DIR, "<none>"},
        {3, {"dsd_enabled"}, "", CONF_OK, CONF_KEY_DSD_ENABLED, "<none>"},
        {3, {}, "dsd_enabled = bad\n", CONF_OK, CONF_KEY_DSD_ENABLED, "bad"},
        {3, {"server"}, "trace_files = 50\n", CONF_FAILED, CONF_KEY_TRACE_FILES, "6"},
        {3, {"agent_base_data_dir"}, "", CONF_OK, CONF_KEY_AGENT_BASE_DATA_DIR, "<none>"},
        {3, {"client_auth_secure_port"}, "", CONF_DEFAULT_USED, CONF_KEY_CLIENT_AUTH_SECURE_PORT,
         "9977"},
        {3, {}, "security_level = 3\n", CONF_DEFAULT_USED, CONF_KEY_SECURITY_LEVEL, "0"},
        {3, {}, "agent_temp_dir = tmp\n", CONF_DEFAULT_USED, CONF_KEY_AGENT_TEMP_DIR, "/tmp/vetra"},
        {3, {}, "proxy_port = 0\n", CONF_DEFAULT_USED, CONF_KEY_PROXY_PORT, "3128"},
        {3, {}, "fips_enabled = yes\n", CONF_OK, CONF_KEY_FIPS_ENABLED, "yes"},
        {3, {}, "use_proxy = yes\n", CONF_FAILED, CONF_KEY_USE_PROXY, "yes"},
        {3, {}, "trace_level = max\n", CONF_FAILED, CONF_KEY_TRACE_LEVEL, "max"},
        {3, {}, "trace_size = 65535\n", CONF_FAILED, CONF_KEY_TRACE_SIZE, "65535"},
        {3, {}, "trace_size = 16777216\n", CONF_OK, CONF_KEY_TRACE_SIZE, "16777216"},
        {3, {}, "agentid = %agent_id\n", CONF_OK, CONF_KEY_AGENTID, "%agent_id"},
        {3, {}, "agentid = 12a\n", CONF_FAILED, CONF_KEY_AGENTID, "12a"},
        {3, {}, "agent_version = anything\n", CONF_OK, CONF_KEY_AGENT_VERSION, "anything"},
        // Levels 4 to 9 want their own release string; level 6 and up check key 20.
        {9, {}, "", CONF_FAILED, CONF_KEY_AGENT_VERSION, AGENT_RELEASE},
        {9, {}, v9, CONF_OK, CONF_KEY_AGENT_VERSION, releaseStringOfLevel(9)},
        {6, {"agent_base_data_dir"}, v6, CONF_FAILED, CONF_KEY_AGENT_BASE_DATA_DIR, "<none>"},
        {5, {"agent_base_data_dir"}, v6, CONF_FAILED, CONF_KEY_AGENT_VERSION,
         releaseStringOfLevel(6)},
        // Level 1 skips 0, 2, 9, 20 and 28; level 2 checks 9.
        {1, {"agent_version", "scan_group", "client_auth_secure_port", "agent_base_data_dir"}, "",
         CONF_OK, CONF_KEY_CLIENT_AUTH_SECURE_PORT, "<none>"},
        {2, {"agent_version", "scan_group", "client_auth_secure_port", "agent_base_data_dir"}, "",
         CONF_DEFAULT_USED, CONF_KEY_CLIENT_AUTH_SECURE_PORT, "9977"},
        {2, {"organization"}, "", CONF_FAILED, CONF_KEY_ORGANIZATION, "<none>"},
    };
    for (const auto& c : cases) {
        deleteConfigurationVariables();
        EXPECT_EQ(load(fullWith(c.remove, c.lines), c.level), c.result)
            << "level " << c.level << " " << c.lines;
        EXPECT_EQ(valueOf(c.keyId), c.value) << "level " << c.level << " " << c.lines;
    }
}

TEST_F(ConfStore, ReloadTakesOnlyReloadableKeys) {
    // A reload works on top of values already in memory, so a complete file is loaded first.
    ASSERT_EQ(load(fullWith({})), CONF_OK);
    std::string edited = fullWith({"server", "trace_level", "userdata1", "trace_files",
                                   "msglog_files", "assume_auto_fs", "dsd_enabled"},
                                  "server = other\n"
                                  "trace_level = MAX\n"
                                  "userdata1 =\n"
                                  "msglog_files = 50\n"
                                  "assume_auto_fs =\n"
                                  "dsd_enabled = x\n");
    writeFile(path, edited);
    // The 1 asks for a reload. The result is CONF_DEFAULT_USED because msglog_files = 50 is out of
    // range and gives way to its default. An absent key behaves differently from a full load:
    // trace_files keeps its 5 here, while a full load without it would give 6.
    EXPECT_EQ(loadConfFile(path.c_str(), 1, 3), CONF_DEFAULT_USED);
    EXPECT_EQ(valueOf(CONF_KEY_SERVER), "a");            // not reloadable
    EXPECT_EQ(valueOf(CONF_KEY_TRACE_LEVEL), "MAX");     // reloadable
    EXPECT_EQ(valueOf(CONF_KEY_USERDATA1), "");          // emptied: back to default
    EXPECT_EQ(valueOf(CONF_KEY_ASSUME_AUTO_FS), "none"); // emptied: back to default
    EXPECT_EQ(valueOf(CONF_KEY_TRACE_FILES), "5");       // absent: kept
    EXPECT_EQ(valueOf(CONF_KEY_MSGLOG_FILES), "6");      // invalid optional: default
    EXPECT_EQ(valueOf(CONF_KEY_DSD_ENABLED), "x");       // not checked at level 3

    // An invalid mandatory value stays in memory and fails the check.
    writeFile(path, fullWith({"trace_level"}, "trace_level = loud\n"));
    EXPECT_EQ(loadConfFile(path.c_str(), 1, 3), CONF_FAILED);
    EXPECT_EQ(valueOf(CONF_KEY_TRACE_LEVEL), "loud");
}

TEST_F(ConfStore, RewriteIsByteExact) {
    const std::string full = fullWith({});
    struct Case {
        std::string before;
        int keyId;
        const char* value;
        std::string after;
    };
    // Each case gives the file before, the key and value to set, and the exact file after. "80"
    // over "9988" gets two blanks, so the line keeps its length and nothing behind it moves. When
    // the old value is empty, the new one goes in after an added blank, so "port=" becomes "port=
    // 80". A key without a line of its own is appended after an empty line, and agentid also
    // brings its heading comment.
    const Case cases[] = {
        // A shorter value is padded with blanks, a longer one shifts the rest of the file.
        {full, CONF_KEY_PORT, "80", replaced(full, "port = 9988\n", "port = 80  \n")},
        {full, CONF_KEY_PORT, "123456", replaced(full, "port = 9988\n", "port = 123456\n")},
        {full, CONF_KEY_PORT, "12345", replaced(full, "port = 9988\n", "port = 12345\n")},
        {full, CONF_KEY_SERVER, "abcdef", replaced(full, "server = a\n", "server = abcdef\n")},
        {full, CONF_KEY_PORT, "", replaced(full, "port = 9988\n", "port =     \n")},
        // Empty old values, at the end of a line and at the end of the file.
        {"port=\nserver = s\n", CONF_KEY_PORT, "80", "port= 80\nserver = s\n"},
        {"server = s\nport=", CONF_KEY_PORT, "80", "server = s\nport= 80"},
        {"port=", CONF_KEY_PORT, "", "port= "},
        // Line ends, white space around the key, a first empty line.
        {"port = 1\r\nserver = s\r\n", CONF_KEY_PORT, "8080", "port = 8080\r\nserver = s\r\n"},
        {"\t port\t= 1\n", CONF_KEY_PORT, "2", "\t port\t= 2\n"},
        {"\nport = 1\n", CONF_KEY_PORT, "2", "\nport = 2\n"},
        // Only the last line of a key, the one the load takes, is edited; other keys with the
        // same ending are not it.
        {"trace_level = MIN\ntrace_level = MAX\n", CONF_KEY_TRACE_LEVEL, "MID",
         "trace_level = MIN\ntrace_level = MID\n"},
        {"scan_group=\nscan_group=a\n", CONF_KEY_SCAN_GROUP, "b", "scan_group=\nscan_group= b\n"},
        // Lines end at LF only, as in the load: a CR inside a line belongs to the value.
        {"userdata1=\ra", CONF_KEY_USERDATA1, "u", "userdata1= u"},
        {"port=1\rserver=s\n", CONF_KEY_SERVER, "t", "port=1\rserver=s\n\nserver = t\n"},
        {"proxy_port = 1\nports = 1\nport = 2\n", CONF_KEY_PORT, "3",
         "proxy_port = 1\nports = 1\nport = 3\n"},
        // An "=" on a later line does not belong to the key's line: the key is appended.
        {"port\nx=1\n", CONF_KEY_PORT, "5", "port\nx=1\n\nport = 5\n"},
        {fullWith({"userdata1"}), CONF_KEY_USERDATA1, "foo",
         fullWith({"userdata1"}) + "\nuserdata1 = foo\n"},
        {"port = 1\n", CONF_KEY_AGENTID, "5", "port = 1\n\n\n\n# Agent Identifier\nagentid = 5\n"},
    };
    for (const auto& c : cases) {
        deleteConfigurationVariables();
        // The result is ignored because most of these files lack mandatory keys. The load is still
        // needed: it tells the setter which file to edit and fills the values.
        load(c.before);
        EXPECT_EQ(setConfigurationValue(c.keyId, c.value), CONF_OK) << c.before;
        EXPECT_EQ(readFile(path), c.after) << c.before;
        EXPECT_EQ(valueOf(c.keyId), c.value) << c.before;
        // The value set is the value the next load reads.
        deleteConfigurationVariables();
        (void)loadConfFile(path.c_str(), 0, 3); // partial files: only the value read matters
        EXPECT_EQ(valueOf(c.keyId), c.value[0] != '\0' ? c.value : "<none>") << c.before;
    }
}

TEST_F(ConfStore, AppendedScanGroupCarriesItsComment) {
    // The file has no scan_group line, so setting the key has to append one.
    load("port = 1\n");
    ASSERT_EQ(setConfigurationValue(CONF_KEY_SCAN_GROUP, "g"), CONF_OK);
    EXPECT_EQ(readFile(path), readFile(KESTRUN_FIXTURES "/conf/scan_group_appended.ini"));
}

TEST_F(ConfStore, RewriteKeepsModeAndNextLoadTakesLastDuplicate) {
    load(fullWith({"trace_level"}, "trace_level = MIN\ntrace_level = MAX\n"));
    // 0640 differs from the usual mode of a new file, so the check below shows that the rewrite
    // carries the old mode over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setConfigurationValue(CONF_KEY_TRACE_LEVEL, "MID"), CONF_OK);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The wider mask also covers the set-user-ID, set-group-ID and sticky bits, so none of them
    // may appear in the rewrite.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(loadConfFile(path.c_str(), 0, 3), CONF_OK);
    EXPECT_EQ(valueOf(CONF_KEY_TRACE_LEVEL), "MID");
    // The directory must hold kestrun.ini alone; a temporary file left behind by the rewrite would
    // make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ConfStore, FailedRewriteLeavesFileAndValue) {
    const std::string before = fullWith({});
    // Values that could add lines to the file are refused.
    for (const char* bad : {"80\nagent_base_dir = /x", "8\r0", "8\t0", "\x01"}) {
        load(before);
        EXPECT_EQ(setConfigurationValue(CONF_KEY_SERVER, bad), CONF_FAILED);
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(valueOf(CONF_KEY_SERVER), "a");
    }
    // A null value fails as a bad value, while an id outside the table has a result of its own.
    EXPECT_EQ(setConfigurationValue(CONF_KEY_SERVER, nullptr), CONF_FAILED);
    EXPECT_EQ(setConfigurationValue(-1, "x"), CONF_NO_KEY);
    EXPECT_EQ(setConfigurationValue(CONF_AGENT_KEY_COUNT, "x"), CONF_NO_KEY);

    // The write of the new file fails: the file size limit stops it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, to 64 bytes, which is less than the new file needs. The hard
    // limit stays, so the process may raise the soft one again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is lifted, so that the limit does not also
    // hit output that the test framework writes to a file.
    int rc = setConfigurationValue(CONF_KEY_SERVER, "abcdef");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(rc, CONF_FAILED);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(valueOf(CONF_KEY_SERVER), "a");
    // The partly written new file must be gone as well, leaving the original as the only entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // The file has gone since the load: nothing is created.
    fs::remove(path);
    EXPECT_EQ(setConfigurationValue(CONF_KEY_SERVER, "abcdef"), CONF_FAILED);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(valueOf(CONF_KEY_SERVER), "a");

    // An empty file cannot be mapped.
    deleteConfigurationVariables();
    // The empty file does exist, so the load fails for lack of mandatory keys and does not report
    // CONF_NO_FILE.
    EXPECT_EQ(load(""), CONF_FAILED);
    EXPECT_EQ(setConfigurationValue(CONF_KEY_SERVER, "abcdef"), CONF_FAILED);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(valueOf(CONF_KEY_SERVER), "<none>");
}

TEST_F(ConfStore, ValueAndKeyCopies) {
    load(fullWith({"dsd_enabled"}));
    // The filler shows that the getter writes an empty text even when it reports that the key has
    // no value.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(getConfigurationValue(CONF_KEY_DSD_ENABLED, buf, sizeof buf), CONF_NO_VALUE);
    EXPECT_STREQ(buf, "");
    // Both getters cut to the buffer and still return CONF_OK: four bytes take "998" of "9988" and
    // "cli" of the key name. A caller cannot see from the result that something was cut.
    char small[4];
    EXPECT_EQ(getConfigurationValue(CONF_KEY_PORT, small, sizeof small), CONF_OK);
    EXPECT_STREQ(small, "998");
    EXPECT_EQ(getConfigurationKey(CONF_KEY_CLIENT_AUTH_SECURE_PORT, small, sizeof small), CONF_OK);
    EXPECT_STREQ(small, "cli");
    for (int id : {-1, -100, CONF_AGENT_KEY_COUNT}) {
        EXPECT_EQ(getConfigurationValue(id, buf, sizeof buf), CONF_NO_KEY) << id;
        EXPECT_EQ(getConfigurationKey(id, buf, sizeof buf), CONF_NO_KEY) << id;
    }
    EXPECT_EQ(keyFromString("dsd_enabled"), CONF_KEY_DSD_ENABLED);
    // An unknown name gives the table size plus one, not the size itself. Names are compared with
    // their case, so "Port" is unknown.
    EXPECT_EQ(keyFromString("userdata4"), CONF_AGENT_KEY_COUNT + 1);
    EXPECT_EQ(keyFromString("Port"), CONF_AGENT_KEY_COUNT + 1);

    deleteConfigurationVariables();
    // Deleting a second time must do no harm, as TearDown also runs after tests that have deleted
    // the values themselves.
    deleteConfigurationVariables();
    EXPECT_EQ(getConfigurationValue(CONF_KEY_SERVER, buf, sizeof buf), CONF_NO_VALUE);
    EXPECT_EQ(setConfigurationValue(CONF_KEY_SERVER, "x"), CONF_FAILED); // no file any more
}

TEST_F(ConfStore, AgentUseProxy) {
    const struct {
        const char* line;
        // Only the exact texts "Y", "y" and "yes" switch the proxy on; "YES" and a missing line do
        // not.
        int expected;
    } cases[] = {{"use_proxy = Y\n", 1}, {"use_proxy = y\n", 1}, {"use_proxy = yes\n", 1},
                 {"use_proxy = N\n", 0}, {"use_proxy = no\n", 0}, {"use_proxy = YES\n", 0},
                 {"", 0}};
    for (const auto& c : cases) {
        deleteConfigurationVariables();
        // The result of the load is ignored: a value such as "yes" fails the level check but stays
        // in memory, and that is what agentUseProxy reads.
        load(fullWith({"use_proxy"}, c.line));
        EXPECT_EQ(agentUseProxy(), c.expected) << c.line;
    }
}

// A table of another size with its own level check works through the same store.
bool skipNothing(int32_t, int32_t) { return false; }
// Rows and rules belong together by index, so both arrays have the same length and are filled in
// the same order.
TagValue wideRows[CONF_AGENT_KEY_COUNT + 1];
TagRule wideRules[CONF_AGENT_KEY_COUNT + 1];
int wideCheck(int32_t level) { return checkTableKeys(level, skipNothing); }

TEST_F(ConfStore, AnotherKeyTableFitsTheStore) {
    for (int i = 0; i < CONF_AGENT_KEY_COUNT; ++i) {
        wideRows[i] = agentTagValues[i];
        // The copied row would otherwise point to the agent table's value and mutex. Clearing both
        // keeps the two tables from sharing, and later freeing, the same objects.
        wideRows[i].value = nullptr;
        wideRows[i].mutex = nullptr;
        wideRules[i] = agentTagRules[i];
    }
    // The new key takes the first index after the agent's own keys, so its id is
    // CONF_AGENT_KEY_COUNT, which the agent table itself rejects as out of range.
    wideRows[CONF_AGENT_KEY_COUNT] = {"division", nullptr, default_cb_func, nullptr, 1, nullptr};
    wideRules[CONF_AGENT_KEY_COUNT] = {{CONF_RULE_ANY, 0, 0, nullptr},
                                       {CONF_RULE_NONE, 0, 0, nullptr}, nullptr, 0, 0, 0};
    const ConfTable wide = {wideRows, wideRules, CONF_AGENT_KEY_COUNT + 1, wideCheck, nullptr, 0};
    ASSERT_EQ(brel_conf_init_table("/tmp/vetra", &wide), CONF_OK);
    // The plain fixture passes level 3 with the agent table. It fails here because it has no
    // division line.
    EXPECT_EQ(load(fullWith({})), CONF_FAILED); // division is mandatory here
    EXPECT_EQ(load(fullWith({}, "division = d\n")), CONF_OK);
    EXPECT_EQ(valueOf(CONF_AGENT_KEY_COUNT), "d");
    EXPECT_EQ(keyFromString("division"), CONF_AGENT_KEY_COUNT);
    // The result for an unknown name follows the size of the table in use: this one has one more
    // row, so the result is one higher as well.
    EXPECT_EQ(keyFromString("nosuch"), CONF_AGENT_KEY_COUNT + 2);
    EXPECT_EQ(setConfigurationValue(CONF_AGENT_KEY_COUNT, "e"), CONF_OK);
    // With this table "port" is not offered to the set command, although the agent table gives 5
    // for it.
    EXPECT_EQ(discardAllButUnsupported("port"), 0);
    // The values are deleted while the wide table is still active, and then the agent table is put
    // back. The store is shared by the whole process, so the tests that follow depend on this; the
    // last check confirms that "division" is unknown again.
    deleteConfigurationVariables();
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    EXPECT_EQ(keyFromString("division"), CONF_AGENT_KEY_COUNT + 1);
}

TEST(ConfSetChecks, NamesTheSetCommandAccepts) {
    // A result of 0 means that the name may not be set. Every userdata name maps to 25, even
    // "userdata4", which keyFromString does not know. "afs" and "dsd" are accepted as short forms
    // of assume_auto_fs and dsd_enabled.
    const struct {
        const char* name;
        int keyId;
    } cases[] = {
        {"scan_group", 2},      {"trace_size", 15},
        {"trace_level", 14},    {"trace_files", 16},
        {"msglog_size", 17},    {"msglog_files", 18},
        {"halvard_common_dir", 21}, {"server", 4},
        {"port", 5},            {"use_proxy", 11},
        {"proxy", 12},          {"proxy_port", 13},
        {"secure_port", 8},     {"client_auth_secure_port", 9},
        {"security_level", 7},  {"fips_enabled", 10},
        {"userdata1", 25},      {"userdata3", 25},
        {"userdata4", 25},      {"afs", 24},
        {"assume_auto_fs", 24}, {"dsd", 28},
        {"dsd_enabled", 28},    {"agent_version", 0},
        {"agentid", 0},         {"organization", 0},
        {"path", 0},            {"agent_base_dir", 0},
        {"agent_base_data_dir", 0}, {"agent_temp_dir", 0},
        {"scan_exclude_dirs", 0},   {"Port", 0},
        {"ports", 0},           {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(discardAllButUnsupported(c.name), c.keyId) << c.name;
    EXPECT_EQ(discardAllButUnsupported(nullptr), 0);
}

TEST(ConfSetChecks, AcceptedValues) {
    // The set command is stricter than the load in places: "yes" for fips_enabled passes the level
    // check but is refused here. The ranges include both ends, so 65536 is a valid trace_size
    // while 16777217 is one too many for msglog_size.
    const struct {
        int keyId;
        const char* value;
        int accepted;
    } cases[] = {
        {CONF_KEY_PORT, "1", 1},           {CONF_KEY_PORT, "65535", 1},
        {CONF_KEY_PORT, "0", 0},           {CONF_KEY_PORT, "65536", 0},
        {CONF_KEY_PORT, "80x", 0},         {CONF_KEY_PROXY_PORT, "+8", 1},
        {CONF_KEY_SECURITY_LEVEL, "2", 1}, {CONF_KEY_SECURITY_LEVEL, "3", 0},
        {CONF_KEY_FIPS_ENABLED, "y", 1},   {CONF_KEY_FIPS_ENABLED, "yes", 0},
        {CONF_KEY_USE_PROXY, "N", 1},      {CONF_KEY_DSD_ENABLED, "Y", 1},
        {CONF_KEY_DSD_ENABLED, "x", 0},    {CONF_KEY_TRACE_LEVEL, "MID", 1},
        {CONF_KEY_TRACE_LEVEL, "mid", 0},  {CONF_KEY_TRACE_SIZE, "65536", 1},
        {CONF_KEY_MSGLOG_SIZE, "16777217", 0}, {CONF_KEY_TRACE_FILES, "10", 1},
        {CONF_KEY_MSGLOG_FILES, "11", 0},  {CONF_KEY_ASSUME_AUTO_FS, "other", 1},
        {CONF_KEY_ASSUME_AUTO_FS, "auto", 0}, {CONF_KEY_SERVER, "any host", 1},
        {CONF_KEY_USERDATA3, "", 1},       {CONF_KEY_SCAN_EXCLUDE_DIRS, "/a;/b;", 1},
        // A key the load requires cannot be emptied; an optional one can.
        {CONF_KEY_SERVER, "", 0},          {CONF_KEY_SCAN_GROUP, "", 0},
        {CONF_KEY_PROXY, "", 1},           {CONF_KEY_HALVARD_COMMON_DIR, "", 1},
        // Control characters would add lines to the file.
        {CONF_KEY_USERDATA1, "a\nagent_base_dir=/x", 0}, {CONF_KEY_SERVER, "a\rb", 0},
        {CONF_KEY_SCAN_GROUP, "a\tb", 0},
        // Keys the command may not set, key ids outside the table, no value.
        {CONF_KEY_AGENTID, "5", 0},        {CONF_KEY_ORGANIZATION, "o", 0},
        {CONF_KEY_PATH, "/p", 0},          {CONF_KEY_AGENT_BASE_DIR, "/b", 0},
        {CONF_KEY_AGENT_BASE_DATA_DIR, "/d", 0}, {CONF_KEY_AGENT_TEMP_DIR, "/t", 0},
        {CONF_AGENT_KEY_COUNT, "x", 0},    {-1, "x", 0},
        {CONF_KEY_SERVER, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptReloadableVal(c.value, c.keyId), c.accepted)
            << c.keyId << " " << (c.value ? c.value : "(null)");
}

TEST(ConfSetChecks, KeysThatReloadAfterSet) {
    // The loop starts one below the first id and ends one past the last, so both ids just outside
    // the table are covered and must give 0.
    for (int id = -1; id <= CONF_AGENT_KEY_COUNT; ++id) {
        // The ids are spelled out as numbers, so a change in the order of the key table shows up
        // here. The two file counts, 16 and 18, are not reloadable, although the matching sizes,
        // 15 and 17, are.
        bool reloads = id == 14 || id == 15 || id == 17 || (id >= 23 && id <= 28);
        EXPECT_EQ(isKeyReloadable(id), reloads ? 1 : 0) << id;
    }
}

TEST(ConfValues, CheckID64) {
    // 99999999999999999999 wraps modulo 2^64 to 7766279631452241919 and is valid, while
    // 18446744073709551616 is exactly 2^64 and wraps to 0. A plain "0" is accepted all the same.
    // The placeholder is taken in lower or upper case, but only with its percent sign and nothing
    // after it.
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"%agent_id", 1}, {"%AGENT_ID", 1}, {"0", 1},      {"007", 1},
        {"5", 1},         {"9223372036854775807", 1},      {"12a", 0},
        {"", 0},          {"-5", 0},        {" 5", 0},     {"%agent_idx", 0},
        {"AGENT_ID", 0},
        // Digits beyond the 64-bit range wrap; the id is valid when the wrapped value is not 0.
        {"99999999999999999999", 1}, {"18446744073709551616", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkID64(c.text), c.valid) << c.text;
}

TEST(ConfValues, TrimStringUsesUnicodeWhiteSpace) {
    // Blanks inside the text stay. The zero width space U+200B is trimmed like the other white
    // space. In "\xE4\xE4\n" each broken lead byte becomes "?", and the line feed is still seen as
    // white space and removed, not swallowed as part of a character.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xC2\xA0 x \xE3\x80\x80", "x"},
        {"\t\r\n\v\f a b \n", "a b"},
        {"\xE1\x9A\x80\xE2\x80\x8Bx\xE2\x80\xA8\xE2\x80\xAF", "x"},
        {"\xE2\x80\x80\xE2\x80\x8A", ""},
        {"\xC2\x85x\xC2\x85", "\xC2\x85x\xC2\x85"}, // U+0085 is not white space
        {"   ", ""},
        {"", ""},
        {"  a  b  ", "a  b"},
        {"\x7f", "\x7f"},
        {"k\xC3\xA9y", "k\xC3\xA9y"},
        // Malformed UTF-8 is substituted and never takes the bytes after it.
        {"\xE4\xE4\n", "??"},
        {"\xC0\x63", "?c"},
    };
    for (const auto& c : cases) {
        // trimString works in place, so it needs a writable copy. The string object keeps its old
        // size afterwards, which is why the comparison goes by the terminator and not by the
        // length.
        std::string text = c.in;
        trimString(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    trimString(nullptr);
}

TEST(ReleaseLevels, FixedDistinctFourNumberStrings) {
    for (int i = 0; i < KESTRUN_RELEASE_COUNT; ++i) {
        const std::string s = kestrunReleaseStrings[i];
        // Three dots together with the digit check describe the form a.b.c.d; a suffix or a
        // placeholder in a release string would fail.
        int dots = 0;
        for (char ch : s) {
            EXPECT_TRUE(ch == '.' || (ch >= '0' && ch <= '9')) << s;
            dots += ch == '.';
        }
        EXPECT_EQ(dots, 3) << s;
        // Comparing with the earlier entries only is enough to cover each pair once. A repeated
        // string would make two levels accept the same agent_version.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(s, kestrunReleaseStrings[j]);
    }
    EXPECT_STREQ(kestrunReleaseStrings[KESTRUN_RELEASE_COUNT - 1], AGENT_RELEASE);
    // Levels on either side of 4 to 9 have no release string and give a null pointer. Level 4 is
    // the first entry of the list.
    EXPECT_EQ(releaseStringOfLevel(3), nullptr);
    EXPECT_EQ(releaseStringOfLevel(10), nullptr);
    EXPECT_STREQ(releaseStringOfLevel(4), kestrunReleaseStrings[0]);
}

} // namespace
