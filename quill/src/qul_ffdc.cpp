// First-failure capture: the message-id filter and the capture handlers.
#include "quill/src/qul_ffdc.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quill/src/qul_event.h"
#include "quill/src/qul_handler.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_file.h"
#include "quill/src/util/mek_file_path.h"
#include "quill/src/util/mek_process.h"
#include "quill/src/util/mek_string_tok.h"

namespace {

// In block mode an event whose id matches a pattern is dropped and the rest pass; in pass-through
// mode it is the other way round.
constexpr int32_t MODE_BLOCK = 1;
constexpr int32_t MODE_PASSTHRU = 2;
constexpr int DIR_MODE = 0771;
constexpr size_t COPY_BLOCK = 8192;
// A base directory may have exactly this many characters, while a destination must stay below it.
constexpr size_t MAX_PATH_TEXT = 255; // characters of a base directory or destination
constexpr const char* MSG_FORMATTER = "msgFormatter";

// The values here are what a filter works with until a configuration key replaces them, so an
// unconfigured filter blocks ids that end in W or I.
struct FilterData {
    int32_t mode = MODE_BLOCK;
    std::vector<std::string> patterns{"*W", "*I"};
    QulObject* formatter = nullptr; // held, got at the first test
    // Milliseconds, the unit of the event time it is added to; 0 or less turns the repeat check
    // off.
    int64_t repeat = 0;
    // Message id to the time of the last event let through with it; suppressed repeats are not
    // entered.
    std::map<std::string, int64_t> lastSeen;
};

// State of one capture handler. The has... flags tell a value that was never given from an empty
// one, and the string getters answer none when their flag is off. The trigger handler and the file
// copy handler use the same struct.
struct CaptureData {
    bool open = false;
    bool hasBaseDir = false;
    std::string baseDir;
    // Bytes that the whole base directory may hold.
    int64_t maxDisk = 10485760;
    bool hasFilterName = false;
    std::string filterName;
    // Either looked up by filterName when the handler opens or put here by the setter; in both
    // cases the handler owns one reference.
    QulObject* filter = nullptr; // held
    // Milliseconds that must have passed since lastAction before the handler acts again.
    int64_t interval = 0;
    int64_t lastAction = 0;
    // Needed beside lastAction because a time of 0 is a valid event time: without it the first
    // event could be taken for a repeat.
    bool acted = false;
    std::string quotaPolicy = "QUOTA_AUTODELETE";
    // Both warnings are fractions of maxDisk. The first is also the level that a cleanup brings
    // the directory down to.
    double firstWarning = 0.75;
    double secondWarning = 0.9;
    bool warnOnDisk = false;
    // Set for file copy handlers; without it QulFileCopyHandlerFProcess does nothing.
    bool fileCopy = false;
    std::string files;
    bool hasZipFile = false;
    std::string zipFile;
    bool hasZipCmd = false;
    std::string zipCmd;
};

const char* nameOf(QulObject* obj) { return obj != nullptr && obj->name != nullptr ? obj->name : ""; }

FilterData* filterData(QulObject* f) {
    return f != nullptr ? static_cast<FilterData*>(f->privateData) : nullptr;
}

// The cast is unchecked, so the object must be one whose private data was made by one of the
// capture handlers' allocators.
CaptureData* captureData(QulObject* h) {
    return h != nullptr ? static_cast<CaptureData*>(h->privateData) : nullptr;
}

// Copies the peeked text, so the result does not depend on the property staying as it is. An
// absent property and an empty one both give "", and found tells them apart.
std::string getProp(QulObject* obj, const char* name, bool* found) {
    const char* v = qulIntlPeekObjProp(obj, name);
    *found = v != nullptr;
    return v != nullptr ? v : "";
}

// The list must keep its form of marker, value and closing 0, since the receiver learns the
// argument types from the markers alone.
void logS(QulLevel level, int32_t number, const char* a) {
    qulIntlLogVA(level, number, qulMsgText(number), QUL_PARM_STRING, a, 0);
}

void logSS(QulLevel level, int32_t number, const char* a, const char* b) {
    qulIntlLogVA(level, number, qulMsgText(number), QUL_PARM_STRING, a, QUL_PARM_STRING, b, 0);
}

// Sizes go into the messages as 32-bit values.
int32_t as32(int64_t v) { return static_cast<int32_t>(v); }

// Cuts the pattern at its stars and drops empty pieces: "AB**C*" gives "AB" and "C". Where the
// stars stood is lost, so the matcher has to look at the pattern itself for a leading one.
std::vector<std::string> splitPattern(const char* pattern) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '*') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// Takes a leading number and ignores what follows, so "10x" gives 10. Without a number the value
// is left alone, which lets callers keep their old setting.
bool readInt64(const std::string& text, int64_t* value) {
    long long v = 0;
    if (sscanf(text.c_str(), "%lld", &v) != 1)
        return false;
    *value = v;
    return true;
}

