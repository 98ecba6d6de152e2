// The parameter set from a local file: every key's effect on the state cache and the queue,
// refused values keeping the old ones, the old-version check, the catalog steps and the
// scanner files copied from a source directory.
#include "agent/main/server_parameters.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/scanner_files.h"
#include "agent/main/task_permissions.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/zone_scope.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::writeFile;

// Every test's "now". fakeNow starts here and reset() puts it back, so expected starts can be
// written exactly, as T + 5 or T + 10.
constexpr int32_t T = 1700000000;
int32_t fakeNow = T;
// Handed to setSchedulerClock() in SetUp, so scheduled time moves only when a test assigns
// fakeNow.
int32_t fakeClock() {
    return fakeNow;
}

// KESTRUN_FIXTURES has to expand to a string literal, because it is joined to "/params" by literal
// concatenation.
const std::string FIXTURES = KESTRUN_FIXTURES "/params";

// lstat does not follow links, so a dangling link also counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The odd initial value makes a failed read stand out: the EXPECT only records the failure, and
// the caller still gets a number to compare.
int64_t cacheValue(int32_t id) {
    int64_t value = -12345;
    EXPECT_EQ(getAgentCacheIntValue(id, &value), 0);
    return value;
}

// The buffer starts as an empty string, so a failed read returns "" and not uninitialised bytes.
std::string guid() {
    char text[AGENT_CACHE_CHAR_SIZE] = "";
    EXPECT_EQ(getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, text, sizeof text), 0);
    return text;
}

// Returns a reference into the global queue, so each use sees the slot as it is at that moment.
// The id is not range-checked; callers pass the CMD_ constants.
CommandSlot& slot(int32_t id) {
    return commandQueue.slots[id];
}

// The fixture set with some keys replaced ("" removes the key) and others added.
std::string fixtureSet(const std::map<std::string, std::string>& edits) {
    // Works through the fixture line by line and keeps its order, because a replaced key stays at
    // the place of the old one. With {"paramPeriod", "45"} the paramPeriod line becomes
    // "paramPeriod=45" and the others are copied.
    std::istringstream in(readFile(FIXTURES + "/params.txt"));
    // A working copy: edits are struck off as their keys turn up, and what remains at the end are
    // the keys the fixture does not have.
    std::map<std::string, std::string> left = edits;
    std::string out, line;
    while (std::getline(in, line)) {
        // A line without '=' is its own key, since find gives npos and substr then takes the whole
        // line. Such a line is copied unless an edit names it.
        std::string key = line.substr(0, line.find('='));
        auto edit = left.find(key);
        if (edit == left.end()) {
            out += line + "\n";
            continue;
        }
        // With an empty value nothing is written, which is how a key goes missing from the set.
        if (!edit->second.empty())
            out += key + "=" + edit->second + "\n";
        // Without this the loop below would write the key a second time. It also means that only
        // the first line with a given key is edited.
        left.erase(edit);
    }
    // Here an empty value does not remove anything: an unknown key with "" is added as "key=".
    for (const auto& [key, value] : left)
        out += key + "=" + value + "\n";
    return out;
}

