// One numbered service exchanged with the server, downloads by GET, and the exchange defaults.
#include "agent/net/service_execution.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_stream.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/net/service_messages.h"
#include "agent/net/service_names.h"
#include "agent/net/upload_file_entry.h"

namespace {

// Sends one numbered service request to the server over HTTP, reads the reply, and downloads files
// by GET. initServices and changeDefaultSettings keep the address, proxy, agent identity and
// download directory in one file-wide record, which executeService and retrieveFile use when the
// caller passes no address or proxy. executeService posts headers, common lines, the service's own
// lines and attachments, then reads the reply from the connection or, after a redirect, from a
// file fetched by retrieveFile. Downloads go to a ".part" file that is renamed when complete. The
// subject id must be stored before the first request, because requests without it are refused.
struct Defaults {
    Url* url = nullptr;
    Proxy* proxy = nullptr;
    int64_t agentId = 0;
    std::string organization;
    std::string downloadPath;
    HeaderData* subjectId = nullptr;
};
// No lock guards this record, and an exchange uses the stored address and proxy by pointer until
// it ends. changeDefaultSettings and closeServices free them, so neither may run during an
// exchange.
Defaults defaults;

constexpr int32_t SCP_MESSAGE_COUNT = 13;
// getScpMessage indexes this table with the result code, so a text must stand at its code's
// position.
const char* const scpMessages[SCP_MESSAGE_COUNT] = {
    "Scp: Service OK", "Scp: Connect error", "Scp: HTTP error", "Scp: I/O error",
    "Scp: Data format error", "Scp: Protocol not supported", "Scp: Internal error",
    "Scp: Service redirected OK", "Scp: Processing error", "", "", "", "",
};

// Client codes 0..5 to exchange results; every other code is internal.
const ScpResult scpByHttpCodes[] = {SCP_OK, SCP_PROTOCOL_ERROR, SCP_INTERNAL_ERROR,
                                    SCP_CONNECT_ERROR, SCP_IO_ERROR, SCP_DATA_FORMAT_ERROR};

constexpr int32_t LINE_BUFFER_SIZE = 1024;

struct ConnCloser {
    void operator()(HttpUrlConnection* c) const { freeHttpUrlConnection(c); }
};
struct LineCloser {
    void operator()(StringBuffer* sb) const { freeStringBuffer(sb); }
};
struct StreamCloser {
    void operator()(Stream* s) const {
        // close works on s->ctx, so it has to run before dispose is given the stream. Either
        // function may be absent.
        if (s->close != nullptr)
            s->close(s->ctx);
        if (s->dispose != nullptr)
            s->dispose(s);
    }
};
using ConnPtr = std::unique_ptr<HttpUrlConnection, ConnCloser>;
using LinePtr = std::unique_ptr<StringBuffer, LineCloser>;
using HeaderPtr = std::unique_ptr<HeaderData, decltype(&free)>;

// The request headers of one exchange; they outlive the connection that borrows them.
struct Headers {
    // The vector holds pointers, so its growth does not move the HeaderData records and the
    // addresses returned by make stay valid as long as this object lives.
    std::vector<HeaderPtr> owned;
    const HeaderData* make(const char* name, const char* value) {
        HeaderData* h = newHeaderData(name, value);
        if (h != nullptr)
            owned.emplace_back(h, &free);
        return h;
    }
};

void copyText(char* dest, size_t size, const char* text) {
    setNullableString(text, dest, size, nullptr);
}

// Sets the record to failure first, so an exchange that ends before its control line is parsed
// leaves ok at 0 and a message the caller can show.
void startControlData(ServiceControlData* scd) {
    scd->ok = 0;
    scd->resultCode = 0;
    scd->value = 0;
    copyText(scd->message, sizeof scd->message, "scp service failed");
    scd->redirectFilePath[0] = '\0';
}

// Host, then the headers every request of the agent carries; Content-Type is the caller's.
bool addHostHeader(HttpUrlConnection* conn, const Url* url, Headers& headers) {
    char host[HEADER_VALUE_MAX + 1];
    if (getHostHeaderValueByUrl(url, host, sizeof host) != HTTP_CALL_OK) {
        TRACE_ERROR(NETWORK, "Host header value too long for host %s", url->host);
        return false;
    }
    const HeaderData* h = headers.make("Host", host);
    if (h == nullptr)
        return false;
    setHostHeader(conn, h);
    return true;
}

bool addHeader(HttpUrlConnection* conn, Headers& headers, const char* name, const char* value) {
    const HeaderData* h = headers.make(name, value);
    return h != nullptr && setRequestHeader(conn, h) == HTTP_CALL_OK;
}

// This header belongs to the defaults, not to the exchange's Headers. With no subject id stored it
// returns false, and both executeService and retrieveFile then give up with SCP_INTERNAL_ERROR.
bool addSubjectId(HttpUrlConnection* conn) {
    return defaults.subjectId != nullptr && setRequestHeader(conn, defaults.subjectId) == HTTP_CALL_OK;
}

// "<name>.part" of a download.
std::string partName(const char* path) { return std::string(path) + DOWNLOAD_PART_SUFFIX; }

// A new, empty ".part" file: an old one (or a link planted there) is removed first and the
// new one created exclusively without following a link.
int openPart(const std::string& part, mode_t mode) {
    unlink(part.c_str());
    // O_EXCL makes the open fail if something appears under the name between the unlink and this
    // call. The umask still reduces mode.
    return open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The ".part" file lies in the same directory as its target, so rename swaps it in as one step: a
// reader of path sees the old file or the complete new one. If the rename fails, the ".part" file
// is removed and an existing target stays as it was.
bool commitPart(const char* path) {
    std::string part = partName(path);
    if (rename(part.c_str(), path) != 0) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't rename %s to %s (errno=%d)", part.c_str(), path, errno);
        unlink(part.c_str());
        return false;
    }
    return true;
}

void discardPart(const char* path) { unlink(partName(path).c_str()); }

// The next reply line; a last line without CRLF counts as one.
bool nextLine(Stream* in, StringBuffer* line) {
    int32_t r = fetchLine(in, line);
    // At the end of the stream fetchLine keeps the bytes read so far, which is what the size test
    // looks at. Other read errors and an overlong line give false.
    return r == CODEC_OK || (r == STREAM_END && getSize(line) > 0);
}

// SCP_OK means only that the line could be read. Whether the service succeeded on the server is in
// scd->ok and scd->resultCode.
ScpResult parseControl(const StringBuffer* line, ServiceControlData* scd, int32_t serviceId) {
    if (parseServiceControlData(line, scd) != CODEC_OK) {
        TRACE_ERROR(NETWORK,
                    "executeService() - service=%s (id=%d). Could not parse service control data!",
                    servicesNames(serviceId), serviceId);
        return SCP_DATA_FORMAT_ERROR;
    }
    return SCP_OK;
}

// The reply body from its reader on: the service's reader, then the control line.
ScpResult readReply(Stream* in, int32_t serviceId, void* output, ServiceControlData* scd) {
    LinePtr line(newStringBuffer(LINE_BUFFER_SIZE));
    if (!line)
        return SCP_INTERNAL_ERROR;
    ServiceReceiveFunction reader = nullptr;
    (void)getReceiveFunction(serviceId, &reader);
    // A service without a reader has no reply data, so the first line is already the control line.
    if (reader == nullptr) {
        if (!nextLine(in, line.get()))
            return SCP_DATA_FORMAT_ERROR;
        return parseControl(line.get(), scd, serviceId);
    }
    // These two readers fetch their own first line and must leave the control line in `line` when
    // they return, the way brelWriteStreamToFile does. Reading another line here would go past the
    // end of the reply.
    if (serviceId == 8 || serviceId == 26) {
        int32_t r = reader(in, output, line.get());
        if (r != 0)
            return static_cast<ScpResult>(r);
        return parseControl(line.get(), scd, serviceId);
    }
    // The other readers are given their first line already fetched and stop before the control
    // line, which is read after they return.
    if (!nextLine(in, line.get()))
        return SCP_DATA_FORMAT_ERROR;
    int32_t r = reader(in, output, line.get());
    if (r != 0)
        return static_cast<ScpResult>(r);
    // Service 12's reader may have met the control line already. If the line in hand equals the
    // one it recorded, that line is parsed directly instead of waiting for one more.
    if (serviceId == 12 && output != nullptr &&
        strcmp(getString(line.get()), static_cast<SelfUpdateData*>(output)->controlLine) == 0)
        return parseControl(line.get(), scd, serviceId);
    if (!nextLine(in, line.get()))
        return SCP_DATA_FORMAT_ERROR;
    return parseControl(line.get(), scd, serviceId);
}

// The common lines of every request.
int32_t writeCommonLines(Stream* out) {
    PropList* common = createList(sizeof(PropEntry));
    if (common == nullptr) {
        TRACE_ERROR(NETWORK, "Memory allocation failure for common properties");
        return SCP_INTERNAL_ERROR;
    }
    // Three zeros are appended as text, which multiplies by 1000 without overflowing the int32:
    // 1700000000 becomes "1700000000000". The 3 extra bytes make room for them, and a time of 0 is
    // sent as plain "0", not "0000".
    char number[BREL_INT64_TEXT_SIZE + 3];
    int32_t now = getBrelAbsTimeWithOffset(0, nullptr);
    if (now == 0)
        copyText(number, sizeof number, "0");
    else
        snprintf(number, sizeof number, "%d000", now);
    // A missing server GUID does not stop the request; the property is then sent with an empty
    // value.
    char guid[AGENT_CACHE_CHAR_SIZE] = "";
    if (getAgentCacheCharValue(AGENT_CACHE_SERVER_GUID, guid, sizeof guid) != 0)
        guid[0] = '\0';
    char id[BREL_INT64_TEXT_SIZE];
    brelInt64ToString(id, defaults.agentId);
    int32_t status = getAgentStatus();
    char statusText[16];
    snprintf(statusText, sizeof statusText, "%d", status);
    char names[AGENT_STATUS_TEXT_SIZE];
    TRACE_MID(NETWORK, "Agent Status: %s", getAgentStatusAsText(status, names, sizeof names));
    int32_t result = SCP_OK;
    if (addPropToList(common, "timestamp", number) != 0 ||
        addPropToList(common, "customer", defaults.organization.c_str()) != 0 ||
        addPropToList(common, "agentId", id) != 0 || addPropToList(common, "serverGUID", guid) != 0 ||
        addPropToList(common, "agentStatus", statusText) != 0) {
        TRACE_ERROR(NETWORK, "Memory allocation failure for common properties");
        result = SCP_INTERNAL_ERROR;
    } else if (sendGenericData(out, common) != SERVICE_MESSAGE_OK) {
        result = SCP_IO_ERROR;
    }
    // Failures after the list is made only set result, so the list is freed on every path through
    // here.
    deletePropList(common);
    return result;
}

// "digits" or "digits.digits".
bool isVersionText(const char* text) {
    // "3" and "3.12" pass; "", "3.", ".5" and "3.1.2" do not. The casts are needed because isdigit
    // is undefined for negative char values.
    const char* p = text;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '.') {
        ++p;
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        while (isdigit(static_cast<unsigned char>(*p)))
            ++p;
    }
    return *p == '\0';
}