bool readDouble(const std::string& text, double* value) {
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // strtod leaves end at the start when it converted nothing; this tells a text without a number
    // from a real 0.
    if (end == text.c_str())
        return false;
    *value = v;
    return true;
}

// Absolute and not the root: the only base directories a capture runs in.
bool usableBaseDir(const CaptureData& d) {
    if (!d.hasBaseDir || d.baseDir.empty() || d.baseDir[0] != '/')
        return false;
    // A path of slashes alone, such as "///", is still the root and is refused.
    return d.baseDir.find_first_not_of('/') != std::string::npos;
}

bool makeDirs(const std::string& path) {
    MekFilePath p;
    return MekInitFilePath(&p, path.c_str()) == 1 && MekFilePathMkdirs(&p, DIR_MODE) == 0;
}

// A dated capture directory name: "YYYY.MM.DD".
bool isDatedName(const char* name) {
    // Each d stands for a digit and the dots for themselves. Only the shape is checked, so
    // "2024.13.99" passes, while "2024.1.05" fails at its second dot, where a digit is due.
    static const char form[] = "dddd.dd.dd";
    for (size_t i = 0; i < sizeof form - 1; ++i) {
        // Stopping at the terminator keeps the loop from reading past the end of a shorter name.
        if (name[i] == '\0')
            return false;
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (form[i] == 'd' ? !digit : name[i] != '.')
            return false;
    }
    return name[sizeof form - 1] == '\0';
}

// One candidate for deletion, with what cleanup needs: the time to order by and the size to
// subtract.
struct FoundFile {
    int64_t size;
    int64_t mtime;
    std::string path;
};

// Regular files under dir, without following symbolic links. With datedOnly, only the
// entries of dir that are dated directories are walked.
void walk(const std::string& dir, bool datedOnly, std::vector<FoundFile>* files, int64_t* total) {
    // A directory that cannot be opened counts as empty, so a base directory not yet made has a
    // used space of 0.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // lstat describes a link itself, so links are neither regular files nor directories here:
        // they are not counted, listed or entered, and a link cycle cannot trap the walk.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The dated restriction holds for the top level alone; inside a dated directory
            // everything is walked, whatever its name.
            if (!datedOnly || isDatedName(e->d_name))
                walk(path, false, files, total);
        } else if (S_ISREG(st.st_mode) && !datedOnly) {
            if (total != nullptr)
                *total += st.st_size;
            if (files != nullptr)
                files->push_back(FoundFile{st.st_size, st.st_mtime, path});
        }
    }
    closedir(d);
}

// Counts every regular file below dir, also those outside the dated directories that cleanup may
// delete from.
int64_t usedSpace(const std::string& dir) {
    int64_t total = 0;
    walk(dir, false, nullptr, &total);
    return total;
}

// Deletes the oldest captured files until usage is down to the first warning level. With the
// defaults the target is 10485760 * 0.75 = 7864320 bytes, so 10000000 used bytes give an excess of
// 2135680. Oldest files of 1500000 and 1000000 bytes bring that to 635680 and then -364320, and
// the loop stops. Emptied directories stay.
bool cleanup(QulObject* handler, CaptureData& d, int64_t used) {
    int64_t target = static_cast<int64_t>(static_cast<double>(d.maxDisk) * d.firstWarning);
    int64_t excess = used - target;
    if (excess <= 0)
        return true;
    if (d.warnOnDisk)
        qulIntlLogVA(QUL_LEVEL_WARN, QUL_MSG_CLEANUP, qulMsgText(QUL_MSG_CLEANUP), QUL_PARM_STRING,
                     d.baseDir.c_str(), QUL_PARM_DOUBLE, d.firstWarning * 100, QUL_PARM_LONG,
                     as32(d.maxDisk), QUL_PARM_LONG, as32(excess), QUL_PARM_STRING,
                     nameOf(handler), 0);
    std::vector<FoundFile> files;
    walk(d.baseDir, true, &files, nullptr);
    // The excess then lies wholly in files outside the dated directories, which are not touched.
    if (files.empty())
        return false;
    // Oldest first; the stable sort keeps files of equal time in the order the walk found them.
    std::stable_sort(files.begin(), files.end(),
                     [](const FoundFile& a, const FoundFile& b) { return a.mtime < b.mtime; });
    bool removed = true;
    for (const FoundFile& f : files) {
        if (excess <= 0)
            break;
        excess -= f.size;
        if (unlink(f.path.c_str()) != 0)
            removed = false;
    }
    // One failed deletion makes the whole cleanup fail, even if the sizes add up, and the caller
    // then makes no capture.
    return removed && excess <= 0;
}

