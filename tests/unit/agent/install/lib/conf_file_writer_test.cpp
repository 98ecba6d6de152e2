// The whole-file writer: kestrun.ini byte for byte, the keys left out when empty, resolved
// base directories, refused values, failed writes, and the component-filtering section.
#include "agent/install/lib/conf_file_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/utility/file_replace.h"
#include "tests/unit/agent/common/configuration/conf_fixture.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::lineOf;
using kestrun_test::readFile;
using kestrun_test::writeFile;

// Cuts text that is too long and terminates it in either case, so a record field holds a valid
// string after the call.
void set(char* field, size_t size, const char* text) { snprintf(field, size, "%s", text); }
// Takes the size from the field itself, so f has to be an array member; with a pointer sizeof
// would give the pointer's size and cut the text.
#define SET(record, f, text) set((record).f, sizeof (record).f, text)

// The record of the fixture install/kestrun_full.ini (every key of the writer).
AgentIniParams fullRecord() {
    AgentIniParams r;
    // Fields without a line below stay empty or zero rather than holding stack contents.
    memset(&r, 0, sizeof r);
    SET(r, agent_version, "7.2.0.4");
    // 2^62 + 1: a value whose last digit changes if it goes through a double on its way to the
    // file.
    r.agentid = INT64_C(4611686018427387905);
    SET(r, scan_group, "Sales East");
    SET(r, server, "inv.example.com");
    r.port = 80;
    r.secure_port = 443;
    r.client_auth_secure_port = 8443;
    r.security_level = 2;
    SET(r, fips_enabled, "n");
    SET(r, path, "/msghandler/service");
    SET(r, organization, "Acme Ltd");
    SET(r, use_proxy, "y");
    SET(r, proxy, "proxy.example.com");
    r.proxy_port = 3128;
    SET(r, halvard_common_dir, "/var/halvard");
    r.trace_size = 2000000;
    SET(r, trace_level, "MID");
    r.trace_files = 7;
    r.msglog_size = 3000000;
    r.msglog_files = 5;
    SET(r, agent_base_dir, "/opt/kestrun/bin/..");
    SET(r, agent_base_data_dir, "/var/kestrun/data/");
    SET(r, agent_temp_dir, "/tmp/vetra/");
    SET(r, scan_exclude_dirs, "/proc;/mnt;");
    SET(r, userdata1, "u1");
    SET(r, userdata2, "u 2");
    SET(r, userdata3, "u3");
    SET(r, assume_auto_fs, "local");
    SET(r, dsd_enabled, "y");
    return r;
}

// Gives each test its own temporary directory. dir ends in a slash, as do the other directories
// handed to the writer here, and file is the path that writeMainConfFile makes from it.
class ConfWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path + "/";
        file = dir + "kestrun.ini";
    }
    // Faults are set by free functions and outlive the fixture object, so a test that leaves one
    // behind would break writes in the next.
    void TearDown() override { clearFileReplaceFaults(); }
    kestrun_test::TempDir tmp{"kcw"};
    std::string dir;
    std::string file;
};

TEST_F(ConfWriter, FullRecordGivesTheFileByteForByte) {
    const AgentIniParams r = fullRecord();
    ASSERT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_OK);
    EXPECT_EQ(readFile(file), readFile(KESTRUN_FIXTURES "/install/kestrun_full.ini"));
    // The store takes the written file at the agent's level.
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    EXPECT_EQ(loadConfFile(file.c_str(), 0, 3), CONF_OK);
    deleteConfigurationVariables();
}