// Takes an entry out of the input list; false when it is absent.
bool takeEntry(PropList* list, const char* name, std::string* value) {
    // The value is copied out before rmPropEntry runs, because v may not outlive its entry.
    const char* v = getPropValueNoTrace(list, name);
    if (v == nullptr)
        return false;
    *value = v;
    (void)rmPropEntry(list, name);
    return true;
}

// Service 26's reply head: the file headers into the output list and the destination path
// (without extension) from the file type.
ScpResult downloadFileHead(HttpUrlConnection* conn, PropList* input, PropList* output,
                           const std::string& destDir, std::string* path) {
    HeaderData version{};
    HeaderData hash{};
    for (auto [name, header] : {std::pair{FILE_VERSION_PROPERTY, &version},
                                std::pair{FILE_HASH_PROPERTY, &hash}}) {
        if (getResponseHeaderByName(conn, name, header) != HTTP_HEADER_FOUND) {
            TRACE_ERROR(NETWORK, "HTTP response does not contain %s header. Wrong response from server!",
                        name);
            return SCP_PROTOCOL_ERROR;
        }
    }
    // The version becomes part of a file name below, so nothing but digits and one dot gets
    // through; a '/' in the header cannot change the directory.
    if (!isVersionText(version.value)) {
        TRACE_ERROR(NETWORK, "HTTP response holds a bad %s header value: %s", FILE_VERSION_PROPERTY,
                    version.value);
        return SCP_PROTOCOL_ERROR;
    }
    if (output != nullptr && (addPropToList(output, FILE_VERSION_PROPERTY, version.value) != 0 ||
                              addPropToList(output, FILE_HASH_PROPERTY, hash.value) != 0))
        return SCP_INTERNAL_ERROR;
    // The file type is still in the input list, as executeService took out only the version, the
    // hash and the destination.
    const char* typeText = getPropValueNoTrace(input, FILE_TYPE_PROPERTY);
    if (typeText == nullptr) {
        TRACE_ERROR(NETWORK, "Cannot get FILE_TYPE_PROPERTY for downloaded file.");
        return SCP_HTTP_ERROR;
    }
    int32_t type = 0;
    if (stringToInt(typeText, &type) != CODEC_OK) {
        TRACE_ERROR(NETWORK, "Cannot convert string to int! Internal conversion error!");
        return SCP_HTTP_ERROR;
    }
    char prefix[SERVICE_NAME_BUFFER_SIZE];
    if (getDownloadedFileName(type, prefix) != SERVICE_NAME_OK) {
        TRACE_ERROR(NETWORK, "Cannot get name for downloaded file type: %d", type);
        return SCP_HTTP_ERROR;
    }
    *path = destDir + "/" + prefix + version.value;
    // With the directory "/var/x", the prefix "cat" and the version "7.2" the path is
    // "/var/x/cat7.2"; the extension is added by the caller. A longer path is cut to the limit
    // before that.
    if (path->size() > static_cast<size_t>(DOWNLOAD_PATH_MAX))
        path->resize(DOWNLOAD_PATH_MAX);
    return SCP_OK;
}

