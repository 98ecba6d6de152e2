// The agent thread object and the OS thread layer under it.
#include "agent/common/utility/agent_thread.h"

#include "agent/common/trace/trace.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace {

void unlockMutex(void* mutex) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

void markFinished(void* os) {
    // Last touch of the object by its thread: after this store the object may be freed.
    static_cast<OSThread*>(os)->finished.store(true, std::memory_order_release);
}

void* threadMain(void* arg) {
    OSThread* os = static_cast<OSThread*>(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    os->threadId.store(pthread_self());
    void* result = nullptr;
    pthread_cleanup_push(markFinished, os);
    result = os->body(os->argument);
    pthread_cleanup_pop(1);
    return result;
}

// Lets a pending cancel take effect here. The caller holds the object's mutex, which the
// clean-up handler releases if the thread is cancelled.
void cancellationPoint(OSThread* os) {
    int oldState = 0;
    int oldType = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldState);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldType);
    pthread_cleanup_push(unlockMutex, &os->mutex);
    pthread_testcancel();
    pthread_cleanup_pop(0);
    pthread_setcanceltype(oldType, nullptr);
    pthread_setcancelstate(oldState, nullptr);
}

// The condition wait itself, a cancellation point between two explicit tests.
int cancellableWait(OSThread* os, const timespec* deadline) {
    int oldState = 0;
    int oldType = 0;
    int rc = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldState);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldType);
    pthread_cleanup_push(unlockMutex, &os->mutex);
    pthread_testcancel();
    if (deadline != nullptr)
        rc = pthread_cond_timedwait(&os->condition, &os->mutex, deadline);
    else
        rc = pthread_cond_wait(&os->condition, &os->mutex);
    pthread_testcancel();
    pthread_cleanup_pop(0);
    pthread_setcanceltype(oldType, nullptr);
    pthread_setcancelstate(oldState, nullptr);
    return rc;
}

void pauseOneSecond() {
    timespec rest = {1, 0};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
    }
}

bool stillRuns(const OSThread* os) {
    return (os->started.load() || os->abandoned.load()) &&
           !os->finished.load(std::memory_order_acquire);
}

// Joins the ended thread of the object and forgets it.
void reap(OSThread* os) {
    pthread_join(os->threadId.load(), nullptr);
    os->started.store(false);
}

} // namespace

// --- OS thread layer ---

OSThread* createOSThread() {
    OSThread* os = new (std::nothrow) OSThread();
    if (os == nullptr)
        return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        delete os;
        return nullptr;
    }
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&os->condition, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) {
        delete os;
        return nullptr;
    }
    if (pthread_mutex_init(&os->mutex, nullptr) != 0) {
        pthread_cond_destroy(&os->condition);
        delete os;
        return nullptr;
    }
    return os;
}

int startOSThread(OSThread* os, OSThreadBody body, void* argument) {
    if (os == nullptr || body == nullptr)
        return -1;
    if (stillRuns(os)) {
        TRACE_ERROR(CORE, "startOSThread - the previous thread still runs");
        return -1;
    }
    if (os->started.load())
        reap(os);
    os->abandoned = false;
    os->body = body;
    os->argument = argument;
    os->finished.store(false);
    os->started.store(true);
    pthread_t id;
    int rc = pthread_create(&id, nullptr, threadMain, os);
    if (rc != 0) {
        os->started.store(false);
        TRACE_ERROR(CORE, "startOSThread - cannot create thread, error %d", rc);
        return -1;
    }
    os->threadId.store(id);
    return 0;
}

int stopOSThread(OSThread* os) {
    if (os == nullptr || !os->started.load())
        return -1;
    for (int probe = 0; probe < 4; probe++) {
        if (os->finished.load(std::memory_order_acquire)) {
            reap(os);
            return 0;
        }
        if (probe > 0)
            pauseOneSecond();
    }
    if (os->finished.load(std::memory_order_acquire)) {
        reap(os);
        return 0;
    }
    pthread_t id = os->threadId.load();
    int rc = pthread_cancel(id);
    if (rc != 0) {
        TRACE_ERROR(CORE, "stopOSThread - cannot cancel thread, error %d", rc);
        return -1;
    }
    // A thread cancelled in its sleep ends at once. One that is busy elsewhere ends at its
    // next sleep; it is let go rather than waited for, and its object is kept until then.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += OS_THREAD_CANCEL_WAIT_SECONDS;
    rc = pthread_clockjoin_np(id, nullptr, CLOCK_MONOTONIC, &deadline);
    if (rc != 0) {
        TRACE_MIN(CORE, "stopOSThread - cancelled thread has not ended yet, error %d", rc);
        pthread_detach(id);
        os->abandoned = true;
    }
    os->started.store(false);
    return 1;
}

int cleanOSThread(OSThread* os) {
    if (os == nullptr || stillRuns(os))
        return -1;
    if (os->started.load())
        reap(os);
    if (pthread_cond_destroy(&os->condition) != 0 || pthread_mutex_destroy(&os->mutex) != 0)
        return -1;
    delete os;
    return 0;
}

