// The upload of staged scan results: name completion with the server time, the per-type
// selection in name order, one service 25 request per scan file, and the removal of the files
// that the server took or refused for good.
#include "agent/main/upload_command.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/scan/scan_type.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/net/service_names.h"
#include "agent/net/upload_file_entry.h"

// Position matters: brelAgentUploadDataCommand completes the staged names in the pass for index 0,
// before any type is sent.
const int32_t uploadTypes[UPLOAD_TYPE_COUNT] = {SCAN_FULL_HW, SCAN_HW, SCAN_LOCAL_SW,
                                                 SCAN_REMOTE_SW, SCAN_USE_REPORT};

namespace {

// Marks a name that still lacks its server time, the dash standing right before the extension:
// "marl_hw_100-.gz" has the mark, "marl_hw_100-160.gz" does not.
constexpr char PENDING_MARK[] = "-.";
constexpr char SUBCAPACITY_PREFIX[] = "marl_subcapacity_";
constexpr char SCAN_CONTENT_TYPE[] = "application/octet-stream";
constexpr char SUBCAPACITY_CONTENT_TYPE[] = "text/xml";

// The temporary of a whole-file write still in progress ("<name>.tmp<pid>[.<n>]"): never
// completed, sent or removed here.
bool isWriteTemporary(const std::string& name) {
    // sizeof counts the terminating null, so the index is the character right after the infix.
    // When the name ends there, the string yields a null character, which is no digit, and the
    // name is treated as an ordinary one.
    size_t at = name.rfind(FILE_REPLACE_TEMP_INFIX);
    return at != std::string::npos &&
           isdigit(static_cast<unsigned char>(name[at + sizeof FILE_REPLACE_TEMP_INFIX - 1]));
}

// The entry names of `directory`, without "." and ".."; false when it cannot be listed.
bool listNames(const char* directory, std::vector<std::string>* names) {
    // The names are appended to `names`, which is not cleared here, so a caller that lists again
    // must empty it first. Write temporaries are dropped at this point, which keeps them out of
    // the renaming, the sending and the removal alike.
    List* list = createList(DIR_ENTRY_NAME_SIZE);
    if (list == nullptr)
        return false;
    bool ok = listDirectory(directory, list) == 1;
    for (void* e = getNext(list, nullptr); ok && e != nullptr; e = getNext(list, e)) {
        std::string name(static_cast<const char*>(e));
        if (name != "." && name != ".." && !isWriteTemporary(name))
            names->push_back(name);
    }
    deleteList(list);
    return ok;
}

// Completes a staged name with the server time: "<base><agent time>-<ext>" becomes
// "<base><agent time>-<server time><ext>". Returns the new name, or "" when the name has no
// agent time.
std::string completedName(const std::string& name) {
    // For "marl_hw_100-.gz" the mark is at 11 and the last underscore before it at 7, which gives
    // the agent time "100". With a server time of 160 the result is "marl_hw_100-160.gz".
    size_t mark = name.find(PENDING_MARK);
    // The search runs backwards from the mark, so an underscore in the extension is not picked up.
    size_t underscore = name.rfind('_', mark);
    if (mark == std::string::npos || underscore == std::string::npos)
        return "";
    std::string agentText = name.substr(underscore + 1, mark - underscore - 1);
    // A name whose part between underscore and mark is empty or not all digits is left alone;
    // "marl_hw_x-.gz" yields "".
    if (agentText.empty() ||
        !std::all_of(agentText.begin(), agentText.end(),
                     [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }))
        return "";
    // The name holds seconds, while the clock conversion below is given milliseconds and its
    // result is brought back to seconds.
    const int64_t agentTime = aToBrelInt64(agentText.c_str());
    // In 64 bits: seconds times 1000 leave the 32-bit range.
    const int64_t serverTime = serverTimeFromAgentTime(agentTime * 1000) / 1000;
    char serverText[BREL_INT64_TEXT_SIZE];
    brelInt64toA(serverText, serverTime);
    // The mark's dash is replaced by a new one in front of the server time, and the rest from the
    // dot on is kept.
    return name.substr(0, mark) + "-" + serverText + name.substr(mark + 1);
}

// Works on names of every scan type, not just the one being uploaded. A name that cannot be
// completed or renamed keeps its mark; uploadData then skips the file, and the next completing
// pass tries it again.
void completeNames(const char* directory, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.find(PENDING_MARK) == std::string::npos)
            continue;
        std::string done = completedName(name);
        if (done.empty())
            continue;
        std::string from = std::string(directory) + "/" + name;
        std::string to = std::string(directory) + "/" + done;
        TRACE_MID(CORE, "DataUpload: Update server time in file: %s", from.c_str());
        if (brel_frename(from.c_str(), to.c_str()) != 0)
            TRACE_ERROR(CORE, "Error while moving file %s to %s", from.c_str(), to.c_str());
    }
}

