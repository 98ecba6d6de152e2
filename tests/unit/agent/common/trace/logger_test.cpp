/*
 * Runs the agent's logger set-up against a real properties file and reads the results back from
 * the logging objects, the exported globals and the disk. Every test builds an AgentSetup first,
 * because its constructor loads the configuration that the later conf and set calls change, and
 * its destructor shuts the logger down again. Most checks go through prop(), which looks an object
 * up by name and copies one property. The logger state is global to the process, so set-ups must
 * follow one another and never nest.
 */
#include "agent/common/trace/logger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/sem.h>
#include <unistd.h>

#include "agent/main/agent_paths.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The agent's own properties file with a private semaphore key, in a private working
// directory; the set-up runs in command-line mode.
struct AgentSetup {
    AgentSetup() {
        dir = temp.path;
        cwd = fs::current_path();
        fs::current_path(dir);
        // The low 16 bits of the process id keep parallel test processes apart: pid 4242 is
        // 0x1092, which gives key 0x4b531092.
        key = 0x4b530000 + (getpid() & 0xffff);
        std::ifstream in(std::string(KESTRUN_FIXTURES) + "/../../data/marllog.properties");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = text.find("MPFileSemKey=31821");
        // 18 is the length of the searched text, key name and old number together. If the text is
        // not found, at is npos and replace throws, so the test cannot go on with the shared key.
        text.replace(at, 18, "MPFileSemKey=" + std::to_string(key));
        std::ofstream(dir + "/marllog.properties") << text;
        ok = loggerConfiguration((dir + "/marllog.properties").c_str(), LOGGER_MODE_CLI) == 0;
    }
    ~AgentSetup() {
        shutDownLogger();
        // With flags 0 semget only looks up an existing set, so nothing is created here just to be
        // removed. The removal is needed because a System V semaphore set outlives its process.
        int id = semget(key, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
        fs::current_path(cwd);
    }
    std::string prop(const char* object, const char* name) {
        QulObject* obj = QulGetObject(object, nullptr);
        int found = 0;
        char* v = QulGetObjProp(obj, name, &found);
        std::string s = found != 0 ? v : "<none>";
        FermMemoryFree(v);
        QulReleaseObject(obj);
        return s;
    }
    // Declared first and so destroyed last, after the destructor body has left the directory.
    kestrun_test::TempDir temp{"lgt"};
    std::string dir;
    fs::path cwd;
    int key;
    bool ok;
};

TEST(LoggerConfiguration, ListenersPerModeFromThePropertiesFile) {
    AgentSetup s;
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.prop("agentLogger.agentMessageLogger", "listenerNames"),
              "agentHandler.agentCliMessageHandler agentHandler.agentConsoleHandler "
              "filecopyhandler");
    EXPECT_EQ(s.prop("agentLogger.agentTraceLogger.CORE", "listenerNames"),
              "agentHandler.agentCliTraceHandler");
    EXPECT_EQ(s.prop("agentLogger.agentTraceErrorLogger", "listenerNames"),
              "agentHandler.agentCliTraceErrorHandler");
    char host[1024] = "";
    // The array starts zero-filled and its last byte is held back, so a cut host name still ends
    // in a null.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(s.prop("agentLogger.agentTraceLogger.INSTALL", "client"), host);
    EXPECT_EQ(s.prop("agentLogger.agentConsoleLogger", "client"), "<none>");
}

