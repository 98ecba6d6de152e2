// The single-process and multi-process file handlers of the logging library.
#include "quill/src/qul_file_handler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "orl/orl_codeset.h"
#include "orl/orl_convert.h"
#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_handler.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_file.h"
#include "quill/src/util/mek_file_path.h"
#include "quill/src/util/mek_process.h"
#include "quill/src/util/mek_semaphore.h"

namespace {

// Bytes copied at a time by the multi-process rollover.
constexpr size_t COPY_BLOCK = 8192;
// Longest time, in nanoseconds of the monotonic clock, between two checks that the path
// still names the open file.
constexpr int64_t IDENTITY_CHECK_NS = 100 * 1000 * 1000;

int64_t monotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QulMonotonicClock monotonicClock = monotonicNow;

// The device and inode of a file: what says that a path still names an open file.
struct FileId {
    uint32_t devMajor = 0, devMinor = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

FileId idOf(const struct statx& st) { return {st.stx_dev_major, st.stx_dev_minor, st.stx_ino}; }

struct FileData {
    int32_t fd = -1;
    bool open = false;
    int64_t size = 0; // read at open, then counted by the writes
    FileId openId;               // of the open file
    int64_t checkedAt = 0;       // monotonic time of the last identity check
    bool checkNow = false;       // set by a failed write
    int32_t maxBytes = QUL_FH_DEFAULT_MAX_BYTES;
    int32_t maxFiles = QUL_FH_DEFAULT_MAX_FILES;
    std::string path; // empty: no usable path (or a relative name not resolved yet)
    std::string relativeName; // a configured relative name, resolved at its first use
    std::string directory, base, extension;
    bool hasExtension = false;
    int32_t generation = 0;
    orl_cs* codeSet = nullptr; // none: UTF-8
    int32_t fileMode = QUL_FH_DEFAULT_FILE_MODE;
    int32_t dirMode = QUL_FH_DEFAULT_DIR_MODE;
    bool appending = true;
    bool semReady = false;
    int32_t semKey = QUL_FH_DEFAULT_SEM_KEY;
    int32_t sem = -1;
    bool logInternalErrs = true;
};

FileData* dataOf(QulObject* handler) {
    return handler != nullptr ? static_cast<FileData*>(handler->privateData) : nullptr;
}

const char* nameOf(QulObject* handler) { return handler->name != nullptr ? handler->name : ""; }

void report(QulLevel level, int32_t number, const char* a, const char* b = nullptr) {
    if (b != nullptr)
        qulIntlLogVA(level, number, qulMsgText(number), QUL_PARM_STRING, a, QUL_PARM_STRING, b, 0);
    else
        qulIntlLogVA(level, number, qulMsgText(number), QUL_PARM_STRING, a, 0);
}

void reportNumber(int32_t number, const char* name, int32_t value) {
    qulIntlLogVA(QUL_LEVEL_WARN, number, qulMsgText(number), QUL_PARM_STRING, name, QUL_PARM_INT,
                 value, 0);
}

std::string generationName(const FileData& d, int32_t k) {
    std::string name = d.directory + "/" + d.base;
    if (k != 0)
        name += std::to_string(k);
    if (d.hasExtension)
        name += "." + d.extension;
    return name;
}

// Splits an absolute name into directory, base and extension. A base ending in a digit gets
// "_" after it, so that generation numbers stay apart from the name's own digits.
void splitName(FileData& d, const std::string& name) {
    size_t slash = name.rfind('/');
    d.directory = name.substr(0, slash);
    std::string baseName = name.substr(slash + 1);
    size_t dot = baseName.rfind('.');
    d.hasExtension = dot != std::string::npos;
    d.base = d.hasExtension ? baseName.substr(0, dot) : baseName;
    d.extension = d.hasExtension ? baseName.substr(dot + 1) : "";
    if (!d.base.empty() && d.base.back() >= '0' && d.base.back() <= '9')
        d.base += "_";
    d.generation = 0;
    d.path = generationName(d, 0);
}

// True when the handler has a usable path. A relative name lies in the working directory,
// which is read when the name is first used: a name replaced before (as the agent replaces
// the configured names at start-up) costs no look-up.
bool havePath(FileData& d) {
    if (!d.relativeName.empty()) {
        char cwd[4096];
        MekProcessGetCwd(cwd, sizeof cwd);
        splitName(d, std::string(cwd) + "/" + d.relativeName);
        d.relativeName.clear();
    }
    return !d.path.empty();
}

// Takes the configured name; see splitName and havePath.
void setFileName(QulObject* handler, FileData& d, const char* value, int found) {
    d.path.clear();
    d.relativeName.clear();
    if (found == 0 || value == nullptr) {
        if (d.logInternalErrs)
            report(QUL_LEVEL_ERROR, QUL_MSG_NO_VALUE, "fileName");
        return;
    }
    std::string name = value;
    if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
        report(QUL_LEVEL_WARN, QUL_MSG_EMPTY_PROPERTY, "fileName", nameOf(handler));
        name = "default.log";
    }
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.size() > static_cast<size_t>(QUL_FH_MAX_NAME)) {
        if (d.logInternalErrs)
            qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_TOO_LONG, qulMsgText(QUL_MSG_TOO_LONG),
                         QUL_PARM_STRING, "fileName", QUL_PARM_INT, QUL_FH_MAX_NAME, 0);
        return;
    }
    if (name[0] != '/')
        d.relativeName = name;
    else
        splitName(d, name);
}

