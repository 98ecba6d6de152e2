// The command cache: 126 numbers, each behind its own lock, loaded from and written whole to
// cmds.properties in the cache directory.
#include "agent/cache/cmds_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "agent/cache/cache_file.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/mutex.h"
#include "agent/main/agent_paths.h"

namespace {

constexpr int kGeneralCount = 6;
// Both ends count: 218 - 207 + 1 = 12 commands.
constexpr int kCommandCount = CMDS_CACHE_LAST_COMMAND_ID - CMDS_CACHE_FIRST_COMMAND_ID + 1;

// The order gives the index, and so the id, of each general value: position 0 belongs to
// CMDS_CACHE_STAT_STATUS. Reordering would load and save values under the wrong keys.
constexpr const char* generalKeys[kGeneralCount] = {
    "commandQueueCacheStatStatus", "commandQueueCacheStatOn",     "commandQueueCacheStatConn",
    "commandQueueCacheStatConnP",  "commandQueueCacheStatUpdate", "commandQueueCacheStatLastUpdate",
};

// Command names by cache id 207..218.
constexpr const char* commandNames[kCommandCount] = {
    "CheckConnectionStatus", "PlugIn",        "CertificatePolling",
    "DownloadParameters",    "InventoryScan", "HardwareScan",
    "FullHardwareScan",      "UploadData",    "DeleteData",
    "UseSnapshot",           "UseReport",     "SelfUpdate",
};

// Field numbers start at 1, so field n has its name at n - 1; "ID" is field 1.
constexpr const char* fieldNames[CMDS_FIELD_COUNT] = {
    "ID",      "Active",   "Start",         "End",         "Period",
    "LastTry", "LastExec", "CurrentPeriod", "HistLastTry", "HistLastExec",
};

// The keys of the values, "<general key>" or "<command>.<field>", made at compile time.
struct CmdsKeys {
    // The zero fill supplies the terminators, as put copies characters without the NUL.
    char key[CMDS_CACHE_COUNT][CMDS_CACHE_KEY_SIZE] = {};

