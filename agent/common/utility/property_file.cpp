// Name=value property files and their in-memory form, the PropList.
#include "agent/common/utility/property_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"

static_assert(std::is_trivially_copyable_v<PropEntry>, "list elements are copied bytewise");

namespace {

// Traces cut names and values at this many characters.
constexpr int TRACE_CUT = 511;

// Catalogue message of a value with a double quote at one end only.
constexpr int32_t MSG_QUOTES_NOT_MATCHING = 70;

const char QUOTES_AND_BLANKS[] = "\" \t";

// A text cut for a trace.
struct TraceText {
    char text[TRACE_CUT + 1];
    explicit TraceText(const char* from) { snprintf(text, sizeof text, "%s", from); }
};

PropEntry* findEntry(const PropList* list, const char* name) {
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        if (e->name != nullptr && strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

bool holdsLineBreak(const char* text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// A pair that would not read back as written: refused before the file is touched.
bool writable(const PropList* list) {
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        if (e->name == nullptr || e->value == nullptr)
            continue;
        if (holdsLineBreak(e->name) || strchr(e->name, '=') != nullptr ||
            holdsLineBreak(e->value)) {
            TRACE_ERROR(CORE, "invalid property not written: %s", TraceText(e->name).text);
            return false;
        }
    }
    return true;
}

// Writes the file's lines to `f`; false on a write error.
bool writeLines(FILE* f, const PropList* list) {
    if (fputc('\n', f) == EOF)
        return false;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        if (e->name == nullptr || e->value == nullptr)
            continue;
        if (fprintf(f, "%s%c%s%c", e->name, '=', e->value, '\n') < 0)
            return false;
    }
    return true;
}

int appendProps(const char* path, const PropList* list) {
    FILE* f = fopen(path, "ae");
    if (f == nullptr) {
        TRACE_ERROR(CORE, "cannot open %s (errno %d)", path, errno);
        return PROP_IO_ERROR;
    }
    bool written = writeLines(f, list);
    if (fclose(f) != 0 || !written) {
        TRACE_ERROR(CORE, "error writing %s (errno %d)", path, errno);
        return PROP_IO_ERROR;
    }
    return PROP_OK;
}

// Replaces the file whole: a temporary file beside it, flushed, then renamed over it.
int replaceProps(const char* path, const PropList* list) {
    size_t length = strlen(path);
    char* work = static_cast<char*>(malloc(length + 32));
    if (work == nullptr)
        return PROP_IO_ERROR;
    snprintf(work, length + 32, "%s.tmp%ld", path, static_cast<long>(getpid()));
    int fd = open(work, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && unlink(work) == 0)
        fd = open(work, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        TRACE_ERROR(CORE, "cannot open %s (errno %d)", work, errno);
        free(work);
        return PROP_IO_ERROR;
    }
    struct stat old;
    if (stat(path, &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    FILE* f = fdopen(fd, "w");
    bool ok = f != nullptr && writeLines(f, list) && fflush(f) == 0 && fsync(fd) == 0;
    if (f != nullptr)
        ok = fclose(f) == 0 && ok;
    else
        close(fd);
    if (!ok || rename(work, path) != 0) {
        TRACE_ERROR(CORE, "error writing %s (errno %d)", path, errno);
        unlink(work);
        free(work);
        return PROP_IO_ERROR;
    }
    free(work);
    return PROP_OK;
}

// A heap copy of `text`; none when memory fails.
char* copyText(const char* text) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

// Reads one line of any length into `*buffer` (grown in PROP_LINE_STEP steps), without its LF.
// Returns 1 with a line, 0 at the end of the file, -6 on a read error, -5 when memory fails.
int readLine(FILE* f, char** buffer, size_t* capacity) {
    if (fgets(*buffer, static_cast<int>(*capacity), f) == nullptr)
        return ferror(f) ? -PROP_IO_ERROR : 0;
    size_t used = strlen(*buffer);
    while (memchr(*buffer, '\n', used) == nullptr && !feof(f)) {
        char* grown = static_cast<char*>(realloc(*buffer, *capacity + PROP_LINE_STEP));
        if (grown == nullptr)
            return -PROP_NO_MEMORY;
        *buffer = grown;
        *capacity += PROP_LINE_STEP;
        if (fgets(*buffer + used, static_cast<int>(*capacity - used), f) == nullptr) {
            if (ferror(f))
                return -PROP_IO_ERROR;
            break; // the file ends right behind the text read so far
        }
        used += strlen(*buffer + used);
    }
    char* lf = static_cast<char*>(memchr(*buffer, '\n', used));
    if (lf != nullptr)
        *lf = '\0';
    return 1;
}

} // namespace

void trim_any_of(char* text, const char* set) {
    if (text == nullptr || set == nullptr)
        return;
    size_t n = strlen(text);
    while (n > 0 && strchr(set, text[n - 1]) != nullptr)
        text[--n] = '\0';
    size_t start = strspn(text, set);
    if (start > 0)
        memmove(text, text + start, n - start + 1);
}

int parseln(char* line, char** name, char** value) {
    char* hash = strchr(line, '#');
    if (hash != nullptr)
        *hash = '\0';
    trimString(line);
    if (line[0] == '\0')
        return PROP_OK;
    char* eq = strchr(line, '=');
    if (eq == nullptr) {
        if (hash != nullptr)
            return PROP_OK;
        TRACE_MIN(CORE, "invalid line found [%s].", line);
        return PROP_BAD_LINE;
    }
    *eq = '\0';
    char* v = eq + 1;
    trimString(line);
    trimString(v);
    TRACE_MAX(CORE, "key[%s], value[%s]", TraceText(line).text, TraceText(v).text);
    size_t n = strlen(v);
    if (n > 0 && (v[0] == '"') != (v[n - 1] == '"')) {
        TRACE_MIN(CORE, "Not matching double quotes were found for key %s. This is an error.",
                  line);
        QulLogMsg(consoleLogger, marlagt[0], MARLAGT_SET, MSG_QUOTES_NOT_MATCHING,
                  marlagt[MSG_QUOTES_NOT_MATCHING], QUL_PARM_STRING, line, 0);
        QulLogMsg(messageLogger, marlagt[0], MARLAGT_SET, MSG_QUOTES_NOT_MATCHING,
                  marlagt[MSG_QUOTES_NOT_MATCHING], QUL_PARM_STRING, line, 0);
        return PROP_BAD_LINE;
    }
    trim_any_of(v, QUOTES_AND_BLANKS);
    *name = line;
    *value = v;
    return PROP_OK;
}

int parselnStrict(char* line, char** name, char** value) {
    if (line == nullptr || line[0] == '\0' || strchr(line, '#') != nullptr ||
        strchr(line, '=') == nullptr)
        return PROP_BAD_LINE;
    trimString(line);
    char* eq = strchr(line, '=');
    if (eq == nullptr)
        return PROP_BAD_LINE;
    *eq = '\0';
    char* v = eq + 1;
    trimString(line);
    trimString(v);
    trim_any_of(v, QUOTES_AND_BLANKS);
    *name = line;
    *value = v;
    return PROP_OK;
}

int createPropList(const char* path, PropList** out) {
    if (out == nullptr)
        return PROP_BAD_ARGUMENT;
    *out = nullptr;
    if (path == nullptr)
        return PROP_BAD_ARGUMENT;
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr)
        return PROP_NO_MEMORY;
    FILE* f = fopen(path, "re");
    if (f == nullptr) {
        TRACE_MID(CORE, "cannot open %s (errno %d)", path, errno);
        deletePropList(list);
        return PROP_CANNOT_OPEN;
    }
    size_t capacity = PROP_LINE_STEP;
    char* line = static_cast<char*>(malloc(capacity));
    int rc = line != nullptr ? PROP_OK : PROP_NO_MEMORY;
    while (rc == PROP_OK) {
        int got = readLine(f, &line, &capacity);
        if (got <= 0) {
            rc = -got;
            break;
        }
        char* name = nullptr;
        char* value = nullptr;
        if (parseln(line, &name, &value) != PROP_OK)
            rc = PROP_NOT_FOUND;
        else if (name != nullptr)
            rc = addPropToList(list, name, value) == PROP_OK ? PROP_OK : PROP_NO_MEMORY;
    }
    free(line);
    fclose(f);
    if (rc != PROP_OK) {
        deletePropList(list);
        return rc;
    }
    *out = list;
    return PROP_OK;
}

int writeProps(const char* path, const PropList* list, int truncate) {
    if (path == nullptr || list == nullptr || !writable(list))
        return PROP_BAD_ARGUMENT;
    if (truncate == 0)
        return appendProps(path, list);
    // A symbolic link keeps pointing at the file: its target is what gets replaced.
    struct stat st;
    char* real = nullptr;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        real = realpath(path, nullptr);
    int rc = replaceProps(real != nullptr ? real : path, list);
    free(real);
    return rc;
}

int addPropToList(PropList* list, const char* name, const char* value) {
    if (list == nullptr || name == nullptr || value == nullptr)
        return PROP_BAD_ARGUMENT;
    PropEntry e{copyText(name), copyText(value)};
    if (e.name == nullptr || e.value == nullptr || append(list, &e) != LIST_OK) {
        free(e.name);
        free(e.value);
        return PROP_NO_MEMORY;
    }
    return PROP_OK;
}

int rmPropEntry(PropList* list, const char* name) {
    if (list == nullptr || name == nullptr) {
        TRACE_MAX(CORE, "null parameter passed.");
        return PROP_NOT_FOUND;
    }
    PropEntry* found = findEntry(list, name);
    if (found == nullptr) {
        TRACE_MAX(CORE, "Entry to be deleted not found. Key: %s", name);
        return PROP_NOT_FOUND;
    }
    PropEntry e = *found;
    if (listRemove(list, &e) != LIST_OK) {
        TRACE_MAX(CORE, "entry found but failed to remove.");
        return PROP_NOT_FOUND;
    }
    free(e.name);
    free(e.value);
    return PROP_OK;
}

char* getPropValueNoTrace(const PropList* list, const char* name) {
    if (list == nullptr || name == nullptr) {
        TRACE_MAX(CORE, "Invalid parameters");
        return nullptr;
    }
    PropEntry* e = findEntry(list, name);
    if (e == nullptr)
        return nullptr;
    TRACE_MAX(CORE, "Setting %s to %s", TraceText(name).text, TraceText(e->value).text);
    return e->value;
}

char* getPropValue(const PropList* list, const char* name) {
    char* value = getPropValueNoTrace(list, name);
    if (value == nullptr && list != nullptr && name != nullptr)
        TRACE_MAX(CORE, "Value for %s not found", name);
    return value;
}

void deletePropList(PropList* list) {
    if (list == nullptr)
        return;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        free(e->name);
        free(e->value);
    }
    deleteList(list);
}