// "%d" reading: a leading decimal integer after white space, kept as an int as scanf keeps
// it (the long read, cut to 32 bits); false when there is none.
bool readInt(const char* text, int32_t* value) {
    if (text == nullptr)
        return false;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// "%4o" reading: after white space, at most four characters of an optional sign and octal
// digits; false when no digit comes.
bool readMode(const char* text, unsigned* value) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    int width = 4;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
        --width;
    }
    unsigned v = 0;
    int digits = 0;
    for (; width > 0 && *p >= '0' && *p <= '7'; ++p, --width, ++digits)
        v = v * 8 + static_cast<unsigned>(*p - '0');
    if (digits == 0)
        return false;
    *value = negative ? 0u - v : v;
    return true;
}

// "true"/"false"; anything else is 1.
bool readFlag(const char* text) { return text == nullptr || strcasecmp(text, "false") != 0; }

void setMode(QulObject* handler, FileData& d, int32_t& field, const char* text) {
    unsigned mode = 0;
    if (text != nullptr && readMode(text, &mode)) {
        field = static_cast<int32_t>(mode);
        return;
    }
    if (d.logInternalErrs)
        report(QUL_LEVEL_WARN, QUL_MSG_BAD_PERMISSION_MASK, text != nullptr ? text : "NULL",
               nameOf(handler));
}

void setEncoding(FileData& d, const char* name) {
    if (d.codeSet != nullptr)
        orl_cs_free(d.codeSet);
    d.codeSet = nullptr;
    if (name == nullptr || name[0] == '\0')
        return;
    d.codeSet = orl_cs_new(name);
    if (d.codeSet == nullptr && d.logInternalErrs)
        report(QUL_LEVEL_WARN, QUL_MSG_BAD_CODESET, name);
}

// The text in the output code set (a copy of it without one).
std::string toOutput(const FileData& d, const char* text) {
    if (d.codeSet == nullptr)
        return text;
    int length = 0;
    char* local = orl_fromu_alloc(d.codeSet, text, -1, &length);
    if (local == nullptr)
        return text;
    std::string out(local, static_cast<size_t>(length));
    orl_free(local);
    return out;
}

// The text of the record a handler writes: this thread's buffer, which keeps its room from
// record to record, or one of its own for a record written while the thread's is in use (a
// report on the way).
struct RecordBuffer {
    RecordBuffer() : text(shared().busy ? own : shared().text), held(!shared().busy) {
        shared().busy = true;
    }
    ~RecordBuffer() {
        if (held)
            shared().busy = false;
    }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    struct Shared {
        std::string text;
        bool busy = false;
    };
    static Shared& shared() {
        thread_local Shared buffer;
        return buffer;
    }
    std::string own;
    std::string& text;
    bool held;
};