    // Appends text at key[index] from position at; the position after it.
    constexpr size_t put(int index, size_t at, const char* text) {
        while (*text != '\0')
            key[index][at++] = *text++;
        return at;
    }
    constexpr CmdsKeys() {
        for (int i = 0; i < kGeneralCount; i++)
            put(i, 0, generalKeys[i]);
        for (int c = 0; c < kCommandCount; c++)
            for (int f = 0; f < CMDS_FIELD_COUNT; f++) {
                // The layout is 6 general values, then 10 fields per command. "PlugIn" is command
                // 1, so its "ID" is at 6 + 1 * 10 + 0 = 16. commandIndex computes the same place
                // from the public ids, and the two must agree.
                int i = kGeneralCount + c * CMDS_FIELD_COUNT + f;
                // The innermost call runs first and each result is the next start: "PlugIn" fills
                // 0..5, the dot goes to 6 and "ID" to 7, giving "PlugIn.ID".
                put(i, put(i, put(i, 0, commandNames[c]), "."), fieldNames[f]);
            }
    }
};
static_assert(kGeneralCount + kCommandCount * CMDS_FIELD_COUNT == CMDS_CACHE_COUNT);
// Every key fits with its terminator: a key that did not would fail the constant evaluation
// (a write past its row).
constexpr CmdsKeys cmdsKeys;

const char* keyOf(int index) {
    return cmdsKeys.key[index];
}

// The locks live as long as the process; a lock that could not be made fails every use.
struct CmdsCacheValue {
    int64_t value = 0;
    Mutex* lock = createMutex();
};

struct CmdsCache {
    CmdsCacheValue values[CMDS_CACHE_COUNT];
    Mutex* fileLock = createMutex();
    char path[AGENT_PATH_SIZE] = "";
    // Gives the values their starting state before initCmdsCache runs: each command's ID field
    // holds its own cache id, 207 for the first, the first general value is -1 and the rest are 0.
    CmdsCache() {
        for (int c = 0; c < kCommandCount; c++)
            values[kGeneralCount + c * CMDS_FIELD_COUNT].value = CMDS_CACHE_FIRST_COMMAND_ID + c;
        values[0].value = -1;
    }
};

CmdsCache cmdsCache;
std::atomic<bool> readOnly{false};

// Separate from the state cache's record, so a success on one file does not re-enable traces for
// the other.
CacheWriteFailures writeFailures;

// Index of a general value, -1 when out of range.
int generalIndex(int32_t id) {
    return id >= CMDS_CACHE_STAT_STATUS && id <= CMDS_CACHE_STAT_LAST_UPDATE
               ? id - CMDS_CACHE_STAT_STATUS
               : -1;
}

// Index of a command field, -1 when out of range.
int commandIndex(int32_t cacheId, int32_t field) {
    if (cacheId < CMDS_CACHE_FIRST_COMMAND_ID || cacheId > CMDS_CACHE_LAST_COMMAND_ID ||
        field < 1 || field > CMDS_FIELD_COUNT)
        return -1;
    // The field is 1-based, hence the - 1. Cache id 218 with field 10 gives 6 + 11 * 10 + 9 = 125,
    // the last index.
    return kGeneralCount + (cacheId - CMDS_CACHE_FIRST_COMMAND_ID) * CMDS_FIELD_COUNT + field - 1;
}

// The default of a single value, which is 0 for ID fields too; their real numbers are set by
// initAllCmdsCacheValues.
int64_t defaultOf(int index) {
    return index == 0 ? -1 : 0;
}

// Traces a lock of the value at `index` (-1: the file lock) that cannot be taken.
CmdsCacheResult lockFailed(int index) {
    // The number traced is the array index, not the public id: 18 stands for field 3 of command
    // 208, "PlugIn.Start".
    TRACE_ERROR(CORE, "PropCache: Error locking mutex for parameterId: %d", index);
    return CMDS_CACHE_ERROR;
}

// Takes the -1 of generalIndex and commandIndex as an unknown id, so callers pass their result on
// unchecked. That case returns an error without a trace; a failed lock is traced.
int setAt(int index, int64_t value) {
    if (index < 0)
        return CMDS_CACHE_ERROR;
    AgentLockGuard g(cmdsCache.values[index].lock);
    if (!g.held())
        return lockFailed(index);
    cmdsCache.values[index].value = value;
    return CMDS_CACHE_OK;
}

// On an error *value is left untouched, so the caller must look at the result before using it.
int getAt(int index, int64_t* value) {
    if (index < 0 || value == nullptr)
        return CMDS_CACHE_ERROR;
    AgentLockGuard g(cmdsCache.values[index].lock);
    if (!g.held())
        return lockFailed(index);
    *value = cmdsCache.values[index].value;
    return CMDS_CACHE_OK;
}

int checkAt(const PropList* list, int index) {
    if (index < 0)
        return CMDS_CACHE_ERROR;
    const char* key = keyOf(index);
    const char* text = getPropValueNoTrace(list, key);
    // With nullptr as the target the text is only tested; readAllFromCmdsCache converts it in a
    // second call.
    if (checkInt64Type(text, nullptr) == 1)
        return CMDS_CACHE_OK;
    TRACE_ERROR(CORE, "PropCache: Error on validation check: %s=%s", key,
                text != nullptr ? text : "");
    return CMDS_CACHE_INVALID;
}

// One body for locking and unlocking keeps the two on the same mutex for the same index. Unlike
// setAt, it traces an unknown id as well.
int lockAt(int index, bool lock) {
    if (index < 0)
        return lockFailed(index);
    Mutex* m = cmdsCache.values[index].lock;
    if ((lock ? lockMutex(m) : unlockMutex(m)) != MUTEX_OK)
        return lockFailed(index);
    return CMDS_CACHE_OK;
}

} // namespace

void setCmdsCacheReadOnly(int value) {
    readOnly = value != 0;
}

int setCmdsCacheGeneralIntValue(int32_t id, int64_t value) {
    return setAt(generalIndex(id), value);
}

int getCmdsCacheGeneralIntValue(int32_t id, int64_t* value) {
    return getAt(generalIndex(id), value);
}

int setCmdsCacheCommandIntValue(int32_t cacheId, int32_t field, int64_t value) {
    return setAt(commandIndex(cacheId, field), value);
}

int getCmdsCacheCommandIntValue(int32_t cacheId, int32_t field, int64_t* value) {
    return getAt(commandIndex(cacheId, field), value);
}