// Traces the client's own text for the code, then gives the matching exchange result, so that
// callers can return it directly.
ScpResult mapped(int32_t httpCode, const char* what) {
    TRACE_ERROR(NETWORK, "%s, http message=%s", what, getHttpMessage(httpCode));
    return getScpCodeByHttpCode(httpCode);
}

// The reply to a redirect: the content behind the Location downloaded, then read as the reply
// body (service 26: kept as the file).
ScpResult followRedirect(HttpUrlConnection* conn, const Url* from, const Proxy* proxy,
                         int32_t serviceId, void* output, ServiceControlData* scd, uint16_t timeout,
                         const std::string& filePath) {
    std::unique_ptr<Url, decltype(&free)> target(getRedirectionURL(conn), &free);
    if (!target) {
        TRACE_ERROR(NETWORK, "Redirection URL cannot be made");
        return SCP_HTTP_ERROR;
    }
    TRACE_MIN(NETWORK, "Url redirected: protocol=%d, host=%s, port=%d, uri=%s", target->protocol,
              target->host, target->port, target->path);
    // The last argument is 1 when the first request went over https, which is what lets the check
    // refuse a step down to http.
    if (!isRedirectionAllowed(from, target.get(), from->protocol == HTTP_PROTOCOL_HTTPS ? 1 : 0)) {
        TRACE_ERROR(NETWORK, "Redirection from https to http refused");
        return SCP_HTTP_ERROR;
    }
    char local[DOWNLOAD_PATH_MAX + 1];
    if (serviceId == 26) {
        // Holds the dot, three characters and the NUL, as in ".xml". The download goes on without
        // an extension in the address, with ".gz" assumed.
        char ext[5];
        if (getFileExtentionFromUrl(target.get(), ext, sizeof ext) != SCP_OK) {
            TRACE_MIN(NETWORK, "Error getting file extension from url (%s), assuming .gz", target->path);
            copyText(ext, sizeof ext, ".gz");
        }
        snprintf(local, sizeof local, "%s%s", filePath.c_str(), ext);
        TRACE_MIN(NETWORK, "Download file service, downloading file from %s to %s", target->path, local);
    } else {
        if (defaults.downloadPath.empty()) {
            TRACE_ERROR(NETWORK, "ERROR - dirPath for creating new file is empty!");
            return SCP_INTERNAL_ERROR;
        }
        // retrieveFile adds the file name straight to this text and writes the full path back into
        // local. No separator is put in, so the configured directory has to end with '/'.
        copyText(local, sizeof local, defaults.downloadPath.c_str());
    }
    // Service 26 already has its full file name, so nothing is appended. retrieveFile accepts only
    // a direct reply, so a second redirect ends as an error.
    if (retrieveFile(target.get(), proxy, local, sizeof local, timeout, serviceId == 26 ? 0 : 1) !=
        SCP_OK) {
        TRACE_ERROR(NETWORK, "HTTP retrieve file failure. From host: %s, port=%i, uri=%s",
                    target->host, target->port, target->path);
        return SCP_HTTP_ERROR;
    }
    // For service 26 this is the final verdict, since its content is kept as a file and no control
    // line is read. For the other services a control line that parses in readReply replaces these
    // values and empties redirectFilePath.
    scd->ok = 1;
    scd->resultCode = 0;
    copyText(scd->message, sizeof scd->message, "Service redirected");
    copyText(scd->redirectFilePath, sizeof scd->redirectFilePath, local);
    if (serviceId == 26) {
        // retrieveFile creates the file with 0666 reduced by the umask; this gives it fixed
        // permissions.
        if (chmod(local, 0644) != 0)
            return SCP_INTERNAL_ERROR;
        return SCP_OK;
    }
    // The saved content has the same form as a direct reply, so the same readReply runs over the
    // file. The file itself stays in the download directory afterwards.
    std::unique_ptr<Stream, StreamCloser> file(
        newFileStream(local, static_cast<int32_t>(strlen(local)), FILE_STREAM_EXISTING));
    if (!file) {
        TRACE_ERROR(NETWORK, "ERROR - file stream not created %s", local);
        return SCP_INTERNAL_ERROR;
    }
    if (file->open(file->ctx) != STREAM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - file not opened");
        return SCP_INTERNAL_ERROR;
    }
    return readReply(file.get(), serviceId, output, scd);
}

} // namespace

