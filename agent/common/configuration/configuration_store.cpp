// The configuration store: loads, checks, reloads and rewrites the key values of kestrun.ini.
#include "agent/common/configuration/configuration_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/common/configuration/agent_config_table.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/mutex.h"
#include "orl/orl_char.h"
#include "orl/orl_codeset.h"
#include "orl/orl_convert.h"
#include "orl/orl_types.h"

namespace {

const ConfTable* confTable = &agentConfTable;
char brel_default_temp_dir[CONF_TEMP_DIR_MAX + 1];
Mutex* brel_conf_file_mtx = nullptr;
char* brel_conf_file_name = nullptr; // guarded by brel_conf_file_mtx
std::atomic<int> brel_conf_init_done{0};

bool started() { return brel_conf_init_done.load(std::memory_order_acquire) == 1; }

bool validKey(int keyId) { return keyId >= 0 && keyId < confTable->rowCount; }

TagValue& row(int keyId) { return confTable->rows[keyId]; }

const TagRule& rule(int keyId) { return confTable->rules[keyId]; }

// Copies at most size - 1 characters and always ends the copy with a NUL.
void copyBounded(char* buffer, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n > size - 1)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

bool hasControlChar(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20)
            return true;
    return false;
}

// Traces that the lock of a key could not be taken.
void traceKeyLockFailed(const char* function, int keyId) {
    TRACE_ERROR(CORE, "%s - the lock of key %d cannot be taken", function, keyId);
}

// Replaces the key's value by `owned` under its mutex; when the mutex cannot be taken the
// old value stays and `owned` is freed.
void storeValue(int keyId, char* owned) {
    TagValue& r = row(keyId);
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("storeValue", keyId);
        free(owned);
        return;
    }
    free(r.value);
    r.value = owned;
}

// Integer rule: optional blanks and a sign, then decimal digits up to the end of the text.
// The value saturates far outside every range the tables use.
bool checkInteger(const char* text, int64_t* value) {
    if (text == nullptr)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        if (v < INT64_C(1000000000000000))
            v = v * 10 + (*p - '0');
    }
    *value = negative ? -v : v;
    return true;
}

bool checkRange(int64_t value, int32_t min, int32_t max) { return value >= min && value <= max; }

bool checkRule(const ConfValueRule& r, const char* value, int32_t level) {
    switch (r.kind) {
    case CONF_RULE_ANY:
        return true;
    case CONF_RULE_NONE:
        return false;
    case CONF_RULE_INTEGER: {
        int64_t v = 0;
        return checkInteger(value, &v) && checkRange(v, r.min, r.max);
    }
    case CONF_RULE_CHOICE:
        for (const char* const* c = r.choices; c != nullptr && *c != nullptr; ++c)
            if (strcmp(*c, value) == 0)
                return true;
        return false;
    case CONF_RULE_ID64:
        return checkID64(value) == 1;
    case CONF_RULE_RELEASE: {
        const char* release = releaseStringOfLevel(level);
        return release == nullptr || strcmp(release, value) == 0;
    }
    case CONF_RULE_ABSOLUTE:
        return value[0] == '/';
    }
    return false;
}

// A key whose mutex cannot be taken counts as missing.
bool isMissingValue(int keyId) {
    TagValue& r = row(keyId);
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("isMissingValue", keyId);
        return true;
    }
    return r.value == nullptr || r.value[0] == '\0';
}

bool isCriticalValue(int keyId) { return row(keyId).mandatory == 1; }

bool isReloadableAndOptional(int keyId) { return rule(keyId).reloadableOptional == 1; }

// Checked under the key's mutex; a key whose mutex cannot be taken counts as not valid.
bool isValidValue(int keyId, int32_t level) {
    TagValue& r = row(keyId);
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("isValidValue", keyId);
        return false;
    }
    return r.value != nullptr && checkRule(rule(keyId).load, r.value, level);
}

