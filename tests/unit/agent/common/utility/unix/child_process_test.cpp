/*
 * Runs real child processes through the layer that starts, awaits, reaps and kills them, and
 * compares the returned result and code with what the child itself reported through a file, FIFO
 * or pipe. The fixture starts the layer for each of its tests and runs a thread that turns SIGCHLD
 * into reaper calls; TearDown ends both. FIFOs also put events in order, since a byte read from
 * one proves that the child is running. The tests without the fixture cover the environment
 * helpers and the layer while it is stopped.
 */
#include "agent/common/utility/unix/child_process.h"

#include "agent/common/scan/scanner_runs.h"
#include "tests/unit/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kestrun_test::readFile;

const char* const PROBE = KESTRUN_CHILD_PROBE;

// Reads until end of file or an error. On a pipe the end comes only when every write end is
// closed, so this returns after the child has ended, provided the parent kept no write end open.
std::string readAll(int fd) {
    std::string text;
    char block[512];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    return text;
}

// Blocks until process `pid` has ended (it may still be a zombie), at most `seconds`.
bool waitEnded(pid_t pid, int seconds) {
    int fd = static_cast<int>(pidfd_open(pid, 0));
    if (fd < 0)
        return true; // already reaped
    pollfd p{fd, POLLIN, 0};
    // A pidfd becomes readable when its process terminates, and polling it does not reap, so the
    // zombie stays for whoever has to wait for it.
    int r = poll(&p, 1, seconds * 1000);
    close(fd);
    return r == 1;
}

// True once nobody can wait for `pid` any more: it was reaped.
bool reaped(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, so asking does not itself reap it. With WNOHANG a
    // child that still runs gives 0, which counts as not reaped; only ECHILD says that the child
    // is gone.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
           errno == ECHILD;
}

// The SIGCHLD path of the daemon: every thread blocks the signal and one thread takes it with
// sigtimedwait and calls the reaper.
class ChildProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        // Must come before pthread_create, because a new thread inherits the mask of its creator.
        // In a thread that left SIGCHLD unblocked, the default action would discard the signal and
        // sigtimedwait would miss it.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &oldMask), 0);
        stop = false;
        ASSERT_EQ(pthread_create(&signals, nullptr, signalsThread, this), 0);
        ASSERT_EQ(brel_system_init(), CHILD_OK);
        char templ[] = "/tmp/kst_cpXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        // The layer is shut down while the signal thread still runs, so children that end during
        // the shutdown can still be reported to it.
        brel_system_shutdown();
        // Set before the signal is sent: the thread wakes from sigtimedwait, calls the reaper once
        // more and then sees the flag. In the other order it could go back to waiting for up to a
        // second.
        stop = true;
        pthread_kill(signals, SIGCHLD);
        pthread_join(signals, nullptr);
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        fs::remove_all(dir);
    }
    static void* signalsThread(void* self) {
        auto* t = static_cast<ChildProcesses*>(self);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        // Bounds each wait, so the loop looks at the stop flag at least about once a second even
        // when no child ends.
        timespec second{1, 0};
        while (!t->stop) {
            if (sigtimedwait(&set, nullptr, &second) == SIGCHLD)
                (void)brel_child_exited();
        }
        return nullptr;
    }
    std::string fifo(const char* name) {
        std::string path = dir + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // Reads the one byte that "child_probe ready" writes once it runs (at most 20 s).
    static void awaitReady(const std::string& path) {
        // O_NONBLOCK lets the open return before there is a writer, so a child that never starts
        // fails the poll after 20 s instead of hanging the test. The open also releases a child
        // that blocks while opening the FIFO for writing.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20000), 1) << path;
        char b;
        EXPECT_EQ(read(fd, &b, 1), 1) << path;
        close(fd);
    }

    sigset_t oldMask{};
    pthread_t signals{};
    std::atomic<bool> stop{false};
    std::string dir;
};

