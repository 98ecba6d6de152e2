/*
 * Checks a System V semaphore used as a lock between processes: opening creates or attaches to a
 * set by key, and lock and unlock move its value between 1 and 0. The tests look at the set
 * through semctl and also build sets by hand that the open call must refuse or give up on. The two
 * timeout tests wait in real time.
 */
#include "quill/src/util/mek_semaphore.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>

namespace {

// On Linux the caller has to define this union for semctl; the system headers only describe it.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// A key of this test process only, and the set removed afterwards.
class PrivateKey {
public:
    // Each process id gets 16 keys, so a salt must stay below 16 to keep clear of the next
    // process. The removal clears a set that an earlier process with the same key left behind.
    explicit PrivateKey(int salt) : key(0x51000000 + (getpid() & 0xffff) * 16 + salt) { remove(); }
    ~PrivateKey() { remove(); }
    void remove() const {
        int id = semget(key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    const int32_t key;
};

// The time of the last semop on the set, which is 0 until the first one, or -1 when the set cannot
// be read.
int otime(int id) {
    struct semid_ds ds;
    union semun arg;
    arg.buf = &ds;
    return semctl(id, 0, IPC_STAT, arg) == 0 ? static_cast<int>(ds.sem_otime) : -1;
}

TEST(MekSemaphoreTest, CreatesAPrivateReadySetAndLocksIt) {
    PrivateKey k(1);
    int32_t id = -1;
    MekStatus s = MekSemOpen(&id, k.key);
    ASSERT_EQ(s.kind, '-') << s.code;
    struct semid_ds ds;
    union semun arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    // Creation has to include a semop: a set whose operation time is still 0 counts as unfinished,
    // as the timeout test below shows.
    EXPECT_NE(ds.sem_otime, 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);

    int32_t again = -1;
    EXPECT_EQ(MekSemOpen(&again, k.key).kind, '-'); // attaches at once
    EXPECT_EQ(again, id);

    EXPECT_EQ(MekSemLock(&id).kind, '-');
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    EXPECT_EQ(MekSemUnlock(&id).kind, '-');
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    // Closing only resets the caller's id, since other processes may still use the set.
    EXPECT_EQ(MekSemClose(&id).kind, '-');
    EXPECT_EQ(id, -1);
    EXPECT_GE(semget(k.key, 0, 0), 0); // the set stays
}

TEST(MekSemaphoreTest, RefusesASetOfAnotherOwnerOrWritableByOthers) {
    struct Case {
        int mode;
        uid_t owner; // given to the set after its creation; 0: left as is
    } cases[] = {{0666, 0}, {0620, 0}, {0600, 65534}};
    int salt = 10;
    for (const Case& c : cases) {
        PrivateKey k(salt++);
        int id = semget(k.key, 1, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0);
        struct sembuf op{0, 1, 0};
        // Sets the operation time, so that the open call refuses the set for its mode or owner and
        // does not wait for it to become ready.
        ASSERT_EQ(semop(id, &op, 1), 0);
        struct semid_ds ds;
        union semun arg;
        arg.buf = &ds;
        ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
        ds.sem_perm.mode = static_cast<unsigned short>(c.mode);
        if (c.owner != 0)
            ds.sem_perm.uid = c.owner;
        ASSERT_EQ(semctl(id, 0, IPC_SET, arg), 0);
        int32_t opened = -1;
        MekStatus s = MekSemOpen(&opened, k.key);
        EXPECT_EQ(s.kind, 'p') << c.mode;
        EXPECT_EQ(s.code, EACCES) << c.mode;
        EXPECT_EQ(opened, -1);
        if (c.owner != 0)
            semctl(id, 0, IPC_RMID); // as the creator
    }
}

TEST(MekSemaphoreTest, ASetNeverOperatedOnTimesOut) {
    PrivateKey k(3);
    // Looks like a set whose creator stopped between semget and its first semop. The open call
    // waits for that operation and then gives up.
    int id = semget(k.key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(otime(id), 0);
    int32_t opened = -1;
    auto start = std::chrono::steady_clock::now();
    MekStatus s = MekSemOpen(&opened, k.key);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.kind, 'p');
    EXPECT_EQ(s.code, MEK_CODE_TIMEOUT);
    EXPECT_GE(waited, std::chrono::seconds(8));
    EXPECT_LT(waited, std::chrono::seconds(12));
}

TEST(MekSemaphoreTest, AHeldLockTimesOutBoundedly) {
    PrivateKey k(4);
    int32_t id = -1;
    ASSERT_EQ(MekSemOpen(&id, k.key).kind, '-');
    union semun arg;
    arg.val = 0; // held by someone else
    ASSERT_EQ(semctl(id, 0, SETVAL, arg), 0);
    auto start = std::chrono::steady_clock::now();
    MekStatus s = MekSemLock(&id);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.kind, 'p');
    EXPECT_EQ(s.code, MEK_CODE_TIMEOUT);
    EXPECT_LT(waited, std::chrono::seconds(15));
}

} // namespace