constexpr int32_t UPLOAD_SERVICE_ID = 25;

// Copies `text` into a field of `size` bytes; false when it does not fit.
bool copyField(char* field, size_t size, const std::string& text) {
    // Equality is refused too, because the terminating null needs a byte: a field of 8 bytes takes
    // at most 7 characters. A name is never cut short, since a shortened path would mean another
    // file.
    if (text.size() >= size)
        return false;
    memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The exchange of one request through the communication manager: the list of entries is both
// the service's input and its attachments.
CommResult managerExchange(const std::vector<UploadFile>& files, int16_t timeout) {
    List* list = createList(static_cast<int32_t>(sizeof(UploadFileEntry)));
    if (list == nullptr) {
        TRACE_ERROR(CORE, "DataUpload: no memory for the upload list");
        return COMM_ERROR;
    }
    // One file that does not fit or cannot be appended fails the whole request before anything is
    // sent. The result is COMM_ERROR, which uploadData treats as unsettled, so the files stay
    // staged.
    bool ok = true;
    for (const UploadFile& file : files) {
        UploadFileEntry entry;
        memset(&entry, 0, sizeof entry);
        entry.serviceId = UPLOAD_SERVICE_ID;
        if (!copyField(entry.path, sizeof entry.path, file.path) ||
            !copyField(entry.fileName, sizeof entry.fileName, file.fileName) ||
            !copyField(entry.contentType, sizeof entry.contentType, file.contentType) ||
            !copyField(entry.partName, sizeof entry.partName, file.partName)) {
            TRACE_ERROR(CORE, "DataUpload: the names of %s do not fit the upload entry",
                        file.path.c_str());
            ok = false;
            break;
        }
        if (append(list, &entry) != LIST_OK) {
            TRACE_ERROR(CORE, "DataUpload: no memory for the upload list");
            ok = false;
            break;
        }
    }
    // The list serves as input for the whole exchange and is therefore deleted afterwards, on
    // success and failure alike.
    CommResult rc =
        ok ? ctrlCommService(nullptr, UPLOAD_SERVICE_ID, list, nullptr, timeout) : COMM_ERROR;
    deleteList(list);
    return rc;
}

// sendUploadFiles calls through this pointer. It is never null, because setUploadExchange turns a
// null into managerExchange.
UploadExchange uploadExchange = managerExchange;

// Removes the files of a request that the server has settled.
void removeSent(const std::vector<UploadFile>& files) {
    // A file that cannot be deleted is traced and does not stop the others. It stays in the
    // directory under its completed name, so a later upload finds and sends it again.
    for (const UploadFile& file : files) {
        if (brel_fremove(file.path.c_str()) != 0)
            TRACE_ERROR(CORE, "DataUpload: Cannot delete following file: %s", file.path.c_str());
    }
}

} // namespace

CommResult sendUploadFiles(const std::vector<UploadFile>& files, int16_t timeout) {
    return uploadExchange(files, timeout);
}

void setUploadExchange(UploadExchange exchange) {
    uploadExchange = exchange != nullptr ? exchange : managerExchange;
}