// The code under test works on process-wide state: the caches, the command queue, the directory
// names and the full hardware scan flag. This fixture points that state at a temporary directory
// and restores it, and table tests call reset() again before each row so that no row sees what the
// one before it left.
class ParametersTest : public ::testing::Test {
  protected:
    // cacheDir must be set before reset(), which creates the cache. A fatal failure here, also one
    // inside reset(), keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        agentPathCopy(cacheDir, sizeof cacheDir, temp.subdir("cache").c_str());
        ASSERT_EQ(init_taskmgr(), 0);
        setSchedulerClock(fakeClock);
        reset();
    }
    // GoogleTest runs this even after a failed SetUp. deleteCache() is called while cacheDir still
    // names the test's directory; both names are emptied afterwards so that later tests in the
    // process do not use a removed path.
    void TearDown() override {
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        cacheDir[0] = '\0';
        scannerDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    // A fresh agent: default caches, a new queue, an empty scanner directory.
    void reset() {
        // An ASSERT in this method leaves only the method itself. In a table loop the row still
        // runs after such a failure, so the first reported failure is the one to read.
        deleteCache();
        // With an error_code remove_all does not throw, and a directory that does not exist yet,
        // as on the first call from SetUp, is no error.
        std::error_code ec;
        std::filesystem::remove_all(temp / "cache", ec);
        std::filesystem::remove_all(temp / "scanner", ec);
        temp.subdir("cache");
        scanner = temp.subdir("scanner");
        // scannerDir is what the agent reads, scanner the same path for the checks in the tests.
        agentPathCopy(scannerDir, sizeof scannerDir, scanner.c_str());
        fakeNow = T;
        // This flag outlives a parameter set. Left at 1 by an earlier row, it would keep the next
        // set from queuing its full hardware scan.
        full_hw_scan_scheduled = 0;
        // Zeroing clears every slot, so a command queued by an earlier row cannot pass for one
        // queued by this row. brelAgentInitCommands() must come after it, or its commands would be
        // wiped out too. The cast tells the compiler that the raw overwrite of the struct is
        // intended.
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        clearCliBackUp();
        setAgentCacheAllDefaultValues();
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(brelAgentInitCommands(), 0);
    }
    // Runs the whole command on a text: it is written to params.txt in the temporary directory and
    // read back from there, with src as the directory the scanner files are copied from.
    CommandResult apply(const std::string& text, const std::string& src = FIXTURES + "/src") {
        std::string file = temp / "params.txt";
        writeFile(file, text);
        // The struct holds bare pointers into file and src, so both strings have to live until the
        // command returns.
        ReadParametersData data{file.c_str(), src.c_str()};
        return brelAgentReadParametersCommand(nullptr, &data);
    }
    // Reads the file on disk and not the cache in memory, so that a test can tell whether the
    // values were written out.
    std::string agentProperties() { return readFile(temp / "cache/agent.properties"); }
    kestrun_test::ZoneScope zone{"UTC"};
    kestrun_test::TempDir temp{"krpar"};
    std::string scanner;
};

// The set is followed to its three results: the lines of agent.properties, the files in the
// scanner directory and the slots of the queue.
TEST_F(ParametersTest, FixtureSetIsAppliedWhole) {
    ASSERT_EQ(apply(readFile(FIXTURES + "/params.txt")), CMD_RESULT_OK);
    // These are the names used in the cache file, which differ from those in the set: paramPeriod,
    // for one, is stored as downloadParametersPeriod and swInvRateType as swInventoryType.
    const std::map<std::string, std::string> written = {
        {"serviceTimeout", "30"},      {"downloadParametersPeriod", "30"},
        {"pingPeriod", "360"},         {"hwScanPeriod", "1800"},
        {"dataUploadPeriod", "50400"}, {"swInventoryStart", "0"},
        {"swInventoryType", "1"},      {"swInventoryValue", "1"},
        {"hwInventoryStart", "0"},     {"hwInventoryType", "2"},
        {"hwInventoryValue", "1"},     {"remoteSwScaneEnabled", "0"},
        {"catalogMajorVersionSolaris", "5"}, {"catalogMinorVersionSolaris", "6"},
        {"catalogHashSolaris", "0"},   {"useScan", "0"},
        {"useScanPerformed", "0"},     {"useSignaturesVersion", "0"},
        {"hwScanConfigVersion", "7"},  {"fullHwScanConfigVersion", "7"},
        {"swScanConfigVersion", "3"},  {"remoteSwScanConfigVersion", "0"},
        {"serverGUID", "GUID-0001"},
    };
    const std::string file = agentProperties();
    // The line breaks on both sides make this a match of a whole line; without the last one
    // "pingPeriod=360" would also be found in "pingPeriod=3600".
    for (const auto& [key, value] : written)
        EXPECT_NE(file.find("\n" + key + "=" + value + "\n"), std::string::npos) << key;

    std::vector<std::string> copies = {"marl_hw_config_7.0.xml", "marl_fullhw_config_7.0.xml",
                                       "marl_local_sw_config_3.0.xml"};
    // A fresh agent is raised to 5.6 through every minor of major 5, so seven archives are
    // expected, catalog_5.0.zip to catalog_5.6.zip, and not just the last.
    for (int minor = 0; minor <= 6; minor++)
        copies.push_back("Solaris/catalog_5." + std::to_string(minor) + ".zip");
    for (const auto& name : copies)
        EXPECT_EQ(readFile(scanner + "/" + name), readFile(FIXTURES + "/src/" + name)) << name;

    // Periods on their commands; the one-off full hardware scan and software scan 10 s ahead;
    // Plug In 5 s ahead for the new local catalog.
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Period, 30);
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, 360);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Period, 50400);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Period, 1800);
    EXPECT_EQ(slot(CMD_INVENTORY_HW_SCAN).Start, T + 10);
    EXPECT_EQ(slot(CMD_INVENTORY_HW_SCAN).Period, 10);
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Start, T + 10);
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Period, 10);
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 5);
    EXPECT_EQ(slot(CMD_PLUGIN).End, T + 5);
    EXPECT_EQ(full_hw_scan_scheduled, 1);

    // A second set in the same process queues no second one-off full hardware scan.
    fakeNow = T + 100;
    // With the clock 100 s further on, a newly queued scan would start at T + 110. The start still
    // being T + 10 shows that the first one was left alone.
    ASSERT_EQ(apply(readFile(FIXTURES + "/params.txt")), CMD_RESULT_OK);
    EXPECT_EQ(slot(CMD_INVENTORY_HW_SCAN).Start, T + 10);
}