// Decides whether needed more bytes may be written. The warning comes before the quota decision,
// so it is also given under QUOTA_IGNORE and when the files still fit.
bool spaceAvailable(QulObject* handler, CaptureData& d, int64_t needed) {
    int64_t used = usedSpace(d.baseDir);
    double maxDisk = static_cast<double>(d.maxDisk);
    if (d.warnOnDisk && (used >= maxDisk * d.firstWarning || used >= maxDisk * d.secondWarning)) {
        // Names the higher level that was reached: with the defaults 8000000 used bytes report 75
        // percent, and 9500000 report 90, as the second level begins at 9437184.
        double percent = used >= maxDisk * d.secondWarning ? d.secondWarning : d.firstWarning;
        qulIntlLogVA(QUL_LEVEL_WARN, QUL_MSG_SPACE_WARNING, qulMsgText(QUL_MSG_SPACE_WARNING),
                     QUL_PARM_DOUBLE, percent * 100, QUL_PARM_LONG, as32(d.maxDisk),
                     QUL_PARM_LONG, as32(used), QUL_PARM_LONG, as32(needed), QUL_PARM_STRING,
                     nameOf(handler), 0);
    }
    // Filling the quota exactly is still allowed.
    if (used + needed <= d.maxDisk || d.quotaPolicy == "QUOTA_IGNORE")
        return true;
    if (d.quotaPolicy == "QUOTA_AUTODELETE") {
        bool ok = cleanup(handler, d, used);
        if (!ok && d.warnOnDisk)
            qulIntlLogVA(QUL_LEVEL_WARN, QUL_MSG_CLEANUP_FAILED, qulMsgText(QUL_MSG_CLEANUP_FAILED),
                         QUL_PARM_STRING, d.baseDir.c_str(), QUL_PARM_DOUBLE,
                         d.firstWarning * 100, QUL_PARM_LONG, as32(d.maxDisk), QUL_PARM_STRING,
                         nameOf(handler), 0);
        return ok;
    }
    // setQuota admits three policies, so QUOTA_SUSPEND is what remains here: nothing is deleted
    // and this capture is skipped.
    qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_SUSPENDED, qulMsgText(QUL_MSG_SUSPENDED), QUL_PARM_STRING,
                 d.baseDir.c_str(), QUL_PARM_LONG, as32(used), QUL_PARM_STRING, nameOf(handler),
                 QUL_PARM_LONG, as32(d.maxDisk), 0);
    return false;
}

// Asks the trigger filter and then the repeat interval. The filter is checked for its kind because
// it was looked up by a configured name, which may belong to another sort of object. Without a
// filter the handler does not act.
bool shouldAct(CaptureData& d, QulEvent* event) {
    QulObject* f = d.filter;
    if (f == nullptr || f->cls == nullptr || f->cls->kind != QUL_KIND_FILTER ||
        f->cls->isLoggable == nullptr || f->cls->isLoggable(f, event) != 1)
        return false;
    // An event exactly at the end of the interval is still refused: after an action at 5000 with
    // interval 1000, 6000 is too early and 6001 acts. Events that are refused do not move
    // lastAction.
    if (d.acted && event->time <= d.lastAction + d.interval)
        return false;
    // Booked before files and disk space are looked at, so an attempt that then copies nothing
    // also starts the interval.
    d.acted = true;
    d.lastAction = event->time;
    return true;
}

// The event's dated capture directory, made and stored as "ffdcDir"; empty on failure.
std::string captureDir(CaptureData& d, QulEvent* event) {
    int found = 0;
    // The property carries the directory from one handler to the next, so handlers that see the
    // same event put their files in one place. The getter's text is owned and has to be freed on
    // both paths.
    char* stored = QulGetEventProp(event, "ffdcDir", &found);
    if (found != 0 && stored != nullptr) {
        std::string dir = stored;
        FermMemoryFree(stored);
        return dir;
    }
    FermMemoryFree(stored);
    // Event times are milliseconds and time_t is seconds. The date is that of the event in local
    // time, not of the moment of the copy.
    time_t seconds = static_cast<time_t>(event->time / 1000);
    struct tm local;
    char date[16] = "";
    if (localtime_r(&seconds, &local) != nullptr)
        strftime(date, sizeof date, "%Y.%m.%d", &local);
    std::string dir = d.baseDir + "/" + date + "/";
    if (!makeDirs(dir))
        return "";
    QulSetEventProp(event, "ffdcDir", dir.c_str());
    return dir;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Cuts at either kind of slash: "/var/log/app.log" gives "app.log". A path that ends in a slash
// gives "", which copyToDir reports as a missing file.
std::string baseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Copies through a fixed block and reports read and write failures with different messages. A
// failed copy can leave a partial destination behind.
bool copyFile(QulObject* handler, const std::string& source, const std::string& dest) {
    // The source is opened first, so a missing one does not create or truncate a destination.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        logSS(QUL_LEVEL_WARN, QUL_MSG_NO_FILE, source.c_str(), nameOf(handler));
        return false;
    }
    // O_NOFOLLOW refuses a destination whose last part is a symbolic link instead of writing
    // through it.
    int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a file it creates; fchmod also narrows one that was
    // already there.
    if (out < 0 || fchmod(out, 0600) != 0) {
        if (out >= 0)
            close(out);
        close(in);
        logSS(QUL_LEVEL_WARN, QUL_MSG_COPY_FAILED, nameOf(handler), dest.c_str());
        return false;
    }
    char block[COPY_BLOCK];
    bool readFailed = false, writeFailed = false;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readFailed = true;
        if (n <= 0)
            break;
        // write may take less than it was given, so the rest is offered again from where it
        // stopped. A result of 0 counts as failure, or the loop might not end.
        for (ssize_t done = 0; done < n && !writeFailed;) {
            ssize_t w = write(out, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                writeFailed = true;
            else
                done += w;
        }
        if (writeFailed)
            break;
    }
    // fsync answers EINVAL for a file type that cannot be synchronised; that is no loss of data.
    if (fsync(out) != 0 && errno != EINVAL)
        writeFailed = true;
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (close(out) != 0)
        writeFailed = true;
    close(in);
    if (readFailed)
        logSS(QUL_LEVEL_WARN, QUL_MSG_NO_FILE, source.c_str(), nameOf(handler));
    if (writeFailed)
        logSS(QUL_LEVEL_WARN, QUL_MSG_COPY_FAILED, nameOf(handler), dest.c_str());
    return !readFailed && !writeFailed;
}

