// The per-service bodies of the agent-server exchanges: the writer that adds a service's own
// request lines after the common ones and the reader that takes its reply body up to the
// control line, in two tables indexed by service id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/common/utility/list.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/stream.h"
#include "agent/net/string_buffer.h"

// Results of the writers and readers (exchange result codes).
enum ServiceMessageResult : int32_t {
    SERVICE_MESSAGE_OK = 0,
    SERVICE_MESSAGE_WRITE_FAILED = 3,
    SERVICE_MESSAGE_BAD_LAYOUT = 4,  // the reply does not follow the service's layout
    SERVICE_MESSAGE_MISMATCH = 5,    // parseAndCheckHeader: a header line differs
    SERVICE_MESSAGE_LOCAL_ERROR = 6, // memory, local file
};

// Slots of the tables: service ids 0..SERVICE_TABLE_SIZE-1.
constexpr int32_t SERVICE_TABLE_SIZE = 27;
// Characters of one written property line ("name=value"), before escaping.
constexpr int32_t SERVICE_LINE_MAX = 1023;
// The list entry that names the file a download is stored in.
inline constexpr char FILE_DESTINATION_PATH[] = "fileDestinationPath";
// The start of every control line.
inline constexpr char CONTROL_LINE_PREFIX[] = "<response:";

// Writes a service's own request lines; returns a ServiceMessageResult.
typedef int32_t (*ServiceSendFunction)(Stream* out, void* input);
// Reads a service's reply body; `line` is the caller's line buffer, holding the control line
// on success. Returns a ServiceMessageResult.
typedef int32_t (*ServiceReceiveFunction)(Stream* in, void* output, StringBuffer* line);

// Bytes of the SelfUpdateData texts, with the NUL.
constexpr size_t SELF_UPDATE_ARGS_SIZE = 256;
constexpr size_t SELF_UPDATE_FILE_NAME_SIZE = 256; // elements of the file list
constexpr size_t SELF_UPDATE_NAME_SIZE = 255;
constexpr size_t SELF_UPDATE_CONTENT_SIZE = 4096;
constexpr size_t SELF_UPDATE_CONTROL_SIZE = 1024;

// The reply of service 12.
struct SelfUpdateData {
    char args[SELF_UPDATE_ARGS_SIZE];       // installer arguments
    List* files;                            // char[SELF_UPDATE_FILE_NAME_SIZE] server paths
    char name[SELF_UPDATE_NAME_SIZE];       // a file written into the temporary directory
    char content[SELF_UPDATE_CONTENT_SIZE]; // that file's content
    char controlLine[SELF_UPDATE_CONTROL_SIZE]; // the control line when no update is offered
};

// The slot of service `id` into `*function` (none for an empty slot or an id outside the
// table). Return 0.
int32_t getSendFunction(int32_t id, ServiceSendFunction* function);
int32_t getReceiveFunction(int32_t id, ServiceReceiveFunction* function);
// Replace the slot of service `id` (ignored outside the table). Return 0.
int32_t setSendFunction(int32_t id, ServiceSendFunction function);
int32_t setReceiveFunction(int32_t id, ServiceReceiveFunction function);

// One encoded line per entry of the PropList `input`, in list order: name, "=" and value cut
// to SERVICE_LINE_MAX characters together, then escaped ('=' is not) and CRLF-ended.
[[nodiscard]] int32_t sendGenericData(Stream* out, void* input);
// sendGenericData on the list that `input` (a PropList**) designates.
[[nodiscard]] int32_t sendSelfUpdateData(Stream* out, void* input);
// Reads name=value lines (strict property-line rule, values not decoded, duplicates kept in
// order) into the PropList `output` until a line does not parse: 0 when that line begins with
// the control-line prefix (it stays in `line`); 4 for any other line or the end of the reply;
// 6 when an append fails.
[[nodiscard]] int32_t receiveGenericData(Stream* in, void* output, StringBuffer* line);
// Service 12 (`output` a SelfUpdateData; `line` holds the first reply line already). A control
// line there means no update: kept in controlLine, args empty, 0. Else the decoded arguments,
// "<files>", one decoded path per line up to "</files>" (appended to `files`, made when none;
// the caller frees it), the decoded name and content; controlLine empty. 4 for a missing or
// undecodable line, 6 when an append fails.
[[nodiscard]] int32_t receiveSelfUpdateData(Stream* in, void* output, StringBuffer* line);
// Service 26 (`output` a PropList holding fileDestinationPath): the body lines up to the
// control line go into that file's ".part" file (brelWriteStreamToFile); the caller renames
// or removes it. 6 when the entry is missing or the file cannot be written.
[[nodiscard]] int32_t receiveDownloadFileData(Stream* in, void* output, StringBuffer* line);

