// The server parameter set: service 8, the local parameters file, and the key-by-key
// application of a set to the state cache, the command queue and the scanner files.
#include "agent/main/server_parameters.h"

#include <cstring>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/scan/scan_type.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/schedule_time.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/scan_commands.h"
#include "agent/main/scanner_files.h"
#include "agent/main/self_update.h"
#include "agent/main/upload_command.h"
#include "agent/net/comm_manager.h"
#include "agent/net/protocol_codec.h"

// Goes from 0 to 1 once applyHardwareScan has queued the one-off hardware scan, so later parameter
// sets do not queue it again. It lives in process memory, not in the state cache, so a restarted
// agent begins at 0 and queues that scan once more.
std::atomic<int32_t> full_hw_scan_scheduled{0};

namespace {

constexpr int32_t SERVICE_DOWNLOAD_PARAMETERS = 8;
constexpr int32_t RESET_CACHE_DELAY = 5;
constexpr int32_t CATALOG_PLUGIN_DELAY = 5;
// Serves both as the distance from now and as the period of the one-off scan entries, so a change
// here moves both.
constexpr int32_t ONE_OFF_SCAN_DELAY = 10;
// Used twice in the "tw" mode: as the bound of the random start delay and as the repeat period of
// the queued command.
constexpr int32_t SELF_UPDATE_WINDOW_PERIOD = 3600;
constexpr int64_t SECONDS_PER_HOUR = 3600;

// Platform lists of the catalog step; the first entry is the local platform.
const char* const localPlatforms[] = {"Solaris"};
// applyCatalogs walks this list from the end and skips "Solaris" at an index other than 0, so the
// order of work is Linux, HPUX, Ardo and then Solaris once, as the local platform. The count of 5
// in applyCatalogs has to follow the length of this array.
const char* const remotePlatforms[] = {"Solaris", "Solaris", "Ardo", "HPUX", "Linux"};

// The keys checkOldVersions compares with the stored configuration file versions.
struct VersionKey {
    const char* key;
    int32_t cacheId;
};
// Each key here is mandatory: if one is absent or not a number, checkOldVersions reports the
// versions as missing and processParameters refuses the set before changing anything, even when
// the feature behind the key is switched off.
const VersionKey configVersionKeys[] = {
    {"useSignaturesVersion", AGENT_CACHE_USE_SIGNATURES_VERSION},
    {"hwScanConfigVersion", AGENT_CACHE_HW_SCAN_CONFIG_VERSION},
    {"fullHwScanConfigVersion", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION},
    {"swScanConfigVersion", AGENT_CACHE_SW_SCAN_CONFIG_VERSION},
    {"remoteSwScanConfigVersion", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION},
};

// The scanner configuration files of step 10, in their order.
struct ConfigFileKey {
    const char* key;
    const char* traceName;
    int32_t cacheId;
    int32_t type;
    // When false, a negative announced version is passed on to updateScannerFile instead of
    // stopping the set. checkOldVersions has already turned away numbers below the stored one, so
    // a negative one arrives here only if the stored version is negative too.
    bool signChecked;
};
const ConfigFileKey configFileKeys[] = {
    {"hwScanConfigVersion", "HW_SCAN_CONFIG_VERSION_PROPERTY", AGENT_CACHE_HW_SCAN_CONFIG_VERSION,
     SCANNER_FILE_HW_CONFIG, true},
    {"fullHwScanConfigVersion", "FULL_HW_SCAN_CONFIG_VERSION_PROPERTY",
     AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, SCANNER_FILE_FULL_HW_CONFIG, true},
    {"swScanConfigVersion", "SW_SCAN_CONFIG_VERSION_PROPERTY", AGENT_CACHE_SW_SCAN_CONFIG_VERSION,
     SCANNER_FILE_LOCAL_SW_CONFIG, false},
    {"remoteSwScanConfigVersion", "REMOTE_SW_SCAN_CONFIG_VERSION_PROPERTY",
     AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, SCANNER_FILE_REMOTE_SW_CONFIG, true},
};

// The periods of step 6, in their order.
struct PeriodKey {
    const char* key;
    const char* traceName;
    int32_t cacheId;
    // Also the identity of the queue entry: looking up, changing and removing the command are all
    // done by this handler.
    CommandHandler handler;
    int64_t minimum; // values up to this become it (0: none)
};
const PeriodKey periodKeys[] = {
    {"sysConfUpdatePeriod", "SYS_CONF_UPDATE_PERIOD_PROPERTY", AGENT_CACHE_HW_SCAN_PERIOD,
     brelSystemConfigurationUpdateCommand, 0},
    {"uploadDataPeriod", "UPLOAD_DATA_PERIOD_PROPERTY", AGENT_CACHE_DATA_UPLOAD_PERIOD,
     brelAgentUploadDataCommand, 0},
    {"pingPeriod", "PING_PERIOD_PROPERTY", AGENT_CACHE_PING_PERIOD, brelAgentCheckConnCommand, 0},
    {"paramPeriod", "PARAM_PERIOD_PROPERTY", AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD,
     brelAgentDownloadParametersCommand, MIN_PARAMETERS_PERIOD},
};

// One inventory calendar: its keys, the state-cache ids of start, type and value, and its
// command.
struct CalendarKeys {
    const char* startKey;
    const char* typeKey;
    const char* valueKey;
    const char* startTrace;
    const char* typeTrace;
    const char* valueTrace;
    int32_t startId;
    int32_t typeId;
    int32_t valueId;
    CommandHandler handler;
    const char* queueError;
};
const CalendarKeys softwareCalendar = {
    "swInvStartDate", "swInvRateType", "swInvRateValue",
    "SW_INV_START_DATE_PROPERTY", "SW_INV_RATE_TYPE_PROPERTY", "SW_INV_RATE_VALUE_PROPERTY",
    AGENT_CACHE_SW_INVENTORY_START, AGENT_CACHE_SW_INVENTORY_TYPE, AGENT_CACHE_SW_INVENTORY_VALUE,
    brelScanInventoryCommand, "ERROR - Command scan inventory not scheduled"};
const CalendarKeys hardwareCalendar = {
    "hwInvStartDate", "hwInvRateType", "hwInvRateValue",
    "HW_INV_START_DATE_PROPERTY", "HW_INV_RATE_TYPE_PROPERTY", "HW_INV_RATE_VALUE_PROPERTY",
    AGENT_CACHE_HW_INVENTORY_START, AGENT_CACHE_HW_INVENTORY_TYPE, AGENT_CACHE_HW_INVENTORY_VALUE,
    brelSystemFullHWScanCommand, "ERROR - Command hw scan inventory not scheduled"};

// The digits are built in a local buffer and returned as a string of their own, so c_str() on the
// temporary result stays valid until the end of the trace call that uses it.
std::string text64(int64_t value) {
    char buffer[BREL_INT64_TEXT_SIZE];
    return brelInt64toA(buffer, value);
}

// A 64-bit number of the set: present and a number by the protocol's rule.
bool readInt64(const PropList* list, const char* key, int64_t* value) {
    // An absent key and a text that is no number both give false and leave no trace here, so a
    // caller that wants a message in the log has to write it.
    const char* text = getPropValueNoTrace(list, key);
    return text != nullptr && stringToBrelInt64(text, value) == CODEC_OK;
}

// A 32-bit number of the set (leading digits; the rest ignored).
bool readInt32(const PropList* list, const char* key, int32_t* value) {
    const char* text = getPropValueNoTrace(list, key);
    return text != nullptr && stringToInt(text, value) == CODEC_OK;
}

bool readCache(int32_t id, int64_t* value) {
    if (getAgentCacheIntValue(id, value) == 0)
        return true;
    TRACE_ERROR(CORE, "Could not get value for key %d.", id);
    return false;
}

// Whether `value` begins with the switch word `word`.
bool isSwitch(const char* value, const char* word) {
    // This is a case-sensitive prefix test: "yes please" counts as "yes" and "two" as "tw", while
    // "No" and an empty value match nothing. The value must not be null, so callers check for an
    // absent key first.
    return strncmp(value, word, strlen(word)) == 0;
}

bool isQueued(CommandHandler handler) {
    // Asking for the period doubles as the test for presence; the period itself is not wanted,
    // hence the null output.
    return getCommandPeriod(handler, nullptr) == QUEUE_OK;
}

// The three times are cut to the 32-bit agent range before they reach the queue. An end of 0 is
// how the callers here ask for an entry without a closing time.
QueueResult queueCommand(CommandHandler handler, int64_t start, int64_t end, int64_t period) {
    CommandDescriptor d{handler, saturateAgentTime(start), saturateAgentTime(end),
                        saturateAgentTime(period)};
    return pushCommand(&d, 0);
}

// Server milliseconds as corrected 32-bit seconds.
int32_t serverTimeToAgentTime(int64_t milliseconds) {
    // The division comes before the cut to 32 bits: 1700000000000 ms becomes 1700000000 s, which
    // fits, while the raw milliseconds would not. Fractions of a second are dropped, so 1999 ms
    // gives 1.
    int32_t seconds = saturateAgentTime(milliseconds / 1000);
    correctWithTimeZone(&seconds);
    return seconds;
}

// The catalog ids of a platform: major, minor, hash; false for a platform without ids.
bool catalogCacheIds(const char* platform, int32_t* major, int32_t* minor, int32_t* hash) {
    *major = getCatalogMajorVersionCacheID(platform);
    *minor = getCatalogMinorVersionCacheID(platform);
    *hash = getCatalogHashCacheID(platform);
    return *major >= 0 && *minor >= 0 && *hash >= 0;
}

// Last run and last try of a command from the command cache. Returns false when they cannot
// be read.
bool lastRunAndTry(int32_t commandId, int64_t* lastRun, int64_t* lastTry) {
    // Both outputs are written together at the end or not at all. Callers read two zeros as a
    // command that has neither run nor been tried.
    int32_t cacheId = 0;
    if (getCmdsCacheIdForCommand(commandId, &cacheId) != CACHE_ID_GIVEN)
        return false;
    const int32_t fields[] = {CMDS_FIELD_LAST_EXEC, CMDS_FIELD_LAST_TRY};
    int64_t values[2] = {0, 0};
    if (getCmdsCacheCommandIntValues(cacheId, fields, 2, values) != 0)
        return false;
    *lastRun = values[0];
    *lastTry = values[1];
    return true;
}

// Steps 3 and 4: one inventory calendar. Returns false to stop.
bool applyCalendar(const PropList* list, const CalendarKeys& keys, bool typeWritesChecked) {
    // All three values are read and checked before the first cache write, so a bad set leaves the
    // calendar as it was. Failed writes of type and value stop the software calendar, which passes
    // true for typeWritesChecked, but are ignored for the hardware one.
    int64_t startMs = 0;
    int32_t type = 0;
    int32_t value = 0;
    if (!readInt64(list, keys.startKey, &startMs))
        return false;
    if (startMs < 0) {
        TRACE_ERROR(CORE, "%s(%s) < 0", keys.startTrace, text64(startMs).c_str());
        return false;
    }
    if (!readInt32(list, keys.typeKey, &type))
        return false;
    if (type < DATE_RULE_ONCE || type > DATE_RULE_MONTHS) {
        TRACE_ERROR(CORE, "%s(%d) is not a rate type", keys.typeTrace, type);
        return false;
    }
    if (!readInt32(list, keys.valueKey, &value))
        return false;
    if (value < 0) {
        TRACE_ERROR(CORE, "%s(%d) < 0", keys.valueTrace, value);
        return false;
    }
    int64_t storedStart = 0;
    if (!readCache(keys.startId, &storedStart))
        return false;
    bool typeSaved = setAgentCacheIntValue(keys.typeId, type) == 0;
    if (!typeSaved && typeWritesChecked) {
        TRACE_ERROR(CORE, "%s: Could not save %s to cache.", __func__, keys.typeTrace);
        return false;
    }
    bool valueSaved = setAgentCacheIntValue(keys.valueId, value) == 0;
    if (!valueSaved && typeWritesChecked) {
        TRACE_ERROR(CORE, "%s: Could not save %s to cache.", __func__, keys.valueTrace);
        return false;
    }
    int32_t start = serverTimeToAgentTime(startMs);
    // With the same start and an entry still queued, the entry is left alone. A changed rate type
    // or value has been saved above by then, so it reaches the cache without a new queue entry.
    if (start == storedStart && isQueued(keys.handler))
        return true;
    // A one-time date that has passed is not queued, and neither the present entry nor the stored
    // start is touched. Repeating types go on with a past start, since their first date may well
    // lie behind.
    if (start < schedulerNow() && type == DATE_RULE_ONCE)
        return true;
    // The old entry goes first so that the command is not queued twice. The new one has period 0,
    // because the repetition is described by the type and value in the cache.
    dequeueCommand(keys.handler, nullptr);
    if (queueCommand(keys.handler, start, 0, 0) != QUEUE_OK) {
        TRACE_ERROR(CORE, "%s", keys.queueError);
        return true;
    }
    // The start is stored after the command is queued. Had queueing failed, the old start would
    // remain, the comparison above would differ next time, and the following set would try again.
    return setAgentCacheIntValue(keys.startId, start) == 0;
}

// Step 4: hardware scanning. Returns false to stop.
bool applyHardwareScan(const PropList* list) {
    const char* enabled = getPropValueNoTrace(list, "hwScanEnabled");
    if (enabled == nullptr) {
        TRACE_ERROR(CORE,
                    "ERROR - null value for hwScanEnabled property, probably server didn't sent it!");
        return false;
    }
    // Switching off removes the queued scan but leaves the calendar values in the cache. The
    // calendar keys are not even read in this case, so they may be absent from the set.
    if (isSwitch(enabled, "no")) {
        dequeueCommand(brelSystemFullHWScanCommand, nullptr);
        TRACE_MIN(CORE, "Command hw scan inventory disabled");
        return true;
    }
    if (!isSwitch(enabled, "yes")) {
        TRACE_ERROR(CORE, "ERROR - wrong value of hwScanEnabled property: %s", enabled);
        return false;
    }
    if (!applyCalendar(list, hardwareCalendar, false))
        return false;
    // Besides the calendar, the first set with scanning on queues one scan shortly after now. The
    // flag is raised only when the push succeeds, so a failed push is repeated with the next set,
    // and it does not stop the remaining steps.
    if (full_hw_scan_scheduled == 0) {
        int32_t at = schedulerNow() + ONE_OFF_SCAN_DELAY;
        CommandDescriptor d{brelSystemFullHWScanCommand, at, 0, ONE_OFF_SCAN_DELAY};
        if (pushCLICommand(&d, 0) == QUEUE_OK)
            full_hw_scan_scheduled = 1;
        else
            TRACE_ERROR(CORE, "ERROR - command not scheduled");
    }
    return true;
}

// Step 6: one period. Returns false to stop.
bool applyPeriod(const PropList* list, const PeriodKey& key) {
    int64_t period = 0;
    if (!readInt64(list, key.key, &period))
        return false;
    if (period <= 0) {
        TRACE_ERROR(CORE, "%s(%s) <= 0", key.traceName, text64(period).c_str());
        return false;
    }
    int64_t stored = 0;
    if (!readCache(key.cacheId, &stored))
        return false;
    // Raising the value before it is compared with the stored one keeps a server that repeats a
    // too small period from causing a change each time: the first set stores the minimum, and
    // later ones find it equal.
    if (key.minimum > 0 && period <= key.minimum)
        period = key.minimum;
    if (!isQueued(key.handler) &&
        queueCommand(key.handler, schedulerNow(), 0, period) != QUEUE_OK)
        TRACE_ERROR(CORE, "%s: the command of %s not queued", __func__, key.key);
    // The cache follows the queue: the period is stored only after the queue has accepted it. If
    // the queue refuses, the stored value still differs and the next set tries again.
    if (period != stored && setCommandPeriod(key.handler, saturateAgentTime(period)) == QUEUE_OK)
        setAgentCacheIntValue(key.cacheId, period);
    return true;
}

// Step 7.1-7.5 for one platform. Returns false to stop; `*remoteOn` is cleared when the
// catalog could not be brought to the announced version.
bool applyCatalog(const PropList* list, const char* srcDir, const char* platform, bool local,
                  int64_t* remoteOn) {
    int32_t majorId = 0;
    int32_t minorId = 0;
    int32_t hashId = 0;
    if (!catalogCacheIds(platform, &majorId, &minorId, &hashId)) {
        TRACE_ERROR(CORE, "Catalog version cache ID for platform %s could not be retrieved",
                    platform);
        return false;
    }
    int64_t hash = 0;
    BrelVersion stored{};
    if (!readCache(hashId, &hash) || !readCache(majorId, &stored.major) ||
        !readCache(minorId, &stored.minor))
        return false;
    BrelVersion announced{};
    if (!readInt64(list, "catalogMajorVersion", &announced.major) ||
        !readInt64(list, "catalogMinorVersion", &announced.minor))
        return false;
    if (announced.major < 0 || announced.minor < 0) {
        TRACE_ERROR(CORE, "%s(%s) < 0",
                    announced.major < 0 ? "CATALOG_MAJOR_VERSION_PROPERTY"
                                        : "CATALOG_MINOR_VERSION_PROPERTY",
                    text64(announced.major < 0 ? announced.major : announced.minor).c_str());
        return false;
    }
    // Catalogs are fetched step by step, one minor version at a time. Stored 3.4 and announced 3.6
    // ask for 3.5 and then 3.6; stored 3.4 and announced 4.2 start over at 4.0 and go on with 4.1
    // and 4.2.
    BrelVersion target = announced.major == stored.major
                             ? makeBrelVersion(announced.major, stored.minor + 1)
                             : makeBrelVersion(announced.major, 0);
    bool changed = false;
    while (cmpBrelVersion(stored, announced) < 0) {
        // The step writes its hash into a separate variable, which is adopted only after the
        // version is found to be newer. A failed step therefore cannot pair the old version with a
        // new hash.
        int64_t newHash = hash;
        BrelVersion got =
            updateScannerFile(SCANNER_FILE_CATALOG, srcDir, platform, hash, stored, target, &newHash);
        // Only a strictly newer version is progress: anything else ends the steps.
        if (cmpBrelVersion(got, stored) <= 0)
            break;
        stored = got;
        hash = newHash;
        target.minor++;
        changed = true;
    }
    BrelVersion reached = stored;
    // Falling short does not stop the parameter set. It clears the caller's remote scan switch,
    // which the platforms share, so one platform left behind turns remote scanning off for all of
    // them.
    if (cmpBrelVersion(stored, announced) < 0) {
        TRACE_ERROR(CORE, "Error while updating catalog.");
        if (*remoteOn != 0) {
            *remoteOn = 0;
            TRACE_MIN(CORE, "Disable remote software scan.");
        }
    } else {
        reached = announced;
    }
    // The version reached is stored with its hash, also when the steps stopped short, so that
    // the clean-up keeps the files fetched on the way.
    if (setAgentCacheIntValue(majorId, reached.major) != 0 ||
        setAgentCacheIntValue(minorId, reached.minor) != 0 ||
        setAgentCacheIntValue(hashId, hash) != 0)
        TRACE_ERROR(CORE, "Error while saving catalog version and hash to agent cache.");
    // The plug-in is queued for the local platform when at least one step brought a newer catalog,
    // even if the announced version was not reached. A failure to queue it is traced and no more.
    if (changed && local && schedulePlugin(CATALOG_PLUGIN_DELAY) != QUEUE_OK)
        TRACE_ERROR(CORE, "%s: Plug In not queued after the catalog change", __func__);
    return true;
}

// Step 7. Returns false to stop.
bool applyCatalogs(const PropList* list, const char* srcDir) {
    // The catalog is left alone while a scan is running, but the remaining steps still go on. The
    // stored versions stay as they are, so a later set finds the same difference and does the
    // update then.
    if (isInventoryRunning() != 0) {
        TRACE_MIN(CORE, "Catalog could not be updated - inventory scan is running.");
        return true;
    }
    int64_t remote = 0;
    if (!readInt64(list, "remoteScanEnabled", &remote)) {
        TRACE_ERROR(CORE, "%s: Could not read %s property from server.", __func__,
                    "remoteScanEnabled");
        return false;
    }
    const char* const* platforms = remote == 0 ? localPlatforms : remotePlatforms;
    int32_t count = remote == 0 ? 1 : 5;
    // The platform list was chosen before the loop, so when an earlier platform clears the remote
    // switch, the others are still updated. What is left of the switch afterwards is the value
    // stored below.
    for (int32_t i = count - 1; i >= 0; i--) {
        if (i != 0 && strcmp(platforms[i], "Solaris") == 0)
            continue;
        if (!applyCatalog(list, srcDir, platforms[i], i == 0, &remote))
            return false;
    }
    setAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCAN_ENABLED, remote);
    return true;
}

