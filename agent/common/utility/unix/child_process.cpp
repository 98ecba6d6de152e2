// Child processes: starting programs, the table of tracked children, its reaper and the
// shutdown kill.
#include "agent/common/utility/unix/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/list.h"

// The code starts programs with fork and execve, keeps tables of the children to reap, and lets a
// thread wait for its child, with a time limit if wanted. A command becomes a ChildPlan before the
// fork; afterwards the pid goes into child_processes or, when detached, into detached_pids. A
// waiter holding m reaps its own child or sleeps on cv, while brel_child_exited reaps for all
// waiters and broadcasts. brel_system_init must come before any start, and brel_system_shutdown
// drops the tables and wakes the waiters. The environment, command line and descriptor helpers at
// the end work without the tables.
extern char** environ;

namespace {

// Re-check interval of a waiter when the system gives no process descriptor to wait on.
constexpr int64_t WAIT_RECHECK_MS = 100;
// Highest descriptor closed one by one in a child where close_range is missing.
constexpr long CLOSE_FALLBACK_MAX = 65536;

// ---- Pipe semaphores ------------------------------------------------------------------
// A pipe whose bytes are tokens: post writes one, wait reads one. The read end is
// non-blocking so that a timed wait can poll it and several waiters can race for a token.

struct PipeSem {
    // -1 marks a closed end, which lets semClose skip it and be called again without closing a
    // descriptor number that has since been reused.
    int rd = -1;
    int wr = -1;
};

// The number of tokens written here sets the use: one token makes a mutex, none makes a semaphore
// on which the first wait blocks until a post. On failure both ends are closed again, so the
// caller has nothing to release.
bool semCreate(PipeSem& s, int tokens) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    s.rd = fds[0];
    s.wr = fds[1];
    for (int i = 0; i < tokens; i++) {
        char b = 0;
        if (write(s.wr, &b, 1) != 1) {
            close(s.rd);
            close(s.wr);
            s.rd = s.wr = -1;
            return false;
        }
    }
    return true;
}

void semPost(PipeSem& s) {
    char b = 0;
    for (;;) {
        ssize_t n = write(s.wr, &b, 1);
        if (n == 1 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return;
        // The write end is non-blocking too, so a full pipe gives EAGAIN. Sleeping until there is
        // room keeps the token from being lost; a lost one could leave a waiter asleep for good.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{s.wr, POLLOUT, 0};
            poll(&p, 1, -1);
        }
    }
}

// The monotonic clock keeps deadlines correct when the wall clock is set. A reading of 12 s and
// 345678901 ns gives 12 * 1000 + 345 = 12345.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How a timed wait ended.
enum SemWait { SEM_TOKEN, SEM_TIMEOUT, SEM_EXTRA };

// Takes one token, waiting until `deadline` (monotonic ms; -1: no limit) or until `extraFd`
// (-1: none) becomes readable.
SemWait semTimedWait(PipeSem& s, int64_t deadline, int extraFd) {
    for (;;) {
        char b;
        // The read comes before the look at the clock, so a token that is already there is taken
        // even when the deadline has passed.
        ssize_t n = read(s.rd, &b, 1);
        if (n == 1)
            return SEM_TOKEN;
        // A pipe that cannot be read is reported like a time-out, since sleeping on it again would
        // bring no token.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return SEM_TIMEOUT;
        if (n < 0 && errno == EINTR)
            continue;
        int timeout = -1;
        if (deadline >= 0) {
            int64_t left = deadline - monotonicMs();
            if (left <= 0)
                return SEM_TIMEOUT;
            // The cap of 1000000 ms keeps the value within an int. A longer wait simply goes round
            // the loop again and computes what is left.
            timeout = left > 1000000 ? 1000000 : static_cast<int>(left);
        }
        pollfd p[2] = {{s.rd, POLLIN, 0}, {extraFd, POLLIN, 0}};
        int r = poll(p, extraFd >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR)
            return SEM_TIMEOUT;
        // When both descriptors are ready the token wins: the loop goes back to read it. If
        // another waiter was faster, the read gives EAGAIN and the next poll reports the extra
        // descriptor. A poll that ran out of time also goes round, and the deadline check above
        // ends the wait.
        if (r > 0 && extraFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            (p[0].revents & POLLIN) == 0)
            return SEM_EXTRA;
    }
}

void semWait(PipeSem& s) { semTimedWait(s, -1, -1); }

void semClose(PipeSem& s) {
    if (s.rd >= 0)
        close(s.rd);
    if (s.wr >= 0)
        close(s.wr);
    s.rd = s.wr = -1;
}

// ---- Condition over pipe semaphores ----------------------------------------------------
// Waiters register under the gate and the lock; a broadcast takes the gate (new waiters
// block on it), moves every registered waiter into toWake, bumps the generation and posts one
// wake token per moved waiter; the last woken waiter gives the gate back. A waiter that stops
// waiting early (time-out, its process ended) leaves unregistered when it was not moved yet,
// else it still takes the token meant for it.

struct PipeCond {
    // The lock guards the three numbers. A waiter is counted in waiting until a broadcast moves it
    // to toWake, and it leaves toWake when it takes its token. The generation tells a waiter that
    // gave up whether it was moved in the meantime.
    int32_t waiting = 0;
    int32_t toWake = 0;
    int64_t generation = 0;
    PipeSem lock;
    PipeSem gate;
    PipeSem wake;
};

