// The agent state cache: 46 numbers and 3 texts, each behind its own lock, loaded from and
// written whole to agent.properties in the cache directory.
#include "agent/cache/agent_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "agent/cache/cache_file.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/mutex.h"
#include "agent/main/agent_paths.h"

namespace {

// One row per value. A row must stand at index id - AGENT_CACHE_FIRST_ID, because lookups by id
// index the table directly: serverGUID, id 147, has to be at index 46. A misplaced row would give
// an id the key and default of another value.
struct AgentCacheKey {
    int32_t id;
    const char* key;
    int64_t defaultValue; // numbers only; texts default to ""
};

// The 49 values in id order: the file's line order.
const AgentCacheKey agentCacheKeys[AGENT_CACHE_COUNT] = {
    {101, "useSnapshotPeriod", 0},
    {102, "useReportPeriod", 0},
    {103, "dataUploadPeriod", 0},
    {104, "swInventoryStart", 0},
    {105, "swInventoryType", 0},
    {106, "swInventoryValue", 0},
    {107, "hwInventoryStart", 0},
    {108, "hwInventoryType", 0},
    {109, "hwInventoryValue", 0},
    {110, "serviceTimeout", 30},
    {111, "catalogMajorVersionWindows", 0},
    {112, "catalogMinorVersionWindows", 0},
    {113, "catalogHashWindows", 0},
    {114, "catalogMajorVersionSolaris", 0},
    {115, "catalogMinorVersionSolaris", 0},
    {116, "catalogHashSolaris", 0},
    {117, "catalogMajorVersionArdo", 0},
    {118, "catalogMinorVersionArdo", 0},
    {119, "catalogHashArdo", 0},
    {120, "catalogMajorVersionHPUX", 0},
    {121, "catalogMinorVersionHPUX", 0},
    {122, "catalogHashHPUX", 0},
    {123, "catalogMajorVersionTessil", 0},
    {124, "catalogMinorVersionTessil", 0},
    {125, "catalogHashTessil", 0},
    {126, "catalogMajorVersionLinux", 0},
    {127, "catalogMinorVersionLinux", 0},
    {128, "catalogHashLinux", 0},
    {129, "useSignaturesVersion", 0},
    {130, "downloadParametersPeriod", 0},
    {131, "hwScanConfigVersion", 0},
    {132, "fullHwScanConfigVersion", 0},
    {133, "swScanConfigVersion", 0},
    {134, "remoteSwScanConfigVersion", 0},
    {135, "swScanPerformed", 0},
    {136, "useScanPerformed", 0},
    {137, "useScan", 0},
    {138, "hwScanPeriod", 0},
    {139, "pingPeriod", 0},
    {140, "agentStatus", 0},
    {141, "certificateStartDate", 0},
    {142, "certificateExpirationDate", 0},
    {143, "agentState", 0},
    {144, "agentPid", 0},
    {145, "remoteSwScaneEnabled", 0},
    {146, "agentServerTimeOffset", 0},
    {147, "serverGUID", 0},
    {148, "hwScanChecksum", 0},
    {149, "marlSubcapacityChecksum", 0},
};

constexpr int kIntCount = AGENT_CACHE_LAST_INT_ID - AGENT_CACHE_FIRST_ID + 1;

// The locks live as long as the process; a lock that could not be made fails every use.
struct AgentCacheValue {
    Mutex* lock = createMutex();
    int64_t number = 0;
    // Meaningful only for the text ids, as number is only for the numeric ones; every value
    // carries both fields, so one index formula serves all ids.
    char text[AGENT_CACHE_CHAR_SIZE] = "";
};

// Values start at their defaults (all 0 but serviceTimeout).
struct AgentCache {
    AgentCacheValue values[AGENT_CACHE_COUNT];
    Mutex* fileLock = createMutex();
    char path[AGENT_PATH_SIZE] = "";
    // Covers reads made before initAgentCache has run. The 30 repeats the serviceTimeout row of
    // the table (index 110 - 101 = 9), so the two have to be changed together.
    AgentCache() { values[AGENT_CACHE_SERVICE_TIMEOUT - AGENT_CACHE_FIRST_ID].number = 30; }
};

AgentCache agentCache;
// Set for a command-line process that must never write the state files.
std::atomic<bool> readOnly{false};

// Kept between calls of writeFile, so that repeated writes failing for the same reason leave one
// trace line instead of one each.
CacheWriteFailures writeFailures;

bool isKnown(int32_t id) {
    return id >= AGENT_CACHE_FIRST_ID && id <= AGENT_CACHE_LAST_ID;
}

bool isNumber(int32_t id) {
    return id >= AGENT_CACHE_FIRST_ID && id <= AGENT_CACHE_LAST_INT_ID;
}

// Checks no range: the id must come from the key table or have passed a range test first,
// otherwise the index falls outside the array.
AgentCacheValue& valueOf(int32_t id) {
    return agentCache.values[id - AGENT_CACHE_FIRST_ID];
}

// Traces a lock of value `id` (0: the file lock) that cannot be taken.
AgentCacheResult lockFailed(int32_t id) {
    TRACE_ERROR(CORE, "PropCache: Error locking mutex for parameterId: %d", id);
    return AGENT_CACHE_ERROR;
}

// Without a cache directory (it is named at start-up) the cache stays in memory.
void buildPath() {
    agentCache.path[0] = '\0';
    if (cacheDir[0] != '\0')
        agentPathCopy(agentCache.path, sizeof agentCache.path, cacheDir, "/agent.properties");
}

// A text that fits a value and that the property reader gives back unchanged: no line break
// or comment, no double quote at either end, and nothing the reader's trim changes (white
// space at either end, bytes that are not UTF-8).
bool isStorableText(const char* text) {
    size_t length = strlen(text);
    // A length of 63 is the longest accepted, which leaves room for the NUL. The same limit makes
    // the copy into trimmed below fit.
    if (length >= AGENT_CACHE_CHAR_SIZE || strpbrk(text, "\r\n#") != nullptr)
        return false;
    // Has to come before the quote test, which would read text[-1] for an empty text.
    if (length == 0)
        return true;
    if (text[0] == '"' || text[length - 1] == '"')
        return false;
    // trimString works in place, so it gets a copy; a difference afterwards means the reader would
    // return another text than the one stored.
    char trimmed[AGENT_CACHE_CHAR_SIZE];
    memcpy(trimmed, text, length + 1);
    trimString(trimmed);
    return strcmp(trimmed, text) == 0;
}

// Copies a loaded text into a value, cut to the longest whole UTF-8 characters that fit.
// Returns false when the result would not read back as itself (the caller takes the default).
bool storeLoadedText(char* value, const char* text) {
    size_t n = strlen(text);
    // The cut starts at 63 bytes and steps back while the first dropped byte is a UTF-8
    // continuation byte (10xxxxxx). With a two-byte character at offsets 62 and 63, text[63] is
    // such a byte, n becomes 62, and the whole character is dropped instead of half of it.
    if (n >= AGENT_CACHE_CHAR_SIZE) {
        n = AGENT_CACHE_CHAR_SIZE - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    memcpy(value, text, n);
    value[n] = '\0';
    // Checked after the cut, because cutting can expose a space or a double quote as the new last
    // byte even where the full text ended well.
    return isStorableText(value);
}

// Sets the default of `id`; the caller holds the value's lock.
void storeDefault(int32_t id) {
    const AgentCacheKey& row = agentCacheKeys[id - AGENT_CACHE_FIRST_ID];
    AgentCacheValue& v = valueOf(id);
    v.number = row.defaultValue;
    v.text[0] = '\0';
}

// Rewrites the file from the values: file lock first, then each value under its own lock, so
// an older snapshot can never land after a newer one.
int writeFile() {
    // Both cases count as success: in read-only mode and without a path, memory is the only place
    // the values are kept.
    if (readOnly || agentCache.path[0] == '\0')
        return 0;
    AgentLockGuard file(agentCache.fileLock);
    if (!file.held())
        return lockFailed(0);
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr) {
        traceCacheWriteNoMemory(&writeFailures, agentCache.path);
        return 0;
    }
    bool ok = true;
    // Walks the table rather than the value array, so the lines come out in id order, all 49 of
    // them, which is the count readAllFromAgentCache insists on.
    for (const AgentCacheKey& row : agentCacheKeys) {
        char number[BREL_INT64_TEXT_SIZE];
        char text[AGENT_CACHE_CHAR_SIZE];
        {
            // The value is copied out under its lock and added to the list after the lock is
            // released, so setters wait for a short copy and not for list work. The file lock
            // stays held throughout. The snapshot is consistent per value, not across values.
            AgentCacheValue& v = valueOf(row.id);
            AgentLockGuard g(v.lock);
            if (!g.held()) {
                deletePropList(list);
                return lockFailed(row.id);
            }
            if (isNumber(row.id))
                brelInt64toA(number, v.number);
            else
                memcpy(text, v.text, sizeof text);
        }
        // Only the buffer filled above is passed on; the other one is uninitialized for this row.
        if (addPropToList(list, row.key, isNumber(row.id) ? number : text) != PROP_OK)
            ok = false;
    }
    // An incomplete list is not written: with fewer than 49 entries the file would be taken as
    // corrupt at the next load, while leaving it alone keeps the last good state.
    if (!ok)
        traceCacheWriteNoMemory(&writeFailures, agentCache.path);
    else
        replaceCacheFile(&writeFailures, agentCache.path, list);
    deletePropList(list);
    return 0;
}

} // namespace