int32_t initServices(const Url* url, const Proxy* proxy, int64_t agentId, const char* organization,
                     const char* subjectId, const char* downloadDir) {
    // changeDefaultSettings leaves a value alone when its argument is null, so old settings would
    // survive a new start if they were not cleared first.
    closeServices();
    if (changeDefaultSettings(url, proxy, &agentId, organization, subjectId, downloadDir) !=
        SERVICES_CHANGE_OK)
        return SERVICES_INIT_FAILED;
    return SERVICES_INIT_OK;
}

int32_t changeDefaultSettings(const Url* url, const Proxy* proxy, const int64_t* agentId,
                              const char* organization, const char* subjectId,
                              const char* downloadDir) {
    // The copies are made before anything is replaced. If one of these allocations fails, the
    // unique_ptrs free the others and the old settings remain complete.
    std::unique_ptr<Url, decltype(&free)> newUrl(nullptr, &free);
    std::unique_ptr<Proxy, decltype(&free)> newProxy(nullptr, &free);
    HeaderPtr newSubject(nullptr, &free);
    if (url != nullptr) {
        newUrl.reset(static_cast<Url*>(malloc(sizeof(Url))));
        if (!newUrl)
            return SERVICES_CHANGE_NO_MEMORY;
        *newUrl = *url;
    }
    if (proxy != nullptr) {
        newProxy.reset(static_cast<Proxy*>(malloc(sizeof(Proxy))));
        if (!newProxy)
            return SERVICES_CHANGE_NO_MEMORY;
        *newProxy = *proxy;
    }
    if (subjectId != nullptr) {
        newSubject.reset(newHeaderData("SubjectID", subjectId));
        if (!newSubject)
            return SERVICES_CHANGE_NO_MEMORY;
    }
    // The old record is freed only after its replacement was copied, so passing the pointer from
    // getDefaultUrl back in works.
    if (newUrl) {
        free(defaults.url);
        defaults.url = newUrl.release();
    }
    if (newProxy) {
        free(defaults.proxy);
        defaults.proxy = newProxy.release();
    }
    if (newSubject) {
        free(defaults.subjectId);
        defaults.subjectId = newSubject.release();
    }
    if (agentId != nullptr)
        defaults.agentId = *agentId;
    // Longer texts are cut at their limits; strnlen also keeps the read within the limit when no
    // NUL comes earlier.
    if (organization != nullptr)
        defaults.organization.assign(organization, strnlen(organization, SERVICES_TEXT_MAX));
    if (downloadDir != nullptr)
        defaults.downloadPath.assign(downloadDir, strnlen(downloadDir, DOWNLOAD_PATH_MAX));
    return SERVICES_CHANGE_OK;
}

