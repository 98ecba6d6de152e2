// Migration: the new kestrun.ini of a fresh installation byte for byte, the values carried over
// from a file of each older release level, the files of no known release, the link of the
// logging properties, the signature file and the component filters.
#include "agent/install/lib/config_migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/install/lib/install_params.h"
#include "tests/unit/agent/common/configuration/conf_fixture.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::lineOf;
using kestrun_test::readFile;
using kestrun_test::writeFile;

// Goes on behind the inserted text, so a `to` that contains `from` is not replaced again. `from`
// must not be empty: it would match again at each new position and the loop would not end. That
// matters to written(), since SetUp empties installCommonLogDir and the migration steps have to
// fill it first.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Looks only at the form, so any 19-digit number passes, but not the "0" of security level 2.
// Identifiers from 2^62 to 2^63 - 1 have exactly 19 digits.
bool isGeneratedId(const std::string& text) {
    return text.size() == 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// An old kestrun.ini: the fixture file without `removeKeys`, with the lines of `set` changed
// (or appended when the fixture has no such key).
std::string oldFile(const std::vector<std::string>& removeKeys,
                    const std::map<std::string, std::string>& set) {
    std::istringstream in(readFile(KESTRUN_FIXTURES "/conf/kestrun.ini"));
    std::string out, line;
    // A copy, from which each key is struck off once its line has been changed; what remains at
    // the end was not met in the fixture and is appended.
    std::map<std::string, std::string> pending = set;
    while (std::getline(in, line)) {
        // For a line without " =", such as a heading, find gives npos and the whole line is
        // compared as the key.
        const std::string key = line.substr(0, line.find(" ="));
        bool drop = false;
        for (const auto& k : removeKeys)
            drop = drop || key == k;
        if (drop)
            continue;
        if (auto it = pending.find(key); it != pending.end()) {
            line = key + " = " + it->second;
            pending.erase(it);
        }
        out += line + "\n";
    }
    for (const auto& [key, value] : pending)
        out += key + " = " + value + "\n";
    return out;
}

// Runs the installation steps inside a temporary root. The steps pass their results on through
// process-wide variables rather than arguments, so the order is fixed: migrate(),
// writeNewConfigurationFiles(), then written().
class Migration : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        // Makes the tool's absolute paths, /etc among them, land below the temporary root.
        setenv("KESTRUN_SYSROOT", root.path.c_str(), 1);
        unsetenv("ZANDR_RESPONSE_FILE_PATH");
        etc = root.subdir("etc") + "/";
        inst = root.subdir("opt/kestrun") + "/";
        data = root.subdir("var/kestrun") + "/";
        staged = root.subdir("opt/kestrun/utilities/default") + "/";
        // The link in etc will point to this staged copy; its text tells it apart from an old
        // file.
        writeFile(staged + "marllog.properties", "staged=1\n");
        installCommonLogDir[0] = '\0';
    }
    void TearDown() override {
        deleteConfigurationVariables();
        // Puts the agent's own key table back for the tests that follow, as the installation tool
        // has a table that also knows division.
        EXPECT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
        unsetenv("KESTRUN_SYSROOT");
    }

    // The installation steps up to the new configuration, with `response` as the response
    // file (none when empty) and `old` as the old kestrun.ini (none when empty).
    MigrationResult migrate(const std::string& response, const std::string& old) {
        std::string path;
        if (!response.empty()) {
            path = root / "response.txt";
            writeFile(path, response);
        }
        // An empty `old` does not remove a kestrun.ini left by an earlier call; a test that needs
        // a clean start deletes it itself.
        if (!old.empty())
            writeFile(etc + "kestrun.ini", old);
        const InstParamsResult read =
            setParametersNew(inst.c_str(), data.c_str(), path.c_str(), old.empty() ? 0 : 1);
        // EXPECT is used because a failing ASSERT returns without a value, which this function
        // cannot do.
        EXPECT_EQ(read, response.empty() ? INST_PARAMS_DEFAULTS : INST_PARAMS_READ);
        EXPECT_EQ(setFilesToCopy(), FILES_TO_COPY_SET);
        return loadOldConfigurationFile();
    }

    // The written file with the test root and common log directory put back as placeholders.
    std::string written() const {
        std::string text = readFile(etc + "kestrun.ini");
        // The log directory goes first: if it lies below the root, replacing the root first would
        // change its text and it would no longer be found.
        replaceAll(text, installCommonLogDir, "@HCD@");
        replaceAll(text, root.path, "@ROOT@");
        return text;
    }

    kestrun_test::TempDir root{"kmg"};
    std::string etc, inst, data, staged;
};

