// Threads of the logging library's portable layer.
#include "quill/src/util/mek_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int MekHasThreadSupport() { return 1; }

namespace {

// The calling thread's id, read once per thread. After a fork the calling thread is the
// child's only thread and has a new id, so the child forgets it.
thread_local pid_t cachedTid = 0;

void forgetTid() { cachedTid = 0; }

} // namespace

int64_t MekThreadGetCurrentID() {
    static const bool forgetInChild = pthread_atfork(nullptr, nullptr, forgetTid) == 0;
    pid_t tid = cachedTid;
    if (tid == 0) {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (forgetInChild)
            cachedTid = tid;
    }
    return static_cast<int64_t>(tid);
}

MekStatus MekThreadCreate(pthread_t* thread, size_t stackSize, MekThreadStart start,
                          void* argument) {
    if (thread == nullptr || start == nullptr)
        return mekError(MEK_CODE_INVALID);
    pthread_attr_t attr;
    int r = pthread_attr_init(&attr);
    if (r != 0)
        return mekError(r);
    if (stackSize != 0)
        r = pthread_attr_setstacksize(&attr, stackSize);
    if (r == 0)
        r = pthread_create(thread, &attr, start, argument);
    pthread_attr_destroy(&attr);
    return r != 0 ? mekError(r) : mekOk();
}

MekStatus MekThreadJoin(pthread_t thread) {
    int r = pthread_join(thread, nullptr);
    return r != 0 ? mekError(r) : mekOk();
}

void MekThreadYield() {}

void MekThreadSleep(int32_t milliseconds) {
    if (milliseconds < 0)
        return;
    struct timespec t{(static_cast<time_t>(milliseconds) + 500) / 1000, 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
