// The daemon life cycle: the single-instance lock, the -g start with its status pipe, the
// daemon's start steps and service loop, the foreground run and the stop.
#include "agent/main/unix/common/daemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/scan/fenn_info.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_service.h"
#include "agent/main/agent_threads.h"
#include "agent/main/cli_channel.h"
#include "agent/main/command_line.h"
#include "agent/security/crypto_service.h"
#include "agent/security/vaskit_environment.h"
#include "agent/security/vaskit_loader.h"

namespace {

// Bytes of the toolkit's library directory and of the prerequisite script's path.
constexpr size_t LIB_DIR_SIZE = 1024;
// Output chunk and longest traced line of the prerequisite script.
constexpr size_t SCRIPT_CHUNK_SIZE = 4096;
constexpr size_t SCRIPT_LINE_MAX = 1023;
// Longest program path that is run again.
constexpr size_t PROGRAM_PATH_MAX = 511;

// The descriptor that holds the lock for the process's life; -1 while not held.
int lockFd = -1;
// "LD_LIBRARY_PATH=..." as put into the environment; it must outlive the process.
std::string libraryPathEntry;

// The path is built from baseDataDir on each call, so baseDataDir must be set before any lock
// function runs. False is taken by openLockFile as a path that does not fit.
bool lockFilePath(char* path, size_t size) {
    return agentPathCopy(path, size, baseDataDir, "/", AGENT_LOCK_FILE);
}

// Returns a descriptor that the caller must close or keep, or -1 with errno set. The overlong path
// sets errno by hand because no system call has failed there and both callers trace errno.
int openLockFile() {
    char path[AGENT_PATH_SIZE];
    if (!lockFilePath(path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A missing file is created empty, as the lock lies on the file and not on its contents. Write
    // access is needed, since F_WRLCK is refused on a read-only descriptor. O_CLOEXEC keeps the
    // descriptor out of programs executed later.
    return open(path, O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// Applies one record lock operation. A length of 0 reaches to the end of the file however far it
// grows, so start 0 with length 0 covers even an empty file. With F_SETLK the call fails at once
// instead of waiting for the holder.
int lock_reg(int fd, int command, short type, off_t start, short whence, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_start = start;
    lock.l_whence = whence;
    lock.l_len = length;
    return fcntl(fd, command, &lock);
}

// Probes for a conflicting lock without taking one: returns the holder's process id, 0 when the
// range is free, -1 on an error. A process's own locks never conflict with its request, so the
// holder itself would get 0 here.
pid_t lock_test(int fd, short type, off_t start, short whence, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_start = start;
    lock.l_whence = whence;
    lock.l_len = length;
    if (fcntl(fd, F_GETLK, &lock) < 0)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

// Takes the whole-file write lock and keeps its descriptor open. Returns DAEMON_NOT_RUNNING
// when taken (or held already by this process), DAEMON_RUNNING when another process holds it,
// DAEMON_RUNNING_ERROR otherwise.
DaemonRunningResult takeAgentLock() {
    // A process loses its record locks on a file as soon as it closes any descriptor of that file.
    // Opening the file a second time and closing it again would drop the lock, so a repeated call,
    // as from serviceMain after startServiceCMD, stops here.
    if (lockFd >= 0)
        return DAEMON_NOT_RUNNING;
    int fd = openLockFile();
    if (fd < 0) {
        TRACE_ERROR(START_STOP, "ERROR - Couldn't open agentpid.dat. Errno:%d", errno);
        return DAEMON_RUNNING_ERROR;
    }
    if (lock_reg(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) < 0) {
        // Saved first, because close and the trace may change errno before it is examined.
        int error = errno;
        close(fd);
        TRACE_ERROR(START_STOP, "ERROR - Couldn't get a write lock on agentpid.dat");
        // POSIX allows either EACCES or EAGAIN for a lock held by another process, so both mean a
        // running daemon.
        return error == EACCES || error == EAGAIN ? DAEMON_RUNNING : DAEMON_RUNNING_ERROR;
    }
    // Nothing here closes this descriptor again; the lock falls when the process ends, which is
    // what waitDaemonEnd waits for.
    lockFd = fd;
    return DAEMON_NOT_RUNNING;
}

StatusPipeResult writeAll(int fd, const char* data, size_t size) {
    return brel_write_all(fd, data, size) == 1 ? STATUS_SENT : STATUS_NOT_SENT;
}

// Collects exactly `size` bytes, since a pipe may deliver them in pieces. End of file counts as
// STATUS_NOT_SENT, even in the middle of a message; this is how the reading loop in startAsDaemon
// ends.
StatusPipeResult readAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return STATUS_NOT_SENT;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return STATUS_SENT;
}

// Puts /dev/null on descriptor `fd` when it is free or to be replaced.
void nullOn(int fd) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0)
        return;
    // When `fd` was the lowest free number, open has already returned it and closing it would undo
    // the work. After close(0), for example, open yields 0 and nothing more is needed.
    if (null != fd) {
        dup2(null, fd);
        close(null);
    }
}

// "dir" + ":" + the old value with its empty elements dropped (an empty element would
// mean the current directory).
std::string libraryPath(const char* dir) {
    // With dir "/opt/lib" and the old value "/a::/b" the loop appends "/a", skips the empty
    // element between the colons, appends "/b" and returns "/opt/lib:/a:/b". With no old value the
    // result is `dir` alone, without a trailing colon.
    std::string value = dir;
    const char* old = getenv("LD_LIBRARY_PATH");
    std::string rest = old != nullptr ? old : "";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start)
            value += ":" + rest.substr(start, end - start);
        start = end + 1;
    }
    return value;
}

// The -g child after the fork: never returns.
[[noreturn]] void daemonChild(int writeEnd) {
    // The status pipe moves to descriptor 0, where notifyFatherProc writes, also after the exec.
    // The copy made by dup2 does not carry the close-on-exec flag of the original. If the move
    // fails, the report has to go to writeEnd directly.
    if (dup2(writeEnd, 0) < 0) {
        if (put_msg(writeEnd, AGENT_RC_START_FAILED, nullptr, 0) != STATUS_SENT)
            TRACE_ERROR(START_STOP, "startAsDaemon - the status cannot be reported");
        _exit(AGENT_RC_NO_MESSAGE);
    }
    // Descriptor 0 is now this process's one write end, so closing it in notifyFatherProc lets the
    // parent see end of file.
    close(writeEnd);
    // An early check that takes no lock, made while this process holds none. The binding decision
    // falls in startServiceCMD, after the exec, when the lock is really taken.
    DaemonRunningResult running = isDaemonRunning();
    if (running != DAEMON_NOT_RUNNING) {
        notifyFatherProc(running == DAEMON_RUNNING ? AGENT_RC_ALREADY_RUNNING
                                                   : AGENT_RC_START_FAILED);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which are
        // the parent's to run and flush.
        _exit(AGENT_RC_NO_MESSAGE);
    }
    // A new session cuts the tie to the caller's terminal. EPERM means that the process already
    // leads a process group.
    if (setsid() < 0) {
        if (errno == EPERM)
            TRACE_ERROR(START_STOP,
                        "ERROR - Failed starting as damon. Don't have the needed authority");
        else
            TRACE_ERROR(START_STOP, "ERROR - Failed starting as damon. Unknown error. Errno:%d",
                        errno);
        notifyFatherProc(AGENT_RC_START_FAILED);
        _exit(AGENT_RC_NO_MESSAGE);
    }
    // The program is run again without any option, under the same process id. The fresh start is
    // what makes the dynamic loader read the LD_LIBRARY_PATH that startAsDaemon has set.
    char* argv[] = {global_argv, nullptr};
    if (close_open_descriptors() == CHILD_OK) {
        nullOn(1);
        nullOn(2);
        // The signal mask survives execv, so a mask inherited from the caller would otherwise stay
        // in force in the daemon.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(global_argv, argv);
    }
    // Reached when closing the descriptors fails as well as when execv returns, which it does just
    // on failure.
    TRACE_ERROR(START_STOP, "ERROR - Execv failed. Errno:%d", errno);
    notifyFatherProc(AGENT_RC_START_FAILED);
    _exit(AGENT_RC_NO_MESSAGE);
}

// The service main loop. Returns 20 after a stop, 2 on a start failure.
AgentReturnCode serviceMain(int32_t daemonised) {
    // Under startServiceCMD the lock is already held, and the call returns at once.
    if (takeAgentLock() != DAEMON_NOT_RUNNING)
        return AGENT_RC_START_FAILED;
    pid_t pid = getpid();
    // Done before the channel, the service and the agent start, because new threads inherit the
    // signal mask of the thread that creates them.
    block_signals();
    if (initServer() != AGENT_RC_CHANNEL_DONE) {
        TRACE_ERROR(START_STOP, "ERROR - Failure initialzing the CLI channel");
        return AGENT_RC_START_FAILED;
    }
    ServiceInitResult init = serviceInitialization();
    if (init != SERVICE_INIT_OK) {
        TRACE_ERROR(START_STOP, "ERROR - serviceInitialization failed. Return code:%d", init);
        closeServer();
        return AGENT_RC_START_FAILED;
    }
    if (setAgentCacheIntValue(AGENT_CACHE_AGENT_PID, pid) != AGENT_CACHE_OK)
        TRACE_ERROR(START_STOP, "serviceMain - the process id cannot be stored");
    // The parent's start command returns after this report, so it comes after the channel and the
    // service are initialised. A foreground run has no status pipe, and its descriptor 0 must stay
    // untouched.
    if (daemonised == 1)
        notifyFatherProc(AGENT_RC_OK);
    startAgent();
    // Requests are handled one after another; any result other than AGENT_RC_STOPPED, errors
    // included, keeps the loop going.
    while (handleCLIRequest() != AGENT_RC_STOPPED) {
    }
    closeServer();
    return AGENT_RC_NO_MESSAGE;
}

// Reads fips_enabled: 1 on, 0 off, -1 missing or not valid.
int32_t fipsMode() {
    char value[256] = "";
    if (getConfigurationValue(CONF_KEY_FIPS_ENABLED, value, sizeof value) != CONF_OK)
        return -1;
    // Just the single letter in either case is accepted: "Y" gives 1, while "yes" is traced and
    // gives -1, which makes startServiceCMD give up.
    if (strcmp(value, "Y") == 0 || strcmp(value, "y") == 0)
        return 1;
    if (strcmp(value, "N") == 0 || strcmp(value, "n") == 0)
        return 0;
    TRACE_ERROR(START_STOP, "startServiceCMD : Bad fips enabled tag value: %s", value);
    return -1;
}

AgentReturnCode startServiceCMD(int32_t daemonised) {
    if (brel_system_init() != CHILD_OK) {
        TRACE_ERROR(START_STOP, "startServiceCMD : Failed the system initialization");
        return AGENT_RC_START_FAILED;
    }
    // The lock comes first, so that a second daemon touches neither the toolkit nor its files.
    DaemonRunningResult lock = takeAgentLock();
    // A daemon start tells a running daemon apart from a lock error; a foreground run gets
    // AGENT_RC_START_FAILED for both.
    if (lock != DAEMON_NOT_RUNNING)
        return lock == DAEMON_RUNNING && daemonised == 1 ? AGENT_RC_ALREADY_RUNNING
                                                         : AGENT_RC_START_FAILED;
    int32_t fips = fipsMode();
    if (fips < 0)
        return AGENT_RC_START_FAILED;
    VaskitRequiredResult required = isVaskitRequired();
    if (required == VASKIT_REQUIRED_ERROR)
        return AGENT_RC_START_FAILED;
    // The prerequisite script runs before the toolkit is initialised, and its failure has a return
    // code of its own. With VASKIT_NOT_REQUIRED both steps are skipped, but the crypto context
    // below is still set up.
    if (required == VASKIT_REQUIRED) {
        if (checkVaskitPrerequisites(vaskitDir) != PREREQUISITES_MET)
            return AGENT_RC_SSL_PREREQUISITES_MISSING;
        if (initVaskitEnvironment(vaskitDir, baseDataDir, fips) == VASKIT_STATUS_FAILED)
            return AGENT_RC_START_FAILED;
    }
    if (initBrelRSAContext(vaskitDir, fips) != CRYPTO_OK) {
        closeVaskitEnvironment();
        return AGENT_RC_START_FAILED;
    }
    // From here on a failure must undo the crypto context first and the toolkit environment
    // second, the reverse of their setup and the same order as after serviceMain.
    if (initFENNinfo() != FENN_INFO_OK) {
        TRACE_ERROR(START_STOP, "ERROR - Failure initialzing FENN information");
        disposeBrelRSAContext();
        closeVaskitEnvironment();
        return AGENT_RC_SCANNER_INIT_FAILED;
    }
    AgentReturnCode r = serviceMain(daemonised);
    disposeBrelRSAContext();
    closeVaskitEnvironment();
    return r;
}

} // namespace