TEST(LoggerConfiguration, SizesCountsAndLevelsAreClamped) {
    AgentSetup s;
    ASSERT_TRUE(s.ok);
    // Both ends of the range 65536 to 16777216 are accepted; one step outside it, or text that is
    // no number, stores 1048576 instead of the nearest limit.
    struct Size {
        const char* text;
        const char* stored;
    } sizes[] = {{"65535", "1048576"},    {"65536", "65536"},     {"16777216", "16777216"},
                 {"16777217", "1048576"}, {"abc", "1048576"},     {"0", "1048576"}};
    for (const Size& c : sizes) {
        confTraceSize(c.text);
        confMsgLogSize(c.text);
        // The handlers of the mode (the others are not held, so they keep no setting).
        for (const char* h : {"agentHandler.agentCliTraceHandler",
                              "agentHandler.agentCliTraceErrorHandler",
                              "agentHandler.agentCliMessageHandler"})
            EXPECT_EQ(s.prop(h, "maxFileBytes"), c.stored) << c.text << " " << h;
    }
    // The two numbers are checked independently: 0 and 11 are replaced by 6, while 2, 3 and 10 are
    // kept. So "11" with 0 yields 6 and 6.
    struct Count {
        const char* text;
        int32_t errors;
        int32_t traces, traceErrors;
    } counts[] = {{"0", 2, 6, 2}, {"11", 0, 6, 6}, {"3", 10, 3, 10}};
    for (const Count& c : counts) {
        confTraceNumber(c.text, c.errors);
        EXPECT_EQ(traceNumberOfFiles, c.traces) << c.text;
        EXPECT_EQ(traceErrorNumberOfFiles, c.traceErrors) << c.text;
        EXPECT_EQ(s.prop("agentHandler.agentCliTraceHandler", "maxFiles"), std::to_string(c.traces));
        EXPECT_EQ(s.prop("agentHandler.agentCliTraceErrorHandler", "maxFiles"),
                  std::to_string(c.traceErrors));
    }
    // Names are case-sensitive, and an unknown or empty one selects the minimum level, so "max"
    // does not mean "MAX".
    struct Level {
        const char* text;
        QulLevel level;
    } levels[] = {{"MAX", QUL_LEVEL_DEBUG_MAX}, {"max", QUL_LEVEL_DEBUG_MIN},
                  {"MID", QUL_LEVEL_DEBUG_MID}, {"", QUL_LEVEL_DEBUG_MIN}};
    for (const Level& c : levels) {
        confTraceLevel(c.text);
        for (QulObject* logger : traceLoggers)
            EXPECT_EQ(logger->level.load(), c.level) << c.text;
    }
    // A component with a level of its own is only switched off by DEBUG_NULL.
    QulObject* core = traceLoggers[TRC_CORE];
    QulSetObjProp(core, "isInherited", "true");
    QulSetObjProp(core, "level", "DEBUG_NULL");
    confTraceLevel("MAX");
    EXPECT_EQ(QulIsObjectEnabled(core), 0);
    // The network logger shows that MAX did take effect, so the disabled core logger is down to
    // its own setting.
    EXPECT_EQ(QulIsObjectEnabled(traceLoggers[TRC_NETWORK]), 1);
}