// A random delay below `bound` seconds (0 when the bound is 0 or less).
int64_t randomDelay(int64_t bound) {
    if (bound <= 0)
        return 0;
    // The bound is capped before the cast because the cast alone would wrap: 4294967296 would
    // become 0.
    return brel_rand(bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound));
}

// Step 8. Returns false to stop.
bool applySelfUpdate(const PropList* list) {
    const char* enabled = getPropValueNoTrace(list, "updateEnabled");
    if (enabled == nullptr)
        return false;
    int mode = isSwitch(enabled, "no") ? 0 : isSwitch(enabled, "yes") ? 1 : isSwitch(enabled, "tw") ? 2 : -1;
    if (mode < 0) {
        TRACE_ERROR(CORE, "ERROR - SelfUpdate: wrong value of updateEnabled property: %s", enabled);
        return false;
    }
    // The numeric keys are read and checked before the mode is acted on, so a set that says "no"
    // must still carry valid ones; otherwise the set stops here and the queued command remains.
    int64_t period = 0;
    int64_t startMs = 0;
    int64_t hours = 0;
    if (!readInt64(list, "updatePeriod", &period))
        return false;
    if (period < 0) {
        TRACE_ERROR(CORE, "SelfUpdate: UPDATE_PERIOD_PROPERTY(%s) < 0", text64(period).c_str());
        return false;
    }
    if (!readInt64(list, "updateStart", &startMs))
        return false;
    if (startMs < 0) {
        TRACE_ERROR(CORE, "SelfUpdate: UPDATE_START_PROPERTY(%s) < 0", text64(startMs).c_str());
        return false;
    }
    if (!readInt64(list, "updateIntervalInHours", &hours))
        return false;
    CommandHandler handler = brelAgentCheckForNewAgentCommand;
    int32_t now = schedulerNow();
    int32_t queuedPeriod = 0;
    bool queued = getCommandPeriod(handler, &queuedPeriod) == QUEUE_OK;
    if (mode == 0) {
        dequeueCommand(handler, nullptr);
        TRACE_MIN(CORE, "Agent SelfUpdate disabled");
        return true;
    }
    if (mode == 1) {
        // The random first run spreads the agents over one period, so that they do not all ask the
        // server at once. With a period of 86400 the first run falls between now and 86399 seconds
        // from now.
        int64_t first = now + randomDelay(period);
        int32_t end = 0;
        bool requeue = !queued;
        // An end other than 0 marks an entry queued for a time window by the "tw" mode. Changing
        // its period would leave the end in place, so it has to be replaced as a whole.
        if (queued && getCommandEnd(handler, &end) == QUEUE_OK && end != 0) {
            requeue = true;
        } else if (queued && queuedPeriod != saturateAgentTime(period)) {
            // With a new period, a command that has neither run nor been tried is queued afresh
            // with a new random start. Otherwise, also when the times cannot be read, the entry
            // stays and just its period is changed.
            int64_t lastRun = 0;
            int64_t lastTry = 0;
            if (!lastRunAndTry(CMD_CHECK_FOR_NEW_AGENT, &lastRun, &lastTry))
                TRACE_ERROR(CORE, "%s: SelfUpdate last run and last try cannot be read", __func__);
            else if (lastRun == 0 && lastTry == 0)
                requeue = true;
            if (!requeue && setCommandPeriod(handler, saturateAgentTime(period)) != QUEUE_OK)
                TRACE_ERROR(CORE, "%s: SelfUpdate not scheduled", __func__);
        }
        if (requeue) {
            if (queued)
                dequeueCommand(handler, nullptr);
            if (queueCommand(handler, first, 0, period) != QUEUE_OK)
                TRACE_ERROR(CORE, "ERROR - Command SelfUpdate agent not queued");
        }
        return true;
    }
    int64_t start = serverTimeToAgentTime(startMs);
    // The end is computed before the random delay is added, so the delay shortens the window
    // instead of moving it. A start of 100000 with 4 hours ends at 114400, and the first run falls
    // between 100000 and 103599.
    int64_t end = start + hours * SECONDS_PER_HOUR;
    start += randomDelay(SELF_UPDATE_WINDOW_PERIOD);
    if (!queued) {
        // Here the end decides, not the start: while the window is still open the command is
        // queued even if its start has passed.
        if (now >= end)
            TRACE_MIN(CORE, "SelfUpdate not scheduled because scheduled window has passed");
        else if (queueCommand(handler, start, end, SELF_UPDATE_WINDOW_PERIOD) != QUEUE_OK)
            TRACE_ERROR(CORE, "ERROR - Command SelfUpdate not scheduled");
        return true;
    }
    int32_t queuedEnd = 0;
    // The same window is recognised by its end, because the start carries a new random delay at
    // each call and would nearly always differ. Without this test each parameter set would queue
    // the command again.
    if (getCommandEnd(handler, &queuedEnd) == QUEUE_OK && queuedEnd == saturateAgentTime(end))
        return true;
    // When the delayed start of the new window has already passed, the entry now in the queue is
    // kept rather than replaced.
    if (start < now)
        return true;
    dequeueCommand(handler, nullptr);
    if (queueCommand(handler, start, end, SELF_UPDATE_WINDOW_PERIOD) != QUEUE_OK)
        TRACE_ERROR(CORE, "ERROR - Command SelfUpdate not scheduled");
    return true;
}

