// The standalone rotating trace writer.
#include "agent/common/trace/trace_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "agent/common/utility/mutex.h"

namespace {

// Appends formatted trace records to a log file per slot and rotates that file by size through a
// limited set of numbered files. A slot is first prepared by startTrace, which creates its lock;
// until then the size, file count and write calls return 1 and do nothing. The write calls use
// slot 0 and meet in doTraceWrite, which takes the lock, rotates through openNextFile when the
// file is full and then writes one record. Levels are not checked on that path, so a caller asks
// traceActive or traceIsActive first. The two size limits here are in bytes and inclusive.
constexpr int32_t SIZE_MIN = 65536;
constexpr int32_t SIZE_MAX_BYTES = 16777216;
// Highest level that setTraceLevel also copies to the single components; a higher one changes the
// slot's general level alone.
constexpr int32_t COMPONENT_LEVEL_LIMIT = 17;

// Indexed by the category number of a write call, so the order is fixed: 0 prints ERROR and 18
// prints TBR. The last entry also serves numbers out of range, see clampIndex.
const char* const categories_strings[TRACE_WRITER_CATEGORIES] = {
    "ERROR", "ENTRY", "EXIT",   "START", "STOP", "WARNING", "METHOD", "LEVEL1", "TIME", "EVALUATE",
    "ASSERT", "LEVEL2", "DETAIL", "DEBUG", "DATA", "LOOP",  "LEVEL3", "LEVEL4", "TBR",
};

// Indexed by the writer's own component number, which is not the same as TraceComponent: AGENT_CLI
// is 11 here, while TRC_AGENT_CLI is 10. The last entry is used for numbers out of range.
const char* const subcomponent_strings[TRACE_WRITER_COMPONENTS] = {
    "3RDPARTY", "NETWORK", "SERVICES",       "START_STOP", "CATALOG", "LICENSING", "INVENTORY",
    "SYSTEM",   "CORE",    "MESSAGE",        "Tessil SERVICE", "AGENT_CLI", "NONE", "",
};

// State of one trace output. The general level and the component levels are separate: traceActive
// reads the first, traceIsActive the second. Both also need the active flag, whereas writing
// depends on an open file.
struct Slot {
    int32_t level = 0;
    FILE* file = nullptr;
    // Stream buffer given to setvbuf. It must live as long as the open file, which holds because
    // slots are static. Being this small, it leaves hardly any text waiting in memory if the
    // process dies.
    char buffer[3] = {};
    // One byte per component, so that setTraceLevel can fill the whole array with memset.
    unsigned char componentLevels[TRACE_WRITER_COMPONENTS] = {};
    char baseName[257] = "";
    // Size at which the file is rotated before the next record. It is not a hard cap, since the
    // last record may run past it.
    int32_t maxSize = TRACE_WRITER_DEFAULT_SIZE;
    // Number of files including the live one: with 3 there are base.log, base-1.log and
    // base-2.log.
    int32_t numFiles = TRACE_WRITER_DEFAULT_FILES;
    int32_t formatter = 0;
    // Number given to the most recently rotated file, 0 when none has been rotated since
    // startTrace.
    int32_t generation = 0;
    bool active = false;
    // Created by the first startTrace of the slot and kept from then on, also across stopTrace.
    TOMutex* lock = nullptr;
};

Slot loggers_[TRACE_WRITER_SLOTS];

// Gives null for a slot number out of range; the public calls that take a slot test for it before
// touching any state.
Slot* slotOf(int32_t slot) {
    return slot >= 0 && slot < TRACE_WRITER_SLOTS ? &loggers_[slot] : nullptr;
}

// Generation 0 is the live file. For the base name "agent", 0 gives agent.log and 2 gives
// agent-2.log.
std::string logPath(const Slot& s, int32_t generation) {
    std::string base = s.baseName;
    return generation == 0 ? base + ".log" : base + "-" + std::to_string(generation) + ".log";
}

// Clears the pointer after closing, so a second call does nothing and writers see that there is no
// file.
void closeFile(Slot& s) {
    if (s.file != nullptr) {
        fflush(s.file);
        fclose(s.file);
    }
    s.file = nullptr;
}

// Kind 1 rotates to the next generation and starts an empty file; kind 2 reopens for
// appending. 1, or 0 when the file cannot be opened.
int openNextFile(Slot& s, int kind) {
    closeFile(s);
    if (s.baseName[0] == '\0')
        return 0;
    // With a single file there is nowhere to move old records, so the rename is skipped and the
    // "w" mode below empties the live file.
    if (kind == 1 && s.numFiles > 1) {
        // Numbers run from 1 to numFiles - 1 and then start over, overwriting the oldest file.
        // With numFiles 3 the sequence is 1, 2, 1, 2.
        s.generation = s.generation >= s.numFiles - 1 ? 1 : s.generation + 1;
        std::string target = logPath(s, s.generation);
        remove(target.c_str());
        // After a failed rename the number steps back, so the next rotation tries the same target
        // again.
        if (rename(logPath(s, 0).c_str(), target.c_str()) != 0)
            s.generation -= 1;
    }
    // The "e" in the mode closes the descriptor on exec, so programs started by the agent do not
    // inherit the log file.
    s.file = fopen(logPath(s, 0).c_str(), kind == 1 ? "w+e" : "a+e");
    if (s.file == nullptr)
        return 0;
    // Must come before the first read or write on the stream, hence directly after the open.
    setvbuf(s.file, s.buffer, _IOFBF, sizeof s.buffer);
    return 1;
}

// Stores the base name and opens its live file for appending, so earlier records survive a
// restart. A null name or one over 256 characters is refused before anything changes. If only the
// open fails, the new name stays stored.
bool setBase(Slot& s, const char* baseName) {
    if (baseName == nullptr || strlen(baseName) >= sizeof s.baseName)
        return false;
    memcpy(s.baseName, baseName, strlen(baseName) + 1);
    return openNextFile(s, 2) == 1;
}

// Sends negative and too large numbers alike to the last entry: with a count of 19, both -1 and 40
// give 18. This keeps a bad number from a caller inside the name tables.
int32_t clampIndex(int32_t index, int32_t count) {
    return index < 0 || index >= count ? count - 1 : index;
}

// Writes one record under the slot's lock. The result is that of the lock and not of the output: a
// record dropped for want of a file still returns the value of release. The argument list is
// consumed here and ended by the caller.
int doTraceWrite(Slot& s, const char* srcFile, int32_t line, int32_t component, int32_t category,
                 const char* format, va_list args) {
    time_t now = time(nullptr);
    char stamp[32] = "";
    ctime_r(&now, stamp);
    // ctime_r gives 24 characters followed by a newline; cutting there keeps the time inside the
    // header line.
    stamp[24] = '\0';
    AgentLockGuard lock(s.lock, TRACE_WRITER_LOCK_SECONDS);
    if (!lock.held())
        return lock.result();
    // The size is tested before the write, so a record is never split between files. With a limit
    // of 65536, a file at 65535 still takes the whole record and one at 65536 is rotated first. If
    // the new file cannot be opened, the record is dropped and the slot stays without a file until
    // it is opened again.
    if (s.file != nullptr && (ftell(s.file) < s.maxSize || openNextFile(s, 1) == 1)) {
        if (s.formatter == 1)
            fprintf(s.file, "Time: %s\n", stamp);
        else
            fprintf(s.file,
                    "Time: %s ** Thread:  0x%.8x ** File: %s ** Line: %d\n Component: %s - "
                    "[%s]\n  ",
                    stamp, static_cast<unsigned>(gettid()), srcFile != nullptr ? srcFile : "",
                    line, subcomponent_strings[clampIndex(component, TRACE_WRITER_COMPONENTS)],
                    categories_strings[clampIndex(category, TRACE_WRITER_CATEGORIES)]);
        vfprintf(s.file, format, args);
        fputs("\n\n", s.file);
    }
    return lock.release();
}

} // namespace