void closeServices() {
    free(defaults.subjectId);
    free(defaults.url);
    free(defaults.proxy);
    // Resetting the record clears the freed pointers, so a second call frees only nulls and
    // getDefaultUrl returns none.
    defaults = Defaults{};
}

// The pointer stays owned by the defaults and is valid until the address is changed or the
// services are closed.
const Url* getDefaultUrl() { return defaults.url; }
int64_t getDefaultAgentId() { return defaults.agentId; }

ScpResult executeService(const Url* url, const Proxy* proxy, int32_t serviceId, void* input,
                         List* attachments, void* output, ServiceControlData* scd,
                         uint16_t timeout) {
    // Runs before the record is touched, so an unknown number leaves the caller's scd as it was.
    // The numbers 9 and 10 lie inside the range but are not services.
    if (serviceId < 1 || serviceId > SERVICE_ID_LAST || serviceId == 9 || serviceId == 10) {
        TRACE_ERROR(NETWORK, "ServiceID %d doesn't exist", serviceId);
        return SCP_INTERNAL_ERROR;
    }
    // Lets the rest of the exchange fill in scd without asking whether the caller wanted it.
    ServiceControlData scratch{};
    if (scd == nullptr)
        scd = &scratch;
    startControlData(scd);
    if (url == nullptr)
        url = defaults.url;
    if (proxy == nullptr)
        proxy = defaults.proxy;
    if (url == nullptr)
        return SCP_INTERNAL_ERROR;

    // Service 26 takes its file entries out of the input before anything is sent.
    auto* fileInput = static_cast<PropList*>(input);
    std::string fileVersion, fileHash, destDir;
    if (serviceId == 26) {
        // These two entries travel as request headers, so they leave the list before the service's
        // writer gets it. The caller's list stays changed even if the exchange fails later.
        for (auto [name, value] : {std::pair{FILE_VERSION_PROPERTY, &fileVersion},
                                   std::pair{FILE_HASH_PROPERTY, &fileHash}}) {
            if (!takeEntry(fileInput, name, value)) {
                TRACE_ERROR(NETWORK, "Property %s does not exist in input properties list", name);
                return SCP_INTERNAL_ERROR;
            }
            if (value->size() > static_cast<size_t>(HEADER_VALUE_MAX))
                value->resize(HEADER_VALUE_MAX);
        }
        if (!takeEntry(fileInput, FILE_DESTINATION_PATH, &destDir)) {
            // A missing destination is not an error, unlike a missing version or hash.
            destDir = scannerDir;
            TRACE_MIN(NETWORK,
                      "Cannot get FILE_DEST_PATH_PROPERTY for downloaded file. Using default one: %s",
                      destDir.c_str());
        }
        if (destDir.size() > static_cast<size_t>(DOWNLOAD_PATH_MAX))
            destDir.resize(DOWNLOAD_PATH_MAX);
    }

    int32_t code = HTTP_OK;
    ConnPtr conn(newHttpUrlConnection(url, proxy, timeout, &code));
    if (!conn)
        return mapped(code, "Http url connection failure");
    if (setMethod(conn.get(), HTTP_METHOD_POST) != HTTP_CALL_OK)
        return SCP_INTERNAL_ERROR;
    Headers headers;
    char service[16];
    snprintf(service, sizeof service, "%d", serviceId);
    if (!addHostHeader(conn.get(), url, headers) ||
        !addHeader(conn.get(), headers, "Accept-Charset", "UTF-8"))
        return SCP_INTERNAL_ERROR;
    // With attachments the connection is switched to multipart, and "text/plain" describes the
    // first part instead of the whole request.
    bool contentTypeSet = attachments != nullptr
                              ? setRequestMultipart(conn.get()) == HTTP_CALL_OK
                              : addHeader(conn.get(), headers, "Content-Type", "text/plain");
    if (!contentTypeSet || !addHeader(conn.get(), headers, "SubjectType", "BRELAgent") ||
        !addHeader(conn.get(), headers, "SCPVersion", AGENT_RELEASE) ||
        !addHeader(conn.get(), headers, "Service", service))
        return SCP_INTERNAL_ERROR;
    if (serviceId == 26 &&
        (!addHeader(conn.get(), headers, FILE_VERSION_PROPERTY, fileVersion.c_str()) ||
         !addHeader(conn.get(), headers, FILE_HASH_PROPERTY, fileHash.c_str())))
        return SCP_INTERNAL_ERROR;
    if (!addSubjectId(conn.get()))
        return SCP_INTERNAL_ERROR;

    Stream* out = getOutputStream(conn.get());
    if (out == nullptr)
        return SCP_INTERNAL_ERROR;
    // The order on the wire is fixed from here on: the first part's header, the common lines, the
    // service's own lines, "<request:ok>", then the file parts. Each step depends on the previous
    // one being written completely, so a failure ends the exchange.
    if (attachments != nullptr && startFirstMultipartBody(out, "text/plain") != MULTIPART_OK)
        return SCP_IO_ERROR;
    if (int32_t r = writeCommonLines(out); r != SCP_OK)
        return static_cast<ScpResult>(r);
    ServiceSendFunction writer = nullptr;
    (void)getSendFunction(serviceId, &writer);
    // A service without a writer sends just the common lines and the closing line.
    if (writer != nullptr) {
        if (int32_t r = writer(out, input); r != 0)
            return static_cast<ScpResult>(r);
    }
    if (writeLine(out, "<request:ok>") < 0)
        return SCP_IO_ERROR;
    // The list's element type depends on the service: service 22 must pass
    // RemoteInventoryUploadEntry records and the others UploadFileEntry records, as both functions
    // cast without a check.
    if (attachments != nullptr &&
        (serviceId == 22 ? processRemoteInventoryContent(out, attachments)
                         : processMultipartContent(out, attachments)) != MULTIPART_CONTENT_OK)
        return SCP_IO_ERROR;

    Stream* in = getInputStream(conn.get(), &code);
    std::string filePath;
    // The version and hash headers are read from this first reply even when it is a redirect,
    // because followRedirect needs the file path built from them.
    if (serviceId == 26) {
        if (code != HTTP_OK && code != HTTP_REDIRECTION)
            return mapped(code, "Http request end up with error");
        if (ScpResult r = downloadFileHead(conn.get(), fileInput, static_cast<PropList*>(output),
                                           destDir, &filePath);
            r != SCP_OK)
            return r;
    }
    if (in == nullptr)
        return mapped(code, "Get input stream failure");
    if (code == HTTP_REDIRECTION)
        return followRedirect(conn.get(), url, proxy, serviceId, output, scd, timeout, filePath);
    // Only 200 to 206 count as success; for example 404 ends here with SCP_HTTP_ERROR.
    if (conn->status < 200 || conn->status > 206) {
        TRACE_ERROR(NETWORK, "Http request end up with status %d", conn->status);
        return SCP_HTTP_ERROR;
    }
    if (serviceId != 26)
        return readReply(in, serviceId, output, scd);

    filePath += ".xml";
    auto* out26 = static_cast<PropList*>(output);
    // The path has to be in the output list before readReply runs, since that list is the only
    // thing the reader gets that can tell it where to write.
    if (out26 == nullptr || addPropToList(out26, FILE_DESTINATION_PATH, filePath.c_str()) != 0)
        return SCP_INTERNAL_ERROR;
    ScpResult r = readReply(in, serviceId, output, scd);
    // The reader's data is still under the ".part" name here. It gets its final name only after
    // the control line could be parsed, and a failed reply is removed without touching an earlier
    // file.
    if (r != SCP_OK) {
        discardPart(filePath.c_str());
        return r;
    }
    return commitPart(filePath.c_str()) ? SCP_OK : SCP_INTERNAL_ERROR;
}

