/*
 * Drives the file handlers through the object and property calls and checks what lands on disk and
 * what the library reports. A Fixture links logger, handler and formatter; a test sets properties
 * as text, logs records of a known byte count, then compares file sizes, contents and captured
 * messages. Those messages sit in one shared list, so a test clears it where only later ones
 * should count. Settings that the first open must see go in before fileName.
 */
#include "quill/src/qul_file_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qul_test_capture.h"
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;

// Private directories have short paths (file handler paths stay under 255 characters).
using kestrun_test::TempDir;

// A toolkit with a logger "lg" writing through handler "h" (class cls) whose basic
// formatter has the fixed date "D": a record is "D " + text + "\n".
struct Fixture {
    // Builds the chain from its far end: the formatter exists under its name before the handler
    // refers to it, and the handler before the logger does.
    explicit Fixture(const char* cls = "qul_filehandler") {
        formatter = QulGetObject("fmt", "qul_basicformatter");
        QulSetObjProp(formatter, "dateTimeFormat", "D");
        handler = QulGetObject("h", cls);
        QulSetObjProp(handler, "formatterName", "fmt");
        logger = QulGetObject("lg", "qul_basiclogger");
        QulSetObjProp(logger, "listenerNames", "h");
        // Drops whatever the setup caused, so messages() holds only what the test body brings
        // about.
        qul_test::records().clear();
    }
    ~Fixture() {
        QulReleaseObject(logger);
        QulReleaseObject(handler);
        QulReleaseObject(formatter);
    }
    void set(const char* name, const std::string& value) {
        QulSetObjProp(handler, name, value.c_str());
    }
    // A record of exactly `bytes` bytes.
    void log(size_t bytes, char fill = 'x') {
        // "D " and the newline take three bytes, so log(300) sends 297 fill characters. bytes must
        // be at least 3, since the unsigned subtraction wraps below that.
        std::string text(bytes - 3, fill);
        // The text is passed as the format, so fill must not be '%'. The 0 ends the parameter
        // list, which is empty here.
        QulLogText(logger, text.c_str(), 0);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& r : qul_test::records())
            texts.push_back(r.text);
        return texts;
    }
    // Being a member, it is constructed before the constructor body gets its objects and destroyed
    // after the destructor body has released them.
    qul_test::Toolkit tk;
    QulObject* formatter;
    QulObject* handler;
    QulObject* logger;
};

TEST(QulFileHandlerRollover, RollsBeforeTheRecordThatFindsTheFileFull) {
    TempDir dir;
    Fixture f;
    f.set("maxFiles", "3");
    f.set("maxFileBytes", "1000");
    f.set("fileName", dir / "trace.log");
    for (int i = 0; i < 4; ++i)
        f.log(300);
    // The size is tested before a write, not after: the four records find 0, 300, 600 and 900
    // bytes, all below 1000, so the file ends above its limit. The fifth finds 1200 and rolls.
    EXPECT_EQ(fs::file_size(dir / "trace.log"), 1200u);
    EXPECT_TRUE(f.messages().empty());
    f.log(300);
    EXPECT_EQ(fs::file_size(dir / "trace.log"), 300u);
    EXPECT_EQ(fs::file_size(dir / "trace1.log"), 1200u);
    // Removing trace2.log and renaming trace1.log find nothing.
    ASSERT_EQ(qul_test::records().size(), 2u);
    for (const auto& r : qul_test::records()) {
        EXPECT_EQ(r.level, QUL_LEVEL_WARN);
        EXPECT_EQ(r.number, 0);
    }
    // These are records 6 to 17. Every fourth one rolls, here 9, 13 and 17, so with the first
    // there are four rollovers, enough to show that a third generation is not kept when maxFiles
    // is 3.
    for (int i = 0; i < 12; ++i)
        f.log(300);
    EXPECT_TRUE(fs::exists(dir / "trace2.log"));
    EXPECT_FALSE(fs::exists(dir / "trace3.log"));
}