// The lock and the gate start with one token because they are mutexes; wake starts empty because a
// token there stands for a waiter that a broadcast has moved. Each failure closes what was made
// before it.
bool condCreate(PipeCond& c) {
    if (!semCreate(c.lock, 1))
        return false;
    if (!semCreate(c.gate, 1)) {
        semClose(c.lock);
        return false;
    }
    if (!semCreate(c.wake, 0)) {
        semClose(c.lock);
        semClose(c.gate);
        return false;
    }
    return true;
}

// Called after a wake token was read. The value before the decrement picks the last one: with
// three moved waiters the calls see 3, 2 and 1, and the one that sees 1 reopens the gate that
// broadcastCond left closed.
void takeWakeToken(PipeCond& c) {
    semWait(c.lock);
    int32_t was = c.toWake--;
    semPost(c.lock);
    if (was == 1)
        semPost(c.gate);
}

// Releases `m`, sleeps until a broadcast, `deadline` or `extraFd`, and takes `m` again.
void waitCond(PipeCond& c, PipeSem& m, int64_t deadline, int extraFd) {
    // The gate comes before the lock, and a broadcast must never hold the lock while it waits for
    // the gate, or the two would block each other.
    semWait(c.gate);
    semWait(c.lock);
    c.waiting++;
    int64_t myGeneration = c.generation;
    semPost(c.lock);
    semPost(c.gate);
    // m is given up after the registration. A broadcast made under m can therefore not fall
    // between the caller's last look at the table and its sleep.
    semPost(m);
    if (semTimedWait(c.wake, deadline, extraFd) == SEM_TOKEN) {
        takeWakeToken(c);
    } else {
        semWait(c.lock);
        // A changed generation means that a broadcast has already counted this waiter in toWake
        // and posts a token for it. Leaving without that token would keep the gate closed and hand
        // a stale wake-up to a later waiter.
        bool moved = c.generation != myGeneration;
        if (!moved)
            c.waiting--;
        semPost(c.lock);
        if (moved) {
            semWait(c.wake);
            takeWakeToken(c);
        }
    }
    // m is taken last, after the token has been accounted for. A thread that holds m while it
    // waits for the gate can then still be let through by the woken waiters.
    semWait(m);
}

// The callers in this layer hold m, so a change to the table and its broadcast are one step for
// the waiters. With nobody registered it does nothing and leaves no token behind.
void broadcastCond(PipeCond& c) {
    semWait(c.lock);
    if (c.waiting == 0) {
        semPost(c.lock);
        return;
    }
    if (c.toWake == 0) {
        // No broadcast in progress: close the gate to new waiters until the woken have left.
        semPost(c.lock);
        // The lock was released first because a waiter in waitCond holds the gate while it asks
        // for the lock. The count can change in that gap, so it is read again below.
        semWait(c.gate);
        semWait(c.lock);
        if (c.waiting == 0) {
            // The waiters left early meanwhile: nobody would give the gate back.
            semPost(c.lock);
            semPost(c.gate);
            return;
        }
    }
    // With three sleepers, waiting goes from 3 to 0, toWake from 0 to 3, and three tokens follow.
    // The gate stays closed on return; the last of the three gives it back in takeWakeToken.
    int32_t moved = c.waiting;
    c.toWake += moved;
    c.waiting = 0;
    c.generation++;
    semPost(c.lock);
    for (int32_t i = 0; i < moved; i++)
        semPost(c.wake);
}

// ---- The table -----------------------------------------------------------------------

std::atomic<int> brel_system_initialized{0};
// Set by brel_system_init and cleared by brel_system_shutdown. The initialized flag stays set once
// the semaphores exist, since they outlive a shutdown and are used again by the next start.
std::atomic<int> brel_system_enabled{0};
// Bumped at every start of the layer, so a waiter from before a shutdown never touches a
// later table.
int64_t layerEpoch = 0;
// Guards both lists, the records in them and layerEpoch. It is held from the check that the layer
// is running until a new child is recorded, so a shutdown cannot miss a child that was just
// forked.
PipeSem m;
PipeCond cv;
// Tracked children (ChildProcess), and the pids of detached ones (int32_t) not reaped yet.
List* child_processes = nullptr;
List* detached_pids = nullptr;

// m must be held, and the pointer is good only while it stays held: once a waiter sleeps, another
// thread may remove records or delete the list. That is why waitForChild looks the record up on
// each pass.
ChildProcess* findRecord(int32_t pid) {
    for (void* e = getNext(child_processes, nullptr); e != nullptr;
         e = getNext(child_processes, e)) {
        auto* rec = static_cast<ChildProcess*>(e);
        if (rec->pid == pid)
            return rec;
    }
    return nullptr;
}

// Records the wait status `status` of the child of `rec`. A stopped child is killed unless
// it was started with BREL_LEAVE_STOPPED; its end is recorded later.
void brel_handle_child_status(ChildProcess* rec, int status) {
    // The low byte says how the child changed state and the next byte holds the exit code or stop
    // signal. exit(3) gives 0x0300, so low is 0 and the code 3; death by SIGKILL gives 0x0009, so
    // the code is 9 with signaled set.
    const int low = status & 0xff;
    const int high = (status >> 8) & 0xff;
    // A child stopped by SIGSTOP gives 0x137f on the common Linux platforms: low is 0x7f and high
    // is 19. The record stays open, as the child still has to end.
    if (low == 0x7f && high != 0) {
        if ((rec->flags & BREL_LEAVE_STOPPED) == 0)
            kill(rec->pid, SIGKILL);
        return;
    }
    rec->exited = 1;
    if (low == 0x7f) {
        rec->signaled = 1;
        rec->exitCode = 127;
    } else if (low == 0) {
        rec->signaled = 0;
        rec->exitCode = high;
    } else {
        rec->signaled = 1;
        // The mask removes the core dump bit: 0x8b is signal 11 with a core dump, and the recorded
        // code is 11.
        rec->exitCode = high == 0 ? (status & 0x7f) : -1;
    }
}

