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

#include "agent/common/trace/logger.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/main/agent_paths.h"
#include "tests/unit/quill/src/qul_test_capture.h"
#include "tests/unit/temp_dir.h"

namespace {

std::string readText(const std::string& path) {
    return kestrun_test::readFile(path);
}

// The file the cache writes with every value at its default.
const std::string kDefaultFile = readText(KESTRUN_FIXTURES "/cache/agent.properties");

void writeText(const std::string& path, const std::string& text) {
    kestrun_test::writeFile(path, text);
}

// The default file with `from` replaced by `to`.
std::string defaultWith(const std::string& from, const std::string& to) {
    // Only the first match is replaced, and a `from` that the template lacks gives back the
    // default file unchanged. The line feeds in patterns such as "agentPid=0\n" let a case drop or
    // double a whole line.
    std::string text = kDefaultFile;
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each test works on its own temporary directory, reached through the global `cacheDir`. The
// cached values are global too, so whatever a test leaves in memory has to be undone before the
// next one.
class AgentCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        // The directory must be set before the cache is opened, because the tests expect the cache
        // to find its file below `cacheDir`. `file` is the path where they look for it.
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
        file = dir + "/agent.properties";
    }
    void TearDown() override {
        // The cache is closed while `cacheDir` still names the test's directory. Only then is the
        // path cleared and every value put back to its default, so that the next test does not
        // start from this one's values.
        deleteCache();
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    kestrun_test::TempDir temp{"krcache"};
    std::string dir;
    std::string file;
};

} // namespace

TEST_F(AgentCacheTest, MissingFileIsCreatedAsTheTemplateWithMode0600) {
    ASSERT_EQ(initAgentCache(), 0);
    EXPECT_EQ(readText(file), kDefaultFile);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentCacheTest, CorruptFileIsReplacedByDefaults) {
    // The template has 49 entries, so dropping one gives 48 and adding one gives 50. One deviation
    // is enough to discard the whole file, unlike an invalid value, which costs just that value.
    // The last case also holds a valid agentState=1 ahead of its bad line, to show that nothing
    // read before the error survives.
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
        // The start value -1 is neither the default 0 nor the 1 of the last case, so a getter that
        // reports success without storing anything is noticed.
        int64_t state = -1;
        ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
        EXPECT_EQ(state, 0);
    }
}

TEST_F(AgentCacheTest, InvalidValueTakesItsDefaultAndKeepsTheOthers) {
    struct Case {
        std::string line;    // replaces the default line of the key
        std::string written; // what the rewritten file holds
    };
    // Texts hold at most 63 bytes. With 62 letters in front, the two-byte character ends at byte
    // 64 and is dropped whole, leaving 62. "xyz" makes 65 bytes and is cut to 63, keeping the "x".
    // " x" makes 64, and a cut at 63 would end in a blank, so the default, an empty text, is taken
    // instead.
    const std::string a62(62, 'A');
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
        // A text that does not fit is cut after its last whole character.
        {"serverGUID=" + a62 + "\xC3\xA9", "serverGUID=" + a62},
        {"serverGUID=" + a62 + "xyz", "serverGUID=" + a62 + "x"},
        {"serverGUID=" + a62 + " x", "serverGUID="}, // the cut would lose its end blank
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        std::string key = line.substr(0, line.find('=') + 1);
        // agentState=1 is the witness that the file was accepted. If one bad value caused the
        // whole file to be replaced, the state would be back at 0 and the comparison below would
        // fail.
        std::string text = defaultWith("agentState=0\n", "agentState=1\n");
        // The leading line feed ties the match to the start of a line, so a key that is the tail
        // of a longer key is not hit. It also means that a key on the very first line would not be
        // found.
        size_t at = text.find("\n" + key);
        ASSERT_NE(at, std::string::npos);
        size_t end = text.find('\n', at + 1);
        // The range runs from the byte after the line feed up to, but not including, the next one,
        // so the line end stays and the entry count does not change.
        text.replace(at + 1, end - at - 1, line);
        writeText(file, text);
        ASSERT_EQ(initAgentCache(), 0);
        // The load puts the accepted values in memory. Writing them out makes the file show what
        // was kept for every key, for example 42 without the blank that stood before it.
        ASSERT_EQ(writeAllToAgentCache(), 0);
        std::string expected = defaultWith("agentState=0\n", "agentState=1\n");
        at = expected.find("\n" + key);
        end = expected.find('\n', at + 1);
        expected.replace(at + 1, end - at - 1, c.written);
        EXPECT_EQ(readText(file), expected) << c.line;
    }
}