int wakeOSThread(OSThread* os) {
    if (os == nullptr || !os->started.load())
        return -1;
    return pthread_cond_signal(&os->condition) == 0 ? 0 : -1;
}

int sleepOSThread(OSThread* os, int32_t seconds) {
    if (isItMe(os) != 1)
        return -1;
    timespec deadline;
    if (seconds >= 0) {
        if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
            return -1;
        deadline.tv_sec += seconds;
    }
    int rc = cancellableWait(os, seconds >= 0 ? &deadline : nullptr);
    if (rc == 0)
        return 1;
    return rc == ETIMEDOUT ? 0 : -1;
}

int isItMe(OSThread* os) {
    if (os == nullptr || !stillRuns(os))
        return -1;
    return pthread_equal(os->threadId.load(), pthread_self()) ? 1 : 0;
}

int enterCriticalBrelThread(OSThread* os) {
    return os != nullptr && pthread_mutex_lock(&os->mutex) == 0 ? 0 : -1;
}

int exitCriticalBrelThread(OSThread* os) {
    return os != nullptr && pthread_mutex_unlock(&os->mutex) == 0 ? 0 : -1;
}

int setOSThreadStackSize() {
    return 0;
}

// --- Agent thread object ---

BrelThread* createBrelThread(BrelThreadInit init, BrelThreadRun run, BrelThreadStop stop,
                             BrelThreadClean clean) {
    if (run == nullptr)
        return nullptr;
    BrelThread* thread = new (std::nothrow) BrelThread();
    if (thread == nullptr)
        return nullptr;
    thread->osThread = createOSThread();
    if (thread->osThread == nullptr) {
        delete thread;
        return nullptr;
    }
    thread->init = init;
    thread->run = run;
    thread->stop = stop;
    thread->clean = clean;
    thread->status = BREL_THREAD_STOP;
    if (init != nullptr) {
        enterCriticalBrelThread(thread->osThread);
        int rc = init();
        exitCriticalBrelThread(thread->osThread);
        if (rc != 0) {
            TRACE_ERROR(CORE, "createBrelThread - thread initialisation failed: %d", rc);
            cleanOSThread(thread->osThread);
            delete thread;
            return nullptr;
        }
    }
    return thread;
}

int startBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    int rc = -1;
    if (thread->status == BREL_THREAD_STOP) {
        thread->status = BREL_THREAD_RUN;
        rc = startOSThread(thread->osThread, thread->run, nullptr);
        if (rc != 0)
            thread->status = BREL_THREAD_STOP;
    }
    exitCriticalBrelThread(thread->osThread);
    return rc;
}

int stopBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    forceSetBrelThreadStatus(thread, BREL_THREAD_STOP);
    exitCriticalBrelThread(thread->osThread);
    if (thread->stop != nullptr)
        thread->stop();
    return stopOSThread(thread->osThread);
}

int cleanBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    bool refused = thread->status != BREL_THREAD_STOP || stillRuns(thread->osThread) ||
                   (thread->clean != nullptr && thread->clean() != 0);
    exitCriticalBrelThread(thread->osThread);
    if (refused || cleanOSThread(thread->osThread) != 0)
        return -1;
    delete thread;
    return 0;
}

int sleepBrelThread(BrelThread* thread, int32_t seconds) {
    if (thread == nullptr || isItMe(thread->osThread) != 1 ||
        enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    int rc = 1;
    if (thread->status == BREL_THREAD_RUN)
        rc = sleepOSThread(thread->osThread, seconds);
    else
        cancellationPoint(thread->osThread); // a pending stop or update: no wait
    exitCriticalBrelThread(thread->osThread);
    return rc;
}

int getBrelThreadStatus(BrelThread* thread, int32_t* status) {
    if (thread == nullptr || status == nullptr || enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    *status = thread->status;
    exitCriticalBrelThread(thread->osThread);
    return 0;
}

int setBrelThreadStatus(BrelThread* thread, int32_t status) {
    if (thread == nullptr || status < BREL_THREAD_RUN || status > BREL_THREAD_UPDATE ||
        enterCriticalBrelThread(thread->osThread) != 0)
        return -1;
    bool me = isItMe(thread->osThread) == 1;
    int rc = -1;
    if (thread->status == BREL_THREAD_RUN || (me && status == BREL_THREAD_RUN))
        rc = forceSetBrelThreadStatus(thread, status);
    exitCriticalBrelThread(thread->osThread);
    return rc;
}

int forceSetBrelThreadStatus(BrelThread* thread, int32_t status) {
    if (thread == nullptr)
        return -1;
    thread->status = status;
    if (isItMe(thread->osThread) != 0) // the thread itself, or not started
        return 0;
    return wakeOSThread(thread->osThread);
}

int setBrelThreadStackSize() {
    return setOSThreadStackSize();
}