// Service 3: the catalog record, request and reply.
struct CatalogComponent {
    int64_t id;
    int32_t first, second, third;
};
struct CatalogModule {
    int64_t id;
    char name[256];
    int64_t size;
    int32_t first, second;
    char path[256];  // empty when hasPath is 0 ("&nil;")
    int32_t hasPath;
    char* text;      // owned; none for "&nil;"
    List* numbers;   // int64_t, owned
};
struct CatalogRecord {
    char name[256];    // the request's name
    int32_t kind;      // request number; the reply's first number replaces it
    int64_t timestamp; // a reply must carry a newer one
    List* components;  // CatalogComponent, made by the reader when none
    List* modules;     // CatalogModule, made by the reader when none
    int64_t last;      // the reply's final number
    int32_t state;
};
// Results of the catalog reader besides 0 and 4.
constexpr int32_t SERVICE_MESSAGE_CATALOG_LIST = 8;  // an append failed
constexpr int32_t SERVICE_MESSAGE_CATALOG_TIME = 11; // the time stamp is not newer
// Bytes of the catalog reader's line chunks.
constexpr int32_t CATALOG_LINE_CHUNK = 2098176;

// Service 3 request (`input` a CatalogRecord): the encoded name, the kind, the time stamp.
[[nodiscard]] int32_t sendDownloadCatalogData(Stream* out, void* input);
// Service 3 reply (`output` a CatalogRecord; `line` holds the first reply line): the kind, a
// strictly newer time stamp (else 11, traced), "<components>" rows "id|n|n|n",
// "<files>" rows of eight fields, the final number. 4 for any other layout, 8 when an append
// fails.
[[nodiscard]] int32_t receiveDownloadCatalogData(Stream* in, void* output, StringBuffer* line);
// Writes a catalog record as the reply reader reads it (without the control line). Returns 0
// or 3.
[[nodiscard]] int32_t sendCatalogToFile(Stream* out, const CatalogRecord* record);
// Frees the lists of a catalog record and what its modules own.
void freeCatalogRecord(CatalogRecord* record);

// Service 19 input: three numbers, then one row per InventoryRecord of `records`.
struct InventoryRecord {
    uint64_t id;
    const char* text;   // none: "&nil;"
    int32_t hasNumber;  // 0: "&nil;" for `number`
    uint64_t number;
    uint64_t second;
    int32_t flag;
};
struct UploadInventoryData {
    int64_t first, second, third;
    List* records; // InventoryRecord
};
// Service 20 input: one number; its attachments are the request's.
struct UploadHwScanData {
    int64_t value;
    List* attachments; // UploadFileEntry, or none
};
// Service 23: request rows (name, path, number) and reply rows.
struct RemoteInventoryRequest {
    const char* name;
    const char* path;
    int64_t number;
};
struct RemoteInventoryEntry {
    char name[256];
    char path[1024];
    char file[1024];
    int64_t number;
};
struct RemoteInventoryData {
    List* requests; // RemoteInventoryRequest
    List* files;    // RemoteInventoryEntry, filled by the reply (made when none)
};

// Service 19 (`input` an UploadInventoryData). Returns 0 or 3.
[[nodiscard]] int32_t sendUploadInventoryData(Stream* out, void* input);
// Service 20 (`input` an UploadHwScanData). Returns 0 or 3.
[[nodiscard]] int32_t sendUploadHwScanData(Stream* out, void* input);
// Service 23 request (`input` a RemoteInventoryData): "<remoteInventories>", one escaped
// "name|path|number" row per request, "</remoteInventories>". Returns 0 or 3.
[[nodiscard]] int32_t sendDownloadRemoteInventoryData(Stream* out, void* input);
// Service 23 reply (`output` a RemoteInventoryData; `line` holds the first reply line):
// "<inventoryFiles>", rows of four '|' fields appended to `files`, "</inventoryFiles>"; the
// control line is read after it. 4 for a missing tag, a row of another field count, a bad
// escape or number; 6 when an append fails.
[[nodiscard]] int32_t receiveDownloadRemoteInventoryData(Stream* in, void* output,
                                                         StringBuffer* line);

// Checks a reply header of four lines: `first` (already read) decodes to "BRELAdmin", one
// line is skipped, the next decodes to `expected`, the next is an int64 equal to `number`.
// Returns 0, 5 on a mismatch, 4 on a read or decode error, 6 without a buffer.
[[nodiscard]] int32_t parseAndCheckHeader(StringBuffer* first, Stream* in, StringBuffer* second,
                                          const char* expected, int64_t number);

// Removes leading and trailing Unicode white space (the library's space class) from the UTF-8
// `text` in place; bytes that are not UTF-8 end the trimming there. Returns `text`.
char* trim_string(char* text);
// Copies `source` (the empty text for none) into `dest`, cut to size - 1 characters; `*given`
// (when not null) tells whether a source was given.
void setNullableString(const char* source, char* dest, size_t size, int32_t* given);
// A newly allocated copy of `source` into `*dest` (none for none). Returns 0, or 6 when memory
// fails.
int32_t allocateAndSetNullableString(const char* source, char** dest);