TEST_F(Migration, FreshDefaultInstallWritesTheDefaultFile) {
    ASSERT_EQ(migrate("", ""), MIGRATION_DONE);
    EXPECT_EQ(devisedAgentVersion, 0);
    ASSERT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN);
    std::string text = written();
    // The identifier is generated, so its line is turned into the fixture's placeholder after its
    // form has been checked.
    const std::string id = lineOf(text, "agentid");
    EXPECT_TRUE(isGeneratedId(id)) << id;
    replaceAll(text, "agentid = " + id + "\n", "agentid = @AGENTID@\n");
    EXPECT_EQ(text, readFile(KESTRUN_FIXTURES "/install/kestrun_default.ini"));
    // The logging properties are linked from /etc.
    char link[1024] = "";
    // readlink adds no NUL; the zeroed array and the size less one make sure that one follows.
    ASSERT_GT(readlink((etc + "marllog.properties").c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), staged + "marllog.properties");
    // The agent loads the new file without having to use a default.
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    EXPECT_EQ(loadConfFile((etc + "kestrun.ini").c_str(), 0, 3), CONF_OK);
}

TEST_F(Migration, ResponseFileSettingEveryParameter) {
    const std::string response = "ScanGroup=Sales East\n"
                                 "MessageHandlerAddress=inv.example.com\n"
                                 "Port=80\n"
                                 "SecureAuth=443\n"
                                 "SecureAll=8443\n"
                                 "UseProxy=yes\n"
                                 "ProxyAddress=proxy.example.com\n"
                                 "ProxyPort=8080\n"
                                 "SecurityLevel=2\n"
                                 "FipsEnabled=Y\n"
                                 "AgentTempPath=/var/tmp/kestrun\n"
                                 "InstallOnDD=y\n"
                                 "organization=Acme+Ltd\n"
                                 "uri=/inventory\n"
                                 "FENNInstallPath=/opt/fenn\n"
                                 "FENNSingleUserMode=y\n"
                                 "temp_dir=" + staged + "\n"
                                 "InstallServerCertificate=no\n";
    ASSERT_EQ(migrate(response, ""), MIGRATION_DONE);
    ASSERT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN);
    // No placeholder is needed for the identifier here: at security level 2 it is 0 and so the
    // same in every run.
    EXPECT_EQ(written(), readFile(KESTRUN_FIXTURES "/install/kestrun_response.ini"));
    EXPECT_STREQ(getFENNInstallPath(), "/opt/fenn");
    EXPECT_EQ(getFENNSingleUserMode(), 1u);
}