// Takes both commands off the queue and clears the mark that the use scan was performed. The
// enabled value that applyUseMonitoring saves is left as it is.
void stopUseMonitoring() {
    dequeueCommand(brelSystemUseSnapshotCommand, nullptr);
    dequeueCommand(brelSystemUseReportCommand, nullptr);
    setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0);
}

// Step 9. Returns PARAMETERS_APPLIED to go on.
ParametersResult applyUseMonitoring(const PropList* list, const char* srcDir) {
    // The result is not a plain bool because processParameters hands a failed cache write on to
    // its caller as a code of its own. Failures to queue a command are only traced.
    int64_t enabled = 0;
    if (!readInt64(list, "useScanEnabled", &enabled)) {
        TRACE_ERROR(CORE, "%s: Could not read %s property from server.", __func__,
                    "useScanEnabled");
        return PARAMETERS_FAILED;
    }
    setAgentCacheIntValue(AGENT_CACHE_USE_SCAN, enabled);
    if (enabled == 0) {
        stopUseMonitoring();
        return PARAMETERS_APPLIED;
    }
    int32_t now = schedulerNow();
    int64_t snapshot = 0;
    int64_t stored = 0;
    if (!readInt64(list, "useSnapshotPeriod", &snapshot) || snapshot < 0) {
        TRACE_ERROR(CORE, "%s: Could not read %s property from server.", __func__,
                    "useSnapshotPeriod");
        return PARAMETERS_FAILED;
    }
    if (!readCache(AGENT_CACHE_USE_SNAPSHOT_PERIOD, &stored))
        return PARAMETERS_FAILED;
    if (!isQueued(brelSystemUseSnapshotCommand) &&
        queueCommand(brelSystemUseSnapshotCommand, now, 0, snapshot) != QUEUE_OK)
        TRACE_ERROR(CORE, "%s: UseSnapshot not scheduled", __func__);
    // The order of the conditions matters: the period is cached only after the queue has taken it.
    // If the queue refuses, nothing is stored and the next set tries again; only a failed cache
    // write ends the processing.
    if (snapshot != stored &&
        setCommandPeriod(brelSystemUseSnapshotCommand, saturateAgentTime(snapshot)) == QUEUE_OK &&
        setAgentCacheIntValue(AGENT_CACHE_USE_SNAPSHOT_PERIOD, snapshot) != 0) {
        TRACE_ERROR(CORE, "processParameters: Could not write USE_SNAPSHOT_PERIOD to cache.");
        return PARAMETERS_CACHE_WRITE_FAILED;
    }

    int64_t report = 0;
    if (!readInt64(list, "useReportPeriod", &report) || report < 0) {
        TRACE_ERROR(CORE, "%s: Could not read %s property from server.", __func__,
                    "useReportPeriod");
        return PARAMETERS_FAILED;
    }
    if (!readCache(AGENT_CACHE_USE_REPORT_PERIOD, &stored))
        return PARAMETERS_FAILED;
    // Unlike the snapshot, which starts now, the first report is due one full period later, when
    // there has been time to collect something to report.
    if (!isQueued(brelSystemUseReportCommand) &&
        queueCommand(brelSystemUseReportCommand, now + report, 0, report) != QUEUE_OK)
        TRACE_ERROR(CORE, "%s: UseReport not scheduled", __func__);
    if (report != stored) {
        int64_t lastRun = 0;
        int64_t lastTry = 0;
        // The start of a report that has not run yet was derived from the old period. With 86400
        // replaced by 3600, changing the period alone would leave the first report up to a day
        // away, so the entry is queued again. After a run or a try, changing the period is enough.
        bool fresh = lastRunAndTry(CMD_USE_REPORT, &lastRun, &lastTry) && lastRun == 0 &&
                     lastTry == 0;
        bool done = false;
        if (fresh) {
            dequeueCommand(brelSystemUseReportCommand, nullptr);
            done = queueCommand(brelSystemUseReportCommand, now + report, 0, report) == QUEUE_OK;
            if (!done)
                TRACE_ERROR(CORE, "%s: UseReport not scheduled", __func__);
        } else {
            done = setCommandPeriod(brelSystemUseReportCommand, saturateAgentTime(report)) ==
                   QUEUE_OK;
        }
        if (done && setAgentCacheIntValue(AGENT_CACHE_USE_REPORT_PERIOD, report) != 0) {
            TRACE_ERROR(CORE, "%s: Could not write USE_REPORT_PERIOD to cache.", __func__);
            return PARAMETERS_CACHE_WRITE_FAILED;
        }
    }

    int64_t signatures = 0;
    if (!readInt64(list, "useSignaturesVersion", &signatures) || signatures < 0) {
        TRACE_ERROR(CORE, "%s: Could not read %s property from server.", __func__,
                    "useSignaturesVersion");
        return PARAMETERS_FAILED;
    }
    if (!readCache(AGENT_CACHE_USE_SIGNATURES_VERSION, &stored))
        return PARAMETERS_FAILED;
    // Signature version 0 turns monitoring off even though useScanEnabled is set, and returns
    // before a file is fetched or the setup is run.
    if (signatures == 0) {
        setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 0);
        stopUseMonitoring();
        return PARAMETERS_APPLIED;
    }
    // These files have a single version number, which is carried as the major part with minor 0.
    // The cache then receives the version returned, not the announced one.
    BrelVersion got = updateScannerFile(SCANNER_FILE_USE_CONFIG, srcDir, "", 0,
                                        makeBrelVersion(stored, 0), makeBrelVersion(signatures, 0),
                                        nullptr);
    setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, got.major);
    // The setup runs when the announced version differs from the one stored before this set, so a
    // repeated set does not run it again. If it fails, monitoring is stopped but the parameter set
    // goes on.
    if (signatures != stored && useSetupExecute() != 0) {
        TRACE_ERROR(CORE, "%s: useSetupExecute failed", __func__);
        stopUseMonitoring();
    }
    return PARAMETERS_APPLIED;
}