// The casts make negative numbers very large: -1 becomes 2^64 - 1, so it fails the range 0..10,
// while 5 passes. A range from a negative minimum to a non-negative maximum accepts nothing, since
// its minimum is then the larger number.
int checkInt64ValueRange(int64_t value, int64_t minimum, int64_t maximum) {
    uint64_t v = static_cast<uint64_t>(value);
    return static_cast<uint64_t>(minimum) <= v && v <= static_cast<uint64_t>(maximum) ? 1 : 0;
}

int isValidChecksum(const char* text) {
    if (text == nullptr)
        return 0;
    size_t length = strlen(text);
    if (length == 0)
        return 1;
    if (length != 32)
        return 0;
    // strspn counts the leading characters that belong to the set, so 32 means that all of them
    // do. Lower-case a-f ends the count early and is refused.
    return strspn(text, "0123456789ABCDEF") == 32 ? 1 : 0;
}

int isValidGUID(const char*) {
    return 1;
}

int getAgentPropertiesKeyName(int32_t id, char* name) {
    if (!isKnown(id) || name == nullptr)
        return 1;
    snprintf(name, AGENT_CACHE_KEY_SIZE, "%s", agentCacheKeys[id - AGENT_CACHE_FIRST_ID].key);
    return 0;
}

// The id is tested first, so an unknown one never reaches the array. After a 0 the caller holds
// the lock until unlockMutexForParameter is called with the same id.
int lockMutexForParameter(int32_t id) {
    if (!isKnown(id) || lockMutex(valueOf(id).lock) != MUTEX_OK)
        return lockFailed(id);
    return AGENT_CACHE_OK;
}