// A file of each older release, and the values of the new file taken from it or from the
// response file.
TEST_F(Migration, OldValuesAreCarriedOverByReleaseLevel) {
    // Each value here differs from the one in the old files, so the new file shows which source
    // won: at levels 2 and up Org stays, at level 1 RespOrg is used.
    const std::string response = "ScanGroup=Resp\norganization=RespOrg\nuri=/resp\n"
                                 "SecureAll=1111\nMessageHandlerAddress=resp.host\nPort=1234\n";
    // Values every level carries over; trace_level and userdata2 differ from the defaults.
    const std::map<std::string, std::string> common = {
        {"agent_version", AGENT_RELEASE}, {"agentid", "1234567890123456789"},
        {"server", "a"},                  {"port", "9988"},
        {"fips_enabled", "n"},            {"proxy", "none"},
        {"proxy_port", "3128"},           {"use_proxy", "n"},
        {"trace_level", "MAX"},           {"trace_size", "1000000"},
        {"trace_files", "5"},             {"msglog_size", "1000000"},
        {"msglog_files", "4"},            {"scan_exclude_dirs", "/proc;"},
        {"assume_auto_fs", "local"},      {"userdata1", "u1"},
        {"userdata2", "old2"},            {"userdata3", "u3"},
        {"dsd_enabled", "n"},             {"agent_temp_dir", "/tmp/vetra"},
        {"agent_base_dir", "@ROOT@/opt/kestrun/"}, {"agent_base_data_dir", "@ROOT@/var/kestrun/"},
        {"halvard_common_dir", "@HCD@"},
    };
    const std::map<std::string, std::string> edits = {{"trace_level", "MAX"},
                                                      {"userdata2", "old2"}};
    auto with = [](std::map<std::string, std::string> m,
                   const std::map<std::string, std::string>& more) {
        for (const auto& [k, v] : more)
            m[k] = v;
        return m;
    };
    // The old file's own values, kept from level 3 up although the response file names others for
    // some, such as 1111 for client_auth_secure_port.
    const std::map<std::string, std::string> level3up = {
        {"scan_group", "Default"}, {"organization", "Org"}, {"path", "/servlet"},
        {"client_auth_secure_port", "9977"}, {"secure_port", "9999"}, {"security_level", "0"}};
    struct Case {
        int32_t level;
        std::string old;
        std::map<std::string, std::string> expected;
    };
    std::vector<Case> cases;
    // For these levels agent_version alone decides: the six files differ in nothing else.
    for (int32_t level = 9; level >= 4; --level)
        cases.push_back({level,
                         oldFile({}, with(edits, {{"agent_version", releaseStringOfLevel(level)}})),
                         with(common, level3up)});
    // The fixture's own version string belongs to none of levels 4 to 9, so the file falls to
    // level 3.
    cases.push_back({3, oldFile({}, edits), with(common, level3up)});
    // This level 2 file has division in place of scan_group; the new scan_group takes its value,
    // OldDiv, and not Resp from the response file.
    cases.push_back({2,
                     oldFile({"scan_group"}, with(edits, {{"agent_version", "1.0"},
                                                          {"division", "OldDiv"}})),
                     with(common, {{"scan_group", "OldDiv"}, {"organization", "Org"},
                                   {"path", "/servlet"}, {"client_auth_secure_port", "9977"},
                                   {"secure_port", "9999"}, {"security_level", "0"}})});
    // Level 1 at security level 2: the client port is the old secure port; organization and
    // path come from the response file.
    cases.push_back({1,
                     oldFile({"scan_group", "client_auth_secure_port"},
                             with(edits, {{"agent_version", "1.0"}, {"division", "OldDiv"},
                                          {"security_level", "2"}, {"secure_port", "4443"}})),
                     with(common, {{"scan_group", "OldDiv"}, {"organization", "RespOrg"},
                                   {"path", "/resp"}, {"client_auth_secure_port", "4443"},
                                   {"secure_port", "4443"}, {"security_level", "2"}})});
    // The cases share one fixture, so each run overwrites the file of the one before; a parameter
    // left from an earlier case could show up as a wrong value.
    for (const Case& c : cases) {
        ASSERT_EQ(migrate(response, c.old), MIGRATION_DONE) << "level " << c.level;
        EXPECT_EQ(devisedAgentVersion, c.level);
        ASSERT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN) << "level " << c.level;
        const std::string text = written();
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(lineOf(text, key), value) << "level " << c.level << " key " << key;
    }
}

TEST_F(Migration, EdgesOfTheCarryOver) {
    // A file counts as known only if some level loads it with CONF_OK. Without trace_files the
    // best result is CONF_DEFAULT_USED, at level 3, and the migration stops, while a missing
    // dsd_enabled is accepted and the new file has no value for it.
    const struct {
        const char* what;
        std::string response;
        std::string old; // empty: fresh installation
        MigrationResult result;
        const char* key;     // a key of the new file, or null
        const char* value;   // its value; "<id>" for a generated identifier
    } cases[] = {
        {"placeholder id", "", oldFile({}, {{"agentid", "%AGENT_ID"}}), MIGRATION_DONE,
         "agentid", "<id>"},
        {"placeholder id at level 2", "",
         oldFile({}, {{"agentid", "%agent_id"}, {"security_level", "2"}}), MIGRATION_DONE,
         "agentid", "0"},
        {"without dsd_enabled", "", oldFile({"dsd_enabled"}, {}), MIGRATION_DONE, "dsd_enabled",
         ""},
        {"without server", "", oldFile({"server"}, {}), MIGRATION_UNKNOWN_RELEASE, nullptr,
         nullptr},
        {"without trace_files", "", oldFile({"trace_files"}, {}), MIGRATION_UNKNOWN_RELEASE,
         nullptr, nullptr},
        {"without halvard_common_dir", "", oldFile({"halvard_common_dir"}, {}),
         MIGRATION_UNKNOWN_RELEASE, nullptr, nullptr},
        {"fresh at security level 2", "SecurityLevel=2\n", "", MIGRATION_DONE, "agentid", "0"},
        {"fresh at security level 1", "SecurityLevel=1\n", "", MIGRATION_DONE, "agentid",
         "<id>"},
    };
    for (const auto& c : cases) {
        // The fresh cases write no old file, so the one from the case before has to go.
        unlink((etc + "kestrun.ini").c_str());
        ASSERT_EQ(migrate(c.response, c.old), c.result) << c.what;
        if (c.key == nullptr)
            continue;
        ASSERT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN) << c.what;
        const std::string value = lineOf(written(), c.key);
        if (std::string(c.value) == "<id>")
            EXPECT_TRUE(isGeneratedId(value)) << c.what << ": " << value;
        else
            EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST_F(Migration, LinkOfTheLoggingProperties) {
    const std::string target = etc + "marllog.properties";
    // A file in the way is replaced by the link.
    writeFile(target, "old=1\n");
    ASSERT_EQ(migrate("", ""), MIGRATION_DONE);
    ASSERT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN);
    EXPECT_EQ(readFile(target), "staged=1\n");
    // A link that cannot be made: the run goes on while a file is there.
    inst_srcfiles[INST_SLOT_LOG_PROPERTIES][0] = '\0';
    // Removes the link first; otherwise writeFile would follow it and overwrite the staged file.
    unlink(target.c_str());
    writeFile(target, "old=1\n");
    EXPECT_EQ(writeNewConfigurationFiles(), NEW_CONF_WRITTEN);
    EXPECT_EQ(readFile(target), "old=1\n");
    // With neither a link nor a file in place the same failure is no longer tolerated.
    unlink(target.c_str());
    EXPECT_EQ(writeNewConfigurationFiles(), NEW_CONF_MAIN_FAILED);
    // A kestrun.ini that cannot be written.
    ASSERT_EQ(migrate("", ""), MIGRATION_DONE);
    // Set after migrate(), which fills instParams anew. The line break makes the configuration
    // writer refuse the record.
    snprintf(instParams.organization, sizeof instParams.organization, "a\nb");
    EXPECT_EQ(writeNewConfigurationFiles(), NEW_CONF_MAIN_FAILED);
}

