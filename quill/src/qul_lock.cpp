// The logging library's process-wide locks. Both are static: they exist before the first
// call and are never destroyed, so a thread that logs while another closes the toolkit never
// meets a destroyed lock.
#include "quill/src/qul_lock.h"

#include <pthread.h>

namespace {
// Adaptive: a thread that finds it taken spins briefly before it sleeps, as the lock is held
// only for one write at a time on the log path.
pthread_mutex_t QUL_TK_API_MUTEX = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
pthread_rwlock_t QUL_TK_FORMAT_LOCK = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
thread_local QulLockMode lockMode = QUL_LOCK_PLAIN;
} // namespace

int qulAPIMutexLock() { return pthread_mutex_lock(&QUL_TK_API_MUTEX) == 0 ? 1 : 0; }

void qulAPIMutexUnlock() { pthread_mutex_unlock(&QUL_TK_API_MUTEX); }

QulLockMode qulLockMode() { return lockMode; }

void qulSetLockMode(QulLockMode mode) { lockMode = mode; }

void qulFormatLockShared() { pthread_rwlock_rdlock(&QUL_TK_FORMAT_LOCK); }

void qulFormatUnlockShared() { pthread_rwlock_unlock(&QUL_TK_FORMAT_LOCK); }

QulApiLock::QulApiLock() : held_(false) {
    if (pthread_rwlock_wrlock(&QUL_TK_FORMAT_LOCK) != 0)
        return;
    held_ = qulAPIMutexLock() == 1;
    if (!held_)
        pthread_rwlock_unlock(&QUL_TK_FORMAT_LOCK);
}

QulApiLock::~QulApiLock() {
    if (!held_)
        return;
    qulAPIMutexUnlock();
    pthread_rwlock_unlock(&QUL_TK_FORMAT_LOCK);
}

QulLogCallLock::QulLogCallLock() : held_(qulAPIMutexLock() == 1), outerMode_(lockMode) {
    if (held_)
        lockMode = QUL_LOCK_LOG_CALL;
}

QulLogCallLock::~QulLogCallLock() {
    if (!held_)
        return;
    lockMode = outerMode_;
    qulAPIMutexUnlock();
}

QulReportLock::QulReportLock()
    : taken_(lockMode == QUL_LOCK_FORMATTING && qulAPIMutexLock() == 1), outerMode_(lockMode) {
    lockMode = QUL_LOCK_PLAIN;
}

QulReportLock::~QulReportLock() {
    lockMode = outerMode_;
    if (taken_)
        qulAPIMutexUnlock();
}