// Returns 0 once the slot and its lock exist, even when the log file could not be opened; the
// active flag tells the difference. A null base name prepares the slot without a file, which
// setTraceFile can supply later.
int32_t startTrace(int32_t slot, const char* baseName) {
    Slot* s = slotOf(slot);
    if (s == nullptr)
        return -1;
    if (s->lock == nullptr && (s->lock = createTOMutex()) == nullptr)
        return -1;
    closeFile(*s);
    s->generation = 0;
    s->active = baseName != nullptr && setBase(*s, baseName);
    // Component levels and the size limit go back to their defaults, so setTraceLevel and
    // setTraceSize belong after this call. The general level, file count and formatter are kept.
    memset(s->componentLevels, 0, sizeof s->componentLevels);
    s->maxSize = TRACE_WRITER_DEFAULT_SIZE;
    return 0;
}

// Switches the slot to another base name. The return value reports only a bad slot number; a name
// that is refused or cannot be opened shows as an inactive slot. The rotation number carries on
// from the previous name.
int32_t setTraceFile(int32_t slot, const char* baseName) {
    Slot* s = slotOf(slot);
    if (s == nullptr)
        return -1;
    s->active = setBase(*s, baseName);
    return 0;
}

// Value 1 selects the short header with the time alone; any other value selects the full one with
// thread, source position, component and category.
void setTraceFormatter(int32_t slot, int32_t formatter) {
    if (Slot* s = slotOf(slot))
        s->formatter = formatter;
}

