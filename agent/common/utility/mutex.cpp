// Lock types of the agent over POSIX mutexes and condition variables, and their scoped guard.
#include "agent/common/utility/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "agent/common/trace/trace.h"

// Builds three kinds of lock on pthread primitives and one guard that drives them all. Plain
// mutexes wrap a pthread mutex and are recycled through a process-wide free list. The timed mutex
// and the readers-writer lock instead keep their state in flags and counters; their inner pthread
// mutex is held just long enough to change that state, and waiters sleep on condition variables
// until a release signals them. The guard remembers which kind it was given and sends each take
// and release to the matching functions.
struct Mutex {
    pthread_mutex_t mutex;
    Mutex* nextFree; // on the free list
};

struct TOMutex {
    pthread_cond_t cond;   // monotonic clock
    pthread_mutex_t mutex; // guards busy only
    int32_t busy;          // 1 while someone holds the timed mutex
};

struct Rwl {
    pthread_mutex_t mutex;
    pthread_cond_t readers;
    pthread_cond_t writers;
    int32_t valid;
    int32_t readersActive;
    int32_t writerActive;
    int32_t readersWaiting;
    int32_t writersWaiting;
};

namespace {

// Plain mutexes are carved from blocks: the agent makes some two hundred at start (its caches
// keep one per value), which would be as many small allocations. A deleted mutex goes on the
// free list and is used again; the blocks stay for the life of the process.
constexpr int MUTEX_BLOCK = 64;
pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;
Mutex* freeMutexes = nullptr;

// Pops a mutex off the free list, first refilling an empty list with a whole block. The first call
// links 64 entries, hands out the last one and leaves 63. The pthread mutex inside is not
// initialised yet; createMutex does that after the pool lock is released.
Mutex* takeFromPool() {
    pthread_mutex_lock(&poolLock);
    if (freeMutexes == nullptr) {
        Mutex* block = new (std::nothrow) Mutex[MUTEX_BLOCK];
        // When the allocation failed the loop does not run, the list stays empty and the caller
        // gets null.
        for (int i = 0; block != nullptr && i < MUTEX_BLOCK; ++i) {
            block[i].nextFree = freeMutexes;
            freeMutexes = &block[i];
        }
    }
    Mutex* m = freeMutexes;
    if (m != nullptr)
        freeMutexes = m->nextFree;
    pthread_mutex_unlock(&poolLock);
    return m;
}

void giveToPool(Mutex* m) {
    pthread_mutex_lock(&poolLock);
    m->nextFree = freeMutexes;
    freeMutexes = m;
    pthread_mutex_unlock(&poolLock);
}

} // namespace

Mutex* createMutex() {
    Mutex* m = takeFromPool();
    if (m == nullptr)
        return nullptr;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        // The entry goes back without pthread_mutex_destroy, as its initialisation did not
        // succeed.
        giveToPool(m);
        return nullptr;
    }
    return m;
}

void deleteMutex(Mutex* mutex) {
    if (mutex == nullptr)
        return;
    // Destroyed before it is pooled, because createMutex initialises each entry it takes again.
    pthread_mutex_destroy(&mutex->mutex);
    giveToPool(mutex);
}

MutexResult lockMutex(Mutex* mutex) {
    if (mutex == nullptr)
        return MUTEX_ERROR;
    return pthread_mutex_lock(&mutex->mutex) == 0 ? MUTEX_OK : MUTEX_ERROR;
}

MutexResult unlockMutex(Mutex* mutex) {
    if (mutex == nullptr)
        return MUTEX_ERROR;
    return pthread_mutex_unlock(&mutex->mutex) == 0 ? MUTEX_OK : MUTEX_ERROR;
}

TOMutex* createTOMutex() {
    TOMutex* m = new (std::nothrow) TOMutex;
    if (m == nullptr)
        return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        delete m;
        return nullptr;
    }
    // Waits must neither stretch nor shrink when the wall clock is set.
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&m->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) {
        delete m;
        return nullptr;
    }
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        pthread_cond_destroy(&m->cond);
        delete m;
        return nullptr;
    }
    m->busy = 0;
    return m;
}

void deleteTOMutex(TOMutex* mutex) {
    if (mutex == nullptr)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    pthread_cond_destroy(&mutex->cond);
    delete mutex;
}