// Writes all of text, retrying partial and interrupted writes. False on a failure (reported).
bool writeAll(int32_t* fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        int64_t count = 0;
        MekStatus s = MekFileWrite(fd, text.data() + done, text.size() - done, &count);
        if (!mekIsOk(s)) {
            if (s.code == EINTR)
                continue;
            QulReportPlatformErr(s);
            return false;
        }
        if (count <= 0) {
            QulReportPlatformErr(mekError(EIO));
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

// Directories that this process made or found for its files (used under the library lock,
// or at start-up before other threads log): the handlers of one directory look it up once.
std::vector<std::string> knownDirectories;

// The semaphores this process opened (and checked) for its shared log files, by key: the
// handlers that share one key share its set. A child process after fork opens its own.
struct KnownSemaphore {
    int64_t pid;
    int32_t key;
    int32_t id;
};
std::vector<KnownSemaphore> knownSemaphores;

bool sharedSemaphore(int32_t key, int32_t* id) {
    int64_t pid = MekProcessGetCurrentID();
    for (const KnownSemaphore& k : knownSemaphores)
        if (k.pid == pid && k.key == key) {
            *id = k.id;
            return true;
        }
    return false;
}

bool isKnownDirectory(const std::string& dir) {
    return std::find(knownDirectories.begin(), knownDirectories.end(), dir) !=
           knownDirectories.end();
}

// Makes the missing directories of the active path (message 32 on failure).
bool makeDirectories(const FileData& d) {
    if (isKnownDirectory(d.directory))
        return true;
    MekFilePath dir;
    if (MekInitFilePath(&dir, d.directory.c_str()) == 1 &&
        (d.directory.empty() || MekFilePathMkdirs(&dir, d.dirMode) == 0)) {
        knownDirectories.push_back(d.directory);
        return true;
    }
    if (d.logInternalErrs)
        report(QUL_LEVEL_ERROR, QUL_MSG_BAD_PATH, "fileName",
               d.directory.empty() ? "NULL" : d.directory.c_str());
    return false;
}

bool openPath(FileData& d, int flags) {
    MekStatus s = MekFileOpenMode(&d.fd, d.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | flags,
                                  d.fileMode & 0666);
    if (!mekIsOk(s) && s.code == ENOENT && isKnownDirectory(d.directory)) {
        // The directory went away since it was made or found: it is made again.
        std::erase(knownDirectories, d.directory);
        if (!makeDirectories(d)) {
            d.fd = -1;
            return false;
        }
        s = MekFileOpenMode(&d.fd, d.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | flags,
                            d.fileMode & 0666);
    }
    if (!mekIsOk(s)) {
        QulReportPlatformErr(s);
        d.fd = -1;
        return false;
    }
    struct statx st;
    if (statx(d.fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &st) != 0 ||
        !S_ISREG(st.stx_mode)) {
        QulReportPlatformErr(mekError(errno != 0 ? errno : EINVAL));
        MekFileClose(&d.fd);
        return false;
    }
    d.openId = idOf(st);
    return true;
}

bool readSize(FileData& d) {
    MekStatus s = MekFileGetSize(&d.fd, &d.size);
    if (!mekIsOk(s)) {
        QulReportPlatformErr(s);
        return false;
    }
    return true;
}

bool full(const FileData& d) { return d.maxFiles >= 2 && d.size >= d.maxBytes; }

// True while the path still names the file the descriptor has open; false when it was
// removed or replaced (a symbolic link at the path is a replacement). Only the device and
// inode are asked for: a query that returns time stamps would make the next write update
// the inode as well.
bool pathNamesOpenFile(const FileData& d) {
    struct statx byPath;
    return statx(AT_FDCWD, d.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &byPath) == 0 &&
           (byPath.stx_mask & STATX_INO) != 0 && idOf(byPath) == d.openId;
}

void closeFile(FileData& d) {
    if (d.fd >= 0) {
        MekStatus s = MekFileClose(&d.fd);
        if (!mekIsOk(s))
            QulReportPlatformErr(s);
    }
    d.fd = -1;
    d.open = false;
}

// The handler's own keys; the file keys come first.
enum FileKey {
    KEY_FILE_NAME,
    KEY_MAX_FILE_BYTES,
    KEY_MAX_FILE_SIZE,
    KEY_MAX_FILES,
    KEY_APPENDING,
    KEY_FILE_PERMISSION,
    KEY_DIR_PERMISSION,
    KEY_FILE_ENCODING,
    KEY_MP_FILE_SEM_KEY,
    KEY_LOG_INTERNAL_ERRS, // not a file key
    KEY_NONE
};

FileKey fileKey(const char* property) {
    static const char* const names[] = {"fileName",      "maxFileBytes", "maxFileSize",
                                        "maxFiles",      "appending",    "filePermission",
                                        "dirPermission", "fileEncoding", "MPFileSemKey",
                                        "logInternalErrs"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (property[0] == names[i][0] && strcmp(property, names[i]) == 0)
            return static_cast<FileKey>(i);
    return KEY_NONE;
}

// A new size limit or generation count leaves the file of a handler that several processes
// share open: its size is read again before every write. The file would be closed only to be
// opened again by the next record (and such a close writes its formatter's trailer, which the
// library's formatters do not have).
bool keepsFileOpen(QulObject* handler, FileKey key) {
    if (handler->cls == nullptr || handler->cls->process != QulMultiProcFileHandlerFProcess)
        return false;
    if (key != KEY_MAX_FILE_BYTES && key != KEY_MAX_FILE_SIZE && key != KEY_MAX_FILES)
        return false;
    QulObject* formatter = handler->formatter;
    if (formatter == nullptr || formatter->cls == nullptr)
        return true;
    QulFGetTrailer trailer = formatter->cls->getTrailer;
    return trailer == nullptr || trailer == QulPDXMLFormatterFGetTrailer ||
           trailer == QulBasicFormatterFGetTrailer;
}

} // namespace

void* QulFileHandlerFAllocVars(QulObject* handler) {
    auto* d = new (std::nothrow) FileData;
    if (d == nullptr)
        return nullptr;
    (void)handler;
    setFileName(nullptr, *d, "default.log", 1);
    return d;
}

void QulFileHandlerFFreeVars(QulObject*, void* data) {
    auto* d = static_cast<FileData*>(data);
    if (d == nullptr)
        return;
    closeFile(*d);
    if (d->codeSet != nullptr)
        orl_cs_free(d->codeSet);
    delete d;
}

void QulFileHandlerFCfgChange(QulObject* handler, const char* property) {
    FileData* d = dataOf(handler);
    if (d == nullptr || property == nullptr)
        return;
    const FileKey key = fileKey(property);
    if (key == KEY_NONE) {
        QulBasicHandlerFCfgChange(handler, property);
        return;
    }
    // Read in place: nothing below changes the handler's properties.
    const char* value = qulIntlPeekObjProp(handler, property);
    if (key != KEY_LOG_INTERNAL_ERRS && !keepsFileOpen(handler, key))
        QulFileHandlerFClose(handler);
    int32_t number = 0;
    switch (key) {
    case KEY_FILE_NAME:
        setFileName(handler, *d, value, value != nullptr ? 1 : 0);
        break;
    case KEY_MAX_FILE_BYTES:
        if (!readInt(value, &number)) {
            d->maxBytes = QUL_FH_INVALID_MAX_BYTES;
        } else if (number <= 0) {
            reportNumber(QUL_MSG_BAD_MAX_BYTES, nameOf(handler), number);
            d->maxBytes = QUL_FH_INVALID_MAX_BYTES;
        } else {
            d->maxBytes = number;
            if (d->maxFiles == 1)
                report(QUL_LEVEL_WARN, QUL_MSG_MAX_BYTES_IGNORED, nameOf(handler));
        }
        break;
    case KEY_MAX_FILE_SIZE:
        d->maxBytes = readInt(value, &number) ? number : QUL_FH_INVALID_MAX_BYTES;
        break;
    case KEY_MAX_FILES:
        if (!readInt(value, &number)) {
            d->maxFiles = QUL_FH_DEFAULT_MAX_FILES;
        } else if (number <= 0) {
            reportNumber(QUL_MSG_BAD_MAX_FILES, nameOf(handler), number);
            d->maxFiles = QUL_FH_DEFAULT_MAX_FILES;
        } else {
            d->maxFiles = number;
        }
        break;
    case KEY_APPENDING:
        d->appending = readFlag(value);
        break;
    case KEY_FILE_PERMISSION:
        setMode(handler, *d, d->fileMode, value);
        break;
    case KEY_DIR_PERMISSION:
        setMode(handler, *d, d->dirMode, value);
        break;
    case KEY_FILE_ENCODING:
        setEncoding(*d, value);
        break;
    case KEY_MP_FILE_SEM_KEY:
        if (readInt(value, &number))
            d->semKey = number;
        break;
    default:
        d->logInternalErrs = readFlag(value);
        break;
    }
}

void QulFileHandlerFOpen(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d == nullptr || !havePath(*d))
        return;
    if (d->open) {
        // The identity is checked at most every IDENTITY_CHECK_NS, before a rollover and after
        // a failed write. A record written in between after a rename goes into the renamed
        // file, which still exists: nothing is lost, and the next check reopens the path.
        int64_t now = monotonicClock();
        bool due = d->checkNow || full(*d) || now - d->checkedAt >= IDENTITY_CHECK_NS;
        if (!due)
            return;
        bool same = pathNamesOpenFile(*d);
        if (same && !full(*d)) {
            d->checkedAt = now;
            d->checkNow = false;
            return;
        }
        // Full, or renamed away or replaced: the records belong in a file at the path again.
        QulFileHandlerFClose(handler);
        if (same)
            qulFileHandlerDoRollover(handler);
    }
    if (!makeDirectories(*d))
        return;
    int flags = d->appending ? O_APPEND : O_TRUNC;
    if (!openPath(*d, flags))
        return;
    // An empty file is not rolled (maxFileSize 0 would otherwise roll every new file away).
    if (readSize(*d) && d->size > 0 && full(*d)) {
        closeFile(*d);
        qulFileHandlerDoRollover(handler);
        if (!openPath(*d, flags))
            return;
        readSize(*d);
    }
    char* header = QulHandlerGetHeader(handler);
    if (header != nullptr) {
        std::string text = toOutput(*d, header);
        if (writeAll(&d->fd, text))
            d->size += static_cast<int64_t>(text.size());
        FermMemoryFree(header);
    }
    d->open = true;
    d->checkedAt = monotonicClock();
    d->checkNow = false;
}

namespace {

// Drops the oldest generation and renames generations `lowest` .. maxFiles - 2 one number up.
void shiftGenerations(const FileData& d, int32_t lowest) {
    MekStatus s = MekFileNameRemove(generationName(d, d.maxFiles - 1).c_str());
    if (!mekIsOk(s))
        QulReportPlatformErr(s);
    for (int32_t k = d.maxFiles - 2; k >= lowest; --k) {
        s = MekFileNameRename(generationName(d, k).c_str(), generationName(d, k + 1).c_str());
        if (!mekIsOk(s))
            QulReportPlatformErr(s);
    }
}

} // namespace

void qulFileHandlerSetMonotonicClock(QulMonotonicClock clock) {
    monotonicClock = clock != nullptr ? clock : monotonicNow;
}

void qulFileHandlerDoRollover(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d == nullptr || !havePath(*d))
        return;
    shiftGenerations(*d, 0);
}

