/*
 * Drives first failure data capture from the message that triggers it to the files it leaves.
 * Events are built by hand with a chosen time and passed straight to the filter or the handler,
 * without a logger, which makes repeat intervals and dated directory names predictable. The
 * handler's own complaints are gathered as records, so tests clear those before the step whose
 * messages they compare. Each test works in its own temporary directory and opens the toolkit
 * before creating any object.
 */
#include "quill/src/qul_ffdc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "qul_test_capture.h"
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t T = 1205483213058; // 2008-03-14 in every zone

// Builds a message event with a given time; the caller frees it. The allocation function wants a
// va_list, which can only be had inside a variadic function, so a small lambda supplies one whose
// single 0 ends the arguments. The time is set afterwards, in milliseconds, to make the result
// independent of the clock.
QulEvent* idEvent(const char* text, int64_t time = T) {
    auto make = [](const char* t, ...) {
        va_list args;
        va_start(args, t);
        QulEvent* ev = QulVaAllocEvent(QUL_LEVEL_ERROR, nullptr, 0, 0, t, args);
        va_end(args);
        return ev;
    };
    QulEvent* ev = make(text, 0);
    ev->isMessage = true;
    QulSetEventTime(ev, time);
    return ev;
}

// Returns the texts recorded since the last clear, in order, so that a whole sequence can be
// compared at once and an unexpected extra message fails the test.
std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const auto& r : qul_test::records())
        texts.push_back(r.text);
    return texts;
}

using kestrun_test::TempDir;

// Gives the directory name for a time, such as 2008.03.14. It uses the local zone because the
// handler's directories are compared with it. The division drops the milliseconds, and the ten
// characters with their NUL fit the buffer.
std::string dated(int64_t millis) {
    time_t s = static_cast<time_t>(millis / 1000);
    struct tm local;
    localtime_r(&s, &local);
    char text[16];
    strftime(text, sizeof text, "%Y.%m.%d", &local);
    return text;
}

// The search does not go back to try a later place for a piece. For "QUL*E" and QULE0061E, the
// first E after QUL is the fourth character, not the end, so the match fails although the id does
// end in E. The last piece must end the id even with a star after it, as "*W*" against ABWC shows,
// while a single leading piece such as "QUL*" matches any ending. An empty pattern matches too.
TEST(QulFfdcPatternMatch, PiecesInOrderAndALastPieceEndsTheId) {
    struct Case {
        const char* pattern;
        const char* id;
        int match;
    } cases[] = {
        {"*W", "QULBC0070W", 1}, {"*W", "QULWH0094W", 0},   {"QUL*", "QULX", 1},
        {"QUL*E", "QULFF0061E", 1}, {"QUL*E", "QULE0061E", 0}, {"*W*", "ABWC", 0},
        {"*", "", 1},            {"", "ANY", 1},            {"PLUMO001I", "PLUMO001I", 1},
        {"PLUMO001I", "PLUMO001IX", 0}, {"P*M*1I", "PLUMO001I", 1}, {"X*", "QULX", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QulPatternMatch(c.pattern, c.id), c.match) << c.pattern << " " << c.id;
}

TEST(QulFfdcFilter, BlockPassthruAndRepeatTime) {
    qul_test::Toolkit tk;
    QulObject* block = QulGetObject("fb", "qul_msgidfilter");
    struct BlockCase {
        const char* text;
        int result;
    } blocks[] = {{"PLUMO001I x", 0}, {"PLUMO005W x", 0}, {"PLUMO002E x", 1}, {"no id", 1}};
    for (const BlockCase& c : blocks) {
        QulEvent* ev = idEvent(c.text);
        EXPECT_EQ(QulMsgIdFilterFIsLoggable(block, ev), c.result) << c.text;
        QulFreeEvent(ev);
    }
    QulObject* pass = QulGetObject("fp", "qul_msgidfilter");
    QulSetObjProp(pass, "mode", "passthru");
    QulSetObjProp(pass, "msgIds", "*E");
    // The repeat time counts from the last event that passed, for each id separately. PLUMO002E
    // passes at T, is refused at 59999 ms and passes again at 60000, which restarts the count;
    // 119999 is then 59999 ms after that and is refused. PLUMO004E at T + 1 passes because it has
    // had no event of its own.
    QulSetObjProp(pass, "msgIdRepeatTime", "60000");
    struct PassCase {
        const char* text;
        int64_t time;
        int result;
    } passes[] = {{"PLUMO001I", T, 0},         {"PLUMO002E", T, 1},
                  {"PLUMO002E", T + 59999, 0}, {"PLUMO002E", T + 60000, 1},
                  {"PLUMO002E", T + 119999, 0}, {"PLUMO004E", T + 1, 1}};
    for (const PassCase& c : passes) {
        QulEvent* ev = idEvent(c.text, c.time);
        EXPECT_EQ(QulMsgIdFilterFIsLoggable(pass, ev), c.result) << c.text << " " << c.time - T;
        QulFreeEvent(ev);
    }
    qul_test::records().clear();
    QulSetObjProp(pass, "mode", "foo");
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "QULFF0020W The property 'mode' for message ID filter fp was set "
                              "to unknown value foo. Expected values are 'BLOCK' or 'PASSTHRU'."});
    QulReleaseObject(block);
    QulReleaseObject(pass);
}