StatusPipeResult put_msg(int fd, int32_t code, const char* text, int32_t length) {
    char header[START_STATUS_HEADER_SIZE];
    // A null text or a length of 0 or less is sent as length 0, so the header always matches the
    // bytes that follow. Code 12 without text is eight bytes: the integer 12, then the integer 0,
    // both in host byte order, as the two ends share one machine.
    int32_t textLength = text != nullptr && length > 0 ? length : 0;
    memcpy(header, &code, sizeof code);
    memcpy(header + sizeof code, &textLength, sizeof textLength);
    if (writeAll(fd, header, sizeof header) != STATUS_SENT)
        return STATUS_NOT_SENT;
    if (textLength > 0 && writeAll(fd, text, static_cast<size_t>(textLength)) != STATUS_SENT)
        return STATUS_NOT_SENT;
    return STATUS_SENT;
}

StatusPipeResult get_msg(int fd, int32_t* code) {
    char header[START_STATUS_HEADER_SIZE];
    if (readAll(fd, header, sizeof header) != STATUS_SENT)
        return STATUS_NOT_SENT;
    int32_t value = 0;
    int32_t length = 0;
    memcpy(&value, header, sizeof value);
    memcpy(&length, header + sizeof value, sizeof length);
    // Checked before the buffer is allocated, so a length of 4097 ends the reading without any
    // text being taken from the pipe. `code` is stored after the whole message has arrived and
    // keeps its old value on failure.
    if (length > START_STATUS_TEXT_MAX)
        return STATUS_NOT_SENT;
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length));
        if (readAll(fd, text.data(), text.size()) != STATUS_SENT)
            return STATUS_NOT_SENT;
        fwrite(text.data(), 1, text.size(), stdout);
    }
    *code = value;
    return STATUS_SENT;
}