void QulFileHandlerFProcess(QulObject* handler, QulEvent* event) {
    if (dataOf(handler) == nullptr || !handler->enabled)
        return;
    RecordBuffer buffer;
    std::string& text = buffer.text;
    // The record is formatted first, outside the library lock where the formatter allows; the
    // file is checked, opened or rolled over under the lock right before the write.
    QulFormatPass pass(handler);
    bool made = pass.formatOutside(event, text);
    FileData* d = dataOf(handler);
    if (d == nullptr)
        return;
    QulFileHandlerFOpen(handler);
    if (!pass.formatted() || pass.stale())
        made = qulHandlerFormatInto(handler, event, text);
    if (made && d->open) {
        // Only this handler writes the file: its size is what it found at open plus what it
        // wrote since.
        // UTF-8 output is the formatter's text itself.
        std::string converted = d->codeSet != nullptr ? toOutput(*d, text.c_str()) : std::string();
        std::string_view record = d->codeSet != nullptr ? std::string_view(converted)
                                                        : std::string_view(text);
        if (writeAll(&d->fd, record))
            d->size += static_cast<int64_t>(record.size());
        else
            d->checkNow = true;
    }
    QulBasicObjectFLog(handler, event);
}

void QulFileHandlerFClose(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d == nullptr || !d->open)
        return;
    char* trailer = QulHandlerGetTrailer(handler);
    if (trailer != nullptr) {
        writeAll(&d->fd, toOutput(*d, trailer));
        FermMemoryFree(trailer);
    }
    closeFile(*d);
}

