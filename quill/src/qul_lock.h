// The logging library's single process-wide lock.
//
// Every public Qul operation takes the lock once, calls its lock-free qulIntl twin and
// releases it; the twins and all class operations assume it is held and never take it. The
// lock is plain (not recursive), a leaf for the whole system, and never destroyed.
#pragma once

// Takes the lock. Returns 1 when it is held, 0 when it could not be taken (reported).
int qulAPIMutexLock();
// Releases the lock.
void qulAPIMutexUnlock();

// Holds the library lock for one scope.
class QulApiLock {
public:
    QulApiLock() : held_(qulAPIMutexLock() == 1) {}
    ~QulApiLock() {
        if (held_)
            qulAPIMutexUnlock();
    }
    QulApiLock(const QulApiLock&) = delete;
    QulApiLock& operator=(const QulApiLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};
