// One numbered service exchanged with the server as an HTTP/1.0 POST: the request (headers,
// common lines, the service's body, attachments), the reply head, redirects and downloads, the
// reply body handed to the service's reader and the control line; also the exchange defaults
// (server URL, proxy, agent id, organisation, download directory, SubjectID).
//
// Downloads are written to "<name>.part" (created anew, never through a link) and renamed to
// their name only once complete; a failed download removes its ".part".
#pragma once

#include <cstdint>

#include "agent/common/utility/list.h"
#include "agent/common/utility/stream.h"
#include "agent/net/http/http_client.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/string_buffer.h"

// Exchange results (getScpMessage gives their texts).
enum ScpResult : int32_t {
    SCP_OK = 0,
    SCP_CONNECT_ERROR = 1,
    SCP_HTTP_ERROR = 2,          // bad status, failed redirect or download
    SCP_IO_ERROR = 3,            // the request could not be written (or an attachment read)
    SCP_DATA_FORMAT_ERROR = 4,   // the reply breaks its layout
    SCP_PROTOCOL_ERROR = 5,      // protocol not supported, a reply header missing or refused
    SCP_INTERNAL_ERROR = 6,      // memory, local file, refused service id
};

// Results of initServices and changeDefaultSettings.
constexpr int32_t SERVICES_INIT_OK = 1;
constexpr int32_t SERVICES_INIT_FAILED = -1;
constexpr int32_t SERVICES_CHANGE_OK = 0;
constexpr int32_t SERVICES_CHANGE_NO_MEMORY = 8;
// Results of processMultipartContent.
constexpr int32_t MULTIPART_CONTENT_OK = 1;
constexpr int32_t MULTIPART_CONTENT_FAILED = -1;

// Characters of the texts of the defaults and of a download path.
constexpr int32_t SERVICES_TEXT_MAX = 255;
constexpr int32_t DOWNLOAD_PATH_MAX = 1023;
// Bytes of the copy blocks of downloads and attachments.
constexpr int32_t SERVICE_COPY_BLOCK = 4048;
// The suffix of a download in progress.
inline constexpr char DOWNLOAD_PART_SUFFIX[] = ".part";
// Input and output entries of service 26.
inline constexpr char FILE_VERSION_PROPERTY[] = "FileVersion";
inline constexpr char FILE_HASH_PROPERTY[] = "FileHash";
inline constexpr char FILE_TYPE_PROPERTY[] = "fileType";

// Sets the defaults: copies of `url` and `proxy` (none: direct), the agent id, the
// organisation and the download directory (cut to SERVICES_TEXT_MAX; DOWNLOAD_PATH_MAX for the
// directory) and the SubjectID header of `subjectId`. Returns SERVICES_INIT_OK, or
// SERVICES_INIT_FAILED (nothing kept) when memory fails.
[[nodiscard]] int32_t initServices(const Url* url, const Proxy* proxy, int64_t agentId,
                                   const char* organization, const char* subjectId,
                                   const char* downloadDir);
// Replaces each given item (none: kept). All new records are made first: on a failure nothing
// changes and SERVICES_CHANGE_NO_MEMORY is returned; else SERVICES_CHANGE_OK.
[[nodiscard]] int32_t changeDefaultSettings(const Url* url, const Proxy* proxy,
                                            const int64_t* agentId, const char* organization,
                                            const char* subjectId, const char* downloadDir);
// Frees the defaults.
void closeServices();
// The default URL (none before initServices) and agent id.
const Url* getDefaultUrl();
int64_t getDefaultAgentId();

// Runs service `serviceId` (1..26 but 9 and 10; any other id gives SCP_INTERNAL_ERROR before
// any connection) against `url` through `proxy` (none: the defaults); `timeout` in seconds, 0
// meaning 180. `input` and `output` are the service's (service 1, 25: none used; 2: a PropList
// input; 8: a PropList output; 12: a PropList** input and a SelfUpdateData output; 26: a
// PropList input holding FileVersion, FileHash, fileType and fileDestinationPath (a directory;
// the first, second and last are taken out of it) and a PropList output that receives
// FileVersion, FileHash and, for a direct reply, fileDestinationPath (the file written)).
// `attachments` (a List of UploadFileEntry, or none) makes the request multipart; for service
// 22 it is the List of RemoteInventoryUploadEntry, each sent as a text part and a file part. `scd`
// receives the control line (on a redirect of service 26: ok 1, "Service redirected" and the
// file path). Returns a ScpResult; SCP_OK whatever the server's verdict.
[[nodiscard]] ScpResult executeService(const Url* url, const Proxy* proxy, int32_t serviceId,
                                       void* input, List* attachments, void* output,
                                       ServiceControlData* scd, uint16_t timeout);
// GET download of `url` (none: the default) into `localPath` (`size` bytes): with
// `appendName` 1 it is a directory text that receives the URL's last path segment (a segment
// of one character: the host and the decimal port; a name "", "." or ".." or a host holding
// '/' is refused); with 0 the file path itself. Parent directories are made (0700). A body
// shorter or longer than its Content-Length fails. Returns SCP_OK, the mapped client code, or
// SCP_HTTP_ERROR (status outside 200..206, read error, length mismatch), SCP_INTERNAL_ERROR
// (local path or file).
[[nodiscard]] ScpResult retrieveFile(const Url* url, const Proxy* proxy, char* localPath,
                                     int32_t size, uint16_t timeout, int32_t appendName);
// The extension (from the last '.') of the URL path's last segment into `buffer` (cut to
// size - 1, cleared first). Returns SCP_OK, or SCP_INTERNAL_ERROR when the path has no '/',
// the segment is one character long or has no '.'.
[[nodiscard]] int32_t getFileExtentionFromUrl(const Url* url, char* buffer, int32_t size);
// One multipart part per UploadFileEntry of `attachments`, in order, then the closing
// boundary. Returns MULTIPART_CONTENT_OK, or MULTIPART_CONTENT_FAILED (a file that cannot be
// read, a refused name, a failed write).
[[nodiscard]] int32_t processMultipartContent(Stream* out, const List* attachments);
// The parts of a remote-inventory upload: per RemoteInventoryUploadEntry of `entries` a text
// part (its name, number and three texts encoded, "<request:ok>") and a part of its file; then
// the closing boundary. Returns MULTIPART_CONTENT_OK or MULTIPART_CONTENT_FAILED.
[[nodiscard]] int32_t processRemoteInventoryContent(Stream* out, const List* entries);
// Copies reply lines, each followed by LF, into "<path>.part" (mode 0644) until a line that
// begins with the control-line prefix, the end of the reply or a read error; that line stays in
// `line`. Returns SCP_OK, or SCP_INTERNAL_ERROR when the file cannot be made or written (it is
// then removed).
[[nodiscard]] ScpResult brelWriteStreamToFile(const char* path, Stream* in, StringBuffer* line);

// The exchange result of a client code (HttpResult).
ScpResult getScpCodeByHttpCode(int32_t httpCode);
// The text of an exchange result ("Scp: Unknown error" outside 0..12).
const char* getScpMessage(int32_t code);
