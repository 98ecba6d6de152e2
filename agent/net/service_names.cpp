// The name tables of the server exchanges. A null entry is a type without a name.
#include "agent/net/service_names.h"

#include <cstring>

#include "agent/common/trace/trace.h"

namespace {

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

const char* const FENN_OUTPUT_NAMES[NAME_TYPES] = {
    "marl_hw_", "marl_fullhw_", "marl_local_sw_", "marl_remote_sw_", nullptr, nullptr, "marl_use_",
};

const char* const UPLOAD_CONTENT_NAMES[NAME_TYPES] = {
    "HW Scan", "Full HW Scan", "SW Scan", "Remote SW Scan", nullptr, nullptr, "Use Scan",
};

// The entry of `type` in `table`, or null for a type outside the table or without a name.
const char* lookUp(const char* const* table, int32_t type, char* buffer) {
    if (buffer != nullptr)
        memset(buffer, 0, SERVICE_NAME_BUFFER_SIZE);
    if (type < 0 || type >= NAME_TYPES)
        return nullptr;
    return table[type];
}

ServiceNameResult copyName(const char* name, char* buffer) {
    if (name == nullptr || buffer == nullptr)
        return SERVICE_NAME_UNKNOWN_TYPE;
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
    const char* name = lookUp(DOWNLOADED_FILE_NAMES, type, buffer);
    if (name == nullptr) {
        TRACE_ERROR(SERVICES, "Wrong downloaded file type: %d. Cannot create name!", type);
        return SERVICE_NAME_UNKNOWN_TYPE;
    }
    return copyName(name, buffer);
}

ServiceNameResult getFennOutputFileBaseName(int32_t type, char* buffer) {
    const char* name = lookUp(FENN_OUTPUT_NAMES, type, buffer);
    if (name == nullptr) {
        TRACE_ERROR(SERVICES, "Wrong FENN output file type: %d - cannot create name!", type);
        return SERVICE_NAME_UNKNOWN_TYPE;
    }
    return copyName(name, buffer);
}

ServiceNameResult getUploadFileServiceContentName(int32_t type, char* buffer) {
    const char* name = lookUp(UPLOAD_CONTENT_NAMES, type, buffer);
    if (name == nullptr) {
        TRACE_ERROR(SERVICES,
                    "Wrong upload file type %d - cannot create uploading file content name!", type);
        return SERVICE_NAME_UNKNOWN_TYPE;
    }
    return copyName(name, buffer);
}