int unlockMutexForParameter(int32_t id) {
    if (!isKnown(id) || unlockMutex(valueOf(id).lock) != MUTEX_OK) {
        TRACE_ERROR(CORE, "PropCache: Error unlocking mutex");
        return AGENT_CACHE_ERROR;
    }
    return AGENT_CACHE_OK;
}

// Takes the lock itself, so it is for callers that do not hold it; readAllFromAgentCache, which
// does, calls storeDefault directly.
int setAgentCacheDefaultValue(int32_t id) {
    if (!isKnown(id)) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    AgentLockGuard g(valueOf(id).lock);
    if (!g.held())
        return lockFailed(id);
    storeDefault(id);
    return 0;
}

// Each value is reset under its own lock, so another thread can see some values reset and others
// not yet. A value whose lock fails is traced and keeps its content, and the loop goes on.
int setAgentCacheAllDefaultValues() {
    for (int32_t id = AGENT_CACHE_FIRST_ID; id <= AGENT_CACHE_LAST_ID; id++)
        setAgentCacheDefaultValue(id);
    return 0;
}

int initAllAgentCacheValues() {
    return setAgentCacheAllDefaultValues();
}

// Accepts the full 64-bit range; whether a number makes sense for its id is left to the caller.
// The new value reaches the file only with the next writeAllToAgentCache.
int setAgentCacheIntValue(int32_t id, int64_t value) {
    if (!isNumber(id)) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    AgentCacheValue& v = valueOf(id);
    AgentLockGuard g(v.lock);
    if (!g.held())
        return lockFailed(id);
    v.number = value;
    return 0;
}

