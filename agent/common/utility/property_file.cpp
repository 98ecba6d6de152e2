// Name=value property files and their in-memory form, the PropList.
#include "agent/common/utility/property_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"

// Turns name=value text into a list of heap-allocated string pairs and back. Loading reads the
// file line by line, lets parseln split each line in place and copies the two parts into a list
// entry; any bad line discards the whole list. Saving checks the pairs first, then renders them
// into one string that is either appended or used to replace the file. The list stores only the
// pointers of each pair, so the functions here free the texts themselves. Names may occur more
// than once, and lookup and removal act on the first match.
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
    // Longer texts are cut by snprintf, which still adds the NUL.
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
        // A line break would split the pair over two lines, and an '=' in the name would move the
        // split: name "a=b" with value "c" would read back as "a" and "b=c". An '=' in the value
        // does no harm, because parsing splits at the first one.
        if (holdsLineBreak(e->name) || strchr(e->name, '=') != nullptr ||
            holdsLineBreak(e->value)) {
            TRACE_ERROR(CORE, "invalid property not written: %s", TraceText(e->name).text);
            return false;
        }
    }
    return true;
}

// The file's lines: an empty line, then "name=value" for each pair with both texts.
std::string fileText(const PropList* list) {
    // In append mode the leading line end closes a last line that has none: "a=1" followed by
    // "b=2" would otherwise become "a=1b=2". Parsing skips the empty line it may leave.
    std::string text = "\n";
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        if (e->name == nullptr || e->value == nullptr)
            continue;
        text += e->name;
        text += '=';
        text += e->value;
        text += '\n';
    }
    return text;
}

int appendProps(const char* path, const PropList* list) {
    FILE* f = fopen(path, "ae");
    if (f == nullptr) {
        TRACE_ERROR(CORE, "cannot open %s (errno %d)", path, errno);
        return PROP_IO_ERROR;
    }
    const std::string text = fileText(list);
    bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() stands first so that the file is closed even after a short write; it also reports
    // errors that show up only when buffered data is flushed.
    if (fclose(f) != 0 || !written) {
        TRACE_ERROR(CORE, "error writing %s (errno %d)", path, errno);
        return PROP_IO_ERROR;
    }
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

// Reads one line of any length into `*buffer` (grown as needed), without its LF. Returns 1
// with a line, 2 for a line holding a NUL byte (malformed: C texts would cut it), 0 at the end
// of the file, -6 on a read error, -5 when memory fails.
int readLine(FILE* f, char** buffer, size_t* capacity) {
    // getline() returns -1 both at the end of the file and on failure, so errno is cleared to keep
    // an old ENOMEM from being taken for a new one.
    errno = 0;
    ssize_t got = getline(buffer, capacity, f);
    if (got < 0) {
        if (errno == ENOMEM)
            return -PROP_NO_MEMORY;
        return ferror(f) ? -PROP_IO_ERROR : 0;
    }
    size_t used = static_cast<size_t>(got);
    if (used > 0 && (*buffer)[used - 1] == '\n')
        (*buffer)[--used] = '\0';
    // Searches the counted bytes only, so the terminator that getline() adds, or that replaced the
    // LF, is not mistaken for a NUL in the data.
    return memchr(*buffer, '\0', used) != nullptr ? 2 : 1;
}

} // namespace

// Strips characters of `set` from both ends in place, whole runs at a time. With quotes and blanks
// as the set, "ab" in double quotes plus a trailing blank first loses the blank and the closing
// quote, then the remaining two letters and their NUL move one place to the front. A text made up
// of such characters becomes empty.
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

