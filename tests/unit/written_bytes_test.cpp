// The bytes the agent writes from fixed inputs (fixed clock, host name and ids): the two state
// caches, a rewritten kestrun.ini and log records of the three record formatters, compared
// with the expected files in fixtures/written/. The 32-bit and the 64-bit builds run the same
// cases, so a match in both shows that neither word size leaks into a file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/utility/int64_text.h"
#include "agent/install/lib/agent_identifier.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_file_handler.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/zone_scope.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;
using kestrun_test::TempDir;

// Must stay at or below 2147483647, because fixedClock returns it as int32_t.
constexpr int32_t NOW = 2000000000;            // 2033-05-18 03:33:20 UTC
// Whole seconds are 2147483648, one more than a signed 32-bit count can hold, and the 123 ms
// remainder shows whether the fraction survives.
constexpr int64_t RECORD_MILLIS = 2147483648123; // past 32-bit seconds

std::string expected(const char* name) {
    return readFile(std::string(KESTRUN_FIXTURES) + "/written/" + name);
}

// UTC for the scope.
struct UtcZone : kestrun_test::ZoneScope {
    // "UTC0" is a POSIX zone with offset zero and no daylight rule, so it needs no zone database
    // on the build machine.
    UtcZone() : ZoneScope("UTC0") {}
};

int32_t fixedClock() {
    return NOW;
}

TEST(WrittenBytes, StateCaches) {
    UtcZone utc;
    TempDir dir;
    // The caches live in process-wide state, so their directory is pointed at the temporary one
    // before anything is created or written.
    agentPathCopy(cacheDir, sizeof cacheDir, dir.path.c_str());
    setSchedulerClock(fixedClock);
    // The queue is a global, so whatever an earlier test left in it is wiped before the scheduler
    // is initialised.
    memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
    clearCliBackUp();
    ASSERT_EQ(init_taskmgr(), 0);
    ASSERT_EQ(createCache(), 0);
    ASSERT_EQ(brelAgentInitCommands(), 0);
    // Numbers on both sides of the 32-bit limits, texts of the three text values.
    const int64_t numbers[] = {INT64_MAX, INT64_MIN, 2147483648, -2147483649, 4294967296,
                               -1,        0,         1,          2147483647, -2147483648};
    int i = 0;
    // Walks the integer ids and reuses the ten numbers with a growing divisor. Ids 0 to 9 from the
    // start get the numbers as they are, the next ten get half: i = 10 stores INT64_MAX / 2 =
    // 4611686018427387903, and i = 15 stores -1 / 2 = 0, since division truncates toward zero. The
    // divisor is at least 1, so INT64_MIN is never divided by -1.
    for (int32_t id = AGENT_CACHE_FIRST_ID; id <= AGENT_CACHE_LAST_INT_ID; id++, i++)
        ASSERT_EQ(setAgentCacheIntValue(id, numbers[i % 10] / (1 + i / 10)), 0) << id;
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, "9F0C2A7E51B34D6C8E1F20A3B4C5D6E7"),
              0);
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, "D41D8CD98F00B204E9800998ECF8427E"),
              0);
    ASSERT_EQ(setAgentCacheCharValue(AGENT_CACHE_SUBCAPACITY_CHECKSUM, ""), 0);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    // The queue as the scheduler leaves it, with a connection probability of one third.
    commandQueue.ConnP = 1.0L / 3;
    // Set after the init calls, so that these values are the ones dumped. LastUpdate lies one day
    // (86400 s) earlier, at 1999913600.
    commandQueue.Update = NOW;
    commandQueue.LastUpdate = NOW - 86400;
    ASSERT_EQ(dumpToCmdsCache(), 0);
    // EXPECT rather than ASSERT: a mismatch in one file still lets the other be compared and the
    // teardown below run.
    EXPECT_EQ(readFile(dir / "agent.properties"), expected("agent.properties"));
    EXPECT_EQ(readFile(dir / "cmds.properties"), expected("cmds.properties"));
    // The clock, both caches and cacheDir outlive the test, so they are put back for whichever
    // test runs next in this process.
    close_taskmgr();
    deleteCache();
    setSchedulerClock(nullptr);
    setAgentCacheAllDefaultValues();
    setCmdsCacheAllDefaultValues();
    cacheDir[0] = '\0';
}