// Stores the key's default; a key without default is left as it is.
void setDefaultValue(int keyId) {
    const TagRule& r = rule(keyId);
    const char* def = r.defaultIsTempDir == 1 ? brel_default_temp_dir : r.defaultValue;
    if (def == nullptr)
        return;
    char* copy = strdup(def);
    if (copy == nullptr)
        TRACE_ERROR(CORE, "setDefaultValue - malloc failed");
    storeValue(keyId, copy);
}

// Splits one line into key and value and stores the value (see loadConfFile). The key and
// value are trimmed in buffers kept by the thread: a load parses every line of the file.
int parseLine(std::string_view line, int reload) {
    thread_local std::string key;
    thread_local std::string value;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        key.assign(line);
        trimString(key.data());
        return key[0] == '\0' || key[0] == '#' ? CONF_COMMENT : CONF_NO_SEPARATOR;
    }
    key.assign(line.substr(0, eq));
    value.assign(line.substr(eq + 1));
    trimString(key.data());
    trimString(value.data());
    if (key[0] == '\0' || key[0] == '#')
        return CONF_COMMENT;
    int keyId = keyFromString(key.c_str());
    if (!validKey(keyId))
        return CONF_NO_KEY;
    if (value[0] == '\0') {
        if (reload == 1 && isReloadableAndOptional(keyId))
            setDefaultValue(keyId);
        return CONF_NO_VALUE;
    }
    char* copy = strdup(value.c_str());
    if (copy == nullptr)
        return CONF_FAILED;
    TagValue& r = row(keyId);
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("parseLine", keyId);
        free(copy);
        return CONF_FAILED;
    }
    int rc = reload == 1 ? r.reload(r.key, copy, nullptr) : CONF_OK;
    if (rc == CONF_OK) {
        free(r.value);
        r.value = copy;
    } else {
        free(copy);
    }
    return rc;
}

// Parses one line, or several separated by "\n"; the result is that of the last line.
int parseBuffer(const char* text, int reload) {
    if (text == nullptr || text[0] == '\0')
        return CONF_COMMENT;
    if (!started())
        return CONF_FAILED;
    int rc = CONF_COMMENT;
    const char* start = text;
    while (*start != '\0') {
        const char* nl = strchr(start, '\n');
        // A line ends at "\n" when more text follows; the last one keeps its line feed.
        if (nl != nullptr && nl[1] != '\0') {
            rc = parseLine(std::string_view(start, static_cast<size_t>(nl - start)), reload);
            start = nl + 1;
        } else {
            rc = parseLine(std::string_view(start), reload);
            break;
        }
    }
    return rc;
}

// ASCII white space of the rewrite's key scan.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Rewrites the value of the last line holding the key, the line whose value the load keeps.
// Lines end at LF as in the load; a CR right before the LF stays with the line end (the load
// trims it). The value follows "=" after one blank; a shorter value is padded with blanks to
// the old length, a longer one shifts the rest of the file. `out` has room for
// size + strlen(value) + 2 bytes. Returns CONF_OK with the new length, or CONF_NOT_IN_FILE.
int brel_modify_param_in_file(const char* data, size_t size, const char* key, const char* value,
                              char* out, size_t* outLength) {
    const size_t keyLength = strlen(key);
    const size_t valueLength = strlen(value);
    size_t foundEq = size;
    size_t foundEnd = size;
    size_t pos = 0;
    while (pos < size) {
        const char* lf = static_cast<const char*>(memchr(data + pos, '\n', size - pos));
        const size_t lineEnd = lf != nullptr ? static_cast<size_t>(lf - data) : size;
        const char* sep = static_cast<const char*>(memchr(data + pos, '=', lineEnd - pos));
        if (sep != nullptr) {
            const size_t eq = static_cast<size_t>(sep - data);
            size_t keyStart = pos;
            while (keyStart < eq && isAsciiSpace(data[keyStart]))
                ++keyStart;
            size_t keyEnd = eq;
            while (keyEnd > keyStart && isAsciiSpace(data[keyEnd - 1]))
                --keyEnd;
            if (keyEnd - keyStart == keyLength && memcmp(data + keyStart, key, keyLength) == 0) {
                foundEq = eq;
                foundEnd = lineEnd > eq + 1 && lf != nullptr && data[lineEnd - 1] == '\r'
                               ? lineEnd - 1
                               : lineEnd;
            }
        }
        pos = lineEnd + 1;
    }
    if (foundEq == size)
        return CONF_NOT_IN_FILE;
    const size_t n = foundEnd - foundEq - 1;
    char* p = out;
    memcpy(p, data, foundEq + 1);
    p += foundEq + 1;
    *p++ = ' ';
    memcpy(p, value, valueLength);
    p += valueLength;
    if (valueLength < n) {
        memset(p, ' ', n - 1 - valueLength);
        p += n - 1 - valueLength;
    }
    memcpy(p, data + foundEnd, size - foundEnd);
    p += size - foundEnd;
    *p = '\0';
    *outLength = static_cast<size_t>(p - out);
    return CONF_OK;
}