void notifyFatherProc(int32_t code) {
    if (put_msg(0, code, nullptr, 0) != STATUS_SENT)
        TRACE_ERROR(START_STOP, "Cannot report the start status %d, errno %d", code, errno);
    // Closing the pipe gives the parent its end of file. /dev/null then takes the number, so that
    // a file opened later cannot land on descriptor 0. A second call would write its message to
    // /dev/null.
    close(0);
    nullOn(0);
}

DaemonRunningResult isDaemonRunning() {
    int fd = openLockFile();
    if (fd < 0) {
        TRACE_ERROR(START_STOP, "ERROR - Couldn't open agentpid.dat. Errno:%d", errno);
        return DAEMON_RUNNING_ERROR;
    }
    pid_t holder = lock_test(fd, F_WRLCK, 0, SEEK_SET, 0);
    // The trace below needs the errno of the probe, which close could overwrite.
    int error = errno;
    close(fd);
    if (holder < 0) {
        TRACE_ERROR(START_STOP,
                    "ERROR - Unknown error checking if agentpid.dat was lockable. Ret code:%d, "
                    "Errno:%d",
                    holder, error);
        return DAEMON_RUNNING_ERROR;
    }
    return holder > 0 ? DAEMON_RUNNING : DAEMON_NOT_RUNNING;
}