void QulMultiProcFileHandlerFOpen(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d == nullptr || d->open || !havePath(*d))
        return;
    if (!d->semReady) {
        if (!sharedSemaphore(d->semKey, &d->sem)) {
            MekStatus s = MekSemOpen(&d->sem, d->semKey);
            if (!mekIsOk(s)) {
                QulReportPlatformErr(s);
                return;
            }
            knownSemaphores.push_back({MekProcessGetCurrentID(), d->semKey, d->sem});
        }
        d->semReady = true;
    }
    if (!makeDirectories(*d) || !openPath(*d, O_APPEND))
        return;
    d->open = true;
}

void qulMultiProcFileHandlerDoRollover(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d == nullptr || !havePath(*d))
        return;
    shiftGenerations(*d, 1);
    // Copy and truncate: the active file keeps its inode, so every process that has it open
    // keeps writing to the right file.
    std::string first = generationName(*d, 1);
    bool readFailed = !mekIsOk(MekFileSeek(&d->fd, 0, SEEK_SET));
    int32_t copy = -1;
    MekStatus s = MekFileOpenMode(&copy, first.c_str(),
                                  O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, d->fileMode & 0666);
    bool writeFailed = !mekIsOk(s);
    if (writeFailed) {
        printf("ERR opening %s pre rollover\n", first.c_str());
        fflush(stdout);
        copy = -1;
    }
    if (!readFailed && !writeFailed) {
        char block[COPY_BLOCK];
        for (;;) {
            int64_t count = 0;
            s = MekFileRead(&d->fd, block, sizeof block, &count);
            if (!mekIsOk(s) && s.code == EINTR)
                continue;
            if (!mekIsOk(s)) {
                readFailed = true;
                break;
            }
            if (count <= 0)
                break;
            if (!writeAll(&copy, std::string(block, static_cast<size_t>(count)))) {
                writeFailed = true;
                break;
            }
        }
    }
    if (copy >= 0) {
        if (!mekIsOk(MekFileFlush(&copy)))
            writeFailed = true;
        if (!mekIsOk(MekFileClose(&copy)))
            writeFailed = true;
    }
    if (readFailed && d->logInternalErrs)
        report(QUL_LEVEL_WARN, QUL_MSG_ROLL_READ, d->path.c_str());
    if (writeFailed && d->logInternalErrs)
        report(QUL_LEVEL_WARN, QUL_MSG_ROLL_WRITE, first.c_str());
    s = MekFileTrunc(&d->fd);
    if (!mekIsOk(s))
        QulReportPlatformErr(s);
    s = MekFileSeek(&d->fd, 0, SEEK_SET);
    if (!mekIsOk(s))
        QulReportPlatformErr(s);
    d->size = 0;
}