void copyToDir(QulObject* handler, const std::vector<std::string>& files, const std::string& dir) {
    struct stat st;
    // The directory name may come from the event property rather than from makeDirs, so it is
    // checked before use.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (const std::string& path : files) {
        std::string name = baseName(path);
        if (name.empty()) {
            logSS(QUL_LEVEL_WARN, QUL_MSG_NO_FILE, path.c_str(), nameOf(handler));
            continue;
        }
        std::string dest = dir + "/" + name;
        // Longer destinations are passed over without a message. Sources with the same base name
        // share one destination, and the last one copied stays.
        if (dest.size() < MAX_PATH_TEXT)
            copyFile(handler, path, dest);
    }
}

// The zip program is run only from an absolute path to a regular file of root (or of the
// effective user) that group and others cannot write.
bool trustedProgram(const std::string& path) {
    struct stat st;
    // stat follows links, so type, owner and permissions are those of the program a link leads to.
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_mode & S_IXUSR) != 0;
}

void copyToZip(CaptureData& d, const std::vector<std::string>& files,
               const std::string& dir) {
    std::string zipPath = dir + "/" + d.zipFile;
    if (files.empty())
        return;
    // Stays false when the program is refused, cannot be started, cannot be awaited or ends badly;
    // all of these lead to the message at the end.
    bool done = false;
    if (trustedProgram(d.zipCmd)) {
        // A name beginning with '-' would be read as an option.
        std::vector<std::string> names;
        for (const std::string& f : files)
            names.push_back(f[0] == '-' ? "./" + f : f);
        // argv borrows its pointers from names and zipPath. It is filled only after names is
        // complete, since growing that vector would move its strings, and both must live until the
        // process has been created.
        std::vector<char*> argv;
        static char blank[] = " ", quiet[] = "-q", junk[] = "-j";
        argv.push_back(blank);
        argv.push_back(quiet);
        argv.push_back(junk);
        argv.push_back(const_cast<char*>(zipPath.c_str()));
        for (std::string& n : names)
            argv.push_back(const_cast<char*>(n.c_str()));
        // The argument array has to end with a null pointer.
        argv.push_back(nullptr);
        int64_t child = -1;
        MekStatus s = MekProcessCreate(&child, d.zipCmd.c_str(), argv.data());
        if (!mekIsOk(s)) {
            QulReportPlatformErr(s);
        } else {
            MekProcessResult result{};
            s = MekProcessWaitFor(&child, &result, 1);
            if (!mekIsOk(s))
                QulReportPlatformErr(s);
            // The zeroed result counts as not ended, so a wait that fails without filling it is
            // not taken for success.
            done = result.ended == 1 && result.signalled == 0 && result.exitCode == 0;
            MekProcessRelease(&child);
        }
    }
    struct stat st;
    // A good exit code is not enough: the archive must also exist as a regular file, and not as a
    // link, before its mode is changed.
    if (done && lstat(zipPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        chmod(zipPath.c_str(), 0600);
        return;
    }
    // Tells a program that ran or could have run, but left no archive, from a command that is
    // unset or refused.
    if (d.hasZipCmd && trustedProgram(d.zipCmd))
        logS(QUL_LEVEL_ERROR, QUL_MSG_NO_ZIP_FILE, zipPath.c_str());
    else
        logS(QUL_LEVEL_ERROR, QUL_MSG_BAD_ZIP_CMD, d.hasZipCmd ? d.zipCmd.c_str() : "NULL");
}

// Accepted characters of a zip command path.
bool zipCmdCharsOk(const std::string& path) {
    static const char extra[] = " _\"'%+,-./:=@\\~";
    for (char c : path) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && strchr(extra, c) == nullptr)
            return false;
    }
    return true;
}