// With a single file there is no generation to roll into, so the limit is dropped and all 5 * 300
// bytes stay in one file. The warning comes once, not with each record past the limit.
TEST(QulFileHandlerRollover, OneFileGrowsWithoutLimit) {
    TempDir dir;
    Fixture f;
    f.set("maxFiles", "1");
    f.set("maxFileBytes", "1000");
    f.set("fileName", dir / "t.log");
    for (int i = 0; i < 5; ++i)
        f.log(300);
    EXPECT_EQ(fs::file_size(dir / "t.log"), 1500u);
    EXPECT_FALSE(fs::exists(dir / "t1.log"));
    EXPECT_EQ(f.messages(),
              std::vector<std::string>{"QULFH0079W Property 'maxFileBytes' will be ignored for file "
                                       "handler 'h', because property 'maxFiles' is set to 1."});
}

// A stem ending in a digit gets an underscore, so generation 1 of trace2.log is trace2_1.log and
// not trace21.log. The number goes before the extension, a dot in a directory name does not count
// as one, and a backslash separates directories like a slash.
TEST(QulFileHandlerRollover, GenerationNamesKeepTheNamesOwnDigitsApart) {
    struct Case {
        const char* fileName;
        // Path of the file being written, which can differ from the name that was set.
        const char* active;
        const char* first;
    } cases[] = {
        {"trace2.log", "trace2_.log", "trace2_1.log"},
        {"trace", "trace", "trace1"},
        {"logs.v2/trace", "logs.v2/trace", "logs.v2/trace1"},
        {"a\\b.txt", "a/b.txt", "a/b1.txt"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Fixture f;
        // One record of 150 bytes already exceeds this limit. The first still goes into the empty
        // file, and the second finds it full and rolls, leaving 150 bytes in each.
        f.set("maxFileBytes", "100");
        f.set("fileName", dir / c.fileName);
        f.log(150);
        f.log(150);
        EXPECT_EQ(fs::file_size(dir / c.active), 150u) << c.fileName;
        EXPECT_EQ(fs::file_size(dir / c.first), 150u) << c.fileName;
    }
}

TEST(QulFileHandlerKeys, BadValuesGiveTheirMessagesAndDefaults) {
    // One character over the 255 allowed. The table keeps a pointer into this string, so it must
    // outlive the cases.
    const std::string longName(256, 'n');
    struct Case {
        const char* property;
        const char* value;
        const char* message; // empty: none
    } cases[] = {
        {"maxFiles", "0",
         "QULFH0077W Property 'maxFiles' will be ignored for file handler h, because the value  0 "
         "is not greater than zero."},
        {"maxFileBytes", "0",
         "QULFH0078W Property 'maxFileBytes' will be ignored for file handler 'h', because the "
         "value  0 is not greater than zero."},
        {"maxFileBytes", "abc", ""},
        {"filePermission", "9z",
         "QULMP0074W The value 9z is not a valid file permission mask for file handler  h. Please "
         "specify a four-digit octal value (with a leading zero)."},
        {"fileEncoding", "NOSUCH",
         "QULFH0036W Could not load codeset NOSUCH. Logged text will be stored in UTF-8 encoding "
         "instead."},
        {"fileName", longName.c_str(),
         "QULBC0031E Property 'fileName' must be 255 characters or less."},
    };
    // A new fixture for each case keeps one property's message from showing up in the next. Only
    // messages are compared here; the limits that result from bad sizes are measured by the test
    // after this one.
    for (const Case& c : cases) {
        Fixture f;
        f.set(c.property, c.value);
        std::vector<std::string> expected;
        // An empty message leaves the expected list empty, so the case then demands silence.
        if (c.message[0] != '\0')
            expected.push_back(c.message);
        EXPECT_EQ(f.messages(), expected) << c.property << "=" << c.value;
    }
}

TEST(QulFileHandlerKeys, InvalidSizesRollAt1024AndOneMegIsOneByte) {
    struct Case {
        const char* property;
        const char* value;
        size_t fitting; // bytes of records the active file takes before rolling
    } cases[] = {{"maxFileBytes", "abc", 1200},
                 {"maxFileBytes", "1M", 300},
                 {"maxFileSize", "0", 300},
                 {"maxFileBytes", " +1200x", 1200}, // "%d": blanks, a sign, digits
                 {"maxFileBytes", "1200", 1200}}; // a file of exactly the limit is full
    for (const Case& c : cases) {
        TempDir dir;
        Fixture f;
        f.set(c.property, c.value);
        f.set("fileName", dir / "s.log");
        // Under a limit of 1024 the records find 0, 300, 600 and 900 bytes, so four go in and the
        // fifth rolls 1200 bytes into s1.log. "1M" is read as 1, so each record after the first
        // rolls and s1.log holds a single one.
        for (int i = 0; i < 5; ++i)
            f.log(300);
        EXPECT_EQ(fs::file_size(dir / "s1.log"), c.fitting) << c.property << "=" << c.value;
    }
}

TEST(QulFileHandlerKeys, ModesOfFilesAndDirectories) {
    TempDir dir;
    // The mask belongs to the whole process, so it is put back once the file is made. With 022 in
    // force a plain 0771 would come out as 0751; the directories are expected to have the full
    // 0771 all the same.
    mode_t old = umask(022);
    Fixture f;
    f.set("filePermission", "0640");
    f.set("fileName", dir / "new/sub/m.log");
    f.log(10);
    umask(old);
    EXPECT_EQ(fs::status(dir / "new/sub/m.log").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir / "new/sub").permissions(), fs::perms(0771));
    EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0771));
    // "%4o": blanks first, then at most four characters of octal digits.
    const struct {
        const char* text;
        fs::perms mode;
    } modes[] = {{" 0600", fs::perms(0600)}, {"06441", fs::perms(0644)}, {"0648", fs::perms(064)}};
    // " 0600" skips the blank and reads 0600, "06441" stops after four characters at 0644, and
    // "0648" stops at the 8, giving 064. That last mode denies the owner access, but reading the
    // status needs no permission on the file itself.
    for (const auto& m : modes) {
        TempDir other;
        // No bits are masked, so the mode found is the one parsed from the text.
        old = umask(0);
        Fixture g;
        g.set("filePermission", m.text);
        g.set("fileName", other / "m.log");
        g.log(10);
        umask(old);
        EXPECT_EQ(fs::status(other / "m.log").permissions(), m.mode) << m.text;
    }
}