// The code is the exit status after a normal end and the signal number after an abnormal one.
// Without BREL_SPLIT_ARGS the command is shell text, which is why "exit 3" and "$$" work; with it
// the first word is the program to execute.
TEST_F(ChildProcesses, HowACommandEndsDecidesResultAndCode) {
    const std::string probe = std::string("\"") + PROBE + "\"";
    struct Case {
        std::string command;
        int32_t flags;
        SpawnResult result;
        int32_t code;
    } cases[] = {
        {"exit 3", 0, SPAWN_NORMAL_END, 3},
        {"exit 0", BREL_WAIT_BY_PID, SPAWN_NORMAL_END, 0},
        {"kill -TERM $$", 0, SPAWN_ABNORMAL_END, SIGTERM},
        {"kill -TERM $$", BREL_WAIT_BY_PID, SPAWN_ABNORMAL_END, SIGTERM},
        // A stopped child is killed unless it is to be left stopped.
        {"kill -STOP $$", 0, SPAWN_ABNORMAL_END, SIGKILL},
        // A program that cannot be executed ends its child by SIGKILL.
        {"/nonexistent/prog", BREL_SPLIT_ARGS, SPAWN_ABNORMAL_END, SIGKILL},
        {probe + " exit 7", BREL_SPLIT_ARGS, SPAWN_NORMAL_END, 7},
        {probe + " exit 250", BREL_SPLIT_ARGS | BREL_WAIT_BY_PID, SPAWN_NORMAL_END, 250},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a call that leaves the code unwritten is noticed.
        int32_t code = -99;
        EXPECT_EQ(brel_system(c.command.c_str(), nullptr, c.flags, &code), c.result)
            << c.command << " flags " << c.flags;
        EXPECT_EQ(code, c.code) << c.command << " flags " << c.flags;
    }
}

TEST_F(ChildProcesses, SplitCommandDropsQuotesAndKeepsQuotedBlanks) {
    // The program lies in a directory whose name holds a blank.
    const std::string binDir = dir + "/with blank";
    fs::create_directory(binDir);
    const std::string prog = binDir + "/probe";
    fs::copy_file(PROBE, prog);
    const std::string out = dir + "/args";
    // Words past the limit of arguments are dropped (the program, "args" and the output
    // file are three of them).
    std::string many;
    std::vector<std::string> kept;
    // Makes BREL_MAX_SPLIT_ARGS + 5 words and expects the first BREL_MAX_SPLIT_ARGS - 3 of them,
    // so the last 8 must be dropped without making the call fail.
    for (int i = 0; i < BREL_MAX_SPLIT_ARGS + 5; i++) {
        many += " w" + std::to_string(i);
        if (i < BREL_MAX_SPLIT_ARGS - 3)
            kept.push_back("w" + std::to_string(i));
    }
    // Splitting differs from a shell's: a quote also ends the word before it and its closing quote
    // ends the quoted word, so ab"c d"e gives three words and 'it''s' gives two. An empty pair of
    // quotes yields an empty argument, and a quote left open runs to the end of the command.
    struct Case {
        std::string tail;
        std::vector<std::string> args;
    } cases[] = {
        {"-c \"a b\" -o 'w'", {"-c", "a b", "-o", "w"}},
        {"  x\t 'it''s'  \"\"", {"x", "it", "s", ""}},
        {"ab\"c d\"e", {"ab", "c d", "e"}},
        {"'unterminated quote", {"unterminated quote"}},
        {many, kept},
    };
    for (const auto& c : cases) {
        // Only the program is quoted, because its path holds a blank; the output path has none.
        const std::string command = "\"" + prog + "\" args " + out + " " + c.tail;
        int32_t code = -1;
        ASSERT_EQ(brel_system(command.c_str(), nullptr, BREL_SPLIT_ARGS, &code),
                  SPAWN_NORMAL_END)
            << command;
        // The probe ends each argument with a NUL, so empty arguments and the borders between
        // words show up in the comparison.
        std::string expected;
        for (const auto& a : c.args)
            expected += a + '\0';
        EXPECT_EQ(readFile(out), expected) << c.tail;
    }
}

