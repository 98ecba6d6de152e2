// Agent state cache: the agent.properties template, loading with per-value validation, the
// replacement of corrupt files, text limits, and writes that fail or must not happen.
#include "agent/cache/agent_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/common/utility/int64_text.h"
#include "agent/main/agent_paths.h"

namespace {

const char kDefaultFile[] =
    "\nuseSnapshotPeriod=0\nuseReportPeriod=0\ndataUploadPeriod=0\nswInventoryStart=0\n"
    "swInventoryType=0\nswInventoryValue=0\nhwInventoryStart=0\nhwInventoryType=0\n"
    "hwInventoryValue=0\nserviceTimeout=30\ncatalogMajorVersionWindows=0\n"
    "catalogMinorVersionWindows=0\ncatalogHashWindows=0\ncatalogMajorVersionSolaris=0\n"
    "catalogMinorVersionSolaris=0\ncatalogHashSolaris=0\ncatalogMajorVersionArdo=0\n"
    "catalogMinorVersionArdo=0\ncatalogHashArdo=0\ncatalogMajorVersionHPUX=0\n"
    "catalogMinorVersionHPUX=0\ncatalogHashHPUX=0\ncatalogMajorVersionTessil=0\n"
    "catalogMinorVersionTessil=0\ncatalogHashTessil=0\ncatalogMajorVersionLinux=0\n"
    "catalogMinorVersionLinux=0\ncatalogHashLinux=0\nuseSignaturesVersion=0\n"
    "downloadParametersPeriod=0\nhwScanConfigVersion=0\nfullHwScanConfigVersion=0\n"
    "swScanConfigVersion=0\nremoteSwScanConfigVersion=0\nswScanPerformed=0\n"
    "useScanPerformed=0\nuseScan=0\nhwScanPeriod=0\npingPeriod=0\nagentStatus=0\n"
    "certificateStartDate=0\ncertificateExpirationDate=0\nagentState=0\nagentPid=0\n"
    "remoteSwScaneEnabled=0\nagentServerTimeOffset=0\nserverGUID=\nhwScanChecksum=\n"
    "marlSubcapacityChecksum=\n";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The default file with `from` replaced by `to`.
std::string defaultWith(const std::string& from, const std::string& to) {
    std::string text = kDefaultFile;
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class AgentCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/krcacheXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
        file = dir + "/agent.properties";
    }
    void TearDown() override {
        deleteCache();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    std::string dir;
    std::string file;
};

} // namespace

TEST_F(AgentCacheTest, MissingFileIsCreatedAsTheTemplateWithMode0600) {
    ASSERT_EQ(initAgentCache(), 0);
    EXPECT_EQ(readText(file), kDefaultFile);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentCacheTest, CorruptFileIsReplacedByDefaults) {
    const std::string cases[] = {
        defaultWith("agentPid=0\n", ""),                               // 48 entries
        defaultWith("agentPid=0\n", "agentPid=0\nfoo=1\n"),            // 50 entries
        defaultWith("agentPid=0\n", "agentPid=0\nagentPid=7\n"),       // duplicate
        defaultWith("serverGUID=\n", "serverGUID=\"abc\n"),            // lone quote
        defaultWith("agentState=0\n", "agentState=1\nno pair here\n"), // bad line
    };
    for (const std::string& text : cases) {
        writeText(file, text);
        ASSERT_EQ(initAgentCache(), 0);
        EXPECT_EQ(readText(file), kDefaultFile) << text;
        int64_t state = -1;
        ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
        EXPECT_EQ(state, 0);
    }
}

TEST_F(AgentCacheTest, InvalidValueTakesItsDefaultAndKeepsTheOthers) {
    struct Case {
        const char* line;    // replaces the default line of the key
        const char* written; // what the rewritten file holds
    };
    const Case cases[] = {
        {"useReportPeriod=1e3", "useReportPeriod=0"},
        {"useReportPeriod=12ab", "useReportPeriod=0"},
        {"useReportPeriod=-", "useReportPeriod=0"},
        {"useReportPeriod=+", "useReportPeriod=0"},
        {"useReportPeriod=+5", "useReportPeriod=5"},
        {"pingPeriod=-1", "pingPeriod=-1"},
        {"pingPeriod= 42", "pingPeriod=42"},
        {"agentPid=", "agentPid=0"},
        {"serviceTimeout=x", "serviceTimeout=30"},
        {"agentServerTimeOffset=9223372036854775807", "agentServerTimeOffset=9223372036854775807"},
        {"hwScanChecksum=0123456789ABCDEF0123456789ABCDE", "hwScanChecksum="},
        {"hwScanChecksum=0123456789abcdef0123456789abcdef", "hwScanChecksum="},
        {"hwScanChecksum=0123456789ABCDEF0123456789ABCDEF",
         "hwScanChecksum=0123456789ABCDEF0123456789ABCDEF"},
        {"serverGUID=any text {guid}", "serverGUID=any text {guid}"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        std::string key = line.substr(0, line.find('=') + 1);
        std::string text = defaultWith("agentState=0\n", "agentState=1\n");
        size_t at = text.find("\n" + key);
        ASSERT_NE(at, std::string::npos);
        size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, line);
        writeText(file, text);
        ASSERT_EQ(initAgentCache(), 0);
        ASSERT_EQ(writeAllToAgentCache(), 0);
        std::string expected = defaultWith("agentState=0\n", "agentState=1\n");
        at = expected.find("\n" + key);
        end = expected.find('\n', at + 1);
        expected.replace(at + 1, end - at - 1, c.written);
        EXPECT_EQ(readText(file), expected) << c.line;
    }
}