TEST(QulFileHandlerKeys, PathsThatCannotBeUsed) {
    TempDir dir;
    // A regular file stands where the path needs a directory, so plain/sub cannot be created. The
    // message names that directory, not the log file.
    std::ofstream(dir / "plain") << "x";
    Fixture f;
    f.set("fileName", dir / "plain/sub/t.log");
    f.log(10);
    EXPECT_EQ(f.messages(), std::vector<std::string>{
                                "QULFH0032E Property 'fileName' must be a valid file path for "
                                "this platform, but value '" +
                                dir / "plain/sub" + "' was given."});
    // A 256-character name leaves the handler without a path: nothing is written or reported.
    f.set("fileName", std::string(256, 'n'));
    // Setting the long name reports an error of its own; clearing it leaves only what the next
    // record causes.
    qul_test::records().clear();
    f.log(10);
    EXPECT_TRUE(f.messages().empty());
}

TEST(QulFileHandlerKeys, EmptyNameWritesDefaultLogInTheWorkingDirectory) {
    TempDir dir;
    fs::path cwd = fs::current_path();
    // The default name is relative, so it lands in whatever directory is current. The fixture
    // lives in an inner scope and is gone before the old directory is restored.
    fs::current_path(dir.path);
    {
        Fixture f;
        f.set("fileName", " ");
        f.log(10);
        EXPECT_EQ(f.messages(), std::vector<std::string>{
                                    "QULBC04E Property 'fileName' will be ignored for 'h' "
                                    "because the value is empty or blank."});
    }
    fs::current_path(cwd);
    EXPECT_EQ(fs::file_size(dir / "default.log"), 10u);
}

TEST(QulFileHandlerKeys, NotAppendingTruncatesAtEveryOpen) {
    TempDir dir;
    std::ofstream(dir / "a.log") << "old content\n";
    Fixture f;
    f.set("appending", "false");
    f.set("fileName", dir / "a.log");
    f.log(10, 'a');
    f.log(10, 'b');
    EXPECT_EQ(readFile(dir / "a.log"), "D aaaaaaa\nD bbbbbbb\n");
    // Changing maxFiles makes the handler open its file again, and without appending that empties
    // it. Records a and b shared one open, so b did not erase a.
    f.set("maxFiles", "4");
    f.log(10, 'c');
    EXPECT_EQ(readFile(dir / "a.log"), "D ccccccc\n");
}