// Returns the pid when there is a status, 0 when the child has nothing to report, and -1 with
// errno on failure. It does not block, so it can be called with m held.
pid_t waitNoHang(pid_t pid, int* status, int options) {
    pid_t r;
    do {
        r = waitpid(pid, status, options | WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reaps the child of `rec` when it has ended or stopped (m held). A child that is no longer
// ours (ECHILD) while its record is open was reaped outside the layer: its status is lost.
void reapOwn(ChildProcess* rec) {
    int status = 0;
    // WUNTRACED also reports a stopped child, which brel_handle_child_status then kills unless its
    // flags allow the stop. A result of 0 means the child is still running and leaves the record
    // as it is.
    pid_t r = waitNoHang(rec->pid, &status, WUNTRACED);
    if (r == rec->pid) {
        brel_handle_child_status(rec, status);
    } else if (r < 0 && errno == ECHILD) {
        TRACE_ERROR(SYSTEM, "child process %d was reaped outside the process layer",
                    rec->pid);
        rec->exited = 1;
        rec->signaled = 1;
        rec->exitCode = -1;
    }
}

enum WaitOutcome { WAIT_DONE, WAIT_LAYER_GONE };

// Waits (m held, released while sleeping) until the record of `pid` says exited, then copies
// it to `out` and takes it out of the table. With `deadline` (monotonic ms, -1 none) the
// child is killed once it has passed and `timedOut` set.
WaitOutcome waitForChild(int32_t pid, int64_t deadline, ChildProcess* out, bool* timedOut) {
    // A waiter cancelled inside the condition would leave it waiting for a token forever.
    int cancelState;
    // The old state is restored on the single way out below, after the process descriptor has been
    // closed.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const int64_t epoch = layerEpoch;
    int pidfd = -1;
    bool pidfdTried = false;
    bool killed = false;
    WaitOutcome outcome = WAIT_LAYER_GONE;
    for (;;) {
        // Both can change while waitCond has m released. The epoch catches a shutdown followed by
        // a new start, where the layer is enabled again but the table is a different one.
        if (brel_system_enabled == 0 || layerEpoch != epoch)
            break;
        ChildProcess* rec = findRecord(pid);
        if (rec == nullptr)
            break;
        // The waiter reaps by itself and does not depend on brel_child_exited. If that function
        // was faster, exited is already set and no second waitpid is made on a pid that may have
        // been reused.
        if (rec->exited == 0)
            reapOwn(rec);
        if (rec->exited != 0) {
            *out = *rec;
            listRemove(child_processes, out);
            outcome = WAIT_DONE;
            break;
        }
        if (!pidfdTried) {
            // The child is ours and not reaped (m is held), so the pid names it.
            pidfd = static_cast<int>(pidfd_open(pid, 0));
            if (pidfd >= 0)
                fcntl(pidfd, F_SETFD, FD_CLOEXEC);
            pidfdTried = true;
        }
        const int64_t now = monotonicMs();
        if (deadline >= 0 && !killed && now >= deadline) {
            TRACE_ERROR(SYSTEM, "child process %d did not end in time - killing it", pid);
            // The kill only starts the end of the child. The loop goes on until the child is
            // reaped, so a timed out child leaves no zombie and its record is still filled in and
            // removed.
            kill(pid, SIGKILL);
            killed = true;
            *timedOut = true;
            continue;
        }
        // After the kill the deadline is spent and would make each sleep return at once. Without a
        // process descriptor the sleep is cut to 100 ms: at now = 5000 a deadline of 9000 gives
        // 5100, while one of 5030 is kept.
        int64_t wakeAt = killed ? -1 : deadline;
        if (pidfd < 0 && (wakeAt < 0 || wakeAt > now + WAIT_RECHECK_MS))
            wakeAt = now + WAIT_RECHECK_MS;
        waitCond(cv, m, wakeAt, pidfd);
    }
    if (pidfd >= 0)
        close(pidfd);
    pthread_setcancelstate(cancelState, nullptr);
    return outcome;
}

// ---- Preparing a child -----------------------------------------------------------------

// Everything the child needs, made before fork.
struct ChildPlan {
    // argv and envp hold pointers into the strings of args and env, so these must not change once
    // finishPlan has filled the pointers, and the plan is passed on by reference. Building it
    // before the fork spares the child any memory allocation, which is not async-signal-safe.
    std::string path;                // program to execute
    std::vector<std::string> args;   // its arguments, argv[0] first
    std::vector<std::string> env;    // its environment
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;                 // empty: stay
    long maxFd = CLOSE_FALLBACK_MAX; // highest descriptor for the close fallback
};

void setPlanVar(ChildPlan& plan, const char* name, const std::string& value) {
    const size_t len = strlen(name);
    std::string entry = std::string(name) + "=" + value;
    for (auto& e : plan.env) {
        // The "=" right after the name is needed for a match, so setting LC_ALL leaves an entry
        // such as LC_ALLOWED=1 alone. A match is replaced in place, which avoids two entries for
        // one name.
        if (e.compare(0, len, name) == 0 && e.size() > len && e[len] == '=') {
            e = entry;
            return;
        }
    }
    plan.env.push_back(entry);
}

// How the environment of a child is made.
enum PlanEnv { PLAN_ENV_PLAIN, PLAN_ENV_SCANNER_LIBS };

// Fills the vectors of the plan and its environment from the process environment with the
// changes the flags ask for; with PLAN_ENV_SCANNER_LIBS, a command that names the scanner's
// executable directory gets it as its library path.
void finishPlan(ChildPlan& plan, const char* commandText, int32_t flags, PlanEnv kind) {
    for (char** e = environ; e != nullptr && *e != nullptr; e++)
        plan.env.emplace_back(*e);
    bool scanner = false;
    if (kind == PLAN_ENV_SCANNER_LIBS && FENNcfgDir[0] != '\0') {
        // The directory counts as named when its text occurs anywhere in the command or in an
        // argument. An empty directory is excluded above because the empty text would be found in
        // every command.
        if (commandText != nullptr)
            scanner = strstr(commandText, FENNcfgDir) != nullptr;
        for (const auto& a : plan.args)
            scanner = scanner || a.find(FENNcfgDir) != std::string::npos;
    }
    if (scanner)
        setPlanVar(plan, "LD_LIBRARY_PATH", FENNcfgDir);
    if ((flags & BREL_LC_ALL_C) != 0)
        setPlanVar(plan, "LC_ALL", "C");
    // The pointers are taken after the last setPlanVar call, since a replaced or added entry could
    // move the strings. execve needs the null pointer at the end of both arrays.
    for (auto& a : plan.args)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    // A limit of 1024 lowers the fallback to 1024; an unknown or very large limit leaves it at
    // CLOSE_FALLBACK_MAX, so that the loop in the child stays bounded.
    long max = sysconf(_SC_OPEN_MAX);
    if (max > 0 && max < CLOSE_FALLBACK_MAX)
        plan.maxFd = max;
}

// argv[0] found in PATH (an executable regular file), the name itself when it holds a "/",
// else empty (the execution then fails: nothing runs from the current directory by chance).
std::string searchPath(const char* name) {
    if (strchr(name, '/') != nullptr)
        return name;
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/bin:/usr/bin";
    size_t start = 0;
    // For "/bin:/usr/bin" the parts start at 0 and 5, and the next start, 14, is past the length
    // of 13 and ends the loop. The "<=" lets an empty last part after a final colon be seen as
    // well.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st {};
        // A directory can pass the X_OK test too, so the file type is checked as well and the
        // search goes on to the next part.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// A descriptor moved above the standard ones (close-on-exec), so that the child's dup2 onto
// 0, 1 and 2 never meets itself; -1 on failure (the original is closed either way).
int aboveStandard(int fd) {
    // The low numbers turn up when the parent runs with a standard stream closed. If a pipe end
    // were 1, for example, the dup2 for standard input or output could overwrite it before it was
    // used.
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Runs in the child: only async-signal-safe calls.
[[noreturn]] void childExec(const ChildPlan& plan, int32_t flags, int in, int out) {
    // dup2 leaves the copies without close-on-exec, so 0, 1 and 2 survive the execve while the
    // originals are closed below. Standard error shares the target of standard output. A failure
    // ends the child by signal, which the parent sees as an abnormal end.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        kill(getpid(), SIGKILL);
    if (close_range(3, ~0U, 0) != 0) {
        for (long fd = 3; fd <= plan.maxFd; fd++)
            close(static_cast<int>(fd));
    }
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0)
        kill(getpid(), SIGKILL);
    // A new session separates the child from the parent's controlling terminal and process group.
    if ((flags & BREL_DETACH_PROCESS) != 0)
        setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Ignored signals and the signal mask are inherited through execve, so both are reset to give
    // the program a normal start. The calls for SIGKILL and SIGSTOP fail, which does no harm.
    for (int s = 1; s < NSIG; s++)
        sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve failed. Death by SIGKILL keeps this apart from a program that ran
    // and returned a code of its own: the record gets signaled 1 and code 9.
    kill(getpid(), SIGKILL);
    _exit(127);
}

// Forks the child of `plan` with standard input `in` and output and error `out` (-1: /dev/null).
// Returns the pid, or -1 (traced).
pid_t brel_spawn_process(const ChildPlan& plan, int32_t flags, int in, int out) {
    int devnull = aboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devnull < 0) {
        TRACE_ERROR(SYSTEM, "brel_spawn_process: failure opening /dev/null - errno: %d",
                    errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        childExec(plan, flags, in >= 0 ? in : devnull, out >= 0 ? out : devnull);
    // errno is saved because the close may change it before the trace is written.
    int err = errno;
    close(devnull);
    if (pid < 0) {
        TRACE_ERROR(SYSTEM, "brel_spawn_process: failure executing fork() system call - errno: %d",
                    err);
        return -1;
    }
    TRACE_MID(SYSTEM, "started child process %d: %s", static_cast<int32_t>(pid),
              plan.path.c_str());
    return pid;
}

// A missing or empty directory means that the child stays in the parent's. The check before the
// fork lets a bad directory be traced here, where the child itself could only die.
bool planCwd(ChildPlan& plan, const char* cwd) {
    if (cwd == nullptr || *cwd == '\0')
        return true;
    struct stat st {};
    if (stat(cwd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        TRACE_ERROR(SYSTEM, "working directory %s of the child is not a directory", cwd);
        return false;
    }
    plan.cwd = cwd;
    return true;
}

// Starts the plan and, unless detached, waits for it: the common part of brel_system and
// brel_spawnv.
SpawnResult runAndWait(const ChildPlan& plan, int32_t flags, int32_t timeoutSeconds,
                       int32_t* exitCode) {
    // Checked before the lock is touched, because m has no pipe until brel_system_init has run.
    if (brel_system_initialized == 0)
        return SPAWN_ABNORMAL_END;
    semWait(m);
    if (brel_system_enabled == 0 || child_processes == nullptr) {
        semPost(m);
        TRACE_MIN(SYSTEM, "process layer not started: %s not run", plan.path.c_str());
        return SPAWN_ABNORMAL_END;
    }
    pid_t pid = brel_spawn_process(plan, flags, -1, -1);
    if (pid < 0) {
        semPost(m);
        return SPAWN_ABNORMAL_END;
    }
    const int32_t pid32 = static_cast<int32_t>(pid);
    if ((flags & BREL_DETACH_PROCESS) != 0) {
        // The pid is kept only so that brel_child_exited or the shutdown can reap it. Nobody waits
        // for it, and exitCode is left untouched.
        if (append(detached_pids, &pid32) != 0)
            TRACE_ERROR(SYSTEM, "detached child process %d not recorded for reaping", pid32);
        semPost(m);
        return SPAWN_NORMAL_END;
    }
    ChildProcess rec{pid32, 0, flags, 0, 0};
    if (append(child_processes, &rec) != 0) {
        TRACE_ERROR(SYSTEM, "child process %d could not be recorded - killing it", pid32);
        // Without a record nobody could wait for the child later, so it is ended and reaped on the
        // spot. The blocking wait is short because SIGKILL cannot be caught.
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        semPost(m);
        return SPAWN_ABNORMAL_END;
    }
    // -1 means no limit and is kept for a time-out of 0 or less. The clock starts after the fork.
    int64_t deadline = -1;
    if (timeoutSeconds > 0)
        deadline = monotonicMs() + static_cast<int64_t>(timeoutSeconds) * 1000;
    ChildProcess done{};
    bool timedOut = false;
    WaitOutcome outcome = waitForChild(pid32, deadline, &done, &timedOut);
    semPost(m);
    if (outcome != WAIT_DONE) {
        TRACE_MIN(SYSTEM, "process layer stopped while waiting for child process %d", pid32);
        return SPAWN_ABNORMAL_END;
    }
    if (exitCode != nullptr)
        *exitCode = done.exitCode;
    TRACE_MID(SYSTEM, "child process %d ended: signaled %d, code %d", pid32, done.signaled,
              done.exitCode);
    // Tested before signaled, since a child killed at its deadline is usually also signaled. The
    // exit code has been stored by then, in the usual case 9.
    if (timedOut)
        return SPAWN_TIMED_OUT;
    return done.signaled != 0 ? SPAWN_ABNORMAL_END : SPAWN_NORMAL_END;
}

// The text is for the trace only: arguments are not quoted, so one that contains a space looks
// like two.
std::string joinArgs(const char* const argv[]) {
    std::string text;
    for (int i = 0; argv[i] != nullptr; i++) {
        if (i > 0)
            text += ' ';
        text += argv[i];
    }
    return text;
}

} // namespace

// Can be called again, after a shutdown or while the layer runs. The semaphores are made once, the
// lists only when there are none, and the epoch rises only with new lists, so a repeated call does
// not disturb present waiters.
ChildResult brel_system_init() {
    if (brel_system_initialized == 0) {
        if (!semCreate(m, 1)) {
            TRACE_ERROR(START_STOP, "brel_system_init: failure creating mutex");
            return CHILD_ERROR;
        }
        if (!condCreate(cv)) {
            semClose(m);
            TRACE_ERROR(START_STOP, "brel_system_init: failure creating cond var");
            return CHILD_ERROR;
        }
        brel_system_initialized = 1;
    }
    semWait(m);
    if (child_processes == nullptr) {
        child_processes = createList(static_cast<int32_t>(sizeof(ChildProcess)));
        detached_pids = createList(static_cast<int32_t>(sizeof(int32_t)));
        if (child_processes == nullptr || detached_pids == nullptr) {
            deleteList(child_processes);
            deleteList(detached_pids);
            child_processes = detached_pids = nullptr;
            semPost(m);
            TRACE_ERROR(START_STOP, "brel_system_init: failure creating process info list");
            return CHILD_ERROR;
        }
        layerEpoch++;
    }
    brel_system_enabled = 1;
    semPost(m);
    return CHILD_OK;
}

// The semaphores are kept, so waiters can still wake, find the layer disabled and return
// WAIT_LAYER_GONE. They get m only after the lists are gone, which is why waitForChild tests the
// state before it looks for a record.
void brel_system_shutdown() {
    if (brel_system_initialized == 0)
        return;
    semWait(m);
    brel_system_enabled = 0;
    if (child_processes != nullptr) {
        for (void* e = getNext(child_processes, nullptr); e != nullptr;
             e = getNext(child_processes, e)) {
            auto* rec = static_cast<ChildProcess*>(e);
            // A finished child has been reaped already and its pid may belong to another process,
            // so it must not be killed. Children started with BREL_WAIT_BY_PID are left running.
            if (rec->exited != 0 || (rec->flags & BREL_WAIT_BY_PID) != 0)
                continue;
            if (kill(rec->pid, SIGKILL) != 0) {
                TRACE_ERROR(START_STOP,
                            "brel_system_shutdown: failure killing process (pid = %d) - errno: %d",
                            rec->pid, errno);
                continue;
            }
            int status;
            // Waiting here, with m held, leaves no zombie behind once the record is deleted.
            while (waitpid(rec->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (void* e = getNext(detached_pids, nullptr); e != nullptr;
             e = getNext(detached_pids, e)) {
            int32_t pid;
            memcpy(&pid, e, sizeof pid);
            int status;
            // Detached children are not killed; those that have ended are collected and the others
            // keep running.
            waitNoHang(pid, &status, 0);
        }
        deleteList(child_processes);
        deleteList(detached_pids);
        child_processes = detached_pids = nullptr;
    }
    broadcastCond(cv);
    semPost(m);
    TRACE_MIN(START_STOP, "brel_system_shutdown: process layer stopped");
}

// Asks for each recorded pid by itself rather than for any child, so children started outside the
// layer keep their status for their own waiters. A reaped record stays in the table until its
// waiter copies it out.
ChildResult brel_child_exited() {
    if (brel_system_initialized == 0)
        return CHILD_ERROR;
    ChildResult result = CHILD_OK;
    semWait(m);
    if (brel_system_enabled != 0 && child_processes != nullptr) {
        int status = 0;
        for (void* e = getNext(child_processes, nullptr); e != nullptr;
             e = getNext(child_processes, e)) {
            auto* rec = static_cast<ChildProcess*>(e);
            if (rec->exited != 0)
                continue;
            pid_t r = waitNoHang(rec->pid, &status, WUNTRACED);
            // ECHILD is not counted as an error here: the record stays open, and the waiter's own
            // reapOwn marks the status as lost.
            if (r == rec->pid)
                brel_handle_child_status(rec, status);
            else if (r < 0 && errno != ECHILD)
                result = CHILD_ERROR;
        }
        void* e = getNext(detached_pids, nullptr);
        while (e != nullptr) {
            // The successor is fetched first because the current element may be removed below.
            void* next = getNext(detached_pids, e);
            int32_t pid;
            memcpy(&pid, e, sizeof pid);
            pid_t r = waitNoHang(pid, &status, 0);
            if (r == pid || (r < 0 && errno == ECHILD))
                listRemove(detached_pids, &pid);
            else if (r < 0)
                result = CHILD_ERROR;
            e = next;
        }
    }
    // Wakes the waiters even when nothing was reaped; each one looks at its own record and sleeps
    // again if that is still open.
    broadcastCond(cv);
    semPost(m);
    return result;
}

SpawnResult brel_system(const char* command, const char* cwd, int32_t flags,
                        int32_t* exitCode) {
    if (command == nullptr) {
        TRACE_ERROR(SYSTEM, "brel_system: null command");
        return SPAWN_ABNORMAL_END;
    }
    TRACE_MID(SYSTEM, "brel_system: %s (flags 0x%x)", command, flags);
    ChildPlan plan;
    if ((flags & BREL_SPLIT_ARGS) != 0) {
        plan.args = brel_split_args(command, BREL_MAX_SPLIT_ARGS);
        if (plan.args.empty()) {
            TRACE_ERROR(SYSTEM, "brel_system: empty command");
            return SPAWN_ABNORMAL_END;
        }
        // The first word is executed as it stands, with no search in PATH. In the other branch the
        // shell does the search and handles quotes, pipes and redirections.
        plan.path = plan.args[0];
    } else {
        plan.path = "/bin/sh";
        plan.args = {"/bin/sh", "-c", command};
    }
    if (!planCwd(plan, cwd))
        return SPAWN_ABNORMAL_END;
    finishPlan(plan, command, flags, PLAN_ENV_SCANNER_LIBS);
    return runAndWait(plan, flags, 0, exitCode);
}

// The arguments reach the program unchanged, with no shell between. argv[0] is used as the path
// without a search in PATH, unlike in brel_popen.
SpawnResult brel_spawnv(const char* const argv[], const char* cwd, int32_t flags,
                        int32_t timeoutSeconds, int32_t* exitCode) {
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        TRACE_ERROR(SYSTEM, "brel_spawnv: no program given");
        return SPAWN_ABNORMAL_END;
    }
    TRACE_MID(SYSTEM, "brel_spawnv: %s (flags 0x%x, time-out %d s)", joinArgs(argv).c_str(),
              flags, timeoutSeconds);
    ChildPlan plan;
    plan.path = argv[0];
    for (int i = 0; argv[i] != nullptr; i++)
        plan.args.emplace_back(argv[i]);
    if (!planCwd(plan, cwd))
        return SPAWN_ABNORMAL_END;
    finishPlan(plan, nullptr, flags, PLAN_ENV_SCANNER_LIBS);
    return runAndWait(plan, flags, timeoutSeconds, exitCode);
}

// Returns the pid, or 0 on failure, and sets the caller's descriptors only on success. A null
// stdinWriter or stdoutReader connects that side to /dev/null. The caller reads and writes, then
// hands the descriptors and the record to brel_pclose.
pid_t brel_popen(const char* const argv[], int* stdinWriter, int* stdoutReader,
                 ChildProcess* record, int32_t flags) {
    if (argv == nullptr || argv[0] == nullptr || record == nullptr) {
        TRACE_ERROR(SYSTEM, "brel_popen: Bad new_child argument");
        return 0;
    }
    ChildPlan plan;
    plan.path = searchPath(argv[0]);
    for (int i = 0; argv[i] != nullptr; i++)
        plan.args.emplace_back(argv[i]);
    finishPlan(plan, nullptr, flags, PLAN_ENV_PLAIN);
    if (brel_system_initialized == 0)
        return 0;
    semWait(m);
    if (brel_system_enabled == 0 || child_processes == nullptr) {
        semPost(m);
        TRACE_MIN(SYSTEM, "process layer not started: %s not run", argv[0]);
        return 0;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (stdinWriter != nullptr) {
        // The tests run in order, and a failed step leaves -1 in its own slot, so the cleanup
        // closes just the ends that are still open.
        if (pipe2(in, O_CLOEXEC) != 0 || (in[0] = aboveStandard(in[0])) < 0 ||
            (in[1] = aboveStandard(in[1])) < 0) {
            int err = errno;
            for (int fd : in)
                if (fd >= 0)
                    close(fd);
            semPost(m);
            TRACE_ERROR(SYSTEM, "brel_popen: failure opening pipe to command input - errno: %d",
                        err);
            return 0;
        }
    }
    if (stdoutReader != nullptr) {
        if (pipe2(out, O_CLOEXEC) != 0 || (out[0] = aboveStandard(out[0])) < 0 ||
            (out[1] = aboveStandard(out[1])) < 0) {
            int err = errno;
            for (int fd : {in[0], in[1], out[0], out[1]})
                if (fd >= 0)
                    close(fd);
            semPost(m);
            TRACE_ERROR(SYSTEM,
                        "brel_popen: failure opening pipe to command output - errno: %d", err);
            return 0;
        }
    }
    pid_t pid = brel_spawn_process(plan, flags, in[0], out[1]);
    // The parent must drop the child's ends. If it kept the write end of the output pipe, its own
    // reader would never see the end of the file.
    if (in[0] >= 0)
        close(in[0]);
    if (out[1] >= 0)
        close(out[1]);
    if (pid < 0) {
        if (in[1] >= 0)
            close(in[1]);
        if (out[0] >= 0)
            close(out[0]);
        semPost(m);
        TRACE_ERROR(SYSTEM, "brel_popen: failure on fork() system call - errno: %d", errno);
        return 0;
    }
    *record = ChildProcess{static_cast<int32_t>(pid), 0, flags, 0, 0};
    // A detached child is stored by pid alone, so only its reaping is tracked; the others get a
    // full record that brel_pclose can wait for.
    List* list = (flags & BREL_DETACH_PROCESS) != 0 ? detached_pids : child_processes;
    int added = (flags & BREL_DETACH_PROCESS) != 0 ? append(list, &record->pid)
                                                     : append(list, record);
    if (added != 0)
        TRACE_ERROR(SYSTEM, "brel_popen: child process %d not recorded", record->pid);
    semPost(m);
    if (stdinWriter != nullptr)
        *stdinWriter = in[1];
    if (stdoutReader != nullptr)
        *stdoutReader = out[0];
    return pid;
}

// Closing comes before waiting: a child that reads its input to the end would otherwise never
// finish. Output has to be read before this call, as later writes by the child hit a closed pipe.
// The result is 0 in each case; a failure shows as an exit code of -1.
int brel_pclose(int* stdinWriter, int* stdoutReader, ChildProcess* record, int32_t* exitCode,
                int32_t flags) {
    for (int* fd : {stdinWriter, stdoutReader}) {
        if (fd != nullptr && *fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    // The flag has to match the one given at the start, since a detached child has no record in
    // child_processes. exitCode is not written here.
    if ((flags & BREL_DETACH_PROCESS) != 0) {
        TRACE_MID(SYSTEM,
                  "Flag BREL_DETACH_PROCESS passed: child process exit code not retrieved ");
        return 0;
    }
    int32_t code = -1;
    if (record != nullptr && brel_system_initialized != 0) {
        semWait(m);
        ChildProcess done{};
        bool timedOut = false;
        if (brel_system_enabled != 0 && child_processes != nullptr &&
            waitForChild(record->pid, -1, &done, &timedOut) == WAIT_DONE) {
            *record = done;
            code = done.exitCode;
        } else {
            TRACE_ERROR(SYSTEM, "Error: brel_pclose failed retrieving child process exit value");
        }
        semPost(m);
    } else {
        TRACE_ERROR(SYSTEM, "Error: brel_pclose failed retrieving child process exit value");
    }
    if (exitCode != nullptr)
        *exitCode = code;
    return 0;
}

FILE* exec_pcmd(const char* const argv[], ChildProcess* record, int32_t flags) {
    int reader = -1;
    if (argv == nullptr || argv[0] == nullptr ||
        brel_popen(argv, nullptr, &reader, record, flags) == 0) {
        TRACE_ERROR(SYSTEM, "Error: exec_pcmd failed to execute command %s",
                    argv != nullptr && argv[0] != nullptr ? joinArgs(argv).c_str() : "");
        return nullptr;
    }
    FILE* stream = fdopen(reader, "r");
    if (stream == nullptr) {
        TRACE_ERROR(SYSTEM, "Error: fdopen call failed (errno=%d)", errno);
        int32_t code;
        // The child is already running, so its pipe is closed and its end awaited before the null
        // stream is returned.
        brel_pclose(nullptr, &reader, record, &code, flags);
    }
    return stream;
}

// fclose also closes the descriptor under the stream, so none is passed to brel_pclose; a second
// close could hit a number that another thread has just been given.
int close_pcmd(FILE* stream, ChildProcess* record, int32_t* exitCode, int32_t flags) {
    if (stream != nullptr)
        fclose(stream);
    return brel_pclose(nullptr, nullptr, record, exitCode, flags);
}

// Only sends the request to end: it does not wait, and the process may handle or ignore SIGTERM.
ChildResult brel_stop_process(pid_t pid) {
    if (kill(pid, SIGTERM) != 0) {
        TRACE_ERROR(SYSTEM, "brel_stop_process: failure while stopping the process - errno: %d",
                    errno);
        return CHILD_ERROR;
    }
    return CHILD_OK;
}

ChildResult brel_check_process(pid_t pid) {
    // Signal 0 tests for existence without sending anything. A refusal for lack of rights (EPERM)
    // still proves that the process exists, so only ESRCH counts as gone. A zombie counts as
    // existing.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return CHILD_ERROR;
    return CHILD_OK;
}

int32_t brel_get_process_cmdline(pid_t pid, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TRACE_ERROR(SYSTEM, "brel_get_process_cmdline: cannot open %s - errno: %d", path, errno);
        return -1;
    }
    char text[BREL_CMDLINE_MAX + 1];
    ssize_t n;
    do {
        // At most BREL_CMDLINE_MAX bytes are taken, so a longer command line is cut; the spare
        // byte of the array is for the final NUL.
        n = read(fd, text, BREL_CMDLINE_MAX);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) {
        TRACE_ERROR(SYSTEM, "brel_get_process_cmdline: cannot read %s - errno: %d", path, errno);
        return -1;
    }
    // The arguments are NUL-separated, the last one NUL-terminated.
    while (n > 0 && text[n - 1] == '\0')
        n--;
    // The six bytes of "ls", NUL, "-l", NUL become "ls -l" with n = 5. The caller then needs a
    // size of at least 6; with less, -1 is returned and the buffer stays unchanged.
    for (ssize_t i = 0; i < n; i++)
        if (text[i] == '\0')
            text[i] = ' ';
    text[n] = '\0';
    if (static_cast<size_t>(n) >= size)
        return -1;
    memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return static_cast<int32_t>(n);
}

// A name with "=" is refused because the first "=" in an entry ends the name. An existing value is
// replaced, and children started later inherit the new one, as finishPlan copies the environment
// at each start.
EnvResult set_env_var(const char* name, const char* value) {
    if (name == nullptr || value == nullptr || *name == '\0' || strchr(name, '=') != nullptr) {
        TRACE_ERROR(SYSTEM, "Error: set_env_var bad args");
        return ENV_ERROR;
    }
    if (setenv(name, value, 1) != 0) {
        TRACE_ERROR(SYSTEM, "Error: error setting env var %s - errno: %d", name, errno);
        return ENV_ERROR;
    }
    return ENV_OK;
}

EnvResult get_env_var(const char* name, char* buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) {
        TRACE_ERROR(SYSTEM, "Error: get_env_var bad args");
        return ENV_ERROR;
    }
    const char* value = getenv(name);
    // An unset variable also gives ENV_OK and leaves the buffer as it was, so a caller can put a
    // default there first. A value that is too long is cut: "abcdef" with size 4 becomes "abc".
    if (value != nullptr) {
        size_t n = strlen(value);
        if (n >= size)
            n = size - 1;
        memcpy(buffer, value, n);
        buffer[n] = '\0';
    }
    return ENV_OK;
}

// The length excludes the NUL, so get_env_var needs a buffer one byte larger to return the whole
// value. Unset and empty variables both give 0.
EnvResult get_env_var_len(const char* name, size_t* length) {
    if (name == nullptr || length == nullptr) {
        TRACE_ERROR(SYSTEM, "Error: get_env_var_len bad args");
        return ENV_ERROR;
    }
    const char* value = getenv(name);
    *length = value != nullptr ? strlen(value) : 0;
    return ENV_OK;
}

// Descriptor 0 stays open; standard output and standard error are closed with the rest.
ChildResult close_open_descriptors() {
    if (close_range(1, ~0U, 0) == 0)
        return CHILD_OK;
    // Without close_range: close what the process lists, the listing's own descriptor last.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return CHILD_ERROR;
    const int own = dirfd(dir);
    // The numbers are collected first and closed after the listing, because closing during readdir
    // would change the directory while it is being read.
    std::vector<int> fds;
    while (dirent* e = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        int fd = atoi(e->d_name);
        if (fd != 0 && fd != own)
            fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : fds)
        close(fd);
    return CHILD_OK;
}

// The text is cut at white space, and a quoted part is one argument without its quotes: ls "my
// dir" -l gives three. There are no escape characters, an unclosed quote runs to the end, and text
// after maxArgs arguments is dropped.
std::vector<std::string> brel_split_args(const char* text, int32_t maxArgs) {
    std::vector<std::string> args;
    const char* p = text;
    while (*p != '\0' && static_cast<int32_t>(args.size()) < maxArgs) {
        while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '\0')
            break;
        std::string arg;
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            while (*p != '\0' && *p != quote)
                arg += *p++;
            if (*p != '\0')
                p++;
        } else {
            // A quote also ends a plain word, so --name="a b" gives the two arguments --name= and
            // a b. An empty pair of quotes gives an empty argument.
            while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)) && *p != '"' &&
                   *p != '\'')
                arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}