int getCmdsCacheCommandIntValues(int32_t cacheId, const int32_t* fields, int count,
                                 int64_t* values) {
    if (fields == nullptr || values == nullptr)
        return CMDS_CACHE_ERROR;
    // Each field is read under its own lock, so the results are not one common snapshot. Reading
    // stops at the first failure, with the values before it already stored. A count of 0 succeeds
    // without reading.
    for (int i = 0; i < count; i++)
        if (getCmdsCacheCommandIntValue(cacheId, fields[i], &values[i]) != CMDS_CACHE_OK) {
            TRACE_ERROR(CORE, "%s: Could not read value for key %d", __func__, fields[i]);
            return CMDS_CACHE_ERROR;
        }
    return CMDS_CACHE_OK;
}

int checkCmdsCacheGeneralParameter(const PropList* list, int32_t id) {
    return checkAt(list, generalIndex(id));
}

int checkCmdsCacheCommandParameter(const PropList* list, int32_t cacheId, int32_t field) {
    return checkAt(list, commandIndex(cacheId, field));
}

int getCmdsGeneralPropertiesKeyName(int32_t id, char* name) {
    int index = generalIndex(id);
    if (index < 0 || name == nullptr)
        return CMDS_CACHE_ERROR;
    // The buffer must hold CMDS_CACHE_KEY_SIZE bytes, since no size is passed in; every key fits
    // that length.
    snprintf(name, CMDS_CACHE_KEY_SIZE, "%s", keyOf(index));
    return CMDS_CACHE_OK;
}

int getCmdsCommandPropertiesKeyName(int32_t cacheId, int32_t field, char* name) {
    int index = commandIndex(cacheId, field);
    if (index < 0 || name == nullptr)
        return CMDS_CACHE_ERROR;
    snprintf(name, CMDS_CACHE_KEY_SIZE, "%s", keyOf(index));
    return CMDS_CACHE_OK;
}

int setCmdsCacheGeneralDefaultValue(int32_t id) {
    int index = generalIndex(id);
    // An unknown id goes through as index -1, which setAt refuses whatever the value is.
    return setAt(index, index < 0 ? 0 : defaultOf(index));
}

int setCmdsCacheCommandDefaultValue(int32_t cacheId, int32_t field) {
    return setAt(commandIndex(cacheId, field), 0);
}

int setCmdsCacheAllDefaultValues() {
    for (int32_t id = CMDS_CACHE_STAT_STATUS; id <= CMDS_CACHE_STAT_LAST_UPDATE; id++)
        setCmdsCacheGeneralDefaultValue(id);
    // The field loop starts at CMDS_FIELD_ACTIVE, so the ID fields keep the command numbers they
    // hold.
    for (int32_t c = CMDS_CACHE_FIRST_COMMAND_ID; c <= CMDS_CACHE_LAST_COMMAND_ID; c++)
        for (int32_t f = CMDS_FIELD_ACTIVE; f <= CMDS_FIELD_COUNT; f++)
            setCmdsCacheCommandDefaultValue(c, f);
    return 0;
}

// The only reset that also restores the ID fields, which the call at the end leaves alone.
int initAllCmdsCacheValues() {
    for (int32_t c = CMDS_CACHE_FIRST_COMMAND_ID; c <= CMDS_CACHE_LAST_COMMAND_ID; c++)
        setCmdsCacheCommandIntValue(c, CMDS_FIELD_ID, c);
    return setCmdsCacheAllDefaultValues();
}

int lockMutexForCmdsGeneralParameter(int32_t id) {
    return lockAt(generalIndex(id), true);
}

int unlockMutexForCmdsGeneralParameter(int32_t id) {
    return lockAt(generalIndex(id), false);
}

int lockMutexForCmdsCommandParameter(int32_t cacheId, int32_t field) {
    return lockAt(commandIndex(cacheId, field), true);
}

int unlockMutexForCmdsCommandParameter(int32_t cacheId, int32_t field) {
    return lockAt(commandIndex(cacheId, field), false);
}

