// Certificate polling and the resets of the agent's files. The polling is not built yet: it
// fails with a retry.
#include "agent/main/cert_polling.h"

#include "agent/common/trace/trace.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/hcd.h"
#include "agent/main/agent_paths.h"

namespace {

// Characters of a clean-up path at most.
constexpr size_t CLEANUP_PATH_MAX = 511;

bool isDirectory(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CommandResult brelCertificatePollingCommand(CommandDescriptor*, void*) {
    TRACE_MIN(CORE, "brelCertificatePollingCommand - certificate polling is not available");
    return CMD_RESULT_FAILED;
}

int deleteCacheUploadFiles() {
    struct Dir {
        const char* path;
        const char* name;
    } const dirs[] = {{cacheDir, "Cache"}, {uploadDir, "Upload"}};
    int result = 0;
    // Both are tried, also after a failure.
    for (const Dir& d : dirs) {
        if (!isDirectory(d.path))
            continue;
        if (brel_rmdir(d.path) != OS_OK) {
            TRACE_ERROR(CORE, "%s dir could not be deleted. No further cleanup done.", d.name);
            result = 1;
        }
    }
    return result;
}

void deleteLogAndFfdcFiles() {
    // Runs after the logging is released: nothing is traced. The directory is the one the
    // agent logs to (halvard_common_dir); the shared properties file names it when the key is
    // empty.
    char common[HCD_BUFFER_SIZE] = "";
    if (getConfigurationValue(CONF_KEY_HALVARD_COMMON_DIR, common, sizeof common) != CONF_OK)
        common[0] = '\0';
    if (common[0] == '\0' && HalvardCommonDir(common) != HCD_OK)
        return;
    std::string dir = common;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    for (const char* below : {"/PLU/ffdc/agent", "/PLU/logs/agent"}) {
        std::string path = dir + below;
        if (path.size() <= CLEANUP_PATH_MAX && isDirectory(path.c_str()))
            (void)brel_rmdir(path.c_str());
    }
}