// Each row: the keys changed in the fixture set, what is set before, and what the applied
// set leaves in the state cache and the queue.
TEST_F(ParametersTest, EachKeyChangesItsValueAndSchedule) {
    // before runs after reset() and prepares the state the row needs; check runs once the set has
    // been applied. The lambdas capture nothing and reach the agent's state through the globals
    // and the helpers above.
    struct Case {
        const char* name;
        std::map<std::string, std::string> edits;
        std::function<void()> before;
        std::function<void()> check;
    } cases[] = {
        {"time-out raised to 30", {{"serviceTimeout", "-5"}}, [] {},
         [] { EXPECT_EQ(cacheValue(AGENT_CACHE_SERVICE_TIMEOUT), 30); }},
        {"time-out stored as sent, clamped at the exchange", {{"serviceTimeout", "70000"}}, [] {},
         [] {
             // The two values differ on purpose: the cache keeps the 70000 of the set, and the
             // limit of 32767, the largest signed 16-bit number, is applied by
             // serviceExchangeTimeout() when the value is asked for.
             EXPECT_EQ(cacheValue(AGENT_CACHE_SERVICE_TIMEOUT), 70000);
             EXPECT_EQ(serviceExchangeTimeout(), 32767);
         }},
        {"parameter period above 30", {{"paramPeriod", "45"}}, [] {},
         [] {
             // One key has two effects, the stored value and the period of the queued command, and
             // the two must agree.
             EXPECT_EQ(cacheValue(AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD), 45);
             EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Period, 45);
         }},
        {"ping period", {{"pingPeriod", "720"}}, [] {},
         [] {
             EXPECT_EQ(cacheValue(AGENT_CACHE_PING_PERIOD), 720);
             EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, 720);
         }},
        {"32-bit rate read from its leading digits", {{"swInvRateType", "2x"}}, [] {},
         [] { EXPECT_EQ(cacheValue(AGENT_CACHE_SW_INVENTORY_TYPE), 2); }},
        {"one-time calendar in the future",
         {{"swInvStartDate", "1893456000000"}, {"swInvRateType", "0"}, {"swScanConfigVersion", "0"}},
         [] {},
         [] {
             // The set gives dates in milliseconds and the cache holds seconds: 1893456000000 /
             // 1000 = 1893456000, which is later than T. With swScanConfigVersion at 0 the scan
             // starts on the calendar's date and not at the T + 10 seen for the whole fixture.
             EXPECT_EQ(cacheValue(AGENT_CACHE_SW_INVENTORY_START), 1893456000);
             EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Active, 1);
             EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Start, 1893456000);
         }},
        {"one-time calendar in the past",
         {{"swInvStartDate", "1000000"}, {"swInvRateType", "0"}, {"swScanConfigVersion", "0"}},
         [] {
             // 1000000 ms is second 1000, long before T. The 55 is a marker: the rate type is
             // still stored, but a past start must not replace the marker.
             setAgentCacheIntValue(AGENT_CACHE_SW_INVENTORY_START, 55);
             // Taken out of the queue first, so that an active slot afterwards could only come
             // from the applied set.
             dequeueCommand(defCommands[CMD_INVENTORY_SCAN].handler, nullptr);
         },
         [] {
             EXPECT_EQ(cacheValue(AGENT_CACHE_SW_INVENTORY_TYPE), 0);
             EXPECT_EQ(cacheValue(AGENT_CACHE_SW_INVENTORY_START), 55);
             EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Active, 0);
         }},
        {"hardware scan off", {{"hwScanEnabled", "no"}}, [] {},
         [] {
             // The fixture still announces full hardware configuration 7 here, so it is the switch
             // alone that keeps the scan from being queued.
             EXPECT_EQ(slot(CMD_INVENTORY_HW_SCAN).Active, 0);
             EXPECT_EQ(full_hw_scan_scheduled, 0);
         }},
        {"switch read by prefix", {{"hwScanEnabled", "yesplease"}}, [] {},
         [] { EXPECT_EQ(full_hw_scan_scheduled, 1); }},
        {"self-update every period, first run at once for period 0",
         {{"updateEnabled", "yes"}, {"updatePeriod", "0"}}, [] {},
         [] {
             // A period of 0 leaves no interval to spread the first run over, so the start is
             // exactly T.
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Active, 1);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Period, 0);
         }},
        {"self-update every period", {{"updateEnabled", "yes"}, {"updatePeriod", "3600"}}, [] {},
         [] {
             // The first run may fall anywhere within one period from now, so only the range from
             // T up to, but not including, T + 3600 can be checked.
             EXPECT_GE(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T);
             EXPECT_LT(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T + 3600);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Period, 3600);
         }},
        {"self-update window that has passed",
         {{"updateEnabled", "tw"}, {"updateStart", "1000"}, {"updateIntervalInHours", "1"}}, [] {},
         [] { EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Active, 0); }},
        {"self-update window ahead",
         {{"updateEnabled", "tw"},
          {"updateStart", std::to_string(int64_t(T + 100) * 1000)},
          {"updateIntervalInHours", "2"}},
         [] {},
         [] {
             // The window opens at T + 100 and lasts 2 h, so it ends at T + 100 + 7200. The start
             // falls within its first hour, before T + 100 + 3600 = T + 3700, and the command
             // repeats hourly. In the row above, the window opens at second 1 and closes an hour
             // later, far before T, so nothing is queued.
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Active, 1);
             EXPECT_GE(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T + 100);
             EXPECT_LT(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T + 3700);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).End, T + 100 + 7200);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Period, 3600);
         }},
        {"self-update period changed on a command that has run: only the period",
         {{"updateEnabled", "yes"}, {"updatePeriod", "3600"}},
         [] {
             // Its last run comes with the queue into the command cache.
             CommandDescriptor d{defCommands[CMD_CHECK_FOR_NEW_AGENT].handler, T - 100, 0, 600};
             // The second argument is the time of the last run. Being T - 50 and not 0, it marks
             // the command as one that has run.
             ASSERT_EQ(pushCommand(&d, T - 50), QUEUE_OK);
         },
         [] {
             // The start of T - 100 survives while the period goes from 600 to 3600, so the rhythm
             // of past runs is not restarted.
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T - 100);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Period, 3600);
         }},
        {"self-update period changed on a command that never ran: queued anew",
         {{"updateEnabled", "yes"}, {"updatePeriod", "3600"}},
         [] {
             CommandDescriptor d{defCommands[CMD_CHECK_FOR_NEW_AGENT].handler, T - 100, 0, 600};
             // Here the last run is 0, meaning never, which is the only difference from the row
             // before.
             ASSERT_EQ(pushCommand(&d, 0), QUEUE_OK);
         },
         [] {
             // The old start of T - 100 would fail this, so passing means that a new start was
             // chosen.
             EXPECT_GE(slot(CMD_CHECK_FOR_NEW_AGENT).Start, T);
             EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Period, 3600);
         }},
        {"self-update off", {{"updateEnabled", "no"}},
         [] {
             // Queued beforehand, so that the inactive slot is the work of the set and not just
             // the initial state.
             CommandDescriptor d{defCommands[CMD_CHECK_FOR_NEW_AGENT].handler, T, 0, 600};
             ASSERT_EQ(pushCommand(&d, 0), QUEUE_OK);
         },
         [] { EXPECT_EQ(slot(CMD_CHECK_FOR_NEW_AGENT).Active, 0); }},
        {"use monitoring periods",
         {{"useScanEnabled", "1"}, {"useSnapshotPeriod", "600"}, {"useReportPeriod", "900"},
          {"useSignaturesVersion", "0"}},
         [] { setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 1); },
         [] {
             // The switch and both periods are stored although monitoring cannot run, as the
             // checks below show.
             EXPECT_EQ(cacheValue(AGENT_CACHE_USE_SCAN), 1);
             EXPECT_EQ(cacheValue(AGENT_CACHE_USE_SNAPSHOT_PERIOD), 600);
             EXPECT_EQ(cacheValue(AGENT_CACHE_USE_REPORT_PERIOD), 900);
             // No use configuration: both use commands leave the queue.
             EXPECT_EQ(cacheValue(AGENT_CACHE_USE_SCAN_PERFORMED), 0);
             EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Active, 0);
             EXPECT_EQ(slot(CMD_USE_REPORT).Active, 0);
         }},
        {"remote scanning off when a platform's catalog cannot be had",
         {{"remoteScanEnabled", "1"}}, [] {},
         [] {
             EXPECT_EQ(cacheValue(AGENT_CACHE_REMOTE_SW_SCAN_ENABLED), 0);
             // 114 and 115 are the major and minor version of the Solaris catalog. They still
             // reach 5.6, so the switch going back to 0 does not undo the steps already made.
             EXPECT_EQ(cacheValue(114), 5);
             EXPECT_EQ(cacheValue(115), 6);
             EXPECT_EQ(cacheValue(126), 0);
         }},
        {"server GUID", {{"serverGUID", "G-2"}}, [] {}, [] { EXPECT_EQ(guid(), "G-2"); }},
        {"older configuration file: cache reset instead", {{"hwScanConfigVersion", "6"}},
         [] { setAgentCacheIntValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 7); },
         [] {
             // Version 7 is held and 6 announced. The agent does not step back: it queues a cache
             // reset and leaves the held version at 7.
             EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 1);
             EXPECT_EQ(cacheValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION), 7);
             EXPECT_EQ(cacheValue(AGENT_CACHE_SERVICE_TIMEOUT), 30);
         }},
        {"older catalog: cache reset instead", {{"catalogMinorVersion", "5"}},
         [] {
             // Catalog 5.6 is held while the set announces 5.5. The time-out of 77 differs from
             // the 30 the fixture leads to, so finding 77 afterwards shows that the version check
             // comes before the plain values are stored.
             setAgentCacheIntValue(114, 5);
             setAgentCacheIntValue(115, 6);
             setAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, 77);
         },
         [] {
             EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 1);
             // The reset is due 5 s from now and repeats every 600 s.
             EXPECT_EQ(slot(CMD_RESET_CACHE).Start, T + 5);
             EXPECT_EQ(slot(CMD_RESET_CACHE).Period, 600);
             EXPECT_EQ(cacheValue(AGENT_CACHE_SERVICE_TIMEOUT), 77);
             EXPECT_EQ(cacheValue(115), 6);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.before();
        // Success is expected of all rows, also of those where the set is not applied and only a
        // cache reset is queued.
        EXPECT_EQ(apply(fixtureSet(c.edits)), CMD_RESULT_OK);
        c.check();
    }
}