TEST(LoggerConfiguration, CommonDirectoryAndCaptureList) {
    AgentSetup s;
    ASSERT_TRUE(s.ok);
    std::string d = s.dir + "/common";
    ASSERT_EQ(setHalvardCommonDir(d.c_str(), "trace_CLI", "error_CLI", "msg_CLI", LOGGER_MODE_CLI),
              0);
    std::string trace = d + "/PLU/logs/agent/trace";
    EXPECT_EQ(std::string(halvard_common_dir_for_trace), trace + "/trace_CLI.log");
    EXPECT_EQ(std::string(halvard_common_dir_for_ffdc), d + "/PLU/ffdc/agent");
    EXPECT_EQ(s.prop("agentHandler.agentCliTraceHandler", "filePermission"), "0644");
    EXPECT_EQ(fs::status(trace + "/trace_CLI.log").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(trace + "/traceQUILLErrs.log").permissions(), fs::perms(0644));
    EXPECT_TRUE(fs::exists(d + "/PLU/logs/agent/message/msg_CLI.log"));
    // A directory whose longest log path would be cut is refused, and nothing moves.
    const std::string longest = "/PLU/logs/agent/trace/traceQUILLErrs.log";
    // One character too many: the slash, the filling and the 40 characters of longest add up to
    // exactly LOGGER_PATH_SIZE, leaving no room for the terminating null.
    const std::string tooLong = "/" + std::string(LOGGER_PATH_SIZE - 1 - longest.size(), 'x');
    EXPECT_EQ(setHalvardCommonDir(tooLong.c_str(), "trace_CLI", "error_CLI", "msg_CLI",
                                  LOGGER_MODE_CLI),
              1);
    EXPECT_EQ(std::string(halvard_common_dir_for_trace), trace + "/trace_CLI.log");
    EXPECT_EQ(std::string(halvard_common_dir_for_ffdc), d + "/PLU/ffdc/agent");

    // These counts shape the list expected below: 3 gives trace.log, trace1.log and trace2.log,
    // while 1 gives just the plain name.
    confTraceNumber("3", 1);
    confMsgLogNumber("1");
    fs::create_directories(s.dir + "/scan/sub");
    std::ofstream(s.dir + "/scan/sub/out.xml") << "x";
    // The scan must not follow this link, or files from /etc would turn up in the exact comparison
    // below.
    fs::create_symlink("/etc", s.dir + "/scan/link");
    // The first directory does not exist; it adds nothing to the list and is no failure.
    ASSERT_EQ(setFFDCProperties((s.dir + "/none").c_str(), (s.dir + "/scan").c_str(),
                                " \"/x/fenn.ini\" \"/x/kestrun.ini\""),
              0);
    std::string expected = " \"" + trace + "/trace.log\" \"" + trace + "/trace1.log\" \"" + trace +
                           "/trace2.log\" \"" + trace + "/trace_CLI.log\" \"" + trace +
                           "/trace_CLI1.log\" \"" + trace + "/trace_CLI2.log\" \"" + trace +
                           "/error.log\" \"" + trace + "/error_CLI.log\" \"" +
                           std::string(cacheDir) + "/cmds.properties\" \"" + cacheDir +
                           "/agent.properties\" \"" + s.dir + "/scan/sub/out.xml\" \"" + d +
                           "/PLU/logs/agent/message/msg_CLI.log\" \"" + d +
                           "/PLU/logs/agent/message/msg.log\" \"/etc/marlsubcapacity.cfg\"  "
                           "\"/x/fenn.ini\" \"/x/kestrun.ini\"";
    EXPECT_EQ(std::string(getFilesToCopy()), expected);
    EXPECT_EQ(s.prop("filecopyhandler", "filesToCopy"), expected);
    EXPECT_EQ(s.prop("filecopyhandler", "baseDir"), d + "/PLU/ffdc/agent");
}

// The lambda exists to obtain a va_list, which QulVaAllocEvent takes. The fixed time makes
// formatted records predictable, and the caller frees the event with QulFreeEvent.
QulEvent* textEvent(const char* text) {
    auto make = [](const char* t, ...) {
        va_list args;
        va_start(args, t);
        QulEvent* ev = QulVaAllocEvent(QUL_LEVEL_INFO, nullptr, 0, 0, t, args);
        va_end(args);
        return ev;
    };
    QulEvent* ev = make(text, 0);
    QulSetEventTime(ev, 1205483213058);
    return ev;
}

TEST(LoggerConfiguration, AgentFormatterRecords) {
    // POSIX offsets count westwards, so CET-1 is one hour ahead of UTC: 1205483213058 ms is
    // 08:26:53.058 UTC and prints as 09:26:53.058+01:00. Without this the expected text would
    // depend on the machine's zone.
    setenv("TZ", "CET-1", 1);
    tzset();
    AgentSetup s;
    ASSERT_TRUE(s.ok);
    QulObject* minimal = QulGetObject("m", "marlMinimalisticFormatter");
    QulObject* console = QulGetObject("agentConsoleFormatter", nullptr);
    QulEvent* ev = textEvent("text");
    char* a = MarlMinimalisticFormat(minimal, ev);
    char* b = MarlFormat(console, ev);
    EXPECT_STREQ(a, "Millis=1205483213058 (2008-03-14 09:26:53.058+01:00)\ntext\n\n");
    EXPECT_STREQ(b, "text\n");
    EXPECT_EQ(MarlFormat(nullptr, ev), nullptr);
    FermMemoryFree(a);
    FermMemoryFree(b);
    QulFreeEvent(ev);
    QulReleaseObject(minimal);
    QulReleaseObject(console);
    unsetenv("TZ");
    // Makes the C library drop the test's zone, which would otherwise linger for later tests.
    tzset();
}

} // namespace
