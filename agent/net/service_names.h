// The name tables of the server exchanges: service names, the file-name prefixes of
// downloaded scanner files, the base names of scanner output and the section names of uploads.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of a caller's name buffer.
constexpr size_t SERVICE_NAME_BUFFER_SIZE = 1024;
// Service ids run 0..SERVICE_ID_LAST.
constexpr int32_t SERVICE_ID_LAST = 26;

// Results of the name tables.
enum ServiceNameResult : int32_t {
    SERVICE_NAME_OK = 0,
    SERVICE_NAME_UNKNOWN_TYPE = 6, // no name for this type (traced)
};

// The name of service `id` ("" for an id without a name or out of range).
const char* servicesNames(int32_t id);

// Each clears `buffer` (SERVICE_NAME_BUFFER_SIZE bytes) and copies the name of `type` into
// it. An unknown type gives SERVICE_NAME_UNKNOWN_TYPE with the buffer left empty.
// The file-name prefix of a downloaded scanner file (ScannerFileType), "catalog_" for 5.
[[nodiscard]] ServiceNameResult getDownloadedFileName(int32_t type, char* buffer);
// The base name of a scanner output file (ScanType 0-3 and 6), "marl_hw_" for 0.
[[nodiscard]] ServiceNameResult getFennOutputFileBaseName(int32_t type, char* buffer);
// The section name of an uploaded scan (ScanType 0-3 and 6), "HW Scan" for 0.
[[nodiscard]] ServiceNameResult getUploadFileServiceContentName(int32_t type, char* buffer);
