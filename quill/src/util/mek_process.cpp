// Processes of the logging library's portable layer.
#include "quill/src/util/mek_process.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <cstdlib>

const char* MekProcessGetEnv(const char* name) { return name == nullptr ? nullptr : getenv(name); }

namespace {

// The process id, read once; a forked child reads its own again.
std::atomic<pid_t> cachedPid{0};

void forgetPid() { cachedPid.store(0, std::memory_order_relaxed); }

} // namespace

int64_t MekProcessGetCurrentID() {
    static const bool forgetInChild = pthread_atfork(nullptr, nullptr, forgetPid) == 0;
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        // Without the fork hook the cached id could outlive a fork: read it every time then.
        if (forgetInChild)
            cachedPid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<int64_t>(pid);
}

MekStatus MekProcessGetCwd(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return mekError(MEK_CODE_INVALID);
    if (getcwd(buffer, size) == nullptr) {
        int e = errno;
        buffer[0] = '\0';
        return mekError(e);
    }
    return mekOk();
}

MekStatus MekProcessCreate(int64_t* id, const char* program, char* const argv[]) {
    if (id == nullptr)
        return mekError(MEK_CODE_INVALID);
    *id = -1;
    if (program == nullptr || argv == nullptr)
        return mekError(MEK_CODE_INVALID);
    pid_t pid = fork();
    if (pid < 0)
        return mekError(errno);
    if (pid == 0) {
        // The child starts with no blocked signals and makes its files private.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        umask(077);
        execv(program, argv);
        _exit(127);
    }
    *id = pid;
    return mekOk();
}

MekStatus MekProcessWaitFor(int64_t* id, MekProcessResult* result, int wait) {
    if (id == nullptr || *id <= 0 || result == nullptr)
        return mekError(MEK_CODE_INVALID);
    *result = MekProcessResult{0, 0, 0, 0};
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(*id), &status, wait == 0 ? WNOHANG : 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return mekError(errno);
    if (r == 0)
        return mekOk();
    result->ended = 1;
    if (WIFEXITED(status))
        result->exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        result->signalled = 1;
        result->signalNo = WTERMSIG(status);
    }
    return mekOk();
}

MekStatus MekProcessRelease(int64_t*) { return mekOk(); }
