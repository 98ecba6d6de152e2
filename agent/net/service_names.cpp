// The name tables of the server exchanges. A null entry is a type without a name.
#include "agent/net/service_names.h"

#include <cstring>

#include "agent/common/trace/trace.h"

namespace {

// Turns numeric service ids and file or scan types into fixed names. A service id is used directly
// as the array index, so each entry, even an empty one, must keep its position. The three other
// lookups share one copy routine and differ just in the table and the error text they pass. Their
// tables have the same length, so a single range check covers them. No state changes here, and the
// calls need no order.
const char* const SERVICE_NAMES[SERVICE_ID_LAST + 1] = {
    "",
    "Ping",
    "Plugin",
    "Download Catalog",
    "Send Parameters",
    "",
    "",
    "Upload Unknown Files",
    "Download Parameters",
    "Download System Info",
    "Download Division Info",
    "",
    "SelfUpdate",
    "",
    "",
    "",
    "",
    "",
    "",
    "Upload Inventory",
    "Upload HW Scan",
    "",
    "Upload Remote Inventory",
    "Download Remote Inventory",
    "Upload Native Inventory",
    "Upload Data",
    "Download File",
};

constexpr int32_t NAME_TYPES = 7;

const char* const DOWNLOADED_FILE_NAMES[NAME_TYPES] = {
    "marl_hw_config_",        "marl_fullhw_config_", "marl_local_sw_config_",
    "marl_remote_sw_config_", "marl_use_config_",    "catalog_",
    nullptr,
};

// The null entries at 4 and 5 keep type 6 at its own index: 6 gives "marl_use_", while 4 passes
// the range check but still ends as an unknown type.
const char* const FENN_OUTPUT_NAMES[NAME_TYPES] = {
    "marl_hw_", "marl_fullhw_", "marl_local_sw_", "marl_remote_sw_", nullptr, nullptr, "marl_use_",
};

const char* const UPLOAD_CONTENT_NAMES[NAME_TYPES] = {
    "HW Scan", "Full HW Scan", "SW Scan", "Remote SW Scan", nullptr, nullptr, "Use Scan",
};

// Clears `buffer` and copies the name of `type` in `table` into it; a type outside the table
// or without a name gives SERVICE_NAME_UNKNOWN_TYPE, traced with `error`.
ServiceNameResult copyName(const char* const* table, int32_t type, char* buffer,
                           const char* error) {
    if (buffer != nullptr)
        memset(buffer, 0, SERVICE_NAME_BUFFER_SIZE);
    // The range test comes before the index, so a negative or too large type never reads outside
    // the table.
    const char* name = type >= 0 && type < NAME_TYPES ? table[type] : nullptr;
    if (name == nullptr || buffer == nullptr) {
        TRACE_ERROR(SERVICES, error, type);
        return SERVICE_NAME_UNKNOWN_TYPE;
    }
    // At most 1023 bytes are copied into the cleared 1024, so the last byte stays NUL even though
    // strncpy does not terminate a full copy.
    strncpy(buffer, name, SERVICE_NAME_BUFFER_SIZE - 1);
    return SERVICE_NAME_OK;
}

} // namespace

const char* servicesNames(int32_t id) {
    if (id < 0 || id > SERVICE_ID_LAST)
        return "";
    return SERVICE_NAMES[id];
}

ServiceNameResult getDownloadedFileName(int32_t type, char* buffer) {
    return copyName(DOWNLOADED_FILE_NAMES, type, buffer,
                    "Wrong downloaded file type: %d. Cannot create name!");
}

ServiceNameResult getFennOutputFileBaseName(int32_t type, char* buffer) {
    return copyName(FENN_OUTPUT_NAMES, type, buffer,
                    "Wrong FENN output file type: %d - cannot create name!");
}

ServiceNameResult getUploadFileServiceContentName(int32_t type, char* buffer) {
    return copyName(UPLOAD_CONTENT_NAMES, type, buffer,
                    "Wrong upload file type %d - cannot create uploading file content name!");
}