ScpResult retrieveFile(const Url* url, const Proxy* proxy, char* localPath, int32_t size,
                       uint16_t timeout, int32_t appendName) {
    if (url == nullptr)
        url = defaults.url;
    if (proxy == nullptr)
        proxy = defaults.proxy;
    // A size of 2 is the least that holds one character and its NUL.
    if (url == nullptr || localPath == nullptr || size < 2)
        return SCP_INTERNAL_ERROR;
    int32_t code = HTTP_OK;
    ConnPtr conn(newHttpUrlConnection(url, proxy, timeout, &code));
    if (!conn)
        return mapped(code, "Http url connection failure");
    if (setMethod(conn.get(), HTTP_METHOD_GET) != HTTP_CALL_OK)
        return SCP_INTERNAL_ERROR;
    Headers headers;
    if (!addHostHeader(conn.get(), url, headers) ||
        !addHeader(conn.get(), headers, "Accept-Charset", "UTF-8") ||
        !addHeader(conn.get(), headers, "Content-Type", "text/plain") ||
        !addHeader(conn.get(), headers, "SubjectType", "BRELAgent") ||
        !addHeader(conn.get(), headers, "SCPVersion", AGENT_RELEASE) || !addSubjectId(conn.get()))
        return SCP_INTERNAL_ERROR;
    Stream* in = getInputStream(conn.get(), &code);
    if (in == nullptr)
        return mapped(code, "Get input stream failure");
    if (code != HTTP_OK || conn->status < 200 || conn->status > 206) {
        TRACE_ERROR(NETWORK, "ERROR - Getting Http content, status %d", conn->status);
        return SCP_HTTP_ERROR;
    }

    if (appendName == 1) {
        const char* slash = strrchr(url->path, '/');
        std::string name = slash != nullptr ? slash + 1 : url->path;
        if (name.size() == 1)
            name = std::string(url->host) + std::to_string(url->port);
        // The name comes from the address and goes into a local path, so names that would leave
        // the directory are refused. The host is checked too, because it may have become the name
        // just above.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            strchr(url->host, '/') != nullptr) {
            TRACE_ERROR(NETWORK, "ERROR - Refused local name for %s", url->path);
            return SCP_INTERNAL_ERROR;
        }
        // localPath serves as a plain prefix: "/tmp/d/" and "a.xml" give "/tmp/d/a.xml". The
        // result is written back, so the caller learns the final path.
        std::string full = std::string(localPath) + name;
        copyText(localPath, static_cast<size_t>(size), full.c_str());
    }
    if (localPath[0] == '\0') {
        TRACE_ERROR(NETWORK, "ERROR - dirPath for creating new file is empty!");
        return SCP_INTERNAL_ERROR;
    }
    // Makes the parent directory when it is missing: "/d/x/a.xml" leads to "/d/x". A path without
    // a slash, or with its only slash in front, has no directory to create.
    if (const char* last = strrchr(localPath, '/'); last != nullptr && last != localPath) {
        std::string dir(localPath, static_cast<size_t>(last - localPath));
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 &&
            makeRecursiveDir(dir.data(), 0700) == MKDIR_ERROR) {
            TRACE_ERROR(NETWORK, "ERROR - Couldn't create directory %s for saving file %s (errno=%d)",
                        dir.c_str(), localPath, errno);
            return SCP_INTERNAL_ERROR;
        }
    }
    std::string part = partName(localPath);
    int fd = openPart(part, 0666);
    if (fd < 0) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't open file %s for saving (errno=%d)", part.c_str(), errno);
        return SCP_INTERNAL_ERROR;
    }
    std::vector<char> block(SERVICE_COPY_BLOCK);
    int64_t total = 0;
    ScpResult result = SCP_OK;
    for (;;) {
        int32_t n = in->read(in->ctx, block.data(), SERVICE_COPY_BLOCK, 0);
        // The regular end has to be told apart before the next test, which treats 0 and other
        // negative results as a broken transfer.
        if (n == STREAM_END)
            break;
        if (n <= 0) {
            TRACE_ERROR(NETWORK, "ERROR - Getting Http content, error %d", n);
            result = SCP_HTTP_ERROR;
            break;
        }
        if (brel_write_all(fd, block.data(), static_cast<size_t>(n)) != 1) {
            TRACE_ERROR(NETWORK, "ERROR - Saving %s, retval %d", part.c_str(), n);
            result = SCP_INTERNAL_ERROR;
            break;
        }
        total += n;
    }
    // A write error can show up as late as close, so its result counts as well. An earlier error
    // is kept, as it tells more about the cause.
    if (close(fd) != 0 && result == SCP_OK)
        result = SCP_INTERNAL_ERROR;
    // Catches a transfer that ended early: a header of "1000" with 900 bytes received gives
    // SCP_HTTP_ERROR. Without the header there is nothing to compare and the file is accepted.
    if (result == SCP_OK) {
        StringBuffer* length = newStringBuffer(32);
        if (length != nullptr && findHeaderValueByKey("Content-Length", conn.get(), length) ==
                                     HTTP_CALL_OK) {
            int64_t expected = -1;
            if (stringToBrelInt64(getString(length), &expected) != CODEC_OK || expected != total) {
                TRACE_ERROR(NETWORK, "ERROR - Getting Http content: %lld bytes, Content-Length %s",
                            static_cast<long long>(total), getString(length));
                result = SCP_HTTP_ERROR;
            }
        }
        freeStringBuffer(length);
    }
    // Only the ".part" file is removed, so a file already at localPath survives a failed download.
    if (result != SCP_OK) {
        unlink(part.c_str());
        return result;
    }
    if (!commitPart(localPath))
        return SCP_INTERNAL_ERROR;
    TRACE_MIN(NETWORK, "OK - Get %s, %lld bytes", localPath, static_cast<long long>(total));
    return SCP_OK;
}