// Step 10. Returns false to stop.
bool applyConfigFiles(const PropList* list, const char* srcDir) {
    // Each file's version is stored before the next key is read. When a later key stops the loop,
    // the earlier files keep their new versions and the clean-up below is not reached.
    for (const ConfigFileKey& key : configFileKeys) {
        int64_t announced = 0;
        int64_t stored = 0;
        if (!readInt64(list, key.key, &announced))
            return false;
        if (key.signChecked && announced < 0) {
            TRACE_ERROR(CORE, "%s(%s) < 0", key.traceName, text64(announced).c_str());
            return false;
        }
        if (!readCache(key.cacheId, &stored))
            return false;
        BrelVersion got = updateScannerFile(key.type, srcDir, "", 0, makeBrelVersion(stored, 0),
                                            makeBrelVersion(announced, 0), nullptr);
        setAgentCacheIntValue(key.cacheId, got.major);
    }
    // The clean-up has to come after the versions are stored, because those decide which files are
    // kept.
    cleanUpScannerDir("");
    return true;
}

// Step 12. Returns false to stop.
bool scheduleFirstSoftwareScan() {
    int64_t performed = 0;
    int64_t config = 0;
    int64_t catalog = 0;
    // Key 114 is the one checkOldVersions reads as the stored major catalog version. This step
    // must follow the catalog and configuration steps, so that versions stored in the same set
    // already count.
    if (!readCache(AGENT_CACHE_SW_SCAN_PERFORMED, &performed) ||
        !readCache(AGENT_CACHE_SW_SCAN_CONFIG_VERSION, &config) || !readCache(114, &catalog))
        return false;
    // A version of 0 means there is nothing to scan with yet. Until a scan has been performed,
    // each complete parameter set pushes the one-off scan again.
    if (catalog == 0 || config == 0 || performed != 0)
        return true;
    int32_t at = schedulerNow() + ONE_OFF_SCAN_DELAY;
    CommandDescriptor d{brelScanInventoryCommand, at, 0, ONE_OFF_SCAN_DELAY};
    if (pushCLICommand(&d, 0) == QUEUE_OK)
        TRACE_MIN(CORE, "SW scan scheduled in %d seconds from now", ONE_OFF_SCAN_DELAY);
    else
        TRACE_ERROR(CORE, "ERROR - SW scan not scheduled!");
    return true;
}

} // namespace

