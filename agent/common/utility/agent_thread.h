// The agent thread object: a long-running thread with a status word through which other
// threads ask it to stop or to look at new work, and an interruptible sleep that any status
// change ends at once. It sits on a thin layer over one joinable POSIX thread.
//
// Thread bodies run with cancellation disabled. Cancellation is enabled only inside the thread
// sleep (sleepOSThread, and sleepBrelThread when it returns at once), whose clean-up handler
// releases the object's mutex, so a thread cancelled by stopOSThread never dies holding any
// other lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Thread status values.
constexpr int32_t BREL_THREAD_RUN = 0;    // running
constexpr int32_t BREL_THREAD_STOP = 1;   // stopped or stop requested
constexpr int32_t BREL_THREAD_UPDATE = 2; // update requested

// Results of the thread operations.
enum ThreadResult : int32_t {
    THREAD_OK = 0,
    THREAD_CANCELLED = 1, // stopBrelThread, stopOSThread: the thread had to be cancelled
    THREAD_ERROR = -1,    // refused, or a failed system call
};

// Results of the sleeps.
enum ThreadSleepResult : int32_t {
    THREAD_SLEEP_TIMED_OUT = 0,
    THREAD_SLEEP_WOKEN = 1,
    THREAD_SLEEP_ERROR = -1,
};

// Results of isItMe.
enum ThreadIdentity : int32_t {
    THREAD_IS_OTHER = 0,
    THREAD_IS_ME = 1,
    THREAD_NOT_STARTED = -1, // no object or no started thread
};

// Seconds stopOSThread waits for a cancelled thread to end before it lets it go.
constexpr int OS_THREAD_CANCEL_WAIT_SECONDS = 1;

typedef void* (*OSThreadBody)(void*);

// One POSIX thread with the mutex and condition of its agent thread object.
struct OSThread {
    std::atomic<pthread_t> threadId; // meaningful only while `started`
    pthread_cond_t condition;        // wake-ups of the sleeping thread (CLOCK_MONOTONIC)
    pthread_mutex_t mutex;           // guards the owner's status, pairs with `condition`
    std::atomic<bool> started;       // a thread was started and has not been reaped
    std::atomic<bool> finished;      // set by the thread's own wrapper when its body ended
    std::atomic<bool> abandoned;     // cancelled but not ended yet: the thread was let go
    OSThreadBody body;
    void* argument;
};

typedef int (*BrelThreadInit)();
typedef void* (*BrelThreadRun)(void*);
typedef void (*BrelThreadStop)();
typedef int (*BrelThreadClean)();

struct BrelThread {
    OSThread* osThread;
    BrelThreadInit init;   // optional, 0 = success
    BrelThreadRun run;     // required; its argument is always null
    BrelThreadStop stop;   // optional
    BrelThreadClean clean; // optional, 0 = success
    int32_t status;        // read and written only with osThread->mutex held
};

// --- Agent thread object ---

// Makes a thread object in status 1. `init` runs now on the calling thread with the object's
// mutex held (so it must not call the status operations of this object). Returns null when
// `run` is missing, memory or the OS layer cannot be had, or `init` returns non-zero.
BrelThread* createBrelThread(BrelThreadInit init, BrelThreadRun run, BrelThreadStop stop,
                             BrelThreadClean clean);
// Starts the thread from status 1: status 0, then the OS thread runs `run`. Returns THREAD_OK,
// or THREAD_ERROR when the status is not 1 or the start fails (the status is then 1 again).
[[nodiscard]] ThreadResult startBrelThread(BrelThread* thread);
// Sets status 1, wakes the thread, calls `stop` (without the mutex) and stops the OS thread.
// Returns THREAD_OK when the thread ended, THREAD_CANCELLED, or THREAD_ERROR (also when it
// was never started).
ThreadResult stopBrelThread(BrelThread* thread);
// Frees the object. Only in status 1, while no OS thread of it still runs, and when `clean`
// is missing or returns 0 (it runs with the mutex held). Returns THREAD_OK freed,
// THREAD_ERROR refused.
[[nodiscard]] ThreadResult cleanBrelThread(BrelThread* thread);
// Sleeps until a status change wakes the thread or `seconds` pass (negative: no limit).
// Must be called by the thread itself. Returns THREAD_SLEEP_WOKEN (also at once when a stop
// or update is pending), THREAD_SLEEP_TIMED_OUT, or THREAD_SLEEP_ERROR on error or when
// called by another thread.
ThreadSleepResult sleepBrelThread(BrelThread* thread, int32_t seconds);
// Returns THREAD_OK with the status in *status, or THREAD_ERROR when either pointer is null.
[[nodiscard]] ThreadResult getBrelThreadStatus(BrelThread* thread, int32_t* status);
// Other threads may set a status only while it is 0; the thread itself may also set 0 from 1
// or 2. Another thread wakes the target after the change. Returns THREAD_OK set, THREAD_ERROR
// refused, an invalid status or error.
ThreadResult setBrelThreadStatus(BrelThread* thread, int32_t status);
// Sets the status unconditionally; the caller holds the mutex. Wakes the thread unless the
// caller is the thread itself or it was not started. Returns THREAD_OK, or THREAD_ERROR when
// the wake failed.
ThreadResult forceSetBrelThreadStatus(BrelThread* thread, int32_t status);
// Stack-size request without effect. Returns THREAD_OK.
ThreadResult setBrelThreadStackSize();

// --- OS thread layer ---

// Returns a new OSThread (condition and mutex ready, no thread), or null.
OSThread* createOSThread();
// Starts a joinable thread running body(argument) with cancellation disabled. A previous
// thread of the object that has ended is reaped first. Returns THREAD_OK, or THREAD_ERROR when
// the start fails or a previous thread still runs.
[[nodiscard]] ThreadResult startOSThread(OSThread* os, OSThreadBody body, void* argument);
// Looks for the end of the thread: probe, probe, 1 s, probe, 1 s, probe, 1 s; then cancels
// it. Returns THREAD_OK when it ended by itself, THREAD_CANCELLED, or THREAD_ERROR when there
// is no object or thread, or cancelling fails.
ThreadResult stopOSThread(OSThread* os);
// Destroys and frees the object. Returns THREAD_OK, or THREAD_ERROR when a thread of it still
// runs or the condition or mutex cannot be destroyed (the object is then kept).
[[nodiscard]] ThreadResult cleanOSThread(OSThread* os);
// Signals the condition; the caller holds the mutex. Returns THREAD_OK, or THREAD_ERROR when
// not started or on error.
ThreadResult wakeOSThread(OSThread* os);
// Waits on the condition, `seconds` at most (negative: no limit); the caller holds the mutex
// and is the thread itself. A place where the thread can be cancelled. Returns
// THREAD_SLEEP_WOKEN signalled (or woken spuriously), THREAD_SLEEP_TIMED_OUT, or
// THREAD_SLEEP_ERROR on error or when called by another thread.
ThreadSleepResult sleepOSThread(OSThread* os, int32_t seconds);
// Whether the caller is this object's thread.
ThreadIdentity isItMe(OSThread* os);
// Lock and unlock the object's mutex. Return THREAD_OK, or THREAD_ERROR on error.
[[nodiscard]] ThreadResult enterCriticalBrelThread(OSThread* os);
[[nodiscard]] ThreadResult exitCriticalBrelThread(OSThread* os);
// Stack-size request without effect. Returns THREAD_OK.
ThreadResult setOSThreadStackSize();