int getAgentCacheIntValue(int32_t id, int64_t* value) {
    if (!isNumber(id) || value == nullptr) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    AgentCacheValue& v = valueOf(id);
    AgentLockGuard g(v.lock);
    if (!g.held())
        return lockFailed(id);
    *value = v.number;
    return 0;
}

int setAgentCacheCharValue(int32_t id, const char* value) {
    if (id < AGENT_CACHE_FIRST_CHAR_ID || id > AGENT_CACHE_LAST_ID) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    // A null pointer clears the text, and the empty text passes both checks below.
    if (value == nullptr)
        value = "";
    // The load takes its default for a checksum that is not 32 hexadecimal digits: such a
    // text would not come back either.
    bool valueRule = id == AGENT_CACHE_SERVER_GUID ? isValidGUID(value) == 1
                                                   : isValidChecksum(value) == 1;
    if (!isStorableText(value) || !valueRule) {
        TRACE_ERROR(CORE, "PropCache: invalid value for parameterId: %d", id);
        return 1;
    }
    AgentCacheValue& v = valueOf(id);
    AgentLockGuard g(v.lock);
    if (!g.held())
        return lockFailed(id);
    // The length was limited to 63 by isStorableText, so the copy with its NUL fits the 64 bytes.
    memcpy(v.text, value, strlen(value) + 1);
    return 0;
}

int getAgentCacheCharValue(int32_t id, char* buffer, size_t size) {
    if (id < AGENT_CACHE_FIRST_CHAR_ID || id > AGENT_CACHE_LAST_ID || buffer == nullptr ||
        size == 0) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    AgentCacheValue& v = valueOf(id);
    AgentLockGuard g(v.lock);
    if (!g.held())
        return lockFailed(id);
    // A text too long for the buffer is cut and still returns 0. A checksum needs 33 bytes, and
    // AGENT_CACHE_CHAR_SIZE holds whatever a text value can contain.
    snprintf(buffer, size, "%s", v.text);
    return 0;
}

int checkAgentCacheParameter(const PropList* list, int32_t id) {
    if (!isKnown(id)) {
        TRACE_ERROR(CORE, "PropCache: Unknown parameterId: %d", id);
        return AGENT_CACHE_ERROR;
    }
    const char* key = agentCacheKeys[id - AGENT_CACHE_FIRST_ID].key;
    const char* text = getPropValueNoTrace(list, key);
    // isValidGUID accepts anything, even null, so a missing serverGUID has to be caught by the
    // separate null test; isValidChecksum refuses null by itself.
    bool valid;
    if (isNumber(id))
        valid = checkInt64Type(text, nullptr) == 1;
    else if (id == AGENT_CACHE_SERVER_GUID)
        valid = text != nullptr && isValidGUID(text) == 1;
    else
        valid = isValidChecksum(text) == 1;
    if (valid)
        return AGENT_CACHE_OK;
    TRACE_ERROR(CORE, "PropCache: Error on validation check: %s=%s", key,
                text != nullptr ? text : "");
    return AGENT_CACHE_INVALID;
}