// Appends "\n", the comment (when there is one), the key, " = ", the value and "\n".
int brel_add_param_to_file(const char* data, size_t size, const char* key, const char* comment,
                           const char* value, char* out, size_t* outLength) {
    std::string tail = "\n";
    if (comment != nullptr)
        tail += comment;
    tail += key;
    tail += " = ";
    tail += value;
    tail += "\n";
    memcpy(out, data, size);
    memcpy(out + size, tail.data(), tail.size());
    out[size + tail.size()] = '\0';
    *outLength = size + tail.size();
    return CONF_OK;
}

// Replaces the file by `data` whole; a symbolic link keeps pointing at it, and the file keeps
// its mode and owner. The old file stays when anything fails.
int replaceFile(const char* path, const char* data, size_t length) {
    FileReplaceOptions options;
    options.flags = FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_OWNER;
    int error = 0;
    FileReplaceResult rc = replaceFileWhole(path, data, length, options, &error);
    if (rc != FILE_REPLACE_OK) {
        TRACE_ERROR(CORE, "cannot rewrite %s: %s (errno %d)", path, fileReplaceResultText(rc),
                    error);
        return CONF_FAILED;
    }
    return CONF_OK;
}

// Writes the key's new value into the file: in place, or appended when no line holds it.
int rewriteKeyInFile(const char* path, const TagValue& r, const char* value) {
    const int32_t size = brel_get_file_size(path);
    if (size <= 0)
        return CONF_FAILED; // an empty file cannot be mapped
    MappedFile* mapping = nullptr;
    const char* data =
        static_cast<const char*>(brel_file_mmap(path, 0, size, 0, 0, &mapping));
    if (data == nullptr)
        return CONF_FAILED;
    const size_t valueLength = strlen(value);
    const size_t appendLength = 1 + (r.appendComment ? strlen(r.appendComment) : 0) +
                                strlen(r.key) + 3 + valueLength + 1;
    // Longest results: the shifted line ("=" + blank + value) or the appended key, plus NUL.
    size_t capacity = static_cast<size_t>(size) + valueLength + 2;
    if (capacity < static_cast<size_t>(size) + appendLength + 1)
        capacity = static_cast<size_t>(size) + appendLength + 1;
    char* out = static_cast<char*>(malloc(capacity));
    if (out == nullptr) {
        brel_file_munmap(mapping);
        return CONF_FAILED;
    }
    size_t outLength = 0;
    int rc = brel_modify_param_in_file(data, static_cast<size_t>(size), r.key, value, out,
                                       &outLength);
    if (rc == CONF_NOT_IN_FILE)
        rc = brel_add_param_to_file(data, static_cast<size_t>(size), r.key, r.appendComment,
                                    value, out, &outLength);
    brel_file_munmap(mapping);
    if (rc == CONF_OK)
        rc = replaceFile(path, out, outLength);
    free(out);
    return rc;
}

