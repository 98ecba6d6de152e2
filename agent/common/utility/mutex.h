// Lock types of the agent: a plain mutex, a timed mutex whose lock gives up after a number of
// whole seconds, and a readers-writer lock in which readers wait only for an active writer.
//
// All three are heap objects made and released by explicit calls (plain mutexes come from
// blocks the module keeps); none is recursive. A lock must be released only by the thread
// that holds it. Code takes them through AgentLockGuard, which releases the lock at the end of
// its scope; a lock that cannot be had is a result the caller traces and acts on.
#pragma once

#include <cstdint>

// Plain mutex.
struct Mutex;
// Timed mutex: held while its busy flag is set; waits for it are bounded.
struct TOMutex;
// Readers-writer lock favouring readers: a reader waits only while a writer is active, so a
// thread may take the shared side twice even while a writer waits.
struct Rwl;

// Results of the lock calls.
enum MutexResult : int32_t {
    MUTEX_OK = 0,
    MUTEX_ERROR = 1,   // a null or invalid lock, a failed system call, a release not held
    MUTEX_TIMEOUT = 2, // the timed mutex stayed held until the deadline
};

// A new mutex, or null when memory or the initialisation fails.
Mutex* createMutex();
// Destroys and frees the mutex (null is ignored). It must not be held.
void deleteMutex(Mutex* mutex);
// Returns MUTEX_OK when locked, MUTEX_ERROR on error (also for null).
[[nodiscard]] MutexResult lockMutex(Mutex* mutex);
// Returns MUTEX_OK when unlocked, MUTEX_ERROR on error (also for null).
[[nodiscard]] MutexResult unlockMutex(Mutex* mutex);

// A new, free timed mutex, or null when memory or the initialisation fails.
TOMutex* createTOMutex();
// Destroys and frees the timed mutex (null is ignored). It must not be held or waited for.
void deleteTOMutex(TOMutex* mutex);
// Takes the timed mutex, waiting until the current monotonic second plus `seconds` at most.
// Returns MUTEX_OK when taken, MUTEX_TIMEOUT when the wait timed out (at once for 0 seconds
// on a held mutex), MUTEX_ERROR on error (also for null).
[[nodiscard]] MutexResult lockMutexTimeout(TOMutex* mutex, int32_t seconds);
// Releases the timed mutex and wakes one waiter. Returns MUTEX_OK when released, MUTEX_ERROR
// on error or when the mutex was not held.
[[nodiscard]] MutexResult unlockTOMutex(TOMutex* mutex);

// Makes a readers-writer lock and stores it through `lock`. Returns MUTEX_OK, or MUTEX_ERROR
// on failure (nothing is left allocated and `lock` is not written).
[[nodiscard]] MutexResult initRwl(Rwl** lock);
// Destroys and frees the lock. Returns MUTEX_OK, or MUTEX_ERROR when it is null or not valid.
MutexResult freeRwl(Rwl* lock);
// Takes the shared side, waiting while a writer is active. Returns MUTEX_OK, or MUTEX_ERROR
// when the lock is null, not valid or its mutex cannot be taken.
[[nodiscard]] MutexResult readLock(Rwl* lock);
// Takes the exclusive side, waiting while a writer or any reader is active. Returns MUTEX_OK,
// or MUTEX_ERROR as for readLock.
[[nodiscard]] MutexResult writeLock(Rwl* lock);
// Releases the side the caller holds. A writer's release hands the lock to a waiting writer
// first, else to all waiting readers; the last reader's release hands it to one waiting
// writer. Returns MUTEX_OK, or MUTEX_ERROR as for readLock, when the mutex cannot be
// released, or when neither side is held.
[[nodiscard]] MutexResult releaseLock(Rwl* lock);

// The side of a readers-writer lock a guard takes.
enum RwlSide : int32_t {
    RWL_SHARED = 0,
    RWL_EXCLUSIVE = 1,
};

// Tag of the guard constructor that takes over a timed mutex the caller already holds.
struct AgentLockAdopt {};
inline constexpr AgentLockAdopt AGENT_LOCK_ADOPT{};

// Holds one of the agent's locks for a scope: the constructor takes the lock, the destructor
// releases it when the guard still holds it (a failed release there is traced). A lock that
// cannot be had leaves the guard empty: the caller checks held(), traces and acts.
class [[nodiscard]] AgentLockGuard {
public:
    explicit AgentLockGuard(Mutex* mutex);
    // Waits at most `seconds` for the timed mutex (again in reacquire).
    AgentLockGuard(TOMutex* mutex, int32_t seconds);
    // Takes over a timed mutex that the calling thread holds.
    AgentLockGuard(TOMutex* mutex, int32_t seconds, AgentLockAdopt);
    AgentLockGuard(Rwl* lock, RwlSide side);
    ~AgentLockGuard();
    AgentLockGuard(const AgentLockGuard&) = delete;
    AgentLockGuard& operator=(const AgentLockGuard&) = delete;
    // Hands the lock over; `other` is left empty.
    AgentLockGuard(AgentLockGuard&& other) noexcept
        : kind_(other.kind_), lock_(other.lock_), seconds_(other.seconds_), side_(other.side_),
          held_(other.held_), result_(other.result_) {
        other.held_ = false;
    }
    AgentLockGuard& operator=(AgentLockGuard&&) = delete;

    // True while the guard holds the lock.
    [[nodiscard]] bool held() const { return held_; }
    // The result of the last attempt to take the lock.
    [[nodiscard]] MutexResult result() const { return result_; }
    // Releases the lock before the scope ends. Returns MUTEX_OK, or MUTEX_ERROR when the
    // release failed or the guard held nothing; the guard is empty afterwards either way.
    [[nodiscard]] MutexResult release();
    // Takes the same lock again after a release (a held guard is left as it is). Returns the
    // lock call's result, also kept in result().
    [[nodiscard]] MutexResult reacquire();
    // Leaves the lock held by the calling thread and the guard empty (the counterpart of
    // AGENT_LOCK_ADOPT).
    void dismiss() { held_ = false; }

private:
    enum Kind : int32_t { KIND_MUTEX, KIND_TIMED, KIND_RWL };
    MutexResult take();
    Kind kind_;
    void* lock_;
    int32_t seconds_ = 0;
    RwlSide side_ = RWL_SHARED;
    bool held_ = false;
    MutexResult result_ = MUTEX_ERROR;
};