// Ownership is the busy flag and not the inner mutex, which is free again when this returns. The
// wait can therefore be bounded, and other callers can reach the flag while someone holds the
// lock.
MutexResult lockMutexTimeout(TOMutex* mutex, int32_t seconds) {
    if (mutex == nullptr)
        return MUTEX_ERROR;
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return MUTEX_ERROR;
    // Whole seconds only: the wait may end up to one second early.
    deadline.tv_sec += seconds;
    // At 100.9 s with 2 seconds the deadline is 102.0 s, a wait of at most 1.1 s. With 0 seconds
    // it is 100.0 s, already past, so a held mutex times out at once while a free one is still
    // taken.
    deadline.tv_nsec = 0;
    if (pthread_mutex_lock(&mutex->mutex) != 0)
        return MUTEX_ERROR;
    int rc = 0;
    // The wait gives up the inner mutex while asleep and has it back on return. The flag is tested
    // again after each wake-up, since a wake-up may be spurious or another thread may have taken
    // the mutex first.
    while (mutex->busy != 0) {
        rc = pthread_cond_timedwait(&mutex->cond, &mutex->mutex, &deadline);
        if (rc != 0)
            break; // a failed wait ends the attempt even when the mutex is free by now
    }
    if (rc == 0) {
        mutex->busy = 1;
        pthread_mutex_unlock(&mutex->mutex);
        return MUTEX_OK;
    }
    // The wake-up meant for this waiter may have been spent on it: pass it on so that no
    // other waiter sleeps on a free mutex.
    if (mutex->busy == 0)
        pthread_cond_signal(&mutex->cond);
    pthread_mutex_unlock(&mutex->mutex);
    return rc == ETIMEDOUT ? MUTEX_TIMEOUT : MUTEX_ERROR;
}

MutexResult unlockTOMutex(TOMutex* mutex) {
    if (mutex == nullptr)
        return MUTEX_ERROR;
    if (pthread_mutex_lock(&mutex->mutex) != 0)
        return MUTEX_ERROR;
    // Only the flag is examined: no owner is recorded, so a release by a thread other than the
    // holder would go unnoticed.
    MutexResult result = mutex->busy == 0 ? MUTEX_ERROR : MUTEX_OK;
    mutex->busy = 0;
    if (pthread_cond_signal(&mutex->cond) != 0)
        result = MUTEX_ERROR;
    if (pthread_mutex_unlock(&mutex->mutex) != 0)
        result = MUTEX_ERROR;
    return result;
}

MutexResult initRwl(Rwl** lock) {
    if (lock == nullptr)
        return MUTEX_ERROR;
    Rwl* l = new (std::nothrow) Rwl;
    if (l == nullptr)
        return MUTEX_ERROR;
    l->valid = 1;
    l->readersActive = 0;
    l->writerActive = 0;
    l->readersWaiting = 0;
    l->writersWaiting = 0;
    // Each failure below undoes just the steps that succeeded before it, in reverse order, so that
    // nothing stays allocated.
    if (pthread_mutex_init(&l->mutex, nullptr) != 0) {
        delete l;
        return MUTEX_ERROR;
    }
    if (pthread_cond_init(&l->readers, nullptr) != 0) {
        pthread_mutex_destroy(&l->mutex);
        delete l;
        return MUTEX_ERROR;
    }
    if (pthread_cond_init(&l->writers, nullptr) != 0) {
        pthread_cond_destroy(&l->readers);
        pthread_mutex_destroy(&l->mutex);
        delete l;
        return MUTEX_ERROR;
    }
    *lock = l;
    return MUTEX_OK;
}

MutexResult freeRwl(Rwl* lock) {
    if (lock == nullptr || lock->valid != 1)
        return MUTEX_ERROR;
    lock->valid = 0;
    pthread_cond_destroy(&lock->writers);
    pthread_cond_destroy(&lock->readers);
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
    return MUTEX_OK;
}

MutexResult readLock(Rwl* lock) {
    if (lock == nullptr || lock->valid != 1)
        return MUTEX_ERROR;
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return MUTEX_ERROR;
    // Waiting writers do not hold new readers back.
    while (lock->writerActive != 0) {
        // The waiting counters change only under the inner mutex; releaseLock reads them to decide
        // which side to wake.
        lock->readersWaiting++;
        pthread_cond_wait(&lock->readers, &lock->mutex);
        lock->readersWaiting--;
    }
    lock->readersActive++;
    pthread_mutex_unlock(&lock->mutex);
    return MUTEX_OK;
}

