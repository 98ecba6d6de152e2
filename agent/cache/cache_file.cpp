// Writing a state cache file whole, each kind of failure traced once until a write succeeds.
#include "agent/cache/cache_file.h"

#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"

namespace {

// Kinds beyond the file replacement's results (which are 1..8).
constexpr uint32_t WRITE_FAILED_NO_MEMORY = 16;
// For a replacement that fails although its outcome still says OK, which gives no result number to
// use as the kind.
constexpr uint32_t WRITE_FAILED_REFUSED = 17;

void traceWriteFailure(CacheWriteFailures* failures, const char* path, uint32_t kind,
                       const char* reason, int error) {
    // The kind is a bit number, so it must stay below 32; results 1..8 and the kinds 16 and 17 do
    // not collide.
    const uint32_t bit = 1u << kind;
    // fetch_or sets the bit and returns the old mask in one step, so of two threads failing alike
    // only one traces. Kind 16 finds its bit clear the first time and set the next.
    if ((failures->traced.fetch_or(bit) & bit) == 0)
        TRACE_ERROR(CORE, "PropCache: Cannot write %s: %s (errno %d)", path, reason, error);
}

} // namespace

void traceCacheWriteNoMemory(CacheWriteFailures* failures, const char* path) {
    traceWriteFailure(failures, path, WRITE_FAILED_NO_MEMORY, "no memory", 0);
}

void replaceCacheFile(CacheWriteFailures* failures, const char* path, const PropList* list) {
    FileReplaceOptions options;
    options.mode = 0600;
    options.flags = FILE_REPLACE_FORCE_MODE | FILE_REPLACE_FOLLOW_LINK;
    FileReplaceResult outcome = FILE_REPLACE_OK;
    int error = 0;
    int rc = replacePropsFile(path, list, options, &outcome, &error);
    // Success forgets every kind, so a later failure is traced again.
    if (rc == PROP_OK)
        failures->traced = 0;
    else if (outcome == FILE_REPLACE_OK)
        traceWriteFailure(failures, path, WRITE_FAILED_REFUSED, "a value cannot be stored", 0);
    else
        traceWriteFailure(failures, path, static_cast<uint32_t>(outcome),
                          fileReplaceResultText(outcome), error);
}
