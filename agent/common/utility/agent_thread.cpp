// The agent thread object and the OS thread layer under it.
#include "agent/common/utility/agent_thread.h"

#include "agent/common/trace/trace.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace {

// Has the void* signature pthread_cleanup_push needs, so a cancelled sleeper gives the mutex back
// before it dies.
void unlockMutex(void* mutex) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

// Runs as a clean-up handler, so `finished` is set whether the body returns or the thread is
// cancelled. The release store pairs with the acquire loads in stillRuns and stopOSThread.
void markFinished(void* os) {
    // Last touch of the object by its thread: after this store the object may be freed.
    static_cast<OSThread*>(os)->finished.store(true, std::memory_order_release);
}

void* threadMain(void* arg) {
    OSThread* os = static_cast<OSThread*>(arg);
    // Comes before the body, so that a cancel request stays pending until one of the sleep helpers
    // enables cancellation.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // startOSThread stores the same id after pthread_create returns, but the body may call isItMe
    // before that, so the thread also stores it itself.
    os->threadId.store(pthread_self());
    void* result = nullptr;
    pthread_cleanup_push(markFinished, os);
    result = os->body(os->argument);
    // The argument 1 runs markFinished on a normal return too; without it stopOSThread would never
    // see the thread end.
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
    // The argument 0 drops the handler without running it, so the mutex is still locked when the
    // caller goes on to release it.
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
    // A cancelled condition wait takes the mutex again before the handlers run, so unlockMutex
    // finds it locked in the wait as well as in the two tests.
    pthread_cleanup_push(unlockMutex, &os->mutex);
    pthread_testcancel();
    if (deadline != nullptr)
        rc = pthread_cond_timedwait(&os->condition, &os->mutex, deadline);
    else
        rc = pthread_cond_wait(&os->condition, &os->mutex);
    // Catches a cancel that arrives just as a signal or the deadline ends the wait; otherwise it
    // would stay pending until the next sleep.
    pthread_testcancel();
    pthread_cleanup_pop(0);
    pthread_setcanceltype(oldType, nullptr);
    pthread_setcancelstate(oldState, nullptr);
    return rc;
}

void pauseOneSecond() {
    timespec rest = {1, 0};
    // On a signal the time left is written back to `rest`, so a pause interrupted after 0.4 s goes
    // on for the other 0.6 s.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
    }
}

// True while a thread may still touch the object. After an abandoned cancel `started` is false,
// but `abandoned` keeps this true until the thread sets `finished`.
bool stillRuns(const OSThread* os) {
    return (os->started.load() || os->abandoned.load()) &&
           !os->finished.load(std::memory_order_acquire);
}

// Joins the ended thread of the object and forgets it.
void reap(OSThread* os) {
    // Callers check `started` first, which is false once a thread was joined or detached, so no
    // thread is joined twice. With `finished` set, the join has only the thread's last few
    // instructions to wait for.
    pthread_join(os->threadId.load(), nullptr);
    os->started.store(false);
}

} // namespace

// --- OS thread layer ---

namespace {

// Releases the object of a thread that never started.
void rejectThread(BrelThread* thread) {
    if (cleanOSThread(thread->osThread) != THREAD_OK)
        TRACE_ERROR(CORE, "createBrelThread - the thread's OS object cannot be freed");
    delete thread;
}

} // namespace

OSThread* createOSThread() {
    // The empty parentheses zero the object, so all three flags start false and stillRuns is false
    // before the first start.
    OSThread* os = new (std::nothrow) OSThread();
    if (os == nullptr)
        return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        delete os;
        return nullptr;
    }
    // sleepOSThread computes its deadlines on CLOCK_MONOTONIC, and the condition must use the same
    // clock. Setting the wall clock then neither stretches nor cuts a sleep.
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

ThreadResult startOSThread(OSThread* os, OSThreadBody body, void* argument) {
    if (os == nullptr || body == nullptr)
        return THREAD_ERROR;
    if (stillRuns(os)) {
        TRACE_ERROR(CORE, "startOSThread - the previous thread still runs");
        return THREAD_ERROR;
    }
    // Here the old thread has ended but was never joined; its resources must be released before
    // threadId is overwritten.
    if (os->started.load())
        reap(os);
    os->abandoned = false;
    os->body = body;
    os->argument = argument;
    // All fields are set before pthread_create because the new thread reads them at once. Clearing
    // `finished` afterwards could wipe out the mark of a body that ends quickly.
    os->finished.store(false);
    os->started.store(true);
    pthread_t id;
    int rc = pthread_create(&id, nullptr, threadMain, os);
    if (rc != 0) {
        // Without this roll-back a later stop or clean would try to join a thread that does not
        // exist.
        os->started.store(false);
        TRACE_ERROR(CORE, "startOSThread - cannot create thread, error %d", rc);
        return THREAD_ERROR;
    }
    os->threadId.store(id);
    return THREAD_OK;
}