TEST_F(Migration, SignatureFileHoldsFiftyBlanks) {
    setDefaultInstParams(inst.c_str(), data.c_str());
    ASSERT_EQ(writeSignatureFile(), SIGNATURE_WRITTEN);
    EXPECT_EQ(readFile(inst + SIGNATURE_FILE_NAME), std::string(50, ' '));
    setDefaultInstParams((root / "missing").c_str(), data.c_str());
    EXPECT_EQ(writeSignatureFile(), SIGNATURE_FAILED);
}

TEST_F(Migration, ComponentFiltersFromTheOldLoggingProperties) {
    // quillFilters is process-wide and loadOldLogFilters changes it, so the table is saved here
    // and put back at the end.
    LogFilterEntry saved[QUILL_FILTER_COUNT];
    memcpy(saved, quillFilters, sizeof saved);
    EXPECT_STREQ(quillFilters[0].name, "agentLogger.agentTraceLogger.3RDPARTY.description");
    EXPECT_STREQ(quillFilters[0].value, "logger for 3RDPARTY component");
    EXPECT_STREQ(quillFilters[35].name, "agentLogger.agentTraceLogger.INSTALL.level");
    writeFile(etc + "marllog.properties", "agentLogger.agentTraceLogger.CORE.level=DEBUG_MIN\n");
    // Has to run while the old file is still in etc. A name found there becomes an enabled row
    // with the old value.
    loadOldLogFilters();
    ASSERT_EQ(migrate("", ""), MIGRATION_DONE);
    ASSERT_EQ(writeConfigurationFiles(), NEW_CONF_WRITTEN);
    const std::string props = readFile(staged + "marllog.properties");
    // rfind with position 0 tests the beginning: the staged text stays and the section follows it.
    EXPECT_EQ(props.rfind("staged=1\n\n\n", 0), 0u);
    // The line break before the name excludes a commented row, which would have '#' there.
    // CORE.level was in the old file; CORE.isInherited and NETWORK.level below were not and stay
    // commented out.
    EXPECT_NE(props.find("\nagentLogger.agentTraceLogger.CORE.level=DEBUG_MIN\n"),
              std::string::npos);
    EXPECT_NE(props.find("\n#agentLogger.agentTraceLogger.CORE.isInherited=true\n"),
              std::string::npos);
    EXPECT_NE(props.find("\n#agentLogger.agentTraceLogger.NETWORK.level=DEBUG_MAX\n"),
              std::string::npos);
    EXPECT_EQ(lineOf(readFile(staged + "kestrun.ini"), "server"), "localhost");
    memcpy(quillFilters, saved, sizeof saved);
}

} // namespace