TEST_F(ConfWriter, EmptyOptionalTextsLeaveTheirKeysOut) {
    AgentIniParams r = fullRecord();
    // Clearing the first byte is enough to make a field empty: "u1" becomes an empty string with a
    // stale "1" behind its NUL, which must not reach the file.
    for (char* f : {r.scan_exclude_dirs, r.userdata1, r.userdata2, r.userdata3, r.assume_auto_fs})
        f[0] = '\0';
    ASSERT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_OK);
    const std::string text = readFile(file);
    for (const char* key :
         {"scan_exclude_dirs", "assume_auto_fs", "userdata1", "userdata2", "userdata3"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_EQ(text.find("# Custom user data"), std::string::npos);
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    EXPECT_EQ(loadConfFile(file.c_str(), 0, 3), CONF_OK);
    const struct {
        int key;
        const char* value;
    } defaults[] = {{CONF_KEY_SCAN_EXCLUDE_DIRS, ""}, {CONF_KEY_ASSUME_AUTO_FS, "none"},
                    {CONF_KEY_USERDATA1, ""},         {CONF_KEY_USERDATA2, ""},
                    {CONF_KEY_USERDATA3, ""}};
    // The load above gives CONF_OK and not CONF_DEFAULT_USED, so the absence of these five keys
    // counts as normal; they read as their defaults.
    for (const auto& d : defaults) {
        char value[64];
        EXPECT_EQ(getConfigurationValue(d.key, value, sizeof value), CONF_OK);
        EXPECT_STREQ(value, d.value) << d.key;
    }
    deleteConfigurationVariables();
}

TEST_F(ConfWriter, BaseDirectoriesAreResolvedWhenTheyCanBe) {
    // Six characters over the limit (one slash, the run of 'a', then "/b/.."), so it is written as
    // given although the ".." could be resolved. The record's field has to hold all of it, or SET
    // would cut it.
    const std::string longDir = "/" + std::string(CONF_WRITER_BASE_DIR_MAX, 'a') + "/b/..";
    // A resolved path gains a closing slash: /opt/kestrun/bin/.. drops bin and becomes
    // /opt/kestrun/. A relative path and one that climbs above the root are copied unchanged.
    const struct {
        std::string given;
        std::string written;
    } cases[] = {
        {"/opt/kestrun/bin/..", "/opt/kestrun/"},
        {"/opt/kestrun/", "/opt/kestrun/"},
        {"./x", "./x"},
        {"/../x", "/../x"},
        {longDir, longDir},
    };
    for (const auto& c : cases) {
        AgentIniParams r = fullRecord();
        SET(r, agent_base_dir, c.given.c_str());
        SET(r, agent_base_data_dir, c.given.c_str());
        ASSERT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_OK) << c.given;
        const std::string text = readFile(file);
        EXPECT_EQ(lineOf(text, "agent_base_dir"), c.written) << c.given;
        EXPECT_EQ(lineOf(text, "agent_base_data_dir"), c.written) << c.given;
    }
}

// Values that would add lines to the file are refused, and the old file stays.
TEST_F(ConfWriter, ControlCharactersAreRefused) {
    writeFile(file, "old\n");
    const struct {
        const char* what;
        // A lambda without captures converts to this plain function pointer. Each one spoils a
        // single field of a fresh record, so a refusal can be traced to it.
        void (*change)(AgentIniParams&);
    } cases[] = {
        {"LF in server", [](AgentIniParams& r) { SET(r, server, "a\nport = 1"); }},
        {"CR in organization", [](AgentIniParams& r) { SET(r, organization, "a\rb"); }},
        {"tab in user data", [](AgentIniParams& r) { SET(r, userdata2, "a\tb"); }},
        {"DEL in path", [](AgentIniParams& r) { SET(r, path, "/a\x7f"); }},
        {"unterminated fips_enabled",
         [](AgentIniParams& r) { memset(r.fips_enabled, 'y', sizeof r.fips_enabled); }},
    };
    for (const auto& c : cases) {
        AgentIniParams r = fullRecord();
        c.change(r);
        // For the unterminated field the writer has to stop at the field's size, since there is no
        // NUL to find.
        EXPECT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_FAILED) << c.what;
        EXPECT_EQ(readFile(file), "old\n") << c.what;
    }
}