bool waitDaemonEnd(int32_t seconds) {
    // Polled every 20 ms: the daemon's last steps after its answer take a few milliseconds.
    constexpr useconds_t POLL_US = 20000;
    // One second makes 50 polls, so 5 seconds give 250 sleeps and up to 251 checks. With 0 seconds
    // the lock is checked once without a sleep.
    const int64_t polls = static_cast<int64_t>(seconds) * 1000000 / POLL_US;
    for (int64_t i = 0;; i++) {
        DaemonRunningResult running = isDaemonRunning();
        if (running == DAEMON_NOT_RUNNING)
            return true;
        // A lock file that cannot be tested ends the wait at once, so false does not prove that a
        // daemon still runs.
        if (running == DAEMON_RUNNING_ERROR || i >= polls)
            return false;
        usleep(POLL_US);
    }
}

VaskitRequiredResult isVaskitRequired() {
    char value[64] = "";
    if (getConfigurationValue(CONF_KEY_SECURITY_LEVEL, value, sizeof value) != CONF_OK) {
        TRACE_ERROR(START_STOP, "Error getting security level");
        return VASKIT_REQUIRED_ERROR;
    }
    int64_t level = aToBrelInt64(value);
    // Here the low byte alone counts, while 1 and 2 below are compared as whole values: 0 and 256
    // give VASKIT_NOT_REQUIRED, 257 is an error.
    if ((level & 0xFF) == 0)
        return VASKIT_NOT_REQUIRED;
    if (level == 1 || level == 2)
        return VASKIT_REQUIRED;
    TRACE_ERROR(START_STOP, "main - The security level is not valid");
    return VASKIT_REQUIRED_ERROR;
}