int16_t serviceExchangeTimeout() {
    int64_t timeout = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout) != 0)
        TRACE_ERROR(CORE, "Could not get value for key %d.", AGENT_CACHE_SERVICE_TIMEOUT);
    // Both limits are applied before the value is narrowed to 16 bits; the cast alone would turn
    // 70000 into 4464. A failed cache read is only traced, and the value then passes through the
    // same limits.
    if (timeout < EXCHANGE_TIMEOUT_MIN)
        timeout = EXCHANGE_TIMEOUT_MIN;
    if (timeout > EXCHANGE_TIMEOUT_MAX)
        timeout = EXCHANGE_TIMEOUT_MAX;
    return static_cast<int16_t>(timeout);
}

// Only reads, so it can run before any step changes something. The first finding decides: an older
// catalog is reported even if a later key is missing.
OldVersionsResult checkOldVersions(const PropList* list) {
    BrelVersion announced{};
    BrelVersion stored{};
    const char* const catalogKeys[] = {"catalogMajorVersion", "catalogMinorVersion"};
    int64_t* catalogValues[] = {&announced.major, &announced.minor};
    for (int i = 0; i < 2; i++) {
        if (!readInt64(list, catalogKeys[i], catalogValues[i])) {
            TRACE_ERROR(CORE, "Could not get value for key %s.", catalogKeys[i]);
            return OLD_VERSIONS_MISSING;
        }
    }
    if (!readCache(114, &stored.major) || !readCache(115, &stored.minor))
        return OLD_VERSIONS_MISSING;
    // Major and minor are compared as a pair, so a smaller minor number under a higher major
    // version is not taken as older.
    if (cmpBrelVersion(announced, stored) < 0)
        return OLD_VERSIONS_OLDER;
    for (const VersionKey& key : configVersionKeys) {
        int64_t value = 0;
        int64_t current = 0;
        if (!readInt64(list, key.key, &value)) {
            TRACE_ERROR(CORE, "Could not get value for key %s.", key.key);
            return OLD_VERSIONS_MISSING;
        }
        if (!readCache(key.cacheId, &current))
            return OLD_VERSIONS_MISSING;
        if (value < current)
            return OLD_VERSIONS_OLDER;
    }
    return OLD_VERSIONS_NONE;
}