// A file-copy handler "h" triggered by any E message, copying the files of `files`.
struct Capture {
    // The filter is created first, since the handler refers to it by its name. Clearing the
    // records last drops whatever the set-up logged, so a test sees just the messages of its own
    // steps.
    explicit Capture(const std::string& base) {
        filter = QulGetObject("trig", "qul_msgidfilter");
        handler = QulGetObject("h", "qul_ffdc_filecopy_handler");
        QulSetObjProp(handler, "triggerFilter", "trig");
        QulSetObjProp(handler, "baseDir", base.c_str());
        qul_test::records().clear();
    }
    ~Capture() {
        QulReleaseObject(handler);
        QulReleaseObject(filter);
    }
    // Passes one E message to the handler. The handler does not act twice for the same
    // millisecond, so a test that wants another capture has to give a different time.
    void trigger(int64_t time = T) {
        QulEvent* ev = idEvent("PLUMO002E failed", time);
        QulFileCopyHandlerFProcess(handler, ev);
        QulFreeEvent(ev);
    }
    QulObject* filter;
    QulObject* handler;
};

TEST(QulFfdcCopy, ListedFilesLandInTheDatedDirectoryOncePerInterval) {
    TempDir dir;
    // The stream is a temporary that closes at the end of the statement, so the contents are on
    // disk before the handler copies the file.
    std::ofstream(dir / "one.log") << "first";
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "sub/two words.log") << "second";
    qul_test::Toolkit tk;
    Capture c(dir / "ffdc");
    // The list is split at blanks, so the name that contains one is put in quotes. The last file
    // does not exist: it must cost one warning and not keep the two others from being copied.
    std::string files = "\"" + dir / "sub/two words.log" + "\" " + dir / "one.log" + " " +
                        dir / "missing.log";
    QulSetObjProp(c.handler, "filesToCopy", files.c_str());
    c.trigger();
    std::string target = dir / "ffdc/" + dated(T) + "/";
    EXPECT_EQ(fs::file_size(target + "one.log"), 5u);
    EXPECT_EQ(fs::file_size(target + "two words.log"), 6u);
    EXPECT_EQ(fs::status(target + "one.log").permissions(), fs::perms(0600));
    EXPECT_EQ(messages(), std::vector<std::string>{"QULFF0062W Could not find the file " +
                                                   dir / "missing.log" +
                                                   " to be copied by the file copying handler  h."});
    // A second event of the same millisecond does not act again.
    fs::remove(target + "one.log");
    c.trigger();
    EXPECT_FALSE(fs::exists(target + "one.log"));
    c.trigger(T + 1);
    EXPECT_TRUE(fs::exists(target + "one.log"));
}

// The time is 2160208800 seconds, past the 2147483647 that a signed 32-bit count can hold. A
// narrowing anywhere on the way would produce a directory of another date.
TEST(QulFfdcCopy, DatedDirectoryPastThirtyTwoBitSeconds) {
    constexpr int64_t LATE = 2160208800000; // 2038-06-15 10:00 UTC: that day from UTC-10 to +13
    TempDir dir;
    std::ofstream(dir / "one.log") << "first";
    qul_test::Toolkit tk;
    Capture c(dir / "ffdc");
    QulSetObjProp(c.handler, "filesToCopy", (dir / "one.log").c_str());
    c.trigger(LATE);
    EXPECT_TRUE(fs::exists(dir / "ffdc/2038.06.15/one.log"));
}

