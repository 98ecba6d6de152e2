// Lock types of the agent: a plain mutex, a timed mutex whose lock gives up after a number of
// whole seconds, and a readers-writer lock in which readers wait only for an active writer.
//
// All three are heap objects made and released by explicit calls; none is recursive. A lock
// must be released only by the thread that holds it.
#pragma once

#include <cstdint>

// Plain mutex.
struct Mutex;
// Timed mutex: held while its busy flag is set; waits for it are bounded.
struct TOMutex;
// Readers-writer lock favouring readers: a reader waits only while a writer is active, so a
// thread may take the shared side twice even while a writer waits.
struct Rwl;

// A new mutex, or null when memory or the initialisation fails.
Mutex* createMutex();
// Destroys and frees the mutex (null is ignored). It must not be held.
void deleteMutex(Mutex* mutex);
// Returns 0 when locked, 1 on error (also for null).
int lockMutex(Mutex* mutex);
// Returns 0 when unlocked, 1 on error (also for null).
int unlockMutex(Mutex* mutex);

// A new, free timed mutex, or null when memory or the initialisation fails.
TOMutex* createTOMutex();
// Destroys and frees the timed mutex (null is ignored). It must not be held or waited for.
void deleteTOMutex(TOMutex* mutex);
// Takes the timed mutex, waiting until the current monotonic second plus `seconds` at most.
// Returns 0 when taken, 2 when the wait timed out (at once for 0 seconds on a held mutex),
// 1 on error (also for null).
int lockMutexTimeout(TOMutex* mutex, int32_t seconds);
// Releases the timed mutex and wakes one waiter. Returns 0 when released, 1 on error or when
// the mutex was not held.
int unlockTOMutex(TOMutex* mutex);

// Makes a readers-writer lock and stores it through `lock`. Returns 0, or 1 on failure
// (nothing is left allocated and `lock` is not written).
int initRwl(Rwl** lock);
// Destroys and frees the lock. Returns 0, or 1 when it is null or not valid.
int freeRwl(Rwl* lock);
// Takes the shared side, waiting while a writer is active. Returns 0, or 1 when the lock is
// null, not valid or its mutex cannot be taken.
int readLock(Rwl* lock);
// Takes the exclusive side, waiting while a writer or any reader is active. Returns 0, or 1
// as for readLock.
int writeLock(Rwl* lock);
// Releases the side the caller holds. A writer's release hands the lock to a waiting writer
// first, else to all waiting readers; the last reader's release hands it to one waiting
// writer. Returns 0, or 1 as for readLock, when the mutex cannot be released, or when neither
// side is held.
int releaseLock(Rwl* lock);
