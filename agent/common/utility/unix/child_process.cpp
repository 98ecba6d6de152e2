// Child processes. Starting and tracking children is not built yet: the layer only keeps
// its started state.
#include "agent/common/utility/unix/child_process.h"

#include <atomic>

namespace {
std::atomic<int> started{0};
} // namespace

int brel_system_init() {
    started = 1;
    return 0;
}

void brel_system_shutdown() {
    started = 0;
}