// Trims white space of the code set `cs` at both ends of the text (see trimString).
void trimWith(orl_cs* cs, char* text) {
    if (text == nullptr)
        return;
    const size_t length = strlen(text);
    if (length == 0)
        return;
    if (length > static_cast<size_t>(INT_MAX / 2 - 1)) {
        text[0] = '\0';
        return;
    }
    // Two bytes per input byte plus two.
    orl_wchar* wide = static_cast<orl_wchar*>(malloc(2 * length + 2));
    if (wide == nullptr) {
        TRACE_ERROR(CORE, "trimString - malloc failed!");
        return;
    }
    const int units =
        orl_to_ucs2(cs, text, static_cast<int>(length), wide, static_cast<int>(length + 1));
    int first = 0;
    while (first < units && orl_iswspace(wide[first]))
        ++first;
    if (units <= 0 || first >= units) {
        text[0] = '\0';
        free(wide);
        return;
    }
    int last = units - 1;
    while (last > first && orl_iswspace(wide[last]))
        --last;
    // Back into the same storage; the result is never longer than the text it came from.
    int written = orl_from_ucs2(cs, wide + first, last - first + 1, text,
                                static_cast<int>(length));
    if (written < 0)
        written = 0;
    if (static_cast<size_t>(written) > length)
        written = static_cast<int>(length);
    text[written] = '\0';
    free(wide);
}

} // namespace

int default_cb_func(const char*, const char*, Stream*) { return CONF_NOT_RELOADABLE; }

int reload_cb_func(const char*, const char*, Stream*) { return CONF_OK; }

int brel_conf_init(const char* defaultTempDir) {
    return brel_conf_init_table(defaultTempDir, &agentConfTable);
}

int brel_conf_init_table(const char* defaultTempDir, const ConfTable* table) {
    TRACE_MAX(CORE, "brel_conf_init - entry");
    if (table == nullptr || table->rows == nullptr || table->rules == nullptr)
        return CONF_FAILED;
    memset(brel_default_temp_dir, 0, sizeof brel_default_temp_dir);
    if (brel_conf_file_mtx == nullptr && (brel_conf_file_mtx = createMutex()) == nullptr)
        return CONF_FAILED;
    for (int32_t i = 0; i < table->rowCount; ++i)
        if (table->rows[i].mutex == nullptr && (table->rows[i].mutex = createMutex()) == nullptr)
            return CONF_FAILED;
    if (defaultTempDir != nullptr)
        copyBounded(brel_default_temp_dir, sizeof brel_default_temp_dir, defaultTempDir);
    confTable = table;
    brel_conf_init_done.store(1, std::memory_order_release);
    TRACE_MAX(CORE, "brel_conf_init - exit");
    return CONF_OK;
}

int loadConfFile(const char* path, int reload, int level) {
    TRACE_MAX(CORE, "loadConfFile - entry: %s reload %d level %d", path ? path : "", reload,
              level);
    if (!started()) {
        TRACE_MIN(CORE, "loadConfFile: the access to the file has not been initialized.");
        return CONF_FAILED;
    }
    {
        AgentLockGuard fileGuard(brel_conf_file_mtx);
        if (!fileGuard.held()) {
            TRACE_ERROR(CORE, "loadConfFile - the lock of the file cannot be taken");
            return CONF_FAILED;
        }
        FILE* file = path != nullptr ? fopen(path, "re") : nullptr;
        if (file == nullptr) {
            TRACE_MIN(CORE, "loadConfFile: the configuration file not found.");
            return CONF_NO_FILE;
        }
        // readLine: one whole line at a time, however long.
        char* line = nullptr;
        size_t capacity = 0;
        errno = 0;
        while (getline(&line, &capacity, file) >= 0) {
            parseBuffer(line, reload);
            errno = 0;
        }
        const bool noMemory = errno == ENOMEM;
        free(line);
        fclose(file);
        if (noMemory)
            return CONF_FAILED;
        char* name = strdup(path);
        if (name == nullptr)
            return CONF_FAILED;
        free(brel_conf_file_name);
        brel_conf_file_name = name;
    }
    int rc = confTable->checkConf != nullptr ? confTable->checkConf(level) : CONF_OK;
    TRACE_MAX(CORE, "loadConfFile - exit: %d", rc);
    return rc;
}