// Splits a line in place, so `*name` and `*value` point into the caller's buffer and last only as
// long as its contents. For an empty or comment-only line it returns PROP_OK without setting them;
// callers must preset them to tell this case apart.
int parseln(char* line, char** name, char** value) {
    // A '#' starts a comment wherever it stands, even inside quotes: "a=b#c" yields the value "b".
    char* hash = strchr(line, '#');
    if (hash != nullptr)
        *hash = '\0';
    trimString(line);
    if (line[0] == '\0')
        return PROP_OK;
    char* eq = strchr(line, '=');
    if (eq == nullptr) {
        // Text without '=' is tolerated when a comment was cut from the line: "abc # note" is
        // skipped, while "abc" alone is an error.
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
    // The two comparisons differ when just one end has a quote. Testing n first keeps an empty
    // value from indexing before its start.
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

// Unlike parseln, refuses empty lines and any line with a '#', so PROP_OK always comes with both
// pointers set. Quotes at one end only are accepted and stripped.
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
    // Must come from malloc, because getline() may reallocate it; `line` is therefore updated by
    // readLine and freed only after the loop.
    char* line = static_cast<char*>(malloc(capacity));
    int rc = line != nullptr ? PROP_OK : PROP_NO_MEMORY;
    while (rc == PROP_OK) {
        int got = readLine(f, &line, &capacity);
        if (got <= 0) {
            // readLine reports errors as negated result codes, so negating gives the code itself,
            // and 0 at the end of the file ends the loop as success.
            rc = -got;
            break;
        }
        // Reset for each line: a name that is still null after parseln marks a line without a
        // pair, which adds nothing.
        char* name = nullptr;
        char* value = nullptr;
        if (got == 2) {
            TRACE_MIN(CORE, "invalid line found [%s].", line);
            rc = PROP_NOT_FOUND;
        } else if (parseln(line, &name, &value) != PROP_OK)
            rc = PROP_NOT_FOUND;
        else if (name != nullptr)
            rc = addPropToList(list, name, value) == PROP_OK ? PROP_OK : PROP_NO_MEMORY;
    }
    free(line);
    fclose(f);
    // Loading is all or nothing: pairs read before the failure are freed, and `*out` keeps the
    // null stored at the start.
    if (rc != PROP_OK) {
        deletePropList(list);
        return rc;
    }
    *out = list;
    return PROP_OK;
}

int writeProps(const char* path, const PropList* list, int truncate) {
    if (truncate != 0) {
        FileReplaceOptions options;
        options.mode = 0666;
        options.flags = FILE_REPLACE_FOLLOW_LINK;
        FileReplaceResult outcome = FILE_REPLACE_OK;
        int error = 0;
        int rc = replacePropsFile(path, list, options, &outcome, &error);
        // Only this result comes from the replacement itself; for a refused argument the outcome
        // still says FILE_REPLACE_OK and would mislead in a trace.
        if (rc == PROP_IO_ERROR)
            TRACE_ERROR(CORE, "error writing %s: %s (errno %d)", path,
                        fileReplaceResultText(outcome), error);
        return rc;
    }
    if (path == nullptr || list == nullptr || !writable(list))
        return PROP_BAD_ARGUMENT;
    return appendProps(path, list);
}

int replacePropsFile(const char* path, const PropList* list, const FileReplaceOptions& options,
                     FileReplaceResult* outcome, int* error) {
    if (outcome != nullptr)
        *outcome = FILE_REPLACE_OK;
    if (error != nullptr)
        *error = 0;
    if (path == nullptr || list == nullptr || !writable(list))
        return PROP_BAD_ARGUMENT;
    const std::string text = fileText(list);
    int failure = 0;
    FileReplaceResult rc = replaceFileWhole(path, text.data(), text.size(), options, &failure);
    if (outcome != nullptr)
        *outcome = rc;
    if (error != nullptr)
        *error = failure;
    return rc == FILE_REPLACE_OK ? PROP_OK : PROP_IO_ERROR;
}

// Copies both texts, so the caller keeps its own. An existing name is not replaced: the new pair
// goes to the end, where lookups still find the older one first.
int addPropToList(PropList* list, const char* name, const char* value) {
    if (list == nullptr || name == nullptr || value == nullptr)
        return PROP_BAD_ARGUMENT;
    PropEntry e{copyText(name), copyText(value)};
    // On failure the list has not taken the copies, so they are freed here; free() ignores the one
    // that may be null.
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
    // The removal hands the node back to the arena, so the two pointers are saved first in order
    // to free the texts afterwards. The copy also serves as the search key: it matches by pointer
    // value, not by text, so another pair with equal texts but its own copies is not removed.
    PropEntry e = *found;
    if (listRemove(list, &e) != LIST_OK) {
        TRACE_MAX(CORE, "entry found but failed to remove.");
        return PROP_NOT_FOUND;
    }
    free(e.name);
    free(e.value);
    return PROP_OK;
}

// The result points at the list's own text, not a copy. It must not be freed, and it ends with the
// removal of the entry or the deletion of the list.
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
    // The texts go first, since deleteList knows nothing of them. Walking on after the frees works
    // because the link lies in the node, not in the texts.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        free(e->name);
        free(e->value);
    }
    deleteList(list);
}