// A refused set ends with 0; the refused key's value and everything after it stay, and
// agent.properties is not rewritten.
TEST_F(ParametersTest, BadValuesAreRefusedAndTheOldValuesKept) {
    // keptId need not belong to the edited key: a bad hwScanEnabled is checked through the service
    // time-out. An edit of "" takes the key out, so a missing key is tested as well as a bad one.
    // Compare the accepted values above: "yesplease" passes as a switch but "y" does not, and the
    // rate type "2x" passes while the catalog version "5x" does not.
    struct Case {
        std::map<std::string, std::string> edits;
        int32_t keptId;
    } cases[] = {
        {{{"pingPeriod", "0"}}, AGENT_CACHE_PING_PERIOD},
        {{{"pingPeriod", "abc"}}, AGENT_CACHE_PING_PERIOD},
        {{{"pingPeriod", "-360"}}, AGENT_CACHE_PING_PERIOD},
        {{{"paramPeriod", "0"}}, AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD},
        {{{"serviceTimeout", "30s"}}, AGENT_CACHE_SERVICE_TIMEOUT},
        {{{"uploadDataPeriod", "12ab"}}, AGENT_CACHE_DATA_UPLOAD_PERIOD},
        {{{"hwScanEnabled", ""}}, AGENT_CACHE_SERVICE_TIMEOUT},
        {{{"hwScanEnabled", "maybe"}}, AGENT_CACHE_SERVICE_TIMEOUT},
        {{{"hwScanEnabled", "y"}}, AGENT_CACHE_SERVICE_TIMEOUT},
        {{{"swInvRateType", "4"}}, AGENT_CACHE_SW_INVENTORY_TYPE},
        {{{"swInvRateValue", "-1"}}, AGENT_CACHE_SW_INVENTORY_VALUE},
        {{{"swInvStartDate", "-0"}}, AGENT_CACHE_SW_INVENTORY_TYPE},
        {{{"hwInvRateType", "9"}}, AGENT_CACHE_SERVICE_TIMEOUT},
        {{{"catalogMajorVersion", "5x"}}, AGENT_CACHE_SW_INVENTORY_TYPE},
        {{{"useSignaturesVersion", ""}}, AGENT_CACHE_SW_INVENTORY_TYPE},
        {{{"remoteSwScanConfigVersion", ""}}, AGENT_CACHE_SW_INVENTORY_TYPE},
        {{{"updateEnabled", "maybe"}}, AGENT_CACHE_USE_SCAN},
        {{{"updateIntervalInHours", ""}}, AGENT_CACHE_USE_SCAN},
        {{{"useScanEnabled", ""}}, AGENT_CACHE_USE_SCAN},
        {{{"remoteScanEnabled", ""}}, AGENT_CACHE_REMOTE_SW_SCAN_ENABLED},
        {{{"serverGUID", ""}}, AGENT_CACHE_SW_SCAN_PERFORMED},
    };
    for (const Case& c : cases) {
        // The label is built from the first edit, so a row needs at least one; begin() of an empty
        // map must not be dereferenced.
        SCOPED_TRACE(c.edits.begin()->first + "=" + c.edits.begin()->second);
        reset();
        // Values no set would give, so that a changed one shows.
        for (int32_t id : {AGENT_CACHE_PING_PERIOD, AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD,
                           AGENT_CACHE_SERVICE_TIMEOUT, AGENT_CACHE_DATA_UPLOAD_PERIOD,
                           AGENT_CACHE_SW_INVENTORY_TYPE, AGENT_CACHE_SW_INVENTORY_VALUE,
                           AGENT_CACHE_USE_SCAN, AGENT_CACHE_SW_SCAN_PERFORMED,
                           AGENT_CACHE_REMOTE_SW_SCAN_ENABLED})
            setAgentCacheIntValue(id, 3);
        // Taken after the 3s are set, so that anything those calls write to the file is already in
        // the text compared later.
        const std::string before = agentProperties();
        EXPECT_EQ(apply(fixtureSet(c.edits)), CMD_RESULT_FAILED);
        EXPECT_EQ(cacheValue(c.keptId), 3);
        EXPECT_EQ(agentProperties(), before);
    }
}