void QulMultiProcFileHandlerFProcess(QulObject* handler, QulEvent* event) {
    FileData* d = dataOf(handler);
    if (d == nullptr || !handler->enabled)
        return;
    RecordBuffer buffer;
    std::string& text = buffer.text;
    QulFormatPass pass(handler);
    QulMultiProcFileHandlerFOpen(handler);
    if (!d->open)
        return;
    // Formatted outside the library lock where the formatter allows; the semaphore is taken
    // under the lock, only around the size check, the rollover and the write.
    bool made = pass.formatOutside(event, text);
    if (pass.formatted()) {
        d = dataOf(handler);
        if (d != nullptr)
            QulMultiProcFileHandlerFOpen(handler); // closed meanwhile: opened again
        if (d == nullptr || !d->open)
            return;
    }
    if (!pass.formatted() || pass.stale())
        made = qulHandlerFormatInto(handler, event, text);
    if (made) {
        std::string record = toOutput(*d, text.c_str());
        MekStatus s = MekSemLock(&d->sem);
        if (!mekIsOk(s)) {
            QulReportPlatformErr(s);
        } else {
            if (readSize(*d) && full(*d))
                qulMultiProcFileHandlerDoRollover(handler);
            writeAll(&d->fd, record);
            s = MekSemUnlock(&d->sem);
            if (!mekIsOk(s))
                QulReportPlatformErr(s);
        }
    }
    QulBasicObjectFLog(handler, event);
}

void QulMultiProcFileHandlerFClose(QulObject* handler) {
    FileData* d = dataOf(handler);
    if (d != nullptr && d->open)
        closeFile(*d);
}