// The setters shared by the keys and the public accessors (lock held).
void setBaseDir(CaptureData& d, const char* dir) {
    if (dir == nullptr)
        return;
    std::string s = dir;
    // A text that is too long is ignored and the former directory stays in force.
    if (s.size() > MAX_PATH_TEXT)
        return;
    // Backslashes become slashes before any check, so "\var\ffdc" is an absolute path here.
    std::replace(s.begin(), s.end(), '\\', '/');
    d.baseDir = s;
    d.hasBaseDir = true;
}

void setQuota(CaptureData& d, const char* policy) {
    // An unknown policy changes nothing; the comparison minds upper and lower case.
    if (policy != nullptr && (strcmp(policy, "QUOTA_IGNORE") == 0 ||
                              strcmp(policy, "QUOTA_AUTODELETE") == 0 ||
                              strcmp(policy, "QUOTA_SUSPEND") == 0))
        d.quotaPolicy = policy;
}

void setWarning(double& field, double value) {
    // Both ends are excluded, and a NaN fails the comparisons, so the field keeps a proper
    // fraction.
    if (value > 0 && value < 1)
        field = value;
}

void setZipFile(CaptureData& d, const char* name) {
    if (name == nullptr || name[0] == '\0')
        return;
    std::string s = name;
    // The ending is compared without regard to case: "A.ZIP" stays as it is and "capture" becomes
    // "capture.zip".
    bool hasZip = s.size() >= 4 && strcasecmp(s.c_str() + s.size() - 4, ".zip") == 0;
    d.zipFile = hasZip ? s : s + ".zip";
    d.hasZipFile = true;
}

void setZipCmd(CaptureData& d, const char* path) {
    // A refused path is reported and the former command stays. Owner and permissions are checked
    // at each use instead, as they can change in between.
    if (path == nullptr || !zipCmdCharsOk(path) || !exists(path)) {
        logS(QUL_LEVEL_ERROR, QUL_MSG_BAD_ZIP_CMD, path != nullptr ? path : "NULL");
        return;
    }
    d.zipCmd = path;
    d.hasZipCmd = true;
}

// Splits at blanks, so a path that contains one cannot be listed. Empty items are dropped, and
// copyToZip relies on that when it looks at the first character of a name.
std::vector<std::string> listedFiles(const std::string& text) {
    std::vector<std::string> files;
    for (MekStringTok tok = MekStringTokIterator(text.c_str(), " ", 1);
         MekStringTokIterHasNext(&tok) != 0; MekStringTokIterNext(&tok)) {
        char* item = MekStringTokIterGet(&tok);
        if (item != nullptr && item[0] != '\0')
            files.push_back(item);
        FermMemoryFree(item);
    }
    return files;
}

} // namespace

// Looks for the pieces between the stars one after another. For "AB*W" and "AB0012W" the prefix
// "AB" sets position to 2, "W" is found at 6, position becomes 7, the length of the id, and the
// result is 1.
int QulPatternMatch(const char* pattern, const char* id) {
    if (pattern == nullptr || id == nullptr)
        return 0;
    std::vector<std::string> pieces = splitPattern(pattern);
    // The pattern is empty or all stars and matches any id, the empty one included.
    if (pieces.empty())
        return 1;
    std::string text = id;
    size_t position = 0;
    size_t first = 0;
    // Without a leading star the first piece is tied to the start of the id.
    if (pattern[0] != '*') {
        if (text.compare(0, pieces[0].size(), pieces[0]) != 0)
            return 0;
        // A pattern without a star must equal the whole id.
        if (pieces.size() == 1 && strchr(pattern, '*') == nullptr)
            return text == pieces[0] ? 1 : 0;
        position = pieces[0].size();
        first = 1;
    }
    for (size_t i = first; i < pieces.size(); ++i) {
        size_t at = text.find(pieces[i], position);
        if (at == std::string::npos)
            return 0;
        position = at + pieces[i].size();
        if (i + 1 == pieces.size() && position != text.size())
            return 0;
    }
    return 1;
}

char* QulStrACat(int32_t count, const char* const* texts, const char* separator) {
    std::string out;
    bool any = false;
    // Null entries are skipped together with their separator, but empty ones count: "a", null, "b"
    // with "," gives "a,b", while "a", "", "b" gives "a,,b". No texts give an owned empty string.
    for (int32_t i = 0; texts != nullptr && i < count; ++i) {
        if (texts[i] == nullptr)
            continue;
        if (any && separator != nullptr)
            out += separator;
        out += texts[i];
        any = true;
    }
    return FermStringDup(out.c_str());
}

void* QulMsgIdFilterFAllocVars(QulObject*) { return new (std::nothrow) FilterData; }

void QulMsgIdFilterFFreeVars(QulObject*, void* data) {
    auto* d = static_cast<FilterData*>(data);
    if (d == nullptr)
        return;
    // Gives back the reference that the first test took, if there was one.
    qulIntlReleaseObject(d->formatter);
    delete d;
}