// Steps are not rolled back: when one stops the set, the cache values and queue entries of the
// steps before it stay. Apart from the return for older versions, PARAMETERS_APPLIED means that
// the last step was reached. srcDir is null for a set from the server and is passed on to
// updateScannerFile.
ParametersResult processParameters(const PropList* list, const char* srcDir) {
    if (list == nullptr)
        return PARAMETERS_FAILED;
    OldVersionsResult old = checkOldVersions(list);
    // A server with older files than the agent is answered by a scheduled cache reset. Nothing
    // else of the set is applied, yet the result counts as applied, so the command does not end as
    // failed.
    if (old == OLD_VERSIONS_OLDER) {
        TRACE_MIN(CORE, "Old scanner file version received in Download Parameters. Scheduling "
                        "Reset Cache.");
        scheduleResetCache(RESET_CACHE_DELAY);
        return PARAMETERS_APPLIED;
    }
    if (old != OLD_VERSIONS_NONE)
        return PARAMETERS_FAILED;
    int64_t currentTimeout = 0;
    // Read ahead of the calendars so that an unreadable cache stops the set before the first
    // change; the value is needed later to see whether the timeout differs.
    if (!readCache(AGENT_CACHE_SERVICE_TIMEOUT, &currentTimeout))
        return PARAMETERS_FAILED;
    if (!applyCalendar(list, softwareCalendar, true) || !applyHardwareScan(list))
        return PARAMETERS_FAILED;

    int64_t timeout = 0;
    if (!readInt64(list, "serviceTimeout", &timeout))
        return PARAMETERS_FAILED;
    if (timeout <= MIN_SERVICE_TIMEOUT)
        timeout = MIN_SERVICE_TIMEOUT;
    if (timeout != currentTimeout && setAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, timeout) != 0)
        return PARAMETERS_FAILED;

    for (const PeriodKey& key : periodKeys)
        if (!applyPeriod(list, key))
            return PARAMETERS_FAILED;
    if (!applyCatalogs(list, srcDir) || !applySelfUpdate(list))
        return PARAMETERS_FAILED;
    ParametersResult use = applyUseMonitoring(list, srcDir);
    if (use != PARAMETERS_APPLIED)
        return use;
    if (!applyConfigFiles(list, srcDir))
        return PARAMETERS_FAILED;

    const char* guid = getPropValueNoTrace(list, "serverGUID");
    if (guid == nullptr)
        return PARAMETERS_FAILED;
    if (setAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, guid) != 0) {
        TRACE_ERROR(CORE, "%s: the serverGUID value is refused", __func__);
        return PARAMETERS_FAILED;
    }
    if (!scheduleFirstSoftwareScan())
        return PARAMETERS_FAILED;
    // Reached only when all the steps went through; the early returns above leave without this
    // call.
    writeAllToAgentCache();
    return PARAMETERS_APPLIED;
}