TEST_F(ChildProcesses, SpawnvPassesArgumentsUnchanged) {
    const std::string out = dir + "/args";
    const std::string marker = dir + "/ran";
    // Each entry would change if a shell or the splitter touched it: quotes would vanish, "*"
    // would expand, and the three touch forms would create the marker file, which must not exist
    // afterwards.
    const std::vector<std::string> args = {
        "a b",
        "\"double\" and 'single'",
        "x; touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "",
        "*",
        "tab\there",
    };
    std::vector<const char*> argv = {PROBE, "args", out.c_str()};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    // The array holds pointers into args and out, so both must stay unchanged until the call
    // returns. The null pointer marks its end.
    argv.push_back(nullptr);
    int32_t code = -1;
    ASSERT_EQ(brel_spawnv(argv.data(), nullptr, 0, 10, &code), SPAWN_NORMAL_END);
    EXPECT_EQ(code, 0);
    std::string expected;
    for (const auto& a : args)
        expected += a + '\0';
    EXPECT_EQ(readFile(out), expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChildProcesses, SpawnvRunsInTheGivenDirectory) {
    // The relative output name tests the directory a second time: the file can be found in dir
    // only if the shell really ran there.
    const char* argv[] = {"/bin/sh", "-c", "pwd > where", nullptr};
    int32_t code = -1;
    ASSERT_EQ(brel_spawnv(argv, dir.c_str(), 0, 10, &code), SPAWN_NORMAL_END);
    // Compared with the canonical path because the temporary directory may be reached through a
    // symbolic link, which pwd can resolve.
    EXPECT_EQ(readFile(dir + "/where"), fs::canonical(dir).string() + "\n");
    // A directory that does not exist ends the call abnormally; the command is not run in the
    // caller's directory instead.
    EXPECT_EQ(brel_spawnv(argv, (dir + "/absent").c_str(), 0, 10, &code), SPAWN_ABNORMAL_END);
}

TEST_F(ChildProcesses, ScannerCommandsGetTheScannerLibraryPath) {
    const std::string bin = dir + "/bin";
    fs::create_directory(bin);
    fs::copy_file(PROBE, bin + "/fennhw");
    snprintf(FENNcfgDir, sizeof FENNcfgDir, "%s", bin.c_str());
    setenv("LD_LIBRARY_PATH", "/inherited", 1);
    const std::string out = dir + "/env";
    const std::string scanner = bin + "/fennhw";
    struct Case {
        std::string program;
        const char* expected;
    } cases[] = {{scanner, bin.c_str()}, {PROBE, "/inherited"}};
    // Both programs run with bin as working directory, so the directory alone cannot explain the
    // difference: the program inside FENNcfgDir gets that directory as its library path, while the
    // probe at its usual place keeps the inherited value. Each is started through brel_spawnv and
    // brel_system, which must agree.
    for (const auto& c : cases) {
        const char* argv[] = {c.program.c_str(), "env", out.c_str(), "LD_LIBRARY_PATH", nullptr};
        ASSERT_EQ(brel_spawnv(argv, bin.c_str(), 0, 10, nullptr), SPAWN_NORMAL_END);
        EXPECT_EQ(readFile(out), c.expected) << c.program;
        const std::string command = "\"" + c.program + "\" env " + out + " LD_LIBRARY_PATH";
        ASSERT_EQ(brel_system(command.c_str(), bin.c_str(), BREL_SPLIT_ARGS, nullptr),
                  SPAWN_NORMAL_END);
        EXPECT_EQ(readFile(out), c.expected) << command;
    }
    // The variable and FENNcfgDir are shared by the whole process and would otherwise affect the
    // children of later tests.
    unsetenv("LD_LIBRARY_PATH");
    FENNcfgDir[0] = '\0';
}

TEST_F(ChildProcesses, TimeOutKillsTheChild) {
    const std::string ready = fifo("ready");
    // The commands write to the FIFO before they stop, wait or exit, so each case reaches its
    // decisive step only after the child has run. The 30 s limits lie far above the 3 s allowed
    // below, so an end through the time-out would show as too slow.
    struct Case {
        std::vector<std::string> args;
        int32_t flags;
        int32_t timeout;
        SpawnResult result;
    } cases[] = {
        {{PROBE, "ready", ready}, 0, 1, SPAWN_TIMED_OUT},
        // Left stopped, the child runs into the time-out; otherwise it is killed at once.
        {{"/bin/sh", "-c", "echo x > " + ready + "; kill -STOP $$"}, BREL_LEAVE_STOPPED, 1,
         SPAWN_TIMED_OUT},
        {{"/bin/sh", "-c", "echo x > " + ready + "; kill -STOP $$"}, 0, 30, SPAWN_ABNORMAL_END},
        {{"/bin/sh", "-c", "echo x > " + ready + "; exit 2"}, 0, 30, SPAWN_NORMAL_END},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv;
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int32_t code = -1;
        SpawnResult result = SPAWN_ABNORMAL_END;
        // The reader needs its own thread: brel_spawnv returns only when the child has ended, and
        // the child blocks in its open of the FIFO until somebody opens the other end.
        std::thread reader([&] { awaitReady(ready); });
        const auto start = Clock::now();
        result = brel_spawnv(argv.data(), nullptr, c.flags, c.timeout, &code);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() /
            1000.0;
        reader.join();
        EXPECT_EQ(result, c.result) << c.args.back();
        EXPECT_EQ(code, c.result == SPAWN_NORMAL_END ? 2 : SIGKILL) << c.args.back();
        // For a time-out of 1 s the call must take between 0.9 and 4 s; a child that exits or is
        // killed for stopping must be done within 3 s.
        EXPECT_LT(seconds, c.result == SPAWN_TIMED_OUT ? c.timeout + 3.0 : 3.0) << c.args.back();
        if (c.result == SPAWN_TIMED_OUT) {
            EXPECT_GE(seconds, c.timeout * 0.9) << c.args.back();
        }
    }
}

TEST_F(ChildProcesses, DetachedChildOutlivesTheCallAndIsReaped) {
    const std::string hold = fifo("hold");
    const std::string command = std::string("\"") + PROBE + "\" hold " + hold;
    const auto start = Clock::now();
    ASSERT_EQ(brel_system(command.c_str(), nullptr, BREL_DETACH_PROCESS | BREL_SPLIT_ARGS,
                          nullptr),
              SPAWN_NORMAL_END);
    // The probe stays alive until the FIFO has had a writer that closed it, so a call that waited
    // for the child would not return here at all.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    // The child now blocks in its open of the FIFO; opening the other end finds it.
    int fd = open(hold.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Who holds the FIFO open for reading: the detached child, in a session of its own.
    pid_t child = -1;
    // A detached start hands back no process id, so the child is searched for among all processes.
    for (const auto& p : fs::directory_iterator("/proc")) {
        const std::string name = p.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(p.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.rfind(')') == std::string::npos || line.size() < line.rfind(')') + 2)
            continue; // ended meanwhile
        // The name in the second field may itself hold blanks or parentheses, so the fields are
        // read from behind the last ")". From "12 (a b) S 7 12 12" this takes state S, parent 7,
        // group 12 and session 12.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state;
        pid_t ppid, pgrp, session;
        fields >> state >> ppid >> pgrp >> session;
        // A process whose session id equals its own id leads that session. Its parent must still
        // be this process, or the reaper could not wait for it.
        if (ppid == getpid() && session == atoi(name.c_str()))
            child = atoi(name.c_str());
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(brel_check_process(child), CHILD_OK);
    close(fd); // the child reads the end of the FIFO and exits
    ASSERT_TRUE(waitEnded(child, 10));
    // The signal thread may or may not have handled this end already. Calling the reaper here as
    // well keeps the next check from depending on that thread's timing.
    EXPECT_EQ(brel_child_exited(), CHILD_OK);
    EXPECT_TRUE(reaped(child));
}

TEST_F(ChildProcesses, ChildSeesOnlyItsStandardDescriptors) {
    // Descriptors of the parent, one of them without close-on-exec.
    int plain = open(("/proc/self/exe"), O_RDONLY);
    // pipe sets no close-on-exec flag, so both ends would reach the child if the layer did not
    // keep them from it.
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    ASSERT_GE(plain, 0);
    const std::string out = dir + "/fds";
    const char* argv[] = {PROBE, "fds", out.c_str(), nullptr};
    int32_t code = -1;
    ASSERT_EQ(brel_spawnv(argv, nullptr, 0, 10, &code), SPAWN_NORMAL_END);
    // Exactly three lines: with no pipes requested, the standard descriptors all lead to /dev/null
    // and nothing else is open.
    EXPECT_EQ(readFile(out), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
    const std::string command = std::string(PROBE) + " fds " + out;
    ASSERT_EQ(brel_system(command.c_str(), nullptr, BREL_SPLIT_ARGS, &code), SPAWN_NORMAL_END);
    EXPECT_EQ(readFile(out), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");

    // With pipes: standard input from one, output and error into the other.
    const char* toStdout[] = {PROBE, "fds", "-", nullptr};
    ChildProcess rec{};
    int writer = -1, reader = -1;
    ASSERT_GT(brel_popen(toStdout, &writer, &reader, &rec, 0), 0);
    // Read to the end before brel_pclose, which takes the address of the reader and finishes with
    // it.
    std::string listing = readAll(reader);
    EXPECT_EQ(brel_pclose(&writer, &reader, &rec, &code, 0), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rec.exited, 1);
    EXPECT_EQ(writer, -1);
    std::istringstream lines(listing);
    std::string in, outLine, err, more;
    std::getline(lines, in);
    std::getline(lines, outLine);
    std::getline(lines, err);
    EXPECT_EQ(in.rfind("0 pipe:[", 0), 0u) << listing;
    EXPECT_EQ(outLine.rfind("1 pipe:[", 0), 0u) << listing;
    // substr(2) cuts off the descriptor number and its blank, leaving "pipe:[inode]". Equal text
    // for 1 and 2 means that they share one pipe, while 0 must show another.
    EXPECT_EQ(err.substr(2), outLine.substr(2)) << listing;
    EXPECT_NE(in.substr(2), outLine.substr(2)) << listing;
    EXPECT_FALSE(std::getline(lines, more)) << listing;
    close(plain);
    close(pipes[0]);
    close(pipes[1]);
}

TEST_F(ChildProcesses, PopenEnvironmentAndPathSearch) {
    setenv("KST_PROBE_VALUE", "v1", 1);
    struct Case {
        int32_t flags;
        const char* name;
        const char* expected;
    } cases[] = {
        {BREL_LC_ALL_C, "LC_ALL", "C"},
        {0, "KST_PROBE_VALUE", "v1"},
    };
    for (const auto& c : cases) {
        const char* argv[] = {PROBE, "env", "-", c.name, nullptr};
        FILE* stream = nullptr;
        ChildProcess rec{};
        // Removed in the parent, so the value "C" can come only from the flag.
        unsetenv("LC_ALL");
        stream = exec_pcmd(argv, &rec, c.flags);
        ASSERT_NE(stream, nullptr);
        char line[64] = "";
        EXPECT_NE(fgets(line, sizeof line, stream), nullptr);
        int32_t code = -1;
        // close_pcmd gets the same record and flags that exec_pcmd was given, and delivers the
        // exit status through code.
        EXPECT_EQ(close_pcmd(stream, &rec, &code, c.flags), 0);
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(line, c.expected);
    }
    unsetenv("KST_PROBE_VALUE");

    // A bare name is looked up in PATH; one that is nowhere ends its child by SIGKILL.
    const char* echo[] = {"echo", "found", nullptr};
    ChildProcess rec{};
    int reader = -1;
    int32_t code = -1;
    ASSERT_GT(brel_popen(echo, nullptr, &reader, &rec, 0), 0);
    EXPECT_EQ(readAll(reader), "found\n");
    brel_pclose(nullptr, &reader, &rec, &code, 0);
    EXPECT_EQ(code, 0);
    const char* missing[] = {"kst-no-such-program", nullptr};
    // The start still returns a process id, because the child exists before its program is looked
    // up. The failure shows only when the child is collected, as SIGKILL in code and in the
    // signaled field of the record.
    ASSERT_GT(brel_popen(missing, nullptr, nullptr, &rec, 0), 0);
    brel_pclose(nullptr, nullptr, &rec, &code, 0);
    EXPECT_EQ(code, SIGKILL);
    EXPECT_EQ(rec.signaled, 1);
}

TEST_F(ChildProcesses, ReaperLeavesOtherChildrenAlone) {
    // A child started outside the layer, as the logging library's capture does.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        _exit(5);
    // From here on the other child is a zombie. A reaper that waited for any child at all would
    // take its status during the next calls, and the waitpid below would fail with ECHILD.
    ASSERT_TRUE(waitEnded(other, 10));
    int32_t code = -1;
    EXPECT_EQ(brel_system("exit 1", nullptr, 0, &code), SPAWN_NORMAL_END);
    EXPECT_EQ(brel_child_exited(), CHILD_OK);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(ChildProcesses, ShutdownKillsTrackedChildrenOnly) {
    const std::string readyA = fifo("a");
    const std::string readyB = fifo("b");
    const std::string readyW = fifo("w");
    const char* tracked[] = {PROBE, "ready", readyA.c_str(), nullptr};
    const char* byPid[] = {PROBE, "ready", readyB.c_str(), nullptr};
    const char* waited[] = {PROBE, "ready", readyW.c_str(), nullptr};
    ChildProcess recA{}, recB{};
    // Both children pause until killed and differ only in BREL_WAIT_BY_PID: the shutdown must kill
    // and reap the first, and leave the second running for its starter to collect.
    pid_t a = brel_popen(tracked, nullptr, nullptr, &recA, 0);
    pid_t b = brel_popen(byPid, nullptr, nullptr, &recB, BREL_WAIT_BY_PID);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    awaitReady(readyA);
    awaitReady(readyB);
    // A thread waiting for its child when the layer shuts down returns at once.
    SpawnResult waiterResult = SPAWN_NORMAL_END;
    // The child never exits by itself and a time-out of 0 sets no limit, so only the shutdown can
    // make this call return. Waiting for its FIFO below ensures that the child runs before the
    // layer goes down.
    std::thread waiter([&] { waiterResult = brel_spawnv(waited, nullptr, 0, 0, nullptr); });
    awaitReady(readyW);

    brel_system_shutdown();
    waiter.join();
    EXPECT_EQ(waiterResult, SPAWN_ABNORMAL_END);
    EXPECT_TRUE(reaped(a));
    EXPECT_EQ(brel_check_process(b), CHILD_OK);
    EXPECT_FALSE(reaped(b));
    // The layer no longer looks after this child, so the test has to end and reap it itself.
    kill(b, SIGKILL);
    int status;
    EXPECT_EQ(waitpid(b, &status, 0), b);

    // Nothing starts until the layer is started again.
    const std::string marker = dir + "/ran";
    const std::string command = "touch " + marker;
    EXPECT_EQ(brel_system(command.c_str(), nullptr, 0, nullptr), SPAWN_ABNORMAL_END);
    const char* touch[] = {"/usr/bin/touch", marker.c_str(), nullptr};
    EXPECT_EQ(brel_spawnv(touch, nullptr, 0, 0, nullptr), SPAWN_ABNORMAL_END);
    // brel_popen reports a refused start by returning 0 instead of a process id, so callers must
    // test for a value above 0.
    EXPECT_EQ(brel_popen(touch, nullptr, nullptr, &recA, 0), 0);
    EXPECT_FALSE(fs::exists(marker));
    // Starting again after a shutdown is allowed, and leaves the layer running for TearDown to
    // stop.
    ASSERT_EQ(brel_system_init(), CHILD_OK);
    EXPECT_EQ(brel_system(command.c_str(), nullptr, 0, nullptr), SPAWN_NORMAL_END);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(ChildProcesses, ConcurrentWaitersEachGetTheirOwnChild) {
    constexpr int THREADS = 6;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&right, t] {
            for (int round = 0; round < 5; round++) {
                // Every run has its own exit status: thread 5 in round 4 uses 54, the highest,
                // which still fits the 8 bits of a status. A thread that received the result of
                // another's child would therefore see a wrong number.
                const std::string code = std::to_string(t * 10 + round);
                const char* argv[] = {PROBE, "exit", code.c_str(), nullptr};
                int32_t got = -1;
                if (brel_spawnv(argv, nullptr, 0, 30, &got) == SPAWN_NORMAL_END &&
                    got == t * 10 + round)
                    right++;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, THREADS * 5);
}

TEST_F(ChildProcesses, ProcessQueries) {
    char text[BREL_CMDLINE_MAX + 1];
    // The first BREL_CMDLINE_MAX bytes, without the separators that end them (a cut may fall
    // right after one), the others as blanks.
    std::string own = readFile("/proc/self/cmdline").substr(0, BREL_CMDLINE_MAX);
    // Several NULs can stand at the end when the last arguments are empty, hence a loop; it must
    // run before the remaining NULs become blanks.
    while (!own.empty() && own.back() == '\0')
        own.pop_back();
    for (auto& ch : own)
        if (ch == '\0')
            ch = ' ';
    EXPECT_EQ(brel_get_process_cmdline(getpid(), text, sizeof text),
              static_cast<int32_t>(own.size()));
    EXPECT_EQ(std::string(text), own);
    // A buffer that is too small makes the query fail; the text is not cut to fit.
    EXPECT_EQ(brel_get_process_cmdline(getpid(), text, 3), -1);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            pause();
    }
    EXPECT_EQ(brel_check_process(child), CHILD_OK);
    EXPECT_EQ(brel_stop_process(child), CHILD_OK);
    int status = 0;
    // A zombie keeps its process id, so the child must be reaped before the queries below can
    // report that it is gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(brel_check_process(child), CHILD_ERROR);
    EXPECT_EQ(brel_get_process_cmdline(child, text, sizeof text), -1);
}

TEST(EnvironmentVariables, SetGetAndCut) {
    ASSERT_EQ(set_env_var("KST_ENV_TEST", "0123456789"), ENV_OK);
    size_t length = 99;
    EXPECT_EQ(get_env_var_len("KST_ENV_TEST", &length), ENV_OK);
    EXPECT_EQ(length, 10u);
    struct Case {
        size_t size;
        // The size includes the NUL: 11 bytes hold all ten digits, 5 bytes hold "0123", and 1 byte
        // holds just the empty string. A cut value still counts as ENV_OK.
        const char* expected;
    } cases[] = {{64, "0123456789"}, {11, "0123456789"}, {5, "0123"}, {1, ""}};
    for (const auto& c : cases) {
        char buffer[64];
        // Leaves no NUL in the buffer, so the one that ends the compared string must come from
        // get_env_var.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(get_env_var("KST_ENV_TEST", buffer, c.size), ENV_OK);
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
    char kept[8] = "kept";
    // An unset variable is no error: the buffer keeps what it held, which lets a caller put a
    // default there first, and the length is reported as 0.
    EXPECT_EQ(get_env_var("KST_ENV_UNSET", kept, sizeof kept), ENV_OK);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(get_env_var_len("KST_ENV_UNSET", &length), ENV_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(set_env_var(nullptr, "v"), ENV_ERROR);
    EXPECT_EQ(set_env_var("A=B", "v"), ENV_ERROR);
    EXPECT_EQ(get_env_var(nullptr, kept, sizeof kept), ENV_ERROR);
    EXPECT_EQ(get_env_var_len("KST_ENV_TEST", nullptr), ENV_ERROR);
    unsetenv("KST_ENV_TEST");
}

// Uses no fixture, so nothing has started the layer for this test; after fixture tests it is
// stopped again by their TearDown. A refused call must leave the caller's code untouched, here 42.
TEST(ChildProcessLayer, NothingRunsBeforeStart) {
    int32_t code = 42;
    EXPECT_EQ(brel_system("exit 0", nullptr, 0, &code), SPAWN_ABNORMAL_END);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(brel_system(nullptr, nullptr, 0, &code), SPAWN_ABNORMAL_END);
}

} // namespace
