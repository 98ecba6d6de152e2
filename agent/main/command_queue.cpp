// Command queue operations. The scheduler and its persistent queue are not built yet: the
// queued commands are kept in memory only and never run.
#include "agent/main/command_queue.h"

#include <mutex>
#include <vector>

#include "agent/common/trace/trace.h"

namespace {

struct QueuedCommand {
    CommandDescriptor descriptor;
    int32_t lastRun;
};

std::mutex queueMutex;
std::vector<QueuedCommand> queued;

std::vector<QueuedCommand>::iterator find(CommandHandler handler) {
    for (auto it = queued.begin(); it != queued.end(); ++it)
        if (it->descriptor.handler == handler)
            return it;
    return queued.end();
}

} // namespace

int pushCommand(const CommandDescriptor* descriptor, int32_t lastRun) {
    if (descriptor == nullptr || descriptor->handler == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(queueMutex);
    auto it = find(descriptor->handler);
    if (it != queued.end())
        *it = {*descriptor, lastRun};
    else
        queued.push_back({*descriptor, lastRun});
    return 0;
}

int dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor) {
    std::lock_guard<std::mutex> g(queueMutex);
    auto it = find(handler);
    if (it == queued.end()) {
        TRACE_MID(CORE, "dequeueCommand - Command already descheduled");
        return -1;
    }
    if (descriptor != nullptr)
        *descriptor = it->descriptor;
    queued.erase(it);
    return 0;
}

int getCommandPeriod(CommandHandler handler, int32_t* period) {
    std::lock_guard<std::mutex> g(queueMutex);
    auto it = find(handler);
    if (it == queued.end())
        return -1;
    if (period != nullptr)
        *period = it->descriptor.Period;
    return 0;
}