CommandResult brelAgentDownloadParametersCommand(CommandDescriptor*, void*) {
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr) {
        TRACE_ERROR(CORE, "brelAgentDownloadParametersCommand - could not create the list");
        return CMD_RESULT_FAILED;
    }
    // The reply is placed in the list, which this function created and has to delete on each way
    // out from here; the switch therefore sets a result instead of returning.
    CommResult rc = ctrlCommService(nullptr, SERVICE_DOWNLOAD_PARAMETERS, nullptr, list,
                                    serviceExchangeTimeout());
    CommandResult result = CMD_RESULT_FAILED;
    switch (rc) {
    case COMM_OK:
        // The cast relies on the ParametersResult values being the same numbers as the matching
        // CommandResult values, so the two enumerations have to be changed together.
        result = static_cast<CommandResult>(processParameters(list, nullptr));
        break;
    case COMM_CONNECTION_ERROR:
        result = CMD_RESULT_NO_CONNECTION;
        break;
    case COMM_PING_NOT_NEEDED:
        result = CMD_RESULT_OK;
        break;
    // An invalid catalog is handled by its own processing, after which the command counts as done
    // although no parameters were applied.
    case COMM_INVALID_CATALOG:
        executeInvalidCatalogProcessing(COMM_INVALID_CATALOG);
        result = CMD_RESULT_OK;
        break;
    default:
        break;
    }
    deletePropList(list);
    return result;
}

CommandResult brelAgentReadParametersCommand(CommandDescriptor*, void* data) {
    const ReadParametersData* files = static_cast<const ReadParametersData*>(data);
    // Null data becomes a null file name, which createPropList has to refuse: files is used
    // without another check once the list has been read.
    const char* file = files != nullptr ? files->file : nullptr;
    PropList* list = nullptr;
    int rc = createPropList(file, &list);
    if (rc == PROP_CANNOT_OPEN || rc == PROP_BAD_ARGUMENT) {
        TRACE_ERROR(CORE, "%s - file not found.", file != nullptr ? file : "");
        return CMD_RESULT_FAILED;
    }
    if (rc != PROP_OK) {
        TRACE_ERROR(CORE, "%s - could not parse the file", file);
        return CMD_RESULT_FAILED;
    }
    // Same path as a set from the server, except that the directory given with the file is passed
    // on as the source of the scanner files.
    CommandResult result =
        static_cast<CommandResult>(processParameters(list, files->dir));
    deletePropList(list);
    return result;
}