TEST_F(AgentCacheTest, TextValuesThatWouldNotReadBackAreRefused) {
    ASSERT_EQ(initAgentCache(), 0);
    // 63 bytes is the longest text accepted; one more is refused below, not cut as in the load.
    const std::string g63(63, 'g');
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, g63.c_str()), 0);
    char text[AGENT_CACHE_CHAR_SIZE + 10];
    ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), g63);
    // A buffer that is too small is no error: five bytes receive four characters and the
    // terminator, and the result is still 0.
    char small[5];
    ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, small, sizeof small), 0);
    EXPECT_STREQ(small, "gggg");
    const std::string bad[] = {
        "a\nb", "a\rb", "a#b", "\"ab", "ab\"", std::string(64, 'g'),
        std::string(62, 'A') + "\xC3\xA9", // 64 bytes: a cut would split the character
        "\xFF", "a\xC3", " lead", "end\t", "\xE3\x80\x80x", // not UTF-8, white space at an end
    };
    // A refused text must leave the stored one alone, so the 63 letters set above are read back
    // after each attempt.
    for (const std::string& b : bad) {
        EXPECT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, b.c_str()), 1) << b;
        ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
        EXPECT_EQ(std::string(text), g63);
    }
    // What is accepted reads back unchanged after a write and a load.
    const std::string good[] = {"", "in side", "a=b", "x \"y\" z", std::string(61, 'A') + "\xC3\xA9",
                                "\xE2\x82\xAC \xF0\x9F\x98\x80"};
    for (const std::string& t : good) {
        ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, t.c_str()), 0) << t;
        ASSERT_EQ(writeAllToAgentCache(), 0);
        // Overwriting the value in memory between the write and the load proves that the text
        // compared below came from the file. Without it, a load that did nothing would pass.
        ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, "other"), 0);
        ASSERT_EQ(readAllFromAgentCache(), AGENT_CACHE_OK);
        ASSERT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
        EXPECT_EQ(std::string(text), t);
    }
    // A checksum is 32 hexadecimal digits or empty, as the load requires.
    const struct {
        const char* text;
        int result;
    } sums[] = {{"0123456789ABCDEF0123456789ABCDEF", 0}, {"", 0},
                {"orVersionWindows=0", 1},            {"0123456789abcdef0123456789abcdef", 1},
                {"0123456789ABCDEF0123456789ABCDE", 1}};
    for (const auto& c : sums) {
        EXPECT_EQ(setAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, c.text), c.result) << c.text;
        EXPECT_EQ(setAgentCacheCharValue(AGENT_CACHE_SUBCAPACITY_CHECKSUM, c.text), c.result) << c.text;
    }
    // `number` selects the pair of accessors tried with the id: integer for true, text for false.
    // Both the setter and the getter of that pair must refuse the id with 1.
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
    // The setter changes memory only; the file still equals the template until
    // writeAllToAgentCache is called.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
    EXPECT_EQ(readText(file), kDefaultFile);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    std::string written = defaultWith("agentState=0", "agentState=1");
    EXPECT_EQ(readText(file), written);
    // A failing write: the result stays 0, the file stays as it was.
    setFileReplaceFault(FILE_REPLACE_STEP_WRITE, FILE_REPLACE_ACT_FAIL);
    // Going back to 0 makes memory differ from the file. Had the write gone through, the file
    // would equal the template and not `written`. Since the call returns 0 either way, the file is
    // the only evidence.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0), 0);
    EXPECT_EQ(writeAllToAgentCache(), 0);
    clearFileReplaceFaults();
    EXPECT_EQ(readText(file), written);
}