int cmpListElemString(const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Missing input, such as an empty directory name, an unknown scan type or an unreadable directory,
// is traced and returned as COMM_OK. The command then goes on with the next type; any other result
// means that an exchange failed.
CommResult uploadData(int32_t type, const char* directory, int32_t complete) {
    if (directory == nullptr || directory[0] == '\0') {
        TRACE_ERROR(CORE, "Error, null or empty output directory");
        return COMM_OK;
    }
    char base[SERVICE_NAME_BUFFER_SIZE];
    char part[SERVICE_NAME_BUFFER_SIZE];
    if (getFennOutputFileBaseName(type, base) != SERVICE_NAME_OK ||
        getUploadFileServiceContentName(type, part) != SERVICE_NAME_OK) {
        TRACE_ERROR(CORE, "DataUpload: no names for scan type %d", type);
        return COMM_OK;
    }
    std::vector<std::string> names;
    if (!listNames(directory, &names)) {
        TRACE_ERROR(CORE, "Error while reading directory: %s", directory);
        return COMM_OK;
    }
    if (complete != 0) {
        // Renaming leaves the names read before out of date, so the directory is listed afresh
        // before the files are chosen.
        completeNames(directory, names);
        names.clear();
        if (!listNames(directory, &names)) {
            TRACE_ERROR(CORE, "Error while reading directory: %s", directory);
            return COMM_OK;
        }
    }
    // For agent times with the same number of digits, byte order is also age order:
    // "marl_hw_100-160.gz" comes before "marl_hw_200-260.gz".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return cmpListElemString(a.c_str(), b.c_str()) < 0;
    });
    int64_t timeout = 0;
    // An unreadable setting does not stop the upload; the exchange is then called with a timeout
    // of 0.
    if (getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout) != 0)
        timeout = 0;
    bool found = false;
    for (const std::string& name : names) {
        // The base name may stand anywhere in the file name. A name that still has the mark is
        // passed over, as it must not be sent without its server time.
        if (name.find(base) == std::string::npos || name.find(PENDING_MARK) != std::string::npos)
            continue;
        found = true;
        std::vector<UploadFile> files;
        // The scan file comes first in its request; subcapacity files follow it under the same
        // section name.
        files.push_back({std::string(directory) + "/" + name, name, SCAN_CONTENT_TYPE, part});
        TRACE_MIN(CORE, "DataUpload: Uploading following file: %s", files[0].path.c_str());
        // The key runs from the last underscore up to the last dot: "marl_hw_100-160.gz" gives
        // "_100-160", which is found in "marl_subcapacity_100-160.cfg". Agent time and server time
        // must both agree, so a subcapacity file that is not yet completed does not match. No
        // match is no error; the scan file then goes alone.
        if (type == SCAN_HW) {
            size_t underscore = name.rfind('_');
            size_t dot = name.rfind('.');
            std::string key = dot != std::string::npos && dot > underscore
                                  ? name.substr(underscore, dot - underscore)
                                  : name.substr(underscore);
            for (const std::string& other : names) {
                if (other.find(SUBCAPACITY_PREFIX) == std::string::npos ||
                    other.find(key) == std::string::npos)
                    continue;
                files.push_back(
                    {std::string(directory) + "/" + other, other, SUBCAPACITY_CONTENT_TYPE, part});
                TRACE_MIN(CORE, "DataUpload: Uploading additionally following file: %s",
                          files.back().path.c_str());
            }
        }
        CommResult rc = sendUploadFiles(files, static_cast<int16_t>(timeout));
        // The first three results settle the request and lead to removeSent, which deletes the
        // scan file together with its subcapacity files. The two refusals are included because
        // sending the same content again would be refused again.
        if (rc == COMM_OK) {
            TRACE_MIN(CORE, "DataUpload: Data has been uploaded successfully and will be deleted "
                            "from upload directory.");
        } else if (rc == COMM_WRONG_FILE_CONTENT) {
            TRACE_ERROR(CORE, "DataUpload: Data has NOT been uploaded successfully because of "
                              "wrong file content and will be deleted from upload directory.");
        } else if (rc == COMM_FILE_NOT_ON_SERVER) {
            TRACE_ERROR(CORE, "DataUpload: Data has NOT been uploaded successfully because of "
                              "unknown file being uploaded and will be deleted from upload "
                              "directory.");
        } else {
            TRACE_ERROR(CORE,
                        "DataUpload: Data has NOT been uploaded successfully. It will be "
                        "re-uploaded.");
            // Returns before removeSent, so this file and the later ones of the type stay staged,
            // and no further request is made for the type.
            return rc;
        }
        removeSent(files);
    }
    if (!found)
        TRACE_MIN(CORE, "DataUpload: No files to upload.");
    return COMM_OK;
}

// Each pass is independent apart from the completed names, which the first one leaves on disk for
// the others.
CommandResult brelAgentUploadDataCommand(CommandDescriptor*, void*) {
    for (int32_t i = 0; i < UPLOAD_TYPE_COUNT; i++) {
        const int32_t type = uploadTypes[i];
        // Only the first pass completes the names, of every type.
        CommResult rc = uploadData(type, uploadDir, i == 0 ? 1 : 0);
        if (rc == COMM_OK)
            continue;
        // A failure of this type alone does not change the command's result: if the remaining
        // types succeed, CMD_RESULT_OK is returned.
        if (type == SCAN_FULL_HW) {
            TRACE_ERROR(CORE, "brelAgentUploadDataCommand - Uploading Full HW scan data failed! "
                              "Trying to upload rest of data.");
            continue;
        }
        // The section name serves just the trace below, so the result of the lookup is ignored.
        char part[SERVICE_NAME_BUFFER_SIZE] = "";
        (void)getUploadFileServiceContentName(type, part);
        if (type == SCAN_HW)
            TRACE_ERROR(CORE, "brelAgentUploadDataCommand - Uploading HW scan data failed!");
        else
            TRACE_ERROR(CORE, "brelAgentUploadDataCommand - Uploading %s data failed!", part);
        // The types after the failed one are not tried in this run; their files stay in the
        // directory for the next.
        return CMD_RESULT_FAILED;
    }
    return CMD_RESULT_OK;
}
