// One file attached to an upload exchange: what the multipart part of the file carries.
#pragma once

#include <cstdint>

// Characters of the texts below, without the NUL.
constexpr int32_t UPLOAD_FILE_PATH_MAX = 1024;
constexpr int32_t UPLOAD_FILE_NAME_MAX = 1024;
constexpr int32_t UPLOAD_CONTENT_TYPE_MAX = 198;
constexpr int32_t UPLOAD_PART_NAME_MAX = 198;

// An element of the attachment List of an upload (copied into the list by value).
struct UploadFileEntry {
    int32_t serviceId;                             // 25
    char path[UPLOAD_FILE_PATH_MAX + 1];           // the upload directory, "/" and the file name
    char fileName[UPLOAD_FILE_NAME_MAX + 1];       // the form-data file name
    char contentType[UPLOAD_CONTENT_TYPE_MAX + 1]; // "application/octet-stream" or "text/xml"
    char partName[UPLOAD_PART_NAME_MAX + 1];       // the form-data name ("HW Scan", ...)
};

// One entry of a remote-inventory upload: a text part of its own lines, then its file.
struct RemoteInventoryUploadEntry {
    char name[256];
    int32_t number;
    char first[256];
    char second[256];
    char third[256];
    UploadFileEntry file;
};