void setTraceLevel(int32_t slot, int32_t level) {
    Slot* s = slotOf(slot);
    if (s == nullptr)
        return;
    s->level = level;
    // Level 5 sets each component to 5 and -2 sets them to 0, while 20 leaves them as they were.
    // The limit also keeps the value within the single byte that memset stores.
    if (level <= COMPONENT_LEVEL_LIMIT)
        memset(s->componentLevels, level < 0 ? 0 : level, sizeof s->componentLevels);
}

int setTraceSize(int32_t slot, int32_t bytes) {
    Slot* s = slotOf(slot);
    if (s == nullptr || s->lock == nullptr)
        return 1;
    AgentLockGuard lock(s->lock, TRACE_WRITER_LOCK_SECONDS);
    if (!lock.held())
        return lock.result();
    // A size out of range is ignored and the old limit stays, yet the call returns the same as on
    // success.
    if (bytes >= SIZE_MIN && bytes <= SIZE_MAX_BYTES) {
        s->maxSize = bytes;
        // When the limit shrinks below what the file already holds, rotation happens now and does
        // not wait for the next record.
        if (s->file != nullptr && ftell(s->file) >= bytes)
            openNextFile(*s, 1);
    }
    return lock.release();
}

int setNumFiles(int32_t slot, int32_t count) {
    Slot* s = slotOf(slot);
    if (s == nullptr || s->lock == nullptr)
        return 1;
    AgentLockGuard lock(s->lock, TRACE_WRITER_LOCK_SECONDS);
    if (!lock.held())
        return lock.result();
    if (count >= 1 && count <= 10) {
        s->numFiles = count;
        // Starts numbering afresh when the last number lies beyond the new count. From generation
        // 5 with a count of 3, the live file becomes number 1, and files 4 and 5 stay on disk
        // outside the cycle. A generation equal to the count needs no reset, because the next
        // rotation wraps it to 1.
        if (s->generation > count) {
            s->generation = 0;
            openNextFile(*s, 1);
        }
    }
    return lock.release();
}

int traceActive(int32_t level) { return loggers_[0].active && loggers_[0].level >= level ? 1 : 0; }

// Compares with the component's own level; a component number out of range is judged by the last
// entry. Level 0 passes whenever slot 0 is active.
int traceIsActive(int32_t component, int32_t level) {
    return loggers_[0].active &&
                   loggers_[0].componentLevels[clampIndex(component, TRACE_WRITER_COMPONENTS)] >= level
               ? 1
               : 0;
}

int traceWrite(const char* srcFile, int32_t line, int32_t component, int32_t category,
               const char* format, ...) {
    // Without a lock slot 0 has never been started, so the call ends before doTraceWrite would use
    // it.
    if (loggers_[0].lock == nullptr)
        return 1;
    va_list args;
    va_start(args, format);
    int r = doTraceWrite(loggers_[0], srcFile, line, component, category, format, args);
    va_end(args);
    return r;
}

int outputTrace(const char* srcFile, int32_t line, const char* format, ...) {
    if (loggers_[0].lock == nullptr)
        return 1;
    va_list args;
    va_start(args, format);
    // Callers of this variant give no component or category. The fixed 18 prints as TBR, and 13
    // picks the component entry that follows NONE.
    int r = doTraceWrite(loggers_[0], srcFile, line, 13, 18, format, args);
    va_end(args);
    return r;
}

// Closes the files of all slots but keeps their locks, names and levels. A write after this still
// takes the lock and then finds no file, and startTrace or setTraceFile can open the slot again.
void stopTrace() {
    for (Slot& s : loggers_) {
        closeFile(s);
        s.active = false;
    }
}