PrerequisiteResult checkVaskitPrerequisites(const char* toolkitDir) {
    char script[AGENT_PATH_SIZE];
    if (!agentPathCopy(script, sizeof script, toolkitDir, "/private_checkinstall"))
        return PREREQUISITES_FAILED;
    const char* argv[] = {script, nullptr};
    ChildProcess record{};
    int reader = -1;
    if (brel_popen(argv, nullptr, &reader, &record, BREL_WAIT_BY_PID) == 0) {
        TRACE_ERROR(START_STOP, "Error: brel_popen failed to exec command %s", script);
        return PREREQUISITES_FAILED;
    }
    // Holds an unfinished line from one read to the next, as chunks end anywhere in the text.
    std::string pending;
    char chunk[SCRIPT_CHUNK_SIZE];
    // The output is read to its end before the child is waited for; a script facing a full pipe
    // that nobody reads would never exit.
    for (;;) {
        ssize_t n = read(reader, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error is traced and ends the loop, but the script's exit code still decides the
        // result.
        if (n < 0)
            TRACE_ERROR(START_STOP, "Error: error reading from stdout (errno: %d)", errno);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, std::min(newline, SCRIPT_LINE_MAX));
            TRACE_MAX(START_STOP, "%s", line);
            pending.erase(0, newline + 1);
        }
    }
    // Preset to a failure, so that the prerequisites count as met just when brel_pclose has stored
    // a 0.
    int32_t exitCode = -1;
    brel_pclose(nullptr, &reader, &record, &exitCode, BREL_WAIT_BY_PID);
    if (exitCode != 0) {
        TRACE_ERROR(START_STOP, "Error: command %s return code is not zero (rc=%d)", script,
                    exitCode);
        return PREREQUISITES_FAILED;
    }
    return PREREQUISITES_MET;
}

AgentReturnCode startAsDaemon(char (*)[AGENT_PARAM_SIZE], int32_t) {
    int status[2];
    // Both ends are close-on-exec, so the copy on descriptor 0 is the one that reaches the daemon
    // program.
    if (pipe2(status, O_CLOEXEC) < 0) {
        TRACE_ERROR(START_STOP, "ERROR - Couldn't create pipe. Errno:%d", errno);
        return AGENT_RC_START_FAILED;
    }
    char libDir[LIB_DIR_SIZE];
    resolveGlobalArgv();
    if (strlen(global_argv) > PROGRAM_PATH_MAX ||
        getVASKLibDir(vaskitDir, libDir, sizeof libDir) != TOOLKIT_LOAD_OK) {
        close(status[0]);
        close(status[1]);
        return AGENT_RC_START_FAILED;
    }
    libraryPathEntry = libraryPath(libDir);
    if (set_env_var("LD_LIBRARY_PATH", libraryPathEntry.c_str()) != ENV_OK) {
        close(status[0]);
        close(status[1]);
        return AGENT_RC_START_FAILED;
    }
    // Empties the stdio buffers before they are duplicated by the fork; otherwise the same text
    // could be written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(status[0]);
        close(status[1]);
        return AGENT_RC_START_FAILED;
    }
    if (pid == 0) {
        close(status[0]);
        daemonChild(status[1]);
    }
    // While the parent kept a write end of its own, read would never report end of file and the
    // loop below would hang.
    close(status[1]);
    bool received = false;
    int32_t code = AGENT_RC_START_FAILED;
    int32_t last = 0;
    // Reads until each write end is closed or a message is malformed; the last code wins. The
    // command therefore blocks until the daemon has reported or ended. Without any message the
    // code stays AGENT_RC_START_FAILED.
    while (get_msg(status[0], &last) == STATUS_SENT) {
        received = true;
        code = last;
    }
    close(status[0]);
    // A child that ended without any report did not start a daemon.
    if (!received)
        TRACE_ERROR(START_STOP, "startAsDaemon - the daemon child ended without a status");
    fflush(stdout);
    return static_cast<AgentReturnCode>(code);
}

// The shutdown is complete before the result is returned; AGENT_RC_STOPPED is also the value on
// which the loop in serviceMain ends.
AgentReturnCode stopAgentCMD(char (*)[AGENT_PARAM_SIZE], int32_t) {
    serviceFinalization();
    return AGENT_RC_STOPPED;
}

AgentReturnCode stopAgent() {
    return stopServer();
}

AgentReturnCode serviceMainNotDeamon(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return startServiceCMD(0);
}

// The 1 makes serviceMain report on descriptor 0, so this must run in the program started by
// daemonChild, where that descriptor is the status pipe.
AgentReturnCode dispatchService() {
    return startServiceCMD(1);
}