void QulMsgIdFilterFCfgChange(QulObject* filter, const char* property) {
    FilterData* d = filterData(filter);
    if (d == nullptr || property == nullptr)
        return;
    bool found = false;
    if (strcmp(property, "mode") == 0) {
        std::string v = getProp(filter, property, &found);
        if (strcasecmp(v.c_str(), "BLOCK") == 0) {
            d->mode = MODE_BLOCK;
        } else if (strcasecmp(v.c_str(), "PASSTHRU") == 0) {
            d->mode = MODE_PASSTHRU;
        } else {
            logSS(QUL_LEVEL_WARN, QUL_MSG_BAD_FILTER_MODE, nameOf(filter), v.c_str());
            // An absent or unknown mode falls back to blocking instead of keeping the former mode.
            d->mode = MODE_BLOCK;
        }
    } else if (strcmp(property, "msgIds") == 0) {
        std::string v = getProp(filter, property, &found);
        // The new list replaces the old one, defaults included. An empty list matches nothing, so
        // block mode then passes everything and pass-through mode nothing.
        d->patterns.clear();
        for (QulStrTok t = QulStrTokIterator(v.c_str(), " \t\n\r"); QulStrTokIterHasNext(t) != 0;
             t = QulStrTokIterNext(t)) {
            char* p = QulStrTokIterGet(t);
            if (p != nullptr && p[0] != '\0')
                d->patterns.push_back(p);
            FermMemoryFree(p);
        }
    } else if (strcmp(property, "msgIdRepeatTime") == 0) {
        int64_t v = 0;
        if (readInt64(getProp(filter, property, &found), &v))
            d->repeat = v;
    } else {
        QulBasicObjectFCfgChange(filter, property);
    }
}

int QulMsgIdFilterFIsLoggable(QulObject* filter, QulEvent* event) {
    FilterData* d = filterData(filter);
    if (d == nullptr || event == nullptr)
        return 0;
    // The id is stored in the event, so later filters and handlers of the same log call find it
    // there. The formatter is fetched once and held until the filter is freed.
    if (event->messageId == nullptr) {
        if (d->formatter == nullptr)
            d->formatter = qulIntlGetObject(MSG_FORMATTER, "qul_xmlformatter");
        qulPDXMLFormatterCacheMessageID(d->formatter, event);
    }
    // An event without an id is tested as "", which block mode lets through unless a pattern
    // matches the empty text.
    std::string id = event->messageId != nullptr ? event->messageId : "";
    bool match = false;
    for (const std::string& p : d->patterns)
        match = match || QulPatternMatch(p.c_str(), id.c_str()) == 1;
    int result = d->mode == MODE_PASSTHRU ? (match ? 1 : 0) : (match ? 0 : 1);
    // Only events that passed the patterns and have an id are checked for repeats. With repeat
    // 1000 and an event passed at 5000, one at 5999 is dropped and one at 6000 passes and starts
    // the next period.
    if (result == 1 && !id.empty() && d->repeat > 0) {
        auto seen = d->lastSeen.find(id);
        if (seen != d->lastSeen.end() && event->time < seen->second + d->repeat)
            return 0;
        d->lastSeen[id] = event->time;
    }
    return result;
}

void* QulFFDCTriggerHandlerFAllocVars(QulObject*) { return new (std::nothrow) CaptureData; }

void QulFFDCTriggerHandlerFFreeVars(QulObject*, void* data) {
    auto* d = static_cast<CaptureData*>(data);
    if (d == nullptr)
        return;
    qulIntlReleaseObject(d->filter);
    delete d;
}

void QulFFDCTriggerHandlerFCfgChange(QulObject* handler, const char* property) {
    CaptureData* d = captureData(handler);
    if (d == nullptr || property == nullptr)
        return;
    bool found = false;
    std::string v;
    // Reads the property into v and sets found as a side effect, so found has a meaning only after
    // the call.
    auto value = [&] { return (v = getProp(handler, property, &found)); };
    int64_t n = 0;
    double x = 0;
    if (strcmp(property, "baseDir") == 0) {
        value();
        if (found)
            setBaseDir(*d, v.c_str());
    } else if (strcmp(property, "maxDiskSpace") == 0) {
        // Numbers that are zero or negative, and texts without a number, leave the former limit.
        if (readInt64(value(), &n) && n > 0)
            d->maxDisk = n;
    } else if (strcmp(property, "triggerFilter") == 0) {
        value();
        // Only the name is noted; the filter is looked up at the next open that finds none held.
        d->filterName = v;
        d->hasFilterName = found;
    } else if (strcmp(property, "triggerRepeatTime") == 0) {
        if (readInt64(value(), &n) && n > 0)
            d->interval = n;
    } else if (strcmp(property, "quotaPolicy") == 0) {
        setQuota(*d, value().c_str());
    } else if (strcmp(property, "firstWarning") == 0) {
        if (readDouble(value(), &x))
            setWarning(d->firstWarning, x);
    } else if (strcmp(property, "secondWarning") == 0) {
        if (readDouble(value(), &x))
            setWarning(d->secondWarning, x);
    } else if (strcmp(property, "warnOnDiskSpace") == 0) {
        // The fraction is cut off, so "1" and "1.0" turn the warnings on and "0" turns them off; a
        // word such as "true" changes nothing.
        if (readDouble(value(), &x))
            d->warnOnDisk = static_cast<int64_t>(x) == 1;
    } else {
        // Keys that are not known here go on to the basic handler.
        QulBasicHandlerFCfgChange(handler, property);
    }
}

