// The logging library's single process-wide lock. It is a static mutex: it exists before the
// first call and is never destroyed, so a thread that logs while another closes the toolkit
// never meets a destroyed lock.
#include "quill/src/qul_lock.h"

#include <mutex>

namespace {
std::mutex QUL_TK_API_MUTEX;
} // namespace

int qulAPIMutexLock() {
    QUL_TK_API_MUTEX.lock();
    return 1;
}

void qulAPIMutexUnlock() { QUL_TK_API_MUTEX.unlock(); }
