// Fuzz target of the agent state cache: the input is agent.properties. It is loaded (a
// corrupt file is replaced by the defaults), written back and loaded again, which must give
// the same values; then a text from the input is set, written and read back.
#include <cstring>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/main/agent_paths.h"
#include "fuzz_support.h"

namespace {

struct Snapshot {
    int64_t numbers[AGENT_CACHE_LAST_INT_ID - AGENT_CACHE_FIRST_ID + 1];
    std::string texts[AGENT_CACHE_LAST_ID - AGENT_CACHE_FIRST_CHAR_ID + 1];
    bool operator==(const Snapshot& o) const {
        return memcmp(numbers, o.numbers, sizeof numbers) == 0 &&
               std::equal(std::begin(texts), std::end(texts), std::begin(o.texts));
    }
};

Snapshot take() {
    Snapshot s;
    for (int32_t id = AGENT_CACHE_FIRST_ID; id <= AGENT_CACHE_LAST_INT_ID; ++id)
        if (getAgentCacheIntValue(id, &s.numbers[id - AGENT_CACHE_FIRST_ID]) != 0)
            abort();
    for (int32_t id = AGENT_CACHE_FIRST_CHAR_ID; id <= AGENT_CACHE_LAST_ID; ++id) {
        char text[AGENT_CACHE_CHAR_SIZE];
        if (getAgentCacheCharValue(id, text, sizeof text) != 0)
            abort();
        // A text filling the whole field may have been cut on loading; only shorter ones
        // are compared.
        s.texts[id - AGENT_CACHE_FIRST_CHAR_ID] =
            strlen(text) < AGENT_CACHE_CHAR_SIZE - 1 ? text : "";
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    agentPathCopy(cacheDir, sizeof cacheDir, fuzz::workDir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("agent.properties");
    fuzz::writeFile(path, data, size);
    initAllAgentCacheValues();
    if (initAgentCache() != 0)
        abort();
    const Snapshot loaded = take();
    (void)writeAllToAgentCache();
    if (readAllFromAgentCache() != AGENT_CACHE_OK)
        abort(); // the cache's own file always loads
    if (!(take() == loaded))
        abort(); // a write and a load keep every value

    // A text the setter accepts comes back from the file unchanged.
    const void* nl = memchr(data, '\n', size);
    std::string text(reinterpret_cast<const char*>(data),
                     nl != nullptr ? static_cast<const uint8_t*>(nl) - data : size);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    const int32_t id = AGENT_CACHE_FIRST_CHAR_ID + static_cast<int32_t>(size % 3);
    if (setAgentCacheCharValue(id, text.c_str()) == 0) {
        char before[AGENT_CACHE_CHAR_SIZE];
        char after[AGENT_CACHE_CHAR_SIZE];
        (void)getAgentCacheCharValue(id, before, sizeof before);
        (void)writeAllToAgentCache();
        if (readAllFromAgentCache() != AGENT_CACHE_OK)
            abort();
        (void)getAgentCacheCharValue(id, after, sizeof after);
        if (strcmp(before, after) != 0)
            abort();
    }
    closeAgentCache();
    return 0;
}