int readAllFromAgentCache() {
    PropList* list = nullptr;
    {
        // The file lock covers only the parsing and is released before value locks are taken. From
        // here on the function works on its own list, which each later return has to delete.
        AgentLockGuard file(agentCache.fileLock);
        if (!file.held())
            return lockFailed(0);
        if (agentCache.path[0] == '\0' || createPropList(agentCache.path, &list) != PROP_OK) {
            TRACE_ERROR(CORE, "PropCache: Cannot read properties from agent.properties file! File "
                              "seems corrupted!");
            return AGENT_CACHE_CORRUPT;
        }
    }
    int count = entries(list);
    // Tested before a value is touched, so a file with 48 or 50 entries leaves memory as it was.
    // With the right count, a misnamed key is handled below as a missing one: its value gets the
    // default.
    if (count != AGENT_CACHE_COUNT) {
        TRACE_ERROR(CORE,
                    "PropCache: Too few or too many parameters (no=%d) in agent.properties "
                    "file, cache corrupted",
                    count);
        deletePropList(list);
        return AGENT_CACHE_CORRUPT;
    }
    for (const AgentCacheKey& row : agentCacheKeys) {
        bool valid = checkAgentCacheParameter(list, row.id) == AGENT_CACHE_OK;
        const char* text = getPropValueNoTrace(list, row.key);
        AgentCacheValue& v = valueOf(row.id);
        AgentLockGuard g(v.lock);
        if (!g.held()) {
            deletePropList(list);
            return lockFailed(row.id);
        }
        if (valid && isNumber(row.id)) {
            // The check above passed nullptr and only tested the text; this second call stores the
            // number.
            checkInt64Type(text, &v.number);
        } else if (!valid || !storeLoadedText(v.text, text)) {
            // Traced only for a text that passed its check, since checkAgentCacheParameter has
            // already traced an invalid one.
            if (valid)
                TRACE_ERROR(CORE, "PropCache: %s does not fit and its cut would not read back", row.key);
            storeDefault(row.id);
        }
    }
    deletePropList(list);
    return AGENT_CACHE_OK;
}

int writeAllToAgentCache() {
    return writeFile();
}

int initAgentCache() {
    buildPath();
    // Values set before this call are lost: they go back to their defaults here, and a readable
    // file then replaces those. A missing file is created from these defaults.
    initAllAgentCacheValues();
    if (agentCache.path[0] == '\0')
        return 0;
    // Temporaries of writers that died (a crash in the middle of a write) would hold space.
    if (!readOnly)
        removeStaleTemporaries(agentCache.path);
    if (access(agentCache.path, F_OK) != 0) {
        if (readOnly)
            return 0;
        return writeFile();
    }
    // Only a corrupt file is replaced. After a lock error the file is left as it is. In read-only
    // mode writeFile returns at once, so a corrupt file stays on disk and the process runs on the
    // defaults.
    if (readAllFromAgentCache() == AGENT_CACHE_CORRUPT) {
        setAgentCacheAllDefaultValues();
        writeFile();
    }
    return 0;
}

int closeAgentCache() {
    return 0;
}

int createCache() {
    // Both flags are cleared before the caches start, because starting them may already write: a
    // missing or corrupt file is created from the defaults.
    readOnly = false;
    setCmdsCacheReadOnly(0);
    if (initAgentCache() != AGENT_CACHE_OK) {
        TRACE_ERROR(CORE, "ERROR - Creating agent.properties cache");
        return 1;
    }
    if (initCmdsCache() != CMDS_CACHE_OK) {
        TRACE_ERROR(CORE, "ERROR - Creating cmds.properties cache");
        return 1;
    }
    return 0;
}

int createCacheReadOnly() {
    // Set before the caches start, since they consult the flags when deciding whether to remove
    // temporaries or write defaults.
    readOnly = true;
    setCmdsCacheReadOnly(1);
    initAgentCache();
    initCmdsCache();
    return 0;
}

int deleteCache() {
    // The writes must come before the flags are cleared below; in the other order a read-only
    // process would overwrite both files here.
    writeAllToAgentCache();
    writeAllToCmdsCache();
    closeAgentCache();
    closeCmdsCache();
    readOnly = false;
    setCmdsCacheReadOnly(0);
    return 0;
}