TEST_F(AgentCacheTest, AFailedWriteIsTracedOncePerKindUntilAWriteSucceeds) {
    qul_test::Toolkit toolkit;
    QulObject* core = QulGetObject("t.core", "qul_basiclogger");
    QulObject* sink = QulGetObject("t.sink", qul_test::CAPTURE_CLASS);
    QulAddListener(core, sink);
    // The core trace logger is a global pointer, so the old one is saved and the capturing logger
    // put in its place before the cache is opened.
    QulObject* const saved = traceLoggers[TRC_CORE];
    traceLoggers[TRC_CORE] = core;
    ASSERT_EQ(initAgentCache(), 0);
    struct Pass {
        int32_t step; // the failing step, -1 for none
        const char* traced; // the reason traced by this pass, "" for no trace
    } const passes[] = {
        {FILE_REPLACE_STEP_WRITE, "write failed"}, {FILE_REPLACE_STEP_WRITE, ""},
        {FILE_REPLACE_STEP_FSYNC, "fsync failed"}, {FILE_REPLACE_STEP_WRITE, ""},
        {FILE_REPLACE_STEP_FSYNC, ""},             {-1, ""},
        {FILE_REPLACE_STEP_WRITE, "write failed"},
    };
    for (const Pass& p : passes) {
        qul_test::records().clear();
        if (p.step >= 0)
            setFileReplaceFault(static_cast<FileReplaceStep>(p.step), FILE_REPLACE_ACT_FAIL);
        EXPECT_EQ(writeAllToAgentCache(), 0);
        clearFileReplaceFaults();
        std::vector<std::string> traced;
        // Other messages may reach the same logger, so only those about the failed write are
        // counted.
        for (const qul_test::Record& r : qul_test::records())
            if (r.text.find("PropCache: Cannot write") != std::string::npos)
                traced.push_back(r.text);
        if (p.traced[0] == '\0') {
            EXPECT_TRUE(traced.empty()) << p.step;
            continue;
        }
        ASSERT_EQ(traced.size(), 1u) << p.step;
        EXPECT_EQ(traced[0], "PropCache: Cannot write " + file + ": " + p.traced + " (errno 5)");
    }
    // The global gets its old logger back before the test gives up its references, so it does not
    // point to a released object.
    traceLoggers[TRC_CORE] = saved;
    QulReleaseObject(sink);
    QulReleaseObject(core);
}

TEST_F(AgentCacheTest, ReadOnlyStartNeverWrites) {
    // Missing files stay missing, and a corrupt one stays as it is.
    ASSERT_EQ(createCacheReadOnly(), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/cmds.properties").c_str(), F_OK), 0);
    // Closing is a point where values could be written, so the file's absence is checked again
    // afterwards.
    ASSERT_EQ(deleteCache(), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    std::string corrupt = defaultWith("agentPid=0\n", "");
    writeText(file, corrupt);
    ASSERT_EQ(createCacheReadOnly(), 0);
    // The changed value gives the close something to save. The file must still be the corrupt
    // text, neither repaired by the open nor updated by the close.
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
    // White space is allowed before a number but not after it, and a sign needs a digit. The empty
    // text passes both checks, as an unset value. 32 zeros pass both as well, being a number with
    // leading zeros and a run of 32 hexadecimal digits.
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
        {"ABCDEF0123456789ABCDEF0123456789G", 0, 0}, // 32 hex digits, then more
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkInt64Type(c.text, nullptr), c.number) << c.text;
        EXPECT_EQ(isValidChecksum(c.text), c.checksum) << c.text;
    }
    // A null pointer is refused by both checks, although the empty text is accepted.
    EXPECT_EQ(checkInt64Type(nullptr, nullptr), 0);
    EXPECT_EQ(isValidChecksum(nullptr), 0);
    // Unsigned comparison: -1 is the largest value.
    EXPECT_EQ(checkInt64ValueRange(-1, 0, 10), 0);
    EXPECT_EQ(checkInt64ValueRange(5, 0, 10), 1);
    // Taken as unsigned, the upper bound -1 is 2^64-1, so the range covers every value, -1
    // included. With the bound 10 the same -1 lies far outside.
    EXPECT_EQ(checkInt64ValueRange(-1, 0, -1), 1);
}
