// System V semaphores of the logging library's portable layer.
#include "quill/src/util/mek_semaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

void sleepSeconds(int seconds) {
    struct timespec t{seconds, 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The set may be used: owned and created by us, and not writable by group or others.
bool trusted(const struct semid_ds& ds) {
    uid_t me = geteuid();
    return ds.sem_perm.uid == me && ds.sem_perm.cuid == me && (ds.sem_perm.mode & 0022) == 0;
}

MekStatus operate(int32_t* id, short delta) {
    if (id == nullptr || *id < 0)
        return mekError(MEK_CODE_INVALID);
    for (int attempt = 0; attempt < MEK_SEM_OP_TRIES; attempt++) {
        struct sembuf op{0, delta, SEM_UNDO};
        struct timespec wait{MEK_SEM_WAIT_SECONDS, 0};
        if (semtimedop(*id, &op, 1, &wait) == 0)
            return mekOk();
        if (errno != ENOSPC && errno != EINTR && errno != EAGAIN)
            return mekError(errno);
        // A timed-out wait has already waited its second.
        if (errno != EAGAIN)
            sleepSeconds(1);
    }
    return mekError(MEK_CODE_TIMEOUT);
}

} // namespace

MekStatus MekSemOpen(int32_t* id, int32_t key) {
    if (id == nullptr)
        return mekError(MEK_CODE_INVALID);
    *id = -1;
    int sem = semget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | 0600);
    if (sem >= 0) {
        // Unlock the new set by an operation, so that its last-operation time is set and other
        // processes see it ready at once.
        struct sembuf op{0, 1, 0};
        if (semop(sem, &op, 1) != 0)
            return mekError(errno);
        *id = sem;
        return mekOk();
    }
    if (errno != EEXIST)
        return mekError(errno);
    sem = semget(static_cast<key_t>(key), 1, 0);
    if (sem < 0)
        return mekError(errno);
    for (int reading = 0; reading < MEK_SEM_READY_TRIES; reading++) {
        struct semid_ds ds;
        union semun arg;
        arg.buf = &ds;
        if (semctl(sem, 0, IPC_STAT, arg) != 0)
            return mekError(errno);
        if (!trusted(ds))
            return mekError(EACCES);
        if (ds.sem_otime != 0) {
            *id = sem;
            return mekOk();
        }
        if (reading + 1 < MEK_SEM_READY_TRIES)
            sleepSeconds(1);
    }
    return mekError(MEK_CODE_TIMEOUT);
}

MekStatus MekSemLock(int32_t* id) { return operate(id, -1); }

MekStatus MekSemUnlock(int32_t* id) { return operate(id, 1); }

MekStatus MekSemClose(int32_t* id) {
    if (id == nullptr)
        return mekError(MEK_CODE_INVALID);
    *id = -1;
    return mekOk();
}