int writeAllToCmdsCache() {
    // In read-only mode or without a path nothing is written and 0 is returned, so callers need
    // not test for either.
    if (readOnly || cmdsCache.path[0] == '\0')
        return 0;
    // File lock first, then each value: an older snapshot never lands after a newer one.
    AgentLockGuard file(cmdsCache.fileLock);
    if (!file.held())
        return lockFailed(-1);
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr) {
        traceCacheWriteNoMemory(&writeFailures, cmdsCache.path);
        return 0;
    }
    bool ok = true;
    for (int i = 0; i < CMDS_CACHE_COUNT; i++) {
        CmdsCacheValue& v = cmdsCache.values[i];
        char number[BREL_INT64_TEXT_SIZE];
        {
            // The lock is held just for the conversion to text; adding to the list comes after it,
            // so a setter waits briefly and never for the file.
            AgentLockGuard g(v.lock);
            if (!g.held()) {
                deletePropList(list);
                return lockFailed(i);
            }
            brelInt64toA(number, v.value);
        }
        if (addPropToList(list, keyOf(i), number) != PROP_OK)
            ok = false;
    }
    // A list that lacks an entry is dropped whole: a file without all 126 entries would be
    // rejected by the next load, and the one on disk stays in place instead.
    if (!ok)
        traceCacheWriteNoMemory(&writeFailures, cmdsCache.path);
    else
        replaceCacheFile(&writeFailures, cmdsCache.path, list);
    deletePropList(list);
    return 0;
}

int readAllFromCmdsCache() {
    PropList* list = nullptr;
    {
        // The file lock is released once the file is parsed, before setAt takes value locks, so
        // the loop below holds one lock at a time.
        AgentLockGuard file(cmdsCache.fileLock);
        if (!file.held())
            return lockFailed(-1);
        if (cmdsCache.path[0] == '\0' || createPropList(cmdsCache.path, &list) != PROP_OK) {
            TRACE_ERROR(CORE, "PropCache: Cannot read properties from cmds.properties file! File "
                              "seems corrupted!");
            return CMDS_CACHE_CORRUPT;
        }
    }
    int count = entries(list);
    // Comes before the first setAt, so a wrong number of entries leaves the values in memory
    // unchanged.
    if (count != CMDS_CACHE_COUNT) {
        TRACE_ERROR(CORE,
                    "PropCache: Too few parameters (no=%d) in cmds.properties file, cache "
                    "corrupted",
                    count);
        deletePropList(list);
        return CMDS_CACHE_CORRUPT;
    }
    for (int i = 0; i < CMDS_CACHE_COUNT; i++) {
        int64_t value = 0;
        // checkAt traces an invalid or missing text, and only that value takes its default; the
        // rest of the file is still used.
        bool valid = checkAt(list, i) == CMDS_CACHE_OK;
        if (valid)
            checkInt64Type(getPropValueNoTrace(list, keyOf(i)), &value);
        // An invalid ID falls back to the single-field default 0, like every other field.
        if (setAt(i, valid ? value : defaultOf(i)) != CMDS_CACHE_OK) {
            deletePropList(list);
            return CMDS_CACHE_ERROR;
        }
    }
    deletePropList(list);
    return CMDS_CACHE_OK;
}

int initCmdsCache() {
    // Without a cache directory (it is named at start-up) the cache stays in memory.
    cmdsCache.path[0] = '\0';
    // Runs before the path test, so a cache kept in memory also starts from the defaults with its
    // ID fields filled in.
    initAllCmdsCacheValues();
    if (cacheDir[0] == '\0')
        return 0;
    agentPathCopy(cmdsCache.path, sizeof cmdsCache.path, cacheDir, "/cmds.properties");
    // Temporaries of writers that died (a crash in the middle of a write) would hold space.
    if (!readOnly)
        removeStaleTemporaries(cmdsCache.path);
    // A missing file is created from the defaults just set. In read-only mode the write returns 0
    // at once, so no file appears.
    if (access(cmdsCache.path, F_OK) != 0)
        return writeAllToCmdsCache();
    // A lock error is treated like a corrupt file here, unlike in initAgentCache: either way the
    // defaults are set and the file is rewritten, unless the cache is read-only.
    if (readAllFromCmdsCache() != CMDS_CACHE_OK) {
        setCmdsCacheAllDefaultValues();
        writeAllToCmdsCache();
    }
    return 0;
}

int closeCmdsCache() {
    return 0;
}
