// Fuzz target of the command cache: the input is cmds.properties. It is loaded (a file that
// does not load is replaced by the defaults), written back and loaded again, which must give
// the same values.
#include <cstring>
#include <string>

#include "agent/cache/cmds_cache.h"
#include "agent/main/agent_paths.h"
#include "fuzz_support.h"

namespace {

constexpr int GENERAL = CMDS_CACHE_STAT_LAST_UPDATE - CMDS_CACHE_STAT_STATUS + 1;
constexpr int COMMANDS = CMDS_CACHE_LAST_COMMAND_ID - CMDS_CACHE_FIRST_COMMAND_ID + 1;

struct Snapshot {
    int64_t general[GENERAL];
    int64_t fields[COMMANDS][CMDS_FIELD_COUNT];
};

Snapshot take() {
    Snapshot s;
    for (int i = 0; i < GENERAL; ++i)
        if (getCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS + i, &s.general[i]) != 0)
            abort();
    for (int c = 0; c < COMMANDS; ++c)
        for (int f = 0; f < CMDS_FIELD_COUNT; ++f)
            if (getCmdsCacheCommandIntValue(CMDS_CACHE_FIRST_COMMAND_ID + c, f + 1,
                                            &s.fields[c][f]) != 0)
                abort();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    agentPathCopy(cacheDir, sizeof cacheDir, fuzz::workDir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("cmds.properties");
    fuzz::writeFile(path, data, size);
    if (initCmdsCache() != 0)
        abort();
    const Snapshot loaded = take();
    writeAllToCmdsCache();
    if (readAllFromCmdsCache() != CMDS_CACHE_OK)
        abort(); // the cache's own file always loads
    const Snapshot again = take();
    if (memcmp(&loaded, &again, sizeof loaded) != 0)
        abort(); // a write and a load keep every value
    closeCmdsCache();
    return 0;
}