void QulFFDCTriggerHandlerFOpen(QulObject* handler) {
    CaptureData* d = captureData(handler);
    // Processing calls this for each event; the flag makes the look-up and the error messages
    // happen once per opening.
    if (d == nullptr || d->open)
        return;
    // A filter already put in by the setter is kept and the configured name is not looked up.
    if (d->filter == nullptr) {
        if (d->hasFilterName)
            d->filter = qulIntlGetObject(d->filterName.c_str(), nullptr);
        else
            logS(QUL_LEVEL_ERROR, QUL_MSG_NO_FILTER, nameOf(handler));
    }
    if (d->hasBaseDir && !d->baseDir.empty()) {
        if (usableBaseDir(*d))
            makeDirs(d->baseDir);
    } else {
        logS(QUL_LEVEL_ERROR, QUL_MSG_NO_BASE_DIR, nameOf(handler));
    }
    // Set even when the filter or directory is missing, or every event would repeat the messages.
    d->open = true;
}

void QulFFDCTriggerHandlerFClose(QulObject* handler) {
    CaptureData* d = captureData(handler);
    if (d == nullptr || !d->open)
        return;
    qulIntlReleaseObject(d->filter);
    // Cleared so that the next open looks the filter up again. The time of the last action is
    // kept, so reopening does not cut the repeat interval short.
    d->filter = nullptr;
    d->open = false;
}

void* QulFileCopyHandlerFAllocVars(QulObject* handler) {
    auto* d = static_cast<CaptureData*>(QulFFDCTriggerHandlerFAllocVars(handler));
    // Marks the shared data as that of a file copy handler, which processing and
    // QulFileCopyHandlerGetFiles test.
    if (d != nullptr)
        d->fileCopy = true;
    return d;
}

void QulFileCopyHandlerFFreeVars(QulObject* handler, void* data) {
    QulFFDCTriggerHandlerFFreeVars(handler, data);
}

void QulFileCopyHandlerFCfgChange(QulObject* handler, const char* property) {
    CaptureData* d = captureData(handler);
    if (d == nullptr || property == nullptr)
        return;
    bool found = false;
    if (strcmp(property, "filesToCopy") == 0) {
        d->files = getProp(handler, property, &found);
    } else if (strcmp(property, "zipFileName") == 0) {
        setZipFile(*d, getProp(handler, property, &found).c_str());
    } else if (strcmp(property, "zipCmdPath") == 0) {
        std::string v = getProp(handler, property, &found);
        // An absent property is passed as null, which setZipCmd reports as "NULL".
        setZipCmd(*d, found ? v.c_str() : nullptr);
    } else {
        QulFFDCTriggerHandlerFCfgChange(handler, property);
    }
}

void QulFileCopyHandlerFProcess(QulObject* handler, QulEvent* event) {
    CaptureData* d = captureData(handler);
    if (d == nullptr || !d->fileCopy || event == nullptr)
        return;
    QulFFDCTriggerHandlerFOpen(handler);
    // The directory is tested first, so an unusable one neither runs the filter nor starts the
    // repeat interval.
    if (usableBaseDir(*d) && shouldAct(*d, event)) {
        std::vector<std::string> files = listedFiles(d->files);
        std::vector<std::string> present;
        int64_t needed = 0;
        // Missing files are reported and left out, and the rest are still captured. The summed
        // sizes are the plain ones, also when the files go into an archive.
        for (const std::string& f : files) {
            struct stat st;
            if (stat(f.c_str(), &st) == 0) {
                present.push_back(f);
                needed += st.st_size;
            } else {
                logSS(QUL_LEVEL_WARN, QUL_MSG_NO_FILE, f.c_str(), nameOf(handler));
            }
        }
        if (!present.empty() && spaceAvailable(handler, *d, needed)) {
            // Made only once there is something to copy and room for it, so a refused capture
            // leaves no empty dated directory.
            std::string dir = captureDir(*d, event);
            if (!dir.empty()) {
                if (d->hasZipFile)
                    copyToZip(*d, present, dir);
                else
                    copyToDir(handler, present, dir);
            }
        }
    }
    // The event is handed on whether or not a capture was made.
    QulBasicObjectFLog(handler, event);
}