TEST(QulFfdcCopy, NoCaptureWithoutAUsableBaseDirectory) {
    TempDir dir;
    std::ofstream(dir / "one.log") << "first";
    // None of these names a usable absolute directory below the root: nothing, a relative path,
    // and the root itself in two spellings. The checks look where a careless capture would have
    // gone, directly under the root or in the working directory.
    for (const char* base : {"", "relative/dir", "/", "//"}) {
        qul_test::Toolkit tk;
        Capture c(base);
        QulSetObjProp(c.handler, "filesToCopy", (dir / "one.log").c_str());
        c.trigger();
        EXPECT_FALSE(fs::exists("/" + dated(T))) << base;
        EXPECT_FALSE(fs::exists("relative")) << base;
    }
    qul_test::Toolkit tk;
    // This handler gets neither a filter nor a base directory. Both errors are expected, the
    // filter first, so the first one does not hide the second.
    QulObject* h = QulGetObject("bare", "qul_ffdc_filecopy_handler");
    QulEvent* ev = idEvent("PLUMO002E failed");
    QulFileCopyHandlerFProcess(h, ev);
    QulFreeEvent(ev);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "QULFF0011E No triggering filter has been specified for the First Failure Data "
                  "Capture handler bare.",
                  "QULFF0012E The First Failure Data Capture base directory has not been "
                  "specified for the handler bare."}));
    QulReleaseObject(h);
}

// Writes a file of a given size and then sets its times. The stream has already closed by then; a
// write after utime would put the current time back and spoil the order of age that the quota test
// depends on.
void writeSized(const std::string& path, size_t bytes, time_t mtime) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'q');
    struct utimbuf times{mtime, mtime};
    utime(path.c_str(), &times);
}

TEST(QulFfdcQuota, AutoDeleteRemovesTheOldestCaptureFilesSuspendCopiesNothing) {
    constexpr size_t MiB = 1048576;
    TempDir dir;
    std::ofstream(dir / "new.log") << "n";
    fs::create_directories(dir / "ffdc/2008.01.01");
    fs::create_directories(dir / "ffdc/notdated");
    // Eleven files of 1 MiB, f0 being the oldest, and the one outside the dated directories make
    // 12 MiB, or 12582912 bytes, against a limit of 10485760. The quota is therefore exceeded
    // before anything is copied.
    for (int i = 0; i < 11; ++i)
        writeSized(dir / "ffdc/2008.01.01/f" + std::to_string(i), MiB, 1000000 + i);
    writeSized(dir / "ffdc/notdated/keep", MiB, 1); // oldest, but outside the dated directories
    {
        // The block closes this toolkit before the next one is opened for the second policy.
        // Nothing is copied or deleted here, so the second half starts from the same twelve files.
        qul_test::Toolkit tk;
        Capture c(dir / "ffdc");
        QulSetObjProp(c.handler, "quotaPolicy", "QUOTA_SUSPEND");
        QulSetObjProp(c.handler, "filesToCopy", (dir / "new.log").c_str());
        c.trigger();
        EXPECT_FALSE(fs::exists(dir / "ffdc/" + dated(T) + "/new.log"));
        EXPECT_EQ(messages(), std::vector<std::string>{
                                  "QULFF0061E First Failure Data Capture (FFDC) actions cannot be "
                                  "peformed since the maximum disk space allocated for FFDC will "
                                  "be exceeded and quota policy is QUOTA_SUSPEND. The disk space "
                                  "used by directory, " +
                                  dir / "ffdc" + " is 12582912 bytes and the maximum disk space "
                                  "specified for FFDC for handler, h, is 10485760 bytes."});
    }
    qul_test::Toolkit tk;
    Capture c(dir / "ffdc");
    // The warning expected below speaks of 90.00 percent, so this value must not be taken as 190
    // percent. No quota policy is set, which leaves the default of deleting old files.
    QulSetObjProp(c.handler, "warnOnDiskSpace", "1.9");
    QulSetObjProp(c.handler, "filesToCopy", (dir / "new.log").c_str());
    c.trigger();
    EXPECT_TRUE(fs::exists(dir / "ffdc/notdated/keep"));
    // Adds up what is left in the dated directory. With f5 to f10 that is 6 MiB, and the kept file
    // brings it to 7 MiB, or 7340032 bytes, below the 7864320 allowed. Had f4 stayed, the sum
    // would be 8 MiB and too much, so deletion stops exactly there.
    int64_t remaining = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "ffdc/2008.01.01"))
        remaining += static_cast<int64_t>(e.file_size());
    // 12 MiB down to at most 7.5 MiB, oldest first: f0..f4 go.
    EXPECT_LE(remaining + static_cast<int64_t>(MiB), 7864320);
    EXPECT_FALSE(fs::exists(dir / "ffdc/2008.01.01/f4"));
    EXPECT_TRUE(fs::exists(dir / "ffdc/2008.01.01/f5"));
    EXPECT_TRUE(fs::exists(dir / "ffdc/" + dated(T) + "/new.log"));
    std::vector<std::string> texts = messages();
    // The count is asserted before the texts are indexed. The estimate of 1 byte in the first
    // message is the size of new.log.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "QULFF0060W The First Failure Data Capture (FFDC) disk space requested "
                        "has exceeded 90.00 percent of the maximum disk space, 10485760 bytes. "
                        "The current space used is 12582912 bytes, and the estimated space "
                        "needed to complete the FFDC action is 1 bytes for handler, h.");
    EXPECT_EQ(texts[1].rfind("QULFF0015I Attempting to delete the oldest files", 0), 0u);
}

