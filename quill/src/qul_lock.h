// The logging library's process-wide locks: the library lock and the format lock.
//
// Every public Qul operation takes both for its whole run (QulApiLock), calls its lock-free
// qulIntl twin and releases them; the twins and all class operations assume the library lock
// is held and never take it. A log call takes only the library lock (QulLogCallLock): while
// it holds it, a file handler may release it to format its record under the format lock
// shared (QulFormatOutside), so that records of several threads are formatted at once and
// only the writes and rollovers are serialised. What formatting reads (objects, their
// configuration and private data) changes only under QulApiLock, which excludes it. The
// locks are plain (not recursive), leaves for the whole system, and never destroyed; the
// format lock is always taken before the library lock.
#pragma once

// What the calling thread holds. PLAIN: whatever its scope took (a public operation, or
// nothing); LOG_CALL: the library lock, in a log call whose handlers may format outside it;
// FORMATTING: the format lock shared, the library lock released by the log call.
enum QulLockMode : int { QUL_LOCK_PLAIN = 0, QUL_LOCK_LOG_CALL = 1, QUL_LOCK_FORMATTING = 2 };
QulLockMode qulLockMode();
void qulSetLockMode(QulLockMode mode);
// Takes and releases the format lock shared. Writers (QulApiLock) are preferred, so that a
// stream of log calls never keeps a public operation waiting.
void qulFormatLockShared();
void qulFormatUnlockShared();

// Takes the library lock. Returns 1 when it is held, 0 when it could not be taken (reported).
int qulAPIMutexLock();
// Releases the library lock.
void qulAPIMutexUnlock();

// Holds the format lock exclusively and the library lock for one scope: every public
// operation but the log calls.
class QulApiLock {
public:
    QulApiLock();
    ~QulApiLock();
    QulApiLock(const QulApiLock&) = delete;
    QulApiLock& operator=(const QulApiLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Holds the library lock for one log call; the handlers that the call reaches directly may
// format outside it.
class QulLogCallLock {
public:
    QulLogCallLock();
    ~QulLogCallLock();
    QulLogCallLock(const QulLogCallLock&) = delete;
    QulLogCallLock& operator=(const QulLogCallLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
    QulLockMode outerMode_;
};

// For one report of the library's own: holds the library lock when the calling thread formats
// outside it, and makes the handlers that the report reaches format under the lock.
class QulReportLock {
public:
    QulReportLock();
    ~QulReportLock();
    QulReportLock(const QulReportLock&) = delete;
    QulReportLock& operator=(const QulReportLock&) = delete;

private:
    bool taken_;
    QulLockMode outerMode_;
};