TEST_F(ConfWriter, MissingDirectoryIsMadeAndAFailedWriteKeepsTheOldFile) {
    const AgentIniParams r = fullRecord();
    const std::string sub = dir + "a/b/";
    // Both a and a/b are missing, so the writer has to make parents too.
    ASSERT_EQ(writeMainConfFile(sub.c_str(), &r), CONF_WRITE_OK);
    struct stat st {};
    ASSERT_EQ(stat((dir + "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing file keeps its mode.
    writeFile(file, "old\n");
    chmod(file.c_str(), 0640);
    ASSERT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_OK);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A failed write: the old file stays and the reason is printed.
    writeFile(file, "old\n");
    // Lets the writing step fail without a full disk. The fault stays set until
    // clearFileReplaceFaults is called below.
    setFileReplaceFault(FILE_REPLACE_STEP_WRITE, FILE_REPLACE_ACT_FAIL);
    // Capture has to start before the call that prints; GetCapturedStdout ends it. The errno=5 in
    // the expected text is EIO.
    testing::internal::CaptureStdout();
    EXPECT_EQ(writeMainConfFile(dir.c_str(), &r), CONF_WRITE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot create configuration file, fopen failed with errno=5 on " + file + ".\n");
    EXPECT_EQ(readFile(file), "old\n");
    // A directory that cannot be made.
    clearFileReplaceFaults();
    // plain is a regular file, so no directory x can be made under it. The fault is cleared first,
    // or this failure would prove nothing.
    writeFile(dir + "plain", "");
    EXPECT_EQ(writeMainConfFile((dir + "plain/x/").c_str(), &r), CONF_WRITE_FAILED);
}

TEST_F(ConfWriter, FilterSectionIsAppendedInRowsOfThree) {
    const std::string props = dir + "marllog.properties";
    writeFile(props, "a=b\n");
    LogFilterEntry rows[5];
    memset(rows, 0, sizeof rows);
    for (int i = 0; i < 5; ++i) {
        snprintf(rows[i].name, sizeof rows[i].name, "r%d", i + 1);
        snprintf(rows[i].value, sizeof rows[i].value, "v%d", i + 1);
        // Rows 2 and 4 are disabled and come out with a leading '#', but they still count in the
        // rows of three: the blank line follows r3.
        rows[i].enabled = i == 1 || i == 3 ? 0 : 1;
    }
    ASSERT_EQ(writeQuillConfFile(dir.c_str(), rows, 5), CONF_WRITE_OK);
    const std::string r79(79, '#'), r80(80, '#');
    const std::string expected =
        "a=b\n"
        "\n\n" + r80 + "\n# -COMPONENT FILTERING-\n" + r80 + "\n"
        "#  This section can be modified by the user to enable Agent component filtering.\n"
        "#  If a specific trace level must be set for a component the related section\n"
        "#  has to be uncommented and the desired level has to be specified.\n"
        "#  The values that can be used are DEBUG_MIN for MIN level, DEBUG_MID for MID\n"
        "#  level and DEBUG_MAX for MAX level.\n"
        "#  The description and isInherited settings are for internal use and don't have\n"
        "#  to be changed.\n" + r79 + "\n\n"
        "r1=v1\n#r2=v2\nr3=v3\n\n#r4=v4\nr5=v5\n" +
        r79 + "\n#  End of Agent component filtering section\n" + r79 + "\n\n";
    EXPECT_EQ(readFile(props), expected);
    // A row with a line break is refused and the file stays.
    snprintf(rows[2].value, sizeof rows[2].value, "v\nx=y");
    // Had the call appended a second section before finding the bad row, the next comparison would
    // show it.
    EXPECT_EQ(writeQuillConfFile(dir.c_str(), rows, 5), CONF_WRITE_FAILED);
    EXPECT_EQ(readFile(props), expected);
    // A missing file is made.
    ASSERT_EQ(writeQuillConfFile((tmp.subdir("new") + "/").c_str(), rows, 0), CONF_WRITE_OK);
    // With zero rows the section is still written, and it starts the new file with its two blank
    // lines.
    EXPECT_EQ(readFile(tmp / "new/marllog.properties").substr(0, 3), "\n\n#");
}

} // namespace