ThreadResult stopOSThread(OSThread* os) {
    if (os == nullptr || !os->started.load())
        return THREAD_ERROR;
    // The checks fall at about 0, 0, 1 and 2 s, and the one after the loop at 3 s. A thread that
    // ends after 1.5 s is therefore found by the fourth probe.
    for (int probe = 0; probe < 4; probe++) {
        if (os->finished.load(std::memory_order_acquire)) {
            reap(os);
            return THREAD_OK;
        }
        if (probe > 0)
            pauseOneSecond();
    }
    if (os->finished.load(std::memory_order_acquire)) {
        reap(os);
        return THREAD_OK;
    }
    pthread_t id = os->threadId.load();
    int rc = pthread_cancel(id);
    // `started` stays true on this path, so the caller can try the stop again.
    if (rc != 0) {
        TRACE_ERROR(CORE, "stopOSThread - cannot cancel thread, error %d", rc);
        return THREAD_ERROR;
    }
    // A thread cancelled in its sleep ends at once. One that is busy elsewhere ends at its
    // next sleep; it is let go rather than waited for, and its object is kept until then.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += OS_THREAD_CANCEL_WAIT_SECONDS;
    // A result of 0 means the thread has ended and is joined; any other result leaves it joinable,
    // so it is detached below.
    rc = pthread_clockjoin_np(id, nullptr, CLOCK_MONOTONIC, &deadline);
    if (rc != 0) {
        TRACE_MIN(CORE, "stopOSThread - cancelled thread has not ended yet, error %d", rc);
        pthread_detach(id);
        // Makes startOSThread and cleanOSThread refuse the object until the detached thread has
        // set `finished`.
        os->abandoned = true;
    }
    // The thread is joined or detached by now, so reap must not be reached for it again.
    os->started.store(false);
    return THREAD_CANCELLED;
}

ThreadResult cleanOSThread(OSThread* os) {
    if (os == nullptr || stillRuns(os))
        return THREAD_ERROR;
    if (os->started.load())
        reap(os);
    // The delete comes only after both are destroyed, as a failure here leaves the object
    // allocated.
    if (pthread_cond_destroy(&os->condition) != 0 || pthread_mutex_destroy(&os->mutex) != 0)
        return THREAD_ERROR;
    delete os;
    return THREAD_OK;
}

ThreadResult wakeOSThread(OSThread* os) {
    if (os == nullptr || !os->started.load())
        return THREAD_ERROR;
    // One signal is enough because only the object's own thread waits on the condition. A signal
    // sent while nobody waits is lost, which is why sleepBrelThread checks the status before it
    // waits.
    return pthread_cond_signal(&os->condition) == 0 ? THREAD_OK : THREAD_ERROR;
}

ThreadSleepResult sleepOSThread(OSThread* os, int32_t seconds) {
    if (isItMe(os) != THREAD_IS_ME)
        return THREAD_SLEEP_ERROR;
    timespec deadline;
    if (seconds >= 0) {
        if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
            return THREAD_SLEEP_ERROR;
        // The deadline is absolute: 5 seconds asked at clock time 100 gives 105. With 0 the wait
        // times out at once but still acts on a pending cancel.
        deadline.tv_sec += seconds;
    }
    int rc = cancellableWait(os, seconds >= 0 ? &deadline : nullptr);
    if (rc == 0)
        return THREAD_SLEEP_WOKEN;
    return rc == ETIMEDOUT ? THREAD_SLEEP_TIMED_OUT : THREAD_SLEEP_ERROR;
}

ThreadIdentity isItMe(OSThread* os) {
    // Uses stillRuns rather than `started`, so an abandoned thread still recognises itself, while
    // one that has ended counts as not started.
    if (os == nullptr || !stillRuns(os))
        return THREAD_NOT_STARTED;
    return pthread_equal(os->threadId.load(), pthread_self()) ? THREAD_IS_ME : THREAD_IS_OTHER;
}

ThreadResult enterCriticalBrelThread(OSThread* os) {
    return os != nullptr && pthread_mutex_lock(&os->mutex) == 0 ? THREAD_OK : THREAD_ERROR;
}

ThreadResult exitCriticalBrelThread(OSThread* os) {
    return os != nullptr && pthread_mutex_unlock(&os->mutex) == 0 ? THREAD_OK : THREAD_ERROR;
}

ThreadResult setOSThreadStackSize() {
    return THREAD_OK;
}

// --- Agent thread object ---