TEST_F(AgentCacheTest, TextValuesAreCutAndUnreadableTextsRefused) {
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, std::string(100, 'g').c_str()), 0);
    char text[AGENT_CACHE_CHAR_SIZE + 10];
    ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), std::string(63, 'g'));
    char small[5];
    ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, small, sizeof small), 0);
    EXPECT_STREQ(small, "gggg");
    for (const char* bad : {"a\nb", "a\rb", "a#b", "\"ab", "ab\""}) {
        EXPECT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, bad), 1) << bad;
        ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
        EXPECT_EQ(std::string(text), std::string(63, 'g'));
    }
    struct IdCase {
        int32_t id;
        bool number;
    };
    for (const IdCase c :
         {IdCase{100, true}, IdCase{147, true}, IdCase{146, false}, IdCase{150, false}}) {
        int64_t v;
        if (c.number) {
            EXPECT_EQ(setAgentCacheIntValue(c.id, 1), 1) << c.id;
            EXPECT_EQ(getAgentCacheIntValue(c.id, &v), 1) << c.id;
        } else {
            EXPECT_EQ(setAgentCacheCharValue(c.id, "x"), 1) << c.id;
            EXPECT_EQ(getAgentCacheCharValue(c.id, text, sizeof text), 1) << c.id;
        }
    }
}

TEST_F(AgentCacheTest, FileChangesOnlyOnWriteAndAFailedWriteKeepsIt) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
    EXPECT_EQ(readText(file), kDefaultFile);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    std::string written = defaultWith("agentState=0", "agentState=1");
    EXPECT_EQ(readText(file), written);
    // The work file's name taken by a directory: the write fails, the file stays as it was.
    std::string work = file + ".tmp" + std::to_string(getpid());
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0), 0);
    EXPECT_EQ(writeAllToAgentCache(), 0);
    EXPECT_EQ(readText(file), written);
    rmdir(work.c_str());
}

TEST_F(AgentCacheTest, ReadOnlyStartNeverWrites) {
    // Missing files stay missing, and a corrupt one stays as it is.
    ASSERT_EQ(createCacheReadOnly(), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/cmds.properties").c_str(), F_OK), 0);
    ASSERT_EQ(deleteCache(), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    std::string corrupt = defaultWith("agentPid=0\n", "");
    writeText(file, corrupt);
    ASSERT_EQ(createCacheReadOnly(), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
    ASSERT_EQ(deleteCache(), 0);
    EXPECT_EQ(readText(file), corrupt);
    // A good file is loaded.
    writeText(file, defaultWith("pingPeriod=0", "pingPeriod=77"));
    ASSERT_EQ(createCacheReadOnly(), 0);
    int64_t v = 0;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_PING_PERIOD, &v), 0);
    EXPECT_EQ(v, 77);
}

TEST(AgentCacheChecks, NumberAndChecksumRules) {
    struct Case {
        const char* text;
        int number;
        int checksum;
    };
    const Case cases[] = {
        {"", 1, 1},
        {"0", 1, 0},
        {"-12", 1, 0},
        {" \t7", 1, 0},
        {"7 ", 0, 0},
        {"-", 0, 0},
        {"+", 0, 0},
        {"1e3", 0, 0},
        {"0x10", 0, 0},
        {"00000000000000000000000000000000", 1, 1},
        {"ABCDEF0123456789ABCDEF012345678G", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkInt64Type(c.text, nullptr), c.number) << c.text;
        EXPECT_EQ(isValidChecksum(c.text), c.checksum) << c.text;
    }
    EXPECT_EQ(checkInt64Type(nullptr, nullptr), 0);
    EXPECT_EQ(isValidChecksum(nullptr), 0);
    // Unsigned comparison: -1 is the largest value.
    EXPECT_EQ(checkInt64ValueRange(-1, 0, 10), 0);
    EXPECT_EQ(checkInt64ValueRange(5, 0, 10), 1);
    EXPECT_EQ(checkInt64ValueRange(-1, 0, -1), 1);
}