// The identity check's clock, moved by hand.
int64_t fakeNow = 0;
// Hands out the global as the time, so a test moves the clock by assigning to fakeNow.
int64_t fakeClock() { return fakeNow; }
// The clock counts nanoseconds; this is one millisecond.
constexpr int64_t MS = 1000 * 1000;

TEST(QulFileHandlerFile, ARenamedOrRemovedFileIsReopenedAtTheNextCheck) {
    TempDir dir;
    Fixture f;
    fakeNow = 0;
    // Installed before the file is opened, so the first check is dated 0 and the next falls due at
    // 100 ms.
    qulFileHandlerSetMonotonicClock(fakeClock);
    f.set("fileName", dir / "r.log");
    f.log(10, 'a');
    fs::rename(dir / "r.log", dir / "moved.log");
    // A different file now has the old name, so finding the path present is not enough: the
    // handler has to notice that it is no longer the file it has open.
    std::ofstream(dir / "r.log") << "";
    // Within 100 ms of the last check the record follows the renamed file.
    fakeNow = 99 * MS;
    f.log(10, 'b');
    EXPECT_EQ(readFile(dir / "moved.log"), "D aaaaaaa\nD bbbbbbb\n");
    EXPECT_EQ(readFile(dir / "r.log"), "");
    // Exactly 100 ms after the last check is already due, where 99 was not.
    fakeNow = 100 * MS;
    f.log(10, 'c');
    EXPECT_EQ(readFile(dir / "moved.log"), "D aaaaaaa\nD bbbbbbb\n");
    EXPECT_EQ(readFile(dir / "r.log"), "D ccccccc\n");
    fs::remove(dir / "r.log");
    // The last check was at 100 ms, so this is the next one due. It finds no file and creates it
    // again.
    fakeNow = 200 * MS;
    f.log(10, 'd');
    EXPECT_EQ(readFile(dir / "r.log"), "D ddddddd\n");
    // The clock is shared by the process, and a fake left in place would stand still for later
    // tests.
    qulFileHandlerSetMonotonicClock(nullptr);
}