TEST(WrittenBytes, ConfigurationRewrites) {
    TempDir dir;
    const std::string path = dir / "kestrun.ini";
    // Works on a copy, because setConfigurationValue rewrites the loaded file in place and the
    // fixture has to stay unchanged.
    fs::copy_file(std::string(KESTRUN_FIXTURES) + "/conf/kestrun.ini", path);
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    deleteConfigurationVariables();
    ASSERT_EQ(loadConfFile(path.c_str(), 0, 3), CONF_OK);
    // The identifier of a fixed node, time and host name, as the service start writes it.
    const uint8_t node[4] = {10, 1, 2, 3};
    uint8_t mix[4];
    hostMixBytes("host1.example.com", mix);
    // The longest int64_t text, -9223372036854775808, takes 20 characters plus the terminator, so
    // 24 bytes are enough.
    char id[24];
    // 0xDEADBEEF has its top bit set, so treating it as signed anywhere while composing would
    // change the identifier.
    brelInt64toA(id, composeAgentID(node, 0xDEADBEEFu, mix));
    struct Change {
        int keyId;
        const char* value;
    } changes[] = {
        {CONF_KEY_AGENTID, id},
        {CONF_KEY_SERVER, "inventory.example.com"},
        {CONF_KEY_PORT, "80"},
        {CONF_KEY_TRACE_SIZE, "2147483647"},
        {CONF_KEY_USERDATA2, "a value longer than the old one"},
    };
    // The changes build on each other in the same file, so the comparison below covers the result
    // of all five. A failing one is reported by its value and the rest still run.
    for (const Change& c : changes)
        EXPECT_EQ(setConfigurationValue(c.keyId, c.value), CONF_OK) << c.value;
    EXPECT_EQ(readFile(path), expected("kestrun.ini"));
    deleteConfigurationVariables();
}

// Builds one event from a positional format text and a list of type tag and value pairs ended by
// 0. Each value must match its tag, as the compiler cannot check variadic arguments; a float
// arrives promoted to double. The caller owns the event and releases it with QulFreeEvent.
QulEvent* makeEvent(QulLevel level, bool isMessage, const char* text, ...) {
    va_list args;
    va_start(args, text);
    QulEvent* ev = QulVaAllocEvent(level, nullptr, 0, 0, text, args);
    va_end(args);
    ev->isMessage = isMessage;
    // Replaces the time of the event with a fixed one, and the properties below do the same for
    // host, process and thread, which would otherwise differ between runs.
    QulSetEventTime(ev, RECORD_MILLIS);
    QulSetEventProp(ev, "organization", "CORVANE");
    QulSetEventProp(ev, "product", "PLU");
    QulSetEventProp(ev, "client", "host1");
    QulSetEventProp(ev, "server", "host1.example.com");
    QulSetEventProp(ev, "serverFormat", "IP");
    QulSetEventProp(ev, "processId", "4242");
    QulSetEventProp(ev, "threadId", "7");
    QulSetEventProp(ev, "qul_prop_srcfile", "agent/main/command_scheduler.cpp");
    QulSetEventProp(ev, "qul_prop_srcline", "120");
    QulSetEventProp(ev, "qul_prop_srcfunction", "scheduleCommands");
    return ev;
}

TEST(WrittenBytes, LogRecords) {
    UtcZone utc;
    TempDir dir;
    QulOpenToolkit(nullptr);
    const struct {
        const char* handler;
        const char* formatterClass;
        const char* file;
    } outputs[] = {
        {"hb", "qul_basicformatter", "basic.log"},
        {"hx", "qul_xmlformatter", "records.xml"},
        {"ht", "qul_haltraceformatter", "trace.log"},
    };
    for (const auto& o : outputs) {
        // Gives each output its own formatter name, such as "fhb" for handler "hb". The handler is
        // tied to its formatter through this name, not through a pointer.
        const std::string formatterName = std::string("f") + o.handler;
        QulObject* formatter = QulGetObject(formatterName.c_str(), o.formatterClass);
        QulObject* handler = QulGetObject(o.handler, "qul_filehandler");
        QulSetObjProp(handler, "formatterName", formatterName.c_str());
        QulSetObjProp(handler, "fileName", (dir / o.file).c_str());
        // Built anew for each formatter, since the loop below frees them. The values probe the
        // edges of number formatting: one third with 17 decimals, a float with nine digits, 1.5e20
        // beyond any 64-bit integer and the smallest positive double, 4.9e-324. The text holds a
        // two-byte UTF-8 character, and the last event is a trace rather than a message.
        QulEvent* events[] = {
            makeEvent(QUL_LEVEL_ERROR, true,
                      "PLUMO002E int %1$d long %2$ld char %3$c text %4$s", QUL_PARM_INT,
                      INT32_MIN, QUL_PARM_LONG, INT32_MAX, QUL_PARM_CHAR, 'k', QUL_PARM_STRING,
                      "caf\xC3\xA9", 0),
            makeEvent(QUL_LEVEL_INFO, true,
                      "PLUMO001I double %1$f %1$.17e %1$g float %2$f %2$.9g huge %3$e tiny %4$g",
                      QUL_PARM_DOUBLE, 1.0 / 3, QUL_PARM_FLOAT, 0.1, QUL_PARM_DOUBLE, 1.5e20,
                      QUL_PARM_DOUBLE, 4.9e-324, 0),
            makeEvent(QUL_LEVEL_DEBUG_MAX, false, "Next run in %1$d s, probability %2$.6f",
                      QUL_PARM_INT, 86400, QUL_PARM_DOUBLE, 2.0 / 3, 0),
        };
        for (QulEvent* ev : events) {
            QulFileHandlerFProcess(handler, ev);
            QulFreeEvent(ev);
        }
        // Both objects are released before the file is read, the handler first because it refers
        // to the formatter.
        QulReleaseObject(handler);
        QulReleaseObject(formatter);
        EXPECT_EQ(readFile(dir / o.file), expected(o.file)) << o.file;
    }
    QulCloseToolkit();
}

} // namespace