// A stand-in zip program: records its arguments, then creates the archive or fails.
std::string fakeZip(const TempDir& dir, bool creates) {
    // The script writes one argument per line, so the test can see where each begins and ends. The
    // archive is its third argument, after the two options, hence $3 in the variant that succeeds.
    std::string path = dir / (creates ? "zip-ok" : "zip-fails");
    std::ofstream script(path);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << dir / "argv"
           << "\n";
    script << (creates ? "echo zip > \"$3\"\n" : "exit 1\n");
    // The script must be closed before it is run: its text has to be flushed, and Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

TEST(QulFfdcZip, ArgumentsExitStatusAndArchiveMode) {
    TempDir dir;
    std::ofstream(dir / "a.log") << "a";
    std::ofstream(dir / "b.log") << "b";
    qul_test::Toolkit tk;
    Capture c(dir / "ffdc");
    QulSetObjProp(c.handler, "zipFileName", "capture");
    QulSetObjProp(c.handler, "zipCmdPath", fakeZip(dir, true).c_str());
    QulSetObjProp(c.handler, "filesToCopy", (dir / "b.log" + " " + dir / "a.log").c_str());
    c.trigger();
    // The name was set without an extension, and .zip is added to it. The double slash is part of
    // the path the handler passes on, and the comparison is by text, so it has to be written the
    // same way here.
    std::string zip = dir / "ffdc/" + dated(T) + "//capture.zip";
    std::ifstream argv(dir / "argv");
    std::string args((std::istreambuf_iterator<char>(argv)), std::istreambuf_iterator<char>());
    // The files follow the archive in the order of filesToCopy, b before a, and are not sorted.
    EXPECT_EQ(args, "-q\n-j\n" + zip + "\n" + dir / "b.log" + "\n" + dir / "a.log" + "\n");
    // The script sets no mode of its own, so the owner-only permissions come from the handler's
    // side.
    EXPECT_EQ(fs::status(zip).permissions(), fs::perms(0600));
    EXPECT_TRUE(messages().empty());

    // An archive left from an earlier run does not make a failed run a success.
    QulSetObjProp(c.handler, "zipCmdPath", fakeZip(dir, false).c_str());
    // The later time is needed for the handler to act at all. The archive of the first run still
    // exists, so the exit status of 1 has to decide and not the presence of the file.
    c.trigger(T + 1);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"QULFF0064E Could not create the zip file " + zip + "."});

    qul_test::records().clear();
    // A command that is refused leaves the previous one in force. The path of the failing script
    // was accepted last, so that is what the getter must still return after both attempts.
    std::string kept = dir / "zip-fails";
    for (const char* bad : {"/usr/bin/zip;x", "/no/such/zip"}) {
        QulSetObjProp(c.handler, "zipCmdPath", bad);
        EXPECT_EQ(messages().back(), std::string("QULFF0065E The specified zip command '") +
                                         bad + "'. does not exist or cannot be run.");
    }
    char* path = QulFileCopyHandlerGetZipCmdPath(c.handler);
    EXPECT_EQ(std::string(path), kept);
    FermMemoryFree(path);
    // The rows build on one another: the empty name is ignored, so it still shows the value of the
    // row before. An extension already there is recognised in any mix of capitals and is not added
    // again.
    struct Name {
        const char* value;
        const char* stored;
    } names[] = {{"CAPTURE.ZIP", "CAPTURE.ZIP"}, {"", "CAPTURE.ZIP"}, {"x.Zip", "x.Zip"}};
    for (const Name& n : names) {
        QulSetObjProp(c.handler, "zipFileName", n.value);
        // The getter returns a text that the caller has to free, as with the command path above.
        char* stored = QulFileCopyHandlerGetZipFile(c.handler);
        EXPECT_STREQ(stored, n.stored) << n.value;
        FermMemoryFree(stored);
    }
}

} // namespace