TEST(QulFileHandlerFile, AFileRenamedAwayIsReopenedWithinTheWindowAndNoRecordIsLost) {
    TempDir dir;
    Fixture f;
    f.set("fileName", dir / "r.log");
    auto record = [&](int i) {
        std::string text = "r" + std::to_string(i);
        QulLogText(f.logger, text.c_str(), 0);
    };
    record(0);
    fs::rename(dir / "r.log", dir / "moved.log");
    auto renamed = std::chrono::steady_clock::now();
    int count = 1;
    // Runs on the real clock. Logging goes on every millisecond because the check happens while a
    // record is written; the five seconds only bound a failing run.
    while (!fs::exists(dir / "r.log") &&
           std::chrono::steady_clock::now() - renamed < std::chrono::seconds(5)) {
        record(count++);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto reopened = std::chrono::steady_clock::now() - renamed;
    ASSERT_TRUE(fs::exists(dir / "r.log"));
    // 100 ms and a record's pause, with room for a loaded machine.
    EXPECT_LT(reopened, std::chrono::seconds(1));
    for (int i = 0; i < 3; ++i)
        record(count++);
    std::string expected;
    for (int i = 0; i < count; ++i)
        expected += "D r" + std::to_string(i) + "\n";
    std::string moved = readFile(dir / "moved.log"), active = readFile(dir / "r.log");
    // Joined in this order, the two files must give every record once and in sequence, so a lost,
    // repeated or split record shows up.
    EXPECT_EQ(moved + active, expected);
    EXPECT_EQ(active.rfind("D r", 0), 0u);
    // The shortest record, "D r1" and a newline, has five bytes. The three logged last make at
    // least 15, and the one that reopened the file must come on top.
    EXPECT_GT(active.size(), 5u * 3);
}

// Threads format their records at the same time; the writes and rollovers stay in order:
// every record is whole, each thread's records follow one another, and the first record of
// every generation (after the XML formatter's header) carries the single server element.
TEST(QulFileHandlerFile, RecordsOfSeveralThreadsAcrossRollovers) {
    TempDir dir;
    qul_test::Toolkit tk;
    QulObject* xml = QulGetObject("x", "qul_xmlformatter");
    QulSetObjProp(xml, "singleServer", "true");
    QulSetObjProp(xml, "forceAsTrace", "true");
    QulObject* handler = QulGetObject("h", "qul_filehandler");
    QulSetObjProp(handler, "formatterName", "x");
    // High enough that no generation is deleted, since all 600 records are counted at the end.
    QulSetObjProp(handler, "maxFiles", "200");
    QulSetObjProp(handler, "maxFileBytes", "3000");
    QulSetObjProp(handler, "fileName", (dir / "t.log").c_str());
    QulObject* logger = QulGetObject("lg", "qul_pdlogger");
    QulSetObjProp(logger, "server", "host1.example.com");
    QulSetObjProp(logger, "listenerNames", "h");
    constexpr int THREADS = 4, RECORDS = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([logger, t] {
            for (int i = 0; i < RECORDS; ++i)
                QulLogText(logger, "t%d r%d", QUL_PARM_INT, t, QUL_PARM_INT, i, 0);
        });
    for (auto& th : threads)
        th.join();
    const std::string server = " <Server Format=\"IP\">host1.example.com</Server>\n";
    std::vector<int> next(THREADS, 0);
    int generations = 0;
    // The highest number is the oldest generation and 0 the active file, so the files are read in
    // the order written and next carries over from one to the other.
    for (int k = 199; k >= 0; --k) {
        fs::path file = dir / (k == 0 ? std::string("t.log") : "t" + std::to_string(k) + ".log");
        if (!fs::exists(file))
            continue;
        ++generations;
        std::string text = readFile(file);
        EXPECT_EQ(text.rfind(server + "<Trace>\n", 0), 0u) << file;
        size_t at = 0, records = 0;
        while ((at = text.find("<LogText><![CDATA[t", at)) != std::string::npos) {
            int t = -1, i = -1;
            ASSERT_EQ(sscanf(text.c_str() + at, "<LogText><![CDATA[t%d r%d]]>", &t, &i), 2);
            ASSERT_TRUE(t >= 0 && t < THREADS);
            EXPECT_EQ(i, next[t]) << "thread " << t;
            // Continues from the number found, so one gap gives one failure and not a string of
            // them.
            next[t] = i + 1;
            ++at;
            ++records;
        }
        size_t open = 0, close = 0;
        for (size_t p = 0; (p = text.find("<Trace>\n", p)) != std::string::npos; ++p)
            ++open;
        for (size_t p = 0; (p = text.find("</Trace>\n", p)) != std::string::npos; ++p)
            ++close;
        // Equal counts in each file show that no record was cut in two by a rollover.
        EXPECT_EQ(open, records);
        EXPECT_EQ(close, records);
        // Starting at 1 skips the element at the head of the file, so any match is a second one.
        EXPECT_EQ(text.find(server, 1), std::string::npos) << file;
    }
    // Makes sure that the threads really met many rollovers.
    EXPECT_GT(generations, 10);
    EXPECT_EQ(next, std::vector<int>(THREADS, RECORDS));
    for (QulObject* o : {logger, handler, xml})
        QulReleaseObject(o);
}

TEST(QulFileHandlerFile, AFormatterWithoutClassWritesNothingButPassesEventsOn) {
    TempDir dir;
    Fixture f;
    QulObject* next = QulGetObject("next", qul_test::CAPTURE_CLASS);
    QulSetObjProp(f.handler, "listenerNames", "next");
    f.set("formatterName", "noSuchFormatter");
    f.set("fileName", dir / "n.log");
    qul_test::records().clear();
    f.log(10);
    // The file may have been created, but it must be empty.
    EXPECT_FALSE(fs::exists(dir / "n.log") && fs::file_size(dir / "n.log") > 0);
    int passed = 0;
    // Library messages may be captured too, so only records that arrived through "next" count.
    for (const auto& r : qul_test::records())
        passed += r.handler == "next" ? 1 : 0;
    EXPECT_EQ(passed, 1);
    QulReleaseObject(next);
}

// A private semaphore key per test run, removed at the end.
// A key of this process's own for each test: the handler keeps the sets it opened for the
// process, so a set removed by one test must not be met under its key by the next.
struct SemKey {
    // The process id fills the low 16 bits and the counter moves the part above: with id 0x04d2
    // the first two keys are 0x4b5104d2 and 0x4b5204d2.
    SemKey() : key(0x4b510000 + (next++ << 16) + (getpid() & 0xffff)) {}
    static inline int next = 0;
    ~SemKey() {
        // Without IPC_CREAT this only looks up a set, so nothing is made just to be removed.
        // Semaphore sets outlive their process and have to be removed explicitly.
        int id = semget(key, 1, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    int key;
};

TEST(QulMultiProcFileHandler, TwoProcessesLoseNoRecordAcrossRollovers) {
    TempDir dir;
    SemKey sem;
    constexpr int perProcess = 200;
    fs::path active = dir / "mp.log";
    {
        Fixture f("qul_multiproc_filehandler");
        f.set("MPFileSemKey", std::to_string(sem.key));
        f.set("maxFileBytes", "4000");
        // The 400 records of 40 bytes and the first of 10 make 16010 bytes, about four files of
        // 4000, so ten files lose none.
        f.set("maxFiles", "10");
        f.set("fileName", active);
        f.log(10); // opens the file and the semaphore before the fork
        ino_t inode = fs::exists(active) ? 0 : 1;
        struct stat st;
        ASSERT_EQ(stat(active.c_str(), &st), 0);
        inode = st.st_ino;
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            if (children[c] == 0) {
                for (int i = 0; i < perProcess; ++i)
                    f.log(40, c == 0 ? 'a' : 'b');
                // Leaves without running destructors, which would remove the directory and the
                // semaphore still used by the other process. Buffered stdio output is not flushed
                // either, so records must already have been written.
                _exit(0);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_EQ(status, 0);
        }
        ASSERT_EQ(stat(active.c_str(), &st), 0);
        // The same inode means that rollovers empty the active file in place, so the descriptor
        // held by the other process still refers to it.
        EXPECT_EQ(st.st_ino, inode);
    }
    int lines[2] = {0, 0};
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // A 40-byte record is "D ", 37 letters and a newline. A torn or mixed line matches
            // neither letter and fails against the opening record.
            if (line == "D " + std::string(37, 'a'))
                ++lines[0];
            else if (line == "D " + std::string(37, 'b'))
                ++lines[1];
            else
                EXPECT_EQ(line, "D " + std::string(7, 'x')) << entry.path();
        }
    }
    EXPECT_EQ(lines[0], perProcess);
    EXPECT_EQ(lines[1], perProcess);
    EXPECT_TRUE(fs::exists(dir / "mp1.log"));
}

TEST(QulMultiProcFileHandler, AnUnwritableFirstGenerationStillEmptiesTheActiveFile) {
    TempDir dir;
    SemKey sem;
    Fixture f("qul_multiproc_filehandler");
    f.set("MPFileSemKey", std::to_string(sem.key));
    f.set("maxFileBytes", "100");
    f.set("maxFiles", "2");
    f.set("fileName", dir / "mp.log");
    fs::create_directory(dir / "mp1.log");
    // A directory cannot be opened for writing, and having an entry keeps it from being removed as
    // an empty one.
    std::ofstream(dir / "mp1.log/keep") << "";
    f.log(150);
    qul_test::records().clear();
    // The handler prints a line of its own to standard output besides logging the message.
    testing::internal::CaptureStdout();
    f.log(20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERR opening " + dir / "mp1.log" + " pre rollover\n");
    std::vector<std::string> messages = f.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "QULMP0073W Could not write to the backup log file " +
                                   dir / "mp1.log" + " during log file rollover.");
    // The old 150 bytes are gone although no backup was written, and only the new record remains.
    EXPECT_EQ(fs::file_size(dir / "mp.log"), 20u);
}

} // namespace