int32_t getFileExtentionFromUrl(const Url* url, char* buffer, int32_t size) {
    if (buffer == nullptr || size < 1)
        return SCP_INTERNAL_ERROR;
    buffer[0] = '\0';
    const char* slash = url != nullptr ? strrchr(url->path, '/') : nullptr;
    // Looks only behind the last slash, so a dot in a directory name does not count, and a name of
    // fewer than two characters is refused.
    if (slash == nullptr || strlen(slash + 1) <= 1)
        return SCP_INTERNAL_ERROR;
    // Takes the text from the last dot on, with the dot: "/a/b.tar.gz" gives ".gz". The caller can
    // append it as it is, and the buffer is an empty text on every failure after the first check.
    const char* dot = strrchr(slash + 1, '.');
    if (dot == nullptr)
        return SCP_INTERNAL_ERROR;
    copyText(buffer, static_cast<size_t>(size), dot);
    return SCP_OK;
}

namespace {

// One file part: its header, then the file in blocks.
bool writeFilePart(Stream* out, const UploadFileEntry* e) {
    // The part's header goes out before the file is opened. If the open fails the body is left
    // unfinished, so the caller must give up the request, as executeService does.
    if (startNextMultipartBody(out, e->contentType, e->partName, e->fileName) != MULTIPART_OK)
        return false;
    FILE* f = fopen(e->path, "rbe");
    if (f == nullptr) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't open file %s for upload (errno=%d)", e->path, errno);
        return false;
    }
    std::vector<char> block(SERVICE_COPY_BLOCK);
    bool ok = true;
    size_t n = 0;
    // Unlike writeAll, a short write is taken as a failure and not continued.
    while (ok && (n = fread(block.data(), 1, block.size(), f)) > 0)
        ok = out->write(out->ctx, block.data(), static_cast<int32_t>(n), 0) == static_cast<int32_t>(n);
    // fread returns 0 both at the end of the file and on an error; ferror tells which it was, so a
    // file read only in part is not reported as sent.
    ok = ok && !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

int32_t processMultipartContent(Stream* out, const List* attachments) {
    // getNext starts with the first element when given none and then goes on from the element it
    // last returned. An empty list sends no part, only the closing boundary.
    for (auto* e = static_cast<const UploadFileEntry*>(getNext(attachments, nullptr)); e != nullptr;
         e = static_cast<const UploadFileEntry*>(getNext(attachments, e)))
        if (!writeFilePart(out, e))
            return MULTIPART_CONTENT_FAILED;
    // The end is written only after every part succeeded, so a broken upload does not look
    // complete to the server.
    return endMultipartBody(out) == MULTIPART_OK ? MULTIPART_CONTENT_OK : MULTIPART_CONTENT_FAILED;
}

int32_t processRemoteInventoryContent(Stream* out, const List* entries) {
    for (auto* e = static_cast<const RemoteInventoryUploadEntry*>(getNext(entries, nullptr));
         e != nullptr; e = static_cast<const RemoteInventoryUploadEntry*>(getNext(entries, e))) {
        char number[16];
        snprintf(number, sizeof number, "%d", e->number);
        // Each entry is a small request of its own: the name, the number, three texts,
        // "<request:ok>" and then its file. The || chain keeps that order and stops at the first
        // failure. The texts are escaped, while the number and the closing line need no escapes.
        if (startNextScpBody(out) != MULTIPART_OK || writeLineEncoded(out, e->name) < 0 ||
            writeLine(out, number) < 0 || writeLineEncoded(out, e->first) < 0 ||
            writeLineEncoded(out, e->second) < 0 || writeLineEncoded(out, e->third) < 0 ||
            writeLine(out, "<request:ok>") < 0 || !writeFilePart(out, &e->file))
            return MULTIPART_CONTENT_FAILED;
    }
    return endMultipartBody(out) == MULTIPART_OK ? MULTIPART_CONTENT_OK : MULTIPART_CONTENT_FAILED;
}

ScpResult brelWriteStreamToFile(const char* path, Stream* in, StringBuffer* line) {
    std::string part = partName(path);
    int fd = openPart(part, 0644);
    if (fd < 0) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't open file %s for saving (errno=%d)", part.c_str(), errno);
        return SCP_INTERNAL_ERROR;
    }
    int64_t total = 0;
    for (;;) {
        int32_t r = fetchLine(in, line);
        // Any read problem also ends the loop, without an error here. What was read last stays in
        // `line`, and readReply then parses it as the control line, so a reply cut off before that
        // line fails there.
        if (r != CODEC_OK ||
            strncmp(getString(line), CONTROL_LINE_PREFIX, sizeof CONTROL_LINE_PREFIX - 1) == 0)
            break;
        // fetchLine took the CRLF off and the file gets a bare line feed instead: "ab" is stored
        // as 3 bytes. Escapes are not decoded, so the text is kept as it was received.
        std::string text(getString(line), static_cast<size_t>(getSize(line)));
        text += '\n';
        if (brel_write_all(fd, text.data(), text.size()) != 1) {
            TRACE_ERROR(NETWORK, "ERROR - Saving %s, retval %d", part.c_str(), -1);
            close(fd);
            unlink(part.c_str());
            return SCP_INTERNAL_ERROR;
        }
        total += static_cast<int64_t>(text.size());
    }
    // The umask can take bits away from the mode given to open, so 0644 is set again on the open
    // file.
    if (fchmod(fd, 0644) != 0 || close(fd) != 0) {
        unlink(part.c_str());
        return SCP_INTERNAL_ERROR;
    }
    TRACE_MIN(NETWORK, "OK - Wrote %lld bytes from stream to output file %s",
              static_cast<long long>(total), part.c_str());
    // The data is still under the ".part" name at this point; the caller renames or removes it
    // once the control line has been looked at.
    return SCP_OK;
}

ScpResult getScpCodeByHttpCode(int32_t httpCode) {
    // The table's own size sets the limit, so an added entry is covered without a change here.
    if (httpCode >= 0 && httpCode < static_cast<int32_t>(sizeof scpByHttpCodes / sizeof *scpByHttpCodes))
        return scpByHttpCodes[httpCode];
    return SCP_INTERNAL_ERROR;
}

const char* getScpMessage(int32_t code) {
    // The range test comes first, so a negative or too large code gives the fallback text and the
    // result is never null.
    return code >= 0 && code < SCP_MESSAGE_COUNT ? scpMessages[code] : "Scp: Unknown error";
}