MutexResult writeLock(Rwl* lock) {
    if (lock == nullptr || lock->valid != 1)
        return MUTEX_ERROR;
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return MUTEX_ERROR;
    // A writer needs the lock to itself. Being signalled is no promise: a new reader may get in
    // first, and then the loop counts this writer as waiting again.
    while (lock->writerActive != 0 || lock->readersActive > 0) {
        lock->writersWaiting++;
        pthread_cond_wait(&lock->writers, &lock->mutex);
        lock->writersWaiting--;
    }
    lock->writerActive = 1;
    pthread_mutex_unlock(&lock->mutex);
    return MUTEX_OK;
}

// Works out from the state which side is being released, as the caller does not say. This is
// unambiguous because writerActive and readersActive are never both set: each side waits until the
// other is gone.
MutexResult releaseLock(Rwl* lock) {
    if (lock == nullptr || lock->valid != 1)
        return MUTEX_ERROR;
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return MUTEX_ERROR;
    MutexResult result = MUTEX_OK;
    if (lock->writerActive != 0) {
        lock->writerActive = 0;
        // One writer is enough to wake, as only one can proceed. Readers share the lock, so they
        // are all woken, but only when no writer waits; otherwise they sleep on until a later
        // writer's release.
        if (lock->writersWaiting > 0)
            pthread_cond_signal(&lock->writers);
        else if (lock->readersWaiting > 0)
            pthread_cond_broadcast(&lock->readers);
    } else if (lock->readersActive > 0) {
        lock->readersActive--;
        // With three readers active, the first two releases only count down; the third reaches 0
        // and wakes a writer. No reader needs waking here, as readers sleep only while a writer is
        // active.
        if (lock->readersActive == 0 && lock->writersWaiting > 0)
            pthread_cond_signal(&lock->writers);
    } else {
        result = MUTEX_ERROR; // neither side is held: leave the counters alone
    }
    if (pthread_mutex_unlock(&lock->mutex) != 0)
        result = MUTEX_ERROR;
    return result;
}

AgentLockGuard::AgentLockGuard(Mutex* mutex) : kind_(KIND_MUTEX), lock_(mutex) {
    result_ = take();
}

AgentLockGuard::AgentLockGuard(TOMutex* mutex, int32_t seconds)
    : kind_(KIND_TIMED), lock_(mutex), seconds_(seconds) {
    result_ = take();
}

// Locks nothing: it records the lock as held so that the destructor releases it. A null mutex
// gives an empty guard with MUTEX_ERROR.
AgentLockGuard::AgentLockGuard(TOMutex* mutex, int32_t seconds, AgentLockAdopt)
    : kind_(KIND_TIMED), lock_(mutex), seconds_(seconds), held_(mutex != nullptr),
      result_(mutex != nullptr ? MUTEX_OK : MUTEX_ERROR) {}

AgentLockGuard::AgentLockGuard(Rwl* lock, RwlSide side)
    : kind_(KIND_RWL), lock_(lock), side_(side) {
    result_ = take();
}

AgentLockGuard::~AgentLockGuard() {
    if (held_ && release() != MUTEX_OK)
        TRACE_ERROR(CORE, "AgentLockGuard - the lock could not be released");
}

// Relies on kind_ matching the type behind the untyped lock_ pointer, which the constructors
// establish. Only MUTEX_OK marks the guard as held; a timeout or an error leaves it empty, so the
// destructor does not release a lock that was never taken.
MutexResult AgentLockGuard::take() {
    MutexResult r = MUTEX_ERROR;
    switch (kind_) {
    case KIND_MUTEX:
        r = lockMutex(static_cast<Mutex*>(lock_));
        break;
    case KIND_TIMED:
        r = lockMutexTimeout(static_cast<TOMutex*>(lock_), seconds_);
        break;
    case KIND_RWL:
        r = side_ == RWL_EXCLUSIVE ? writeLock(static_cast<Rwl*>(lock_))
                                   : readLock(static_cast<Rwl*>(lock_));
        break;
    }
    held_ = r == MUTEX_OK;
    return r;
}

MutexResult AgentLockGuard::release() {
    if (!held_)
        return MUTEX_ERROR;
    // Cleared before the unlock call, so that even a failed release is tried only once and the
    // destructor does not repeat it.
    held_ = false;
    switch (kind_) {
    case KIND_MUTEX:
        return unlockMutex(static_cast<Mutex*>(lock_));
    case KIND_TIMED:
        return unlockTOMutex(static_cast<TOMutex*>(lock_));
    case KIND_RWL:
        return releaseLock(static_cast<Rwl*>(lock_));
    }
    return MUTEX_ERROR;
}

MutexResult AgentLockGuard::reacquire() {
    if (!held_)
        result_ = take();
    return result_;
}