void deleteConfigurationVariables() {
    if (!started())
        return;
    for (int32_t i = 0; i < confTable->rowCount; ++i)
        storeValue(i, nullptr);
    AgentLockGuard fileGuard(brel_conf_file_mtx);
    if (!fileGuard.held()) {
        TRACE_ERROR(CORE, "deleteConfigurationVariables - the lock of the file cannot be taken");
        return;
    }
    free(brel_conf_file_name);
    brel_conf_file_name = nullptr;
}

int getConfigurationValue(int keyId, char* buffer, size_t size) {
    if (!started() || buffer == nullptr || size == 0)
        return CONF_FAILED;
    if (!validKey(keyId))
        return CONF_NO_KEY;
    TagValue& r = row(keyId);
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("getConfigurationValue", keyId);
        buffer[0] = '\0';
        return CONF_FAILED;
    }
    if (r.value == nullptr) {
        buffer[0] = '\0';
        return CONF_NO_VALUE;
    }
    copyBounded(buffer, size, r.value);
    return CONF_OK;
}

int getConfigurationKey(int keyId, char* buffer, size_t size) {
    if (!started() || buffer == nullptr || size == 0)
        return CONF_FAILED;
    if (!validKey(keyId))
        return CONF_NO_KEY;
    copyBounded(buffer, size, row(keyId).key);
    return CONF_OK;
}

int setConfigurationValue(int keyId, const char* value) {
    TRACE_MAX(CORE, "setConfigurationValue - entry: key %d", keyId);
    if (!started())
        return CONF_FAILED;
    if (!validKey(keyId))
        return CONF_NO_KEY;
    // A line break or other control character would add lines to the file.
    if (value == nullptr || hasControlChar(value)) {
        TRACE_MIN(CORE, "setConfigurationValue: invalid value for key %d", keyId);
        return CONF_FAILED;
    }
    TagValue& r = row(keyId);
    AgentLockGuard fileGuard(brel_conf_file_mtx);
    if (!fileGuard.held()) {
        TRACE_ERROR(CORE, "setConfigurationValue - the lock of the file cannot be taken");
        return CONF_FAILED;
    }
    if (brel_conf_file_name == nullptr)
        return CONF_FAILED;
    AgentLockGuard guard(r.mutex);
    if (!guard.held()) {
        traceKeyLockFailed("setConfigurationValue", keyId);
        return CONF_FAILED;
    }
    char* copy = strdup(value);
    int rc = copy != nullptr ? rewriteKeyInFile(brel_conf_file_name, r, value) : CONF_FAILED;
    if (rc == CONF_OK) {
        free(r.value);
        r.value = copy;
    } else {
        free(copy);
    }
    TRACE_MAX(CORE, "setConfigurationValue - exit: %d", rc);
    return rc;
}

int keyFromString(const char* name) {
    if (name != nullptr)
        for (int32_t i = 0; i < confTable->rowCount; ++i)
            if (confTable->rows[i].key[0] == name[0] && strcmp(confTable->rows[i].key, name) == 0)
                return i;
    TRACE_MID(CORE, "key: %s is not part of the configuration.", name ? name : "");
    return confTable->rowCount + 1;
}

int checkValue(int keyId, int32_t level) {
    if (!validKey(keyId))
        return CONF_NO_KEY;
    bool missing = isMissingValue(keyId);
    if (!missing && isValidValue(keyId, level))
        return CONF_OK;
    if (isCriticalValue(keyId)) {
        TRACE_MAX(CORE, "Mandatory attribute %d not present in config file", keyId);
        return CONF_FAILED;
    }
    setDefaultValue(keyId);
    if (missing && isReloadableAndOptional(keyId))
        return CONF_OK;
    TRACE_MAX(CORE, "Failed loading attribute %d value. Using default", keyId);
    return CONF_DEFAULT_USED;
}

