// Threads of the logging library's portable layer.
#include "quill/src/util/mek_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int MekHasThreadSupport() { return 1; }

int64_t MekThreadGetCurrentID() { return static_cast<int64_t>(syscall(SYS_gettid)); }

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