// One path names no file and the other a fixture the reader refuses. Both must fail before a value
// is stored or a file is copied.
TEST_F(ParametersTest, UnreadableFilesApplyNothing) {
    const std::string before = agentProperties();
    for (const std::string& file : {temp / "nofile", FIXTURES + "/bad.txt"}) {
        // The data is built by hand because apply() creates the file it reads and so could not
        // test a missing one.
        std::string src = FIXTURES + "/src";
        ReadParametersData data{file.c_str(), src.c_str()};
        EXPECT_EQ(brelAgentReadParametersCommand(nullptr, &data), CMD_RESULT_FAILED) << file;
    }
    EXPECT_EQ(agentProperties(), before);
    // The source directory does hold this configuration, so its absence here shows that copying
    // was never reached.
    EXPECT_FALSE(exists(scanner + "/marl_hw_config_7.0.xml"));
}

// Catalog steps from a held version: each minor in turn, a major change starting at minor 0,
// nothing when the held one is the announced one, and a step that fails keeping the version
// reached with its files.
TEST_F(ParametersTest, CatalogIsRaisedStepByStep) {
    // A source of its own, so that the test decides which steps exist. There is no 6.2, and that
    // is what stops the second row.
    std::string src = temp.subdir("src");
    temp.subdir("src/Solaris");
    writeFile(src + "/marl_hw_config_7.0.xml", "hw");
    writeFile(src + "/marl_fullhw_config_7.0.xml", "full");
    writeFile(src + "/marl_local_sw_config_3.0.xml", "sw");
    // Each archive contains its own version as text, so the check below also proves that the right
    // content arrived under the name.
    for (const char* v : {"5.3", "5.4", "5.5", "5.6", "6.0", "6.1"})
        writeFile(src + "/Solaris/catalog_" + v + ".zip", v);

    // From held 5.3 to announced 6.2, the rest of major 5 is skipped, 6.0 and 6.1 are copied and
    // 6.2 is not found, so 6.1 is stored. present and absent list versions whose archives must or
    // must not be in the scanner directory afterwards.
    struct Case {
        const char* name;
        BrelVersion held;
        BrelVersion announced;
        BrelVersion stored;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        // Also true for the row that stops short, because the catalog did change on the way.
        bool pluginQueued;
    } cases[] = {
        {"minor steps", {5, 3}, {5, 6}, {5, 6}, {"5.4", "5.5", "5.6"}, {"6.0"}, true},
        {"major change stopped short", {5, 3}, {6, 2}, {6, 1}, {"6.0", "6.1"}, {"5.4", "5.6"}, true},
        {"nothing newer", {5, 6}, {5, 6}, {5, 6}, {}, {"5.6"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        setAgentCacheIntValue(114, c.held.major);
        setAgentCacheIntValue(115, c.held.minor);
        // Read before the set is applied and used only in the failure message.
        int32_t pluginStart = slot(CMD_PLUGIN).Start;
        // The command succeeds even when a catalog step fails; how far it came can be seen only
        // from the stored version.
        EXPECT_EQ(apply(fixtureSet({{"catalogMajorVersion", std::to_string(c.announced.major)},
                                    {"catalogMinorVersion", std::to_string(c.announced.minor)}}),
                        src),
                  CMD_RESULT_OK);
        EXPECT_EQ(cacheValue(114), c.stored.major);
        EXPECT_EQ(cacheValue(115), c.stored.minor);
        for (const auto& v : c.present)
            EXPECT_EQ(readFile(scanner + "/Solaris/catalog_" + v + ".zip"), v) << v;
        // For "nothing newer" this covers 5.6 itself: reset() emptied the directory, and a version
        // already held is not copied again.
        for (const auto& v : c.absent)
            EXPECT_FALSE(exists(scanner + "/Solaris/catalog_" + v + ".zip")) << v;
        // Comparing with T + 5 tests both directions: a raised catalog must queue Plug In for that
        // moment, and an unchanged one must not.
        EXPECT_EQ(slot(CMD_PLUGIN).Start == T + 5, c.pluginQueued) << pluginStart;
    }
}

// Only the full hardware configuration is in the source. The hardware one stays at 6 and the full
// one moves to 7, so each file succeeds or fails on its own and its version follows the file.
TEST_F(ParametersTest, MissingConfigurationFileKeepsItsVersion) {
    std::string src = temp.subdir("src");
    writeFile(src + "/marl_fullhw_config_7.0.xml", "full");
    // Set lower than the announced 7, so that the set asks for an update and not for a cache
    // reset.
    setAgentCacheIntValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 6);
    EXPECT_EQ(apply(readFile(FIXTURES + "/params.txt"), src), CMD_RESULT_OK);
    EXPECT_EQ(cacheValue(AGENT_CACHE_HW_SCAN_CONFIG_VERSION), 6);
    EXPECT_EQ(cacheValue(AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION), 7);
    EXPECT_EQ(readFile(scanner + "/marl_fullhw_config_7.0.xml"), "full");
}

} // namespace