int checkTableKeys(int32_t level, bool (*skip)(int32_t level, int32_t keyId)) {
    bool failed = false;
    bool defaulted = false;
    for (int32_t i = 0; i < confTable->rowCount; ++i) {
        if (skip != nullptr && skip(level, i))
            continue;
        int rc = checkValue(i, level);
        failed = failed || rc == CONF_FAILED;
        defaulted = defaulted || rc == CONF_DEFAULT_USED;
    }
    return failed ? CONF_FAILED : defaulted ? CONF_DEFAULT_USED : CONF_OK;
}

int checkID64(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return 0;
    if (text[0] == '%' && strcasecmp(text + 1, "AGENT_ID") == 0)
        return 1;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    return aToBrelInt64(text) != 0 || text[0] == '0' ? 1 : 0;
}

int discardAllButUnsupported(const char* name) {
    TRACE_MID(CORE, "Checking agent's configuration parameter to be set: %s", name ? name : "");
    if (name == nullptr)
        return 0;
    for (int32_t i = 0; i < confTable->setNameCount; ++i) {
        const ConfSetName& s = confTable->setNames[i];
        bool match = s.prefix == 1 ? strncmp(name, s.name, strlen(s.name)) == 0
                                   : strcmp(name, s.name) == 0;
        if (match)
            return s.keyId;
    }
    return 0;
}

int acceptReloadableVal(const char* value, int keyId) {
    if (!validKey(keyId)) {
        TRACE_MID(CORE, "the passed key %d is not a possible configuration key.", keyId);
        return 0;
    }
    if (value == nullptr) {
        TRACE_MID(CORE, "the passed value for the key %d is null.", keyId);
        return 0;
    }
    const ConfValueRule& r = rule(keyId).set;
    if (r.kind == CONF_RULE_NONE) {
        TRACE_MID(CORE, "the passed key %d is not reloadable.", keyId);
        return 0;
    }
    if (hasControlChar(value)) {
        TRACE_MID(CORE, "the passed value for the key %d holds a control character.", keyId);
        return 0;
    }
    // The load fails for good on a required key without value.
    if (value[0] == '\0' && isCriticalValue(keyId)) {
        TRACE_MID(CORE, "the passed value for the required key %d is empty.", keyId);
        return 0;
    }
    return checkRule(r, value, 0) ? 1 : 0;
}

int isKeyReloadable(int keyId) {
    if (validKey(keyId) && rule(keyId).reloadsAfterSet == 1)
        return 1;
    TRACE_MID(CORE, "the passed key %d is not reloadable.", keyId);
    return 0;
}

int agentUseProxy() {
    char value[200];
    if (getConfigurationValue(CONF_KEY_USE_PROXY, value, sizeof value) != CONF_OK) {
        char key[64] = "use_proxy";
        getConfigurationKey(CONF_KEY_USE_PROXY, key, sizeof key);
        TRACE_MIN(CORE, "agentUseProxy - Needed tag \"%s\" not found", key);
        return 0;
    }
    if (strcmp(value, "Y") == 0 || strcmp(value, "y") == 0 || strcmp(value, "yes") == 0)
        return 1;
    if (strcmp(value, "N") == 0 || strcmp(value, "n") == 0 || strcmp(value, "no") == 0)
        return 0;
    TRACE_MIN(CORE, "agentUseProxy - Bad proxy_needed value: %s", value);
    return 0;
}

void trimString(char* text) {
    static orl_cs* const utf8 = orl_cs_new("utf-8");
    // ASCII text, the usual case, is trimmed byte by byte: its UCS-2 form holds the same
    // characters, so the result is the same.
    if (utf8 != nullptr && text != nullptr) {
        size_t length = 0;
        while (text[length] != '\0' && static_cast<unsigned char>(text[length]) < 0x80)
            ++length;
        if (text[length] == '\0') {
            size_t first = 0;
            while (first < length && orl_iswspace(static_cast<unsigned char>(text[first])))
                ++first;
            size_t last = length;
            while (last > first && orl_iswspace(static_cast<unsigned char>(text[last - 1])))
                --last;
            memmove(text, text + first, last - first);
            text[last - first] = '\0';
            return;
        }
    }
    trimWith(utf8, text);
}

void trimEBCDICString(char* text) { trimWith(nullptr, text); }
