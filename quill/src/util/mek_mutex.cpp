// Mutexes of the logging library's portable layer.
#include "quill/src/util/mek_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <new>

// Wraps POSIX mutexes in heap objects behind an opaque handle, which runs from MekMutexCreate
// through paired locks and unlocks to MekMutexDestroy, with pthread error numbers handed back as
// MekStatus.
struct MekMutex {
    pthread_mutex_t mutex;
};

MekStatus MekMutexCreate(MekMutex** holder) {
    if (holder == nullptr)
        return mekError(MEK_CODE_INVALID);
    MekMutex* m = new (std::nothrow) MekMutex;
    if (m == nullptr)
        return mekError(ENOMEM);
    int r = pthread_mutex_init(&m->mutex, nullptr);
    if (r != 0) {
        delete m;
        return mekError(r);
    }
    *holder = m;
    return mekOk();
}

MekStatus MekMutexLock(MekMutex* mutex) {
    if (mutex == nullptr)
        return mekError(MEK_CODE_INVALID);
    // With default attributes a thread must not lock a mutex it already holds.
    int r = pthread_mutex_lock(&mutex->mutex);
    return r != 0 ? mekError(r) : mekOk();
}

MekStatus MekMutexUnlock(MekMutex* mutex) {
    if (mutex == nullptr)
        return mekError(MEK_CODE_INVALID);
    int r = pthread_mutex_unlock(&mutex->mutex);
    return r != 0 ? mekError(r) : mekOk();
}

// Taking the holder's address lets the handle be cleared, so a second call gets MEK_CODE_INVALID
// instead of freeing twice.
MekStatus MekMutexDestroy(MekMutex** holder) {
    if (holder == nullptr || *holder == nullptr)
        return mekError(MEK_CODE_INVALID);
    int r = pthread_mutex_destroy(&(*holder)->mutex);
    delete *holder;
    *holder = nullptr;
    return r != 0 ? mekError(r) : mekOk();
}