namespace {

// Releases the object's mutex; `result` unless the release fails (traced).
ThreadResult leaveCritical(BrelThread* thread, ThreadResult result) {
    if (exitCriticalBrelThread(thread->osThread) == THREAD_OK)
        return result;
    TRACE_ERROR(CORE, "agent thread - the thread's mutex cannot be released");
    return THREAD_ERROR;
}

} // namespace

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
        if (enterCriticalBrelThread(thread->osThread) != THREAD_OK) {
            TRACE_ERROR(CORE, "createBrelThread - the thread's mutex cannot be taken");
            rejectThread(thread);
            return nullptr;
        }
        int rc = init();
        if (exitCriticalBrelThread(thread->osThread) != THREAD_OK)
            TRACE_ERROR(CORE, "createBrelThread - the thread's mutex cannot be released");
        // Checked only after the mutex is released, since rejectThread destroys that mutex.
        if (rc != 0) {
            TRACE_ERROR(CORE, "createBrelThread - thread initialisation failed: %d", rc);
            rejectThread(thread);
            return nullptr;
        }
    }
    return thread;
}

ThreadResult startBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    ThreadResult rc = THREAD_ERROR;
    if (thread->status == BREL_THREAD_STOP) {
        // Set before the thread exists and under the mutex, so the first sleepBrelThread of the
        // new thread waits for this call to finish and then sees its final status.
        thread->status = BREL_THREAD_RUN;
        rc = startOSThread(thread->osThread, thread->run, nullptr);
        if (rc != THREAD_OK)
            thread->status = BREL_THREAD_STOP;
    }
    return leaveCritical(thread, rc);
}

ThreadResult stopBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    // A failed wake leaves the thread to notice the stop at the end of its sleep.
    if (forceSetBrelThreadStatus(thread, BREL_THREAD_STOP) != THREAD_OK)
        TRACE_MID(CORE, "stopBrelThread - the thread could not be woken");
    // The mutex must be free before the wait below: the sleeping thread needs it to return from
    // its condition wait and see the new status.
    if (leaveCritical(thread, THREAD_OK) != THREAD_OK)
        return THREAD_ERROR;
    if (thread->stop != nullptr)
        thread->stop();
    // Can block for about 4 s: 3 s of probing, then up to 1 s for the cancelled thread.
    return stopOSThread(thread->osThread);
}

ThreadResult cleanBrelThread(BrelThread* thread) {
    if (thread == nullptr || enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    // The order matters: `clean` runs only once the status is 1 and no thread runs, so it never
    // works beside the thread body.
    bool refused = thread->status != BREL_THREAD_STOP || stillRuns(thread->osThread) ||
                   (thread->clean != nullptr && thread->clean() != 0);
    // The release comes first so that it also happens on a refusal, and because cleanOSThread
    // destroys this mutex.
    if (leaveCritical(thread, THREAD_OK) != THREAD_OK || refused ||
        cleanOSThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    delete thread;
    return THREAD_OK;
}

ThreadSleepResult sleepBrelThread(BrelThread* thread, int32_t seconds) {
    if (thread == nullptr || isItMe(thread->osThread) != THREAD_IS_ME ||
        enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_SLEEP_ERROR;
    ThreadSleepResult rc = THREAD_SLEEP_WOKEN;
    // The mutex is held from this test until the wait gives it up, so no status change can slip in
    // between and lose its wake-up.
    if (thread->status == BREL_THREAD_RUN)
        rc = sleepOSThread(thread->osThread, seconds);
    else
        cancellationPoint(thread->osThread); // a pending stop or update: no wait
    if (leaveCritical(thread, THREAD_OK) != THREAD_OK)
        return THREAD_SLEEP_ERROR;
    return rc;
}

ThreadResult getBrelThreadStatus(BrelThread* thread, int32_t* status) {
    if (thread == nullptr || status == nullptr ||
        enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    *status = thread->status;
    return leaveCritical(thread, THREAD_OK);
}

ThreadResult setBrelThreadStatus(BrelThread* thread, int32_t status) {
    if (thread == nullptr || status < BREL_THREAD_RUN || status > BREL_THREAD_UPDATE ||
        enterCriticalBrelThread(thread->osThread) != THREAD_OK)
        return THREAD_ERROR;
    bool me = isItMe(thread->osThread) == THREAD_IS_ME;
    ThreadResult rc = THREAD_ERROR;
    // Keeps a pending request from being overwritten: with status 1, another thread asking for 2
    // is refused. The thread itself acknowledges an update by going from 2 to 0.
    if (thread->status == BREL_THREAD_RUN || (me && status == BREL_THREAD_RUN))
        rc = forceSetBrelThreadStatus(thread, status);
    return leaveCritical(thread, rc);
}

ThreadResult forceSetBrelThreadStatus(BrelThread* thread, int32_t status) {
    if (thread == nullptr)
        return THREAD_ERROR;
    // Stored before the wake, and kept even if the wake fails; the thread then finds it at its
    // next sleep or status read.
    thread->status = status;
    if (isItMe(thread->osThread) != THREAD_IS_OTHER) // the thread itself, or not started
        return THREAD_OK;
    return wakeOSThread(thread->osThread);
}

ThreadResult setBrelThreadStackSize() {
    return setOSThreadStackSize();
}