// Accessors.

namespace {

// Runs f on the handler's data with the library lock held for the whole call. Without the lock or
// the data the result is a zero value: none, 0 or 0.0. The expression in decltype is not
// evaluated, so its null pointer is never read. The setters' lambdas return 0 to give R a value
// type.
template <class F> auto withCapture(QulObject* handler, F f) -> decltype(f(*(CaptureData*)0)) {
    QulApiLock lock;
    CaptureData* d = lock.held() ? captureData(handler) : nullptr;
    using R = decltype(f(*d));
    if (d == nullptr)
        return R{};
    return f(*d);
}

// Returns a copy made while the lock is held, so the caller's text is unaffected by later changes
// and is the caller's to free.
char* dupOr(bool present, const std::string& s) {
    return present ? FermStringDup(s.c_str()) : nullptr;
}

} // namespace

char* QulFFDCTriggerHandlerGetBaseDir(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(d.hasBaseDir, d.baseDir); });
}
void QulFFDCTriggerHandlerSetBaseDir(QulObject* h, const char* dir) {
    withCapture(h, [&](CaptureData& d) { setBaseDir(d, dir); return 0; });
}
int64_t QulFFDCTriggerHandlerGetMaxDisk(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return d.maxDisk; });
}
void QulFFDCTriggerHandlerSetMaxDisk(QulObject* h, int64_t bytes) {
    withCapture(h, [&](CaptureData& d) { if (bytes > 0) d.maxDisk = bytes; return 0; });
}
QulObject* QulFFDCTriggerHandlerGetFilter(QulObject* h) {
    // Takes a further reference for the caller, who has to release it.
    return withCapture(h, [](CaptureData& d) { return qulIntlAcquireObject(d.filter); });
}
void QulFFDCTriggerHandlerSetFilter(QulObject* h, QulObject* filter) {
    withCapture(h, [&](CaptureData& d) {
        if (filter != nullptr) {
            // Acquired before the old one is released: if both are the same object, its count
            // cannot drop to zero in between. A null filter is ignored and does not clear the held
            // one.
            qulIntlAcquireObject(filter);
            qulIntlReleaseObject(d.filter);
            d.filter = filter;
        }
        return 0;
    });
}
char* QulFFDCTriggerHandlerGetFilterName(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(d.hasFilterName, d.filterName); });
}
void QulFFDCTriggerHandlerSetFilterName(QulObject* h, const char* name) {
    withCapture(h, [&](CaptureData& d) {
        // Null removes the name. A filter that is already held stays in use until the handler is
        // closed.
        d.hasFilterName = name != nullptr;
        d.filterName = name != nullptr ? name : "";
        return 0;
    });
}
int64_t QulFFDCTriggerHandlerGetInterval(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return d.interval; });
}
void QulFFDCTriggerHandlerSetInterval(QulObject* h, int64_t millis) {
    withCapture(h, [&](CaptureData& d) { if (millis > 0) d.interval = millis; return 0; });
}
char* QulFFDCTriggerHandlerGetQuotaPolicy(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(true, d.quotaPolicy); });
}
void QulFFDCTriggerHandlerSetQuotaPolicy(QulObject* h, const char* policy) {
    withCapture(h, [&](CaptureData& d) { setQuota(d, policy); return 0; });
}
double QulFFDCTriggerHandlerGetFirstWarning(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return d.firstWarning; });
}
void QulFFDCTriggerHandlerSetFirstWarning(QulObject* h, double fraction) {
    withCapture(h, [&](CaptureData& d) { setWarning(d.firstWarning, fraction); return 0; });
}
double QulFFDCTriggerHandlerGetSecondWarning(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return d.secondWarning; });
}
void QulFFDCTriggerHandlerSetSecondWarning(QulObject* h, double fraction) {
    withCapture(h, [&](CaptureData& d) { setWarning(d.secondWarning, fraction); return 0; });
}
char* QulFileCopyHandlerGetFiles(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(d.fileCopy, d.files); });
}
void QulFileCopyHandlerSetFiles(QulObject* h, const char* files) {
    // Null is ignored, while an empty text clears the list, after which nothing is captured.
    withCapture(h, [&](CaptureData& d) { if (files != nullptr) d.files = files; return 0; });
}
char* QulFileCopyHandlerGetZipFile(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(d.hasZipFile, d.zipFile); });
}
void QulFileCopyHandlerSetZipFile(QulObject* h, const char* name) {
    withCapture(h, [&](CaptureData& d) { setZipFile(d, name); return 0; });
}
char* QulFileCopyHandlerGetZipCmdPath(QulObject* h) {
    return withCapture(h, [](CaptureData& d) { return dupOr(d.hasZipCmd, d.zipCmd); });
}
void QulFileCopyHandlerSetZipCmdPath(QulObject* h, const char* path) {
    withCapture(h, [&](CaptureData& d) { setZipCmd(d, path); return 0; });
}
