// Scanner configuration files and catalogs: local copies, downloads of service 26, the allowed
// versions and the clean-up of the scanner directory.
#include "agent/main/scanner_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/scan/scan_type.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/property_file.h"
#include "agent/main/agent_paths.h"
#include "agent/main/server_parameters.h"
#include "agent/net/comm_manager.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/service_names.h"

namespace {

// One row of the allowed versions: the name pattern and the state-cache ids of the stored
// major and minor (0: configuration files keep only the major).
struct AllowedVersion {
    // Compared for full equality with the base name that tokenizeScannerFilename cuts off, not as
    // a prefix or wildcard, so it must end exactly where the version digits begin.
    const char* pattern;
    int32_t majorId;
    int32_t minorId;
};

// Catalog patterns start with "/" because isScannerFileAllowed puts the subdirectory, which
// carries its own leading slash, in front of the base name. Configuration files lie in the scanner
// directory itself and match without a directory. A file that fits no row is kept, so a new file
// type is cleaned up only once it has a row here.
const AllowedVersion allowedVersions[] = {
    {"marl_hw_config_", AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 0},
    {"marl_fullhw_config_", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, 0},
    {"marl_local_sw_config_", AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 0},
    {"marl_remote_sw_config_", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, 0},
    {"marl_use_config_", AGENT_CACHE_USE_SIGNATURES_VERSION, 0},
    {"/Windows/catalog_", 111, 112},
    {"/Solaris/catalog_", 114, 115},
    {"/Ardo/catalog_", 117, 118},
    {"/HPUX/catalog_", 120, 121},
    {"/Tessil/catalog_", 123, 124},
    {"/Linux/catalog_", 126, 127},
};

// Extensions a local copy looks for, in this order.
const char* const localExtensions[] = {"zip", "xml", "gz"};
// Used only in the trace for a file that was not found; keep it in step with localExtensions.
constexpr char LOCAL_EXTENSIONS_TEXT[] = "zip xml gz";

// Service 26 and the names of its lists.
constexpr int32_t SERVICE_DOWNLOAD_FILE = 26;
// This key and FILE_HASH_KEY serve both directions: the request carries the version and hash
// already held, and the reply is read for those of the file sent.
constexpr char FILE_VERSION_KEY[] = "FileVersion";
constexpr char FILE_HASH_KEY[] = "FileHash";
constexpr char OS_NAME_KEY[] = "osName";
constexpr char FILE_TYPE_KEY[] = "fileType";
constexpr char FILE_DEST_PATH_KEY[] = "fileDestinationPath";
// Sent as osName when the caller gives no platform, as happens with configuration files.
constexpr char DEFAULT_PLATFORM[] = "Solaris";

// The directory of a platform's catalogs ("" for configuration files).
std::string platformDirectory(const char* platform) {
    // Null and "" both end up as the scanner directory itself, since targetDirectory adds no
    // segment for an empty name.
    if (platform == nullptr)
        return "";
    // This platform's catalogs are stored under a different directory name. Only the local path is
    // mapped: the download request still carries the platform name as the caller passed it.
    if (strcmp(platform, "Quorvex") == 0)
        return "Tessil";
    return platform;
}

// scannerDir, and "/" + the platform directory when there is one.
std::string targetDirectory(const std::string& platformDir) {
    std::string dir = scannerDir;
    if (!platformDir.empty())
        dir += "/" + platformDir;
    return dir;
}

// Both parts are written even when the minor is 0, so {7, 0} gives "7.0". File names built here
// therefore have one form, whichever form the version was read from.
std::string versionText(BrelVersion v) {
    char major[BREL_INT64_TEXT_SIZE];
    char minor[BREL_INT64_TEXT_SIZE];
    return std::string(brelInt64toA(major, v.major)) + "." + brelInt64toA(minor, v.minor);
}

// A version text: major, or major "." minor, each a number by the protocol's rule. Returns
// true and sets `*version` when both parts read.
bool parseVersion(const std::string& text, BrelVersion* version) {
    // Splits at the first dot. "7" has none, so substr takes the whole text as the major and the
    // minor becomes "0", while "7." and ".3" leave one part empty and are refused. `*version` is
    // untouched on failure.
    size_t dot = text.find('.');
    std::string majorText = text.substr(0, dot);
    std::string minorText = dot == std::string::npos ? "0" : text.substr(dot + 1);
    int64_t major = 0;
    int64_t minor = 0;
    if (majorText.empty() || minorText.empty() ||
        stringToBrelInt64(majorText.c_str(), &major) != CODEC_OK ||
        stringToBrelInt64(minorText.c_str(), &minor) != CODEC_OK)
        return false;
    *version = makeBrelVersion(major, minor);
    return true;
}

// stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
// that cannot be examined for another reason.
bool pathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The request of service 26. Returns null when it cannot be made.
PropList* downloadRequest(int32_t type, const char* platform, const std::string& staging,
                          int64_t hash, BrelVersion held) {
    // The caller owns the returned list and frees it with deletePropList. If one entry cannot be
    // added, the partly filled list is freed here, so a request is either complete or null.
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr)
        return nullptr;
    char hashText[BREL_INT64_TEXT_SIZE];
    char typeText[BREL_INT64_TEXT_SIZE];
    const char* os = platform != nullptr && platform[0] != '\0' ? platform : DEFAULT_PLATFORM;
    if (addPropToList(list, FILE_VERSION_KEY, versionText(held).c_str()) != PROP_OK ||
        addPropToList(list, FILE_HASH_KEY, brelInt64toA(hashText, hash)) != PROP_OK ||
        addPropToList(list, OS_NAME_KEY, os) != PROP_OK ||
        addPropToList(list, FILE_TYPE_KEY, brelInt64toA(typeText, type)) != PROP_OK ||
        addPropToList(list, FILE_DEST_PATH_KEY, staging.c_str()) != PROP_OK) {
        deletePropList(list);
        return nullptr;
    }
    return list;
}

// Moves the file received for `received` (the reply's version text) from `staging` into
// `destDir` under `finalBase` and the received extension. Returns true when renamed.
bool placeDownloadedFile(const std::string& staging, const std::string& destDir,
                         const std::string& receivedName, const std::string& finalBase) {
    // The extension is not known in advance, so the directory is searched for the received name
    // followed by nothing or by a dot. For "catalog_5.3", "catalog_5.3.zip" fits, while
    // "catalog_5.30.zip" leaves "0.zip" and is passed over.
    DIR* dir = opendir(staging.c_str());
    if (dir == nullptr)
        return false;
    std::string found;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, receivedName.size(), receivedName) != 0)
            continue;
        std::string rest = name.substr(receivedName.size());
        if (!rest.empty() && (rest[0] != '.' || rest.find('/') != std::string::npos))
            continue;
        // A name ending in ".part" is not taken as the finished file. The size test comes first
        // because the subtraction would wrap around for a shorter rest.
        if (rest.size() >= 5 && rest.compare(rest.size() - 5, 5, ".part") == 0)
            continue;
        found = name;
        break;
    }
    closedir(dir);
    if (found.empty()) {
        TRACE_ERROR(CORE, "brelDownloadFileFunction - the file %s was not received in %s",
                    receivedName.c_str(), staging.c_str());
        return false;
    }
    std::string from = staging + "/" + found;
    // Only the extension is carried over from the received name; the rest is rebuilt from the
    // parsed version. If the reply said "5", "catalog_5.zip" becomes "catalog_5.0.zip", the form
    // that updateScannerFile later looks for.
    std::string to = destDir + "/" + finalBase + found.substr(receivedName.size());
    if (brel_frename(from.c_str(), to.c_str()) != 0) {
        TRACE_ERROR(CORE, "brelDownloadFileFunction - could not rename %s to %s", from.c_str(),
                    to.c_str());
        return false;
    }
    return true;
}

// Removes the download directory and whatever a failed exchange left in it.
void removeStaging(const std::string& staging) {
    struct stat st;
    // lstat also notices a symbolic link with a missing target. An absent directory is the normal
    // case before a download and leaves no trace.
    if (lstat(staging.c_str(), &st) == 0 && brel_rmdir(staging.c_str()) != OS_OK)
        TRACE_ERROR(CORE, "Could not remove %s.", staging.c_str());
}

} // namespace

BrelVersion makeBrelVersion(int64_t major, int64_t minor) {
    return BrelVersion{major, minor};
}

// Numbers are compared, not text, so 5.10 is newer than 5.9. Comparing instead of subtracting also
// avoids overflow with large values.
int cmpBrelVersion(BrelVersion a, BrelVersion b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    return 0;
}

void stripOsSepChar(char* text) {
    if (text == nullptr)
        return;
    // The length test ends the loop for a text made only of separators, which becomes empty.
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\'))
        text[--n] = '\0';
}

int buildScannerFileBasename(char* buffer, int32_t type, int64_t major, int64_t minor) {
    if (getDownloadedFileName(type, buffer) != SERVICE_NAME_OK)
        return SERVICE_NAME_UNKNOWN_TYPE;
    std::string version = versionText(makeBrelVersion(major, minor));
    // The version is appended behind the prefix that getDownloadedFileName left in the buffer,
    // within the space that remains; a result that does not fit is cut off without an error.
    size_t used = strlen(buffer);
    snprintf(buffer + used, SERVICE_NAME_BUFFER_SIZE - used, "%s", version.c_str());
    return SERVICE_NAME_OK;
}

int tokenizeScannerFilename(const char* name, char* base, BrelVersion* version, char* extension) {
    if (name == nullptr)
        return 0;
    std::string text = name;
    // The last dot separates the extension and the first digit starts the version.
    // "marl_hw_config_7.0.xml" gives the stem "marl_hw_config_7.0", then base "marl_hw_config_",
    // version {7, 0} and extension ".xml". A prefix containing a digit would break this split.
    size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        return 0;
    std::string stem = text.substr(0, dot);
    size_t digit = stem.find_first_of("0123456789");
    if (digit == std::string::npos)
        return 0;
    BrelVersion parsed{};
    if (!parseVersion(stem.substr(digit), &parsed))
        return 0;
    // The outputs are written only after the whole name has been parsed, so they keep their old
    // contents when 0 is returned. Each may be null if the caller does not need it.
    if (extension != nullptr)
        snprintf(extension, SCANNER_FILE_NAME_SIZE, "%s", text.c_str() + dot);
    if (base != nullptr)
        snprintf(base, SCANNER_FILE_NAME_SIZE, "%s", stem.substr(0, digit).c_str());
    if (version != nullptr)
        *version = parsed;
    return 1;
}

int isScannerFileAllowed(const char* name, const char* subdir) {
    char base[SCANNER_FILE_NAME_SIZE];
    char extension[SCANNER_FILE_NAME_SIZE];
    BrelVersion version{};
    if (tokenizeScannerFilename(name, base, &version, extension) == 0)
        return 1;
    std::string pattern = base;
    // `subdir` brings its leading slash: "/Solaris" and "catalog_" form "/Solaris/catalog_", as
    // the table spells it. A catalog lying directly in the scanner directory matches no row and is
    // kept.
    if (subdir != nullptr && subdir[0] != '\0')
        pattern = std::string(subdir) + "/" + base;
    for (const AllowedVersion& row : allowedVersions) {
        if (pattern != row.pattern)
            continue;
        int64_t major = 0;
        int64_t minor = 0;
        // The minor is looked up only for rows that have an id for it; configuration rows stop
        // after the major.
        if (getAgentCacheIntValue(row.majorId, &major) != 0 ||
            (row.minorId != 0 && getAgentCacheIntValue(row.minorId, &minor) != 0)) {
            TRACE_ERROR(CORE, "Could not get value for key %d.", row.majorId);
            return 1; // a version that cannot be compared is not a reason to remove a file
        }
        // With a stored major of 7, both 7.0 and 7.4 are kept and 6.9 is removed, because the
        // minor of a configuration file is not compared.
        if (row.minorId == 0)
            return version.major == major ? 1 : 0;
        // With 5.3 stored, catalog 5.2 is kept, while 5.4 and 4.9 are removed: the major must be
        // equal and the minor must not be above the stored one.
        return version.major == major && version.minor <= minor ? 1 : 0;
    }
    return 1;
}

void cleanUpScannerDir(const char* subdir) {
    std::string sub = subdir != nullptr ? subdir : "";
    // No separator is inserted, so a non-empty `subdir` must begin with "/". The recursion below
    // keeps to this by adding "/" and the entry name.
    std::string path = std::string(scannerDir) + sub;
    TRACE_MIN(CORE, "Cleaning up outdated files in %s directory.", path.c_str());
    // Since the path grows with each level, this limit also bounds how deep the recursion goes. A
    // directory beyond it is left as it is.
    if (path.size() >= AGENT_PATH_SIZE)
        return;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string file = path + "/" + name;
        struct stat st;
        // If lstat fails, the entry is not treated as a directory and is judged by its name like a
        // file. Files in a leftover download directory are visited too, but their longer
        // subdirectory matches no table row, so they stay.
        if (lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            cleanUpScannerDir((sub + "/" + name).c_str());
            continue;
        }
        if (isScannerFileAllowed(name.c_str(), sub.c_str()) != 0)
            continue;
        if (unlink(file.c_str()) == 0)
            TRACE_MIN(CORE, "%s removed.", file.c_str());
        else
            TRACE_ERROR(CORE, "Could not remove %s.", file.c_str());
    }
    // The stream stays open while subdirectories are processed, so each level of nesting holds one
    // open directory.
    closedir(dir);
}

// `platformDir` is the directory name already mapped by platformDirectory, not the platform name
// of the request. Every failure returns `current`, so the caller's record of the held version
// changes only after a successful transfer.
BrelVersion updateScannerFileLocal(int32_t type, const char* srcDir, const char* platformDir,
                                   BrelVersion current, BrelVersion next) {
    std::string platform = platformDir != nullptr ? platformDir : "";
    std::string target = targetDirectory(platform);
    if (brel_mkdir(target.c_str()) != OS_OK) {
        TRACE_ERROR(CORE, "Could not create %s directory.", target.c_str());
        return current;
    }
    char base[SERVICE_NAME_BUFFER_SIZE];
    if (buildScannerFileBasename(base, type, next.major, next.minor) != SERVICE_NAME_OK) {
        TRACE_ERROR(CORE, "Could not build basename.");
        return current;
    }
    char source[SCANNER_SOURCE_DIR_LIMIT];
    // The length is tested before the copy so that an overlong path is refused rather than cut to
    // a different directory. The longest accepted path has 511 characters.
    if (srcDir == nullptr || strlen(srcDir) >= sizeof source) {
        TRACE_ERROR(CORE, "Wrong source directory");
        return current;
    }
    snprintf(source, sizeof source, "%s", srcDir);
    // Trailing separators are dropped because "/" is added again below. A source of "/" becomes
    // empty, and the file is then looked up directly under the root.
    stripOsSepChar(source);
    std::string from = source;
    if (type == SCANNER_FILE_CATALOG && !platform.empty())
        from += "/" + platform;
    // The first extension found decides: if its transfer fails, the remaining ones are not tried,
    // even if such a file exists.
    for (const char* extension : localExtensions) {
        std::string name = std::string(base) + "." + extension;
        if (!pathExists(from + "/" + name))
            continue;
        if (moveFile(target.c_str(), ("/" + name).c_str(), from.c_str()) != 0) {
            TRACE_ERROR(CORE, "Could not copy %s from %s to %s.", name.c_str(), from.c_str(),
                        target.c_str());
            return current;
        }
        TRACE_MIN(CORE, "Copied %s from %s.", name.c_str(), from.c_str());
        return next;
    }
    TRACE_ERROR(CORE, "File of type %d not found in %s. Supported extensions: %s", type,
                from.c_str(), LOCAL_EXTENSIONS_TEXT);
    return current;
}

DownloadFileResult brelDownloadFileFunction(int32_t type, const char* platform,
                                            const char* destDir, int64_t hash, BrelVersion held,
                                            int64_t* outHash, BrelVersion* outVersion) {
    char prefix[SERVICE_NAME_BUFFER_SIZE];
    // These checks come before anything on disk is touched. The prefix is kept because the
    // received file is searched for by prefix plus the version text of the reply.
    if (destDir == nullptr || outVersion == nullptr ||
        getDownloadedFileName(type, prefix) != SERVICE_NAME_OK)
        return DOWNLOAD_FILE_FAILED;
    std::string dest = destDir;
    std::string staging = dest + "/" + SCANNER_DOWNLOAD_DIR;
    // Leftovers of an earlier run go first, so that placeDownloadedFile cannot pick up an old file
    // with a fitting name. From here on, each return path removes the directory again.
    removeStaging(staging);
    if (brel_mkdir(staging.c_str()) != OS_OK) {
        TRACE_ERROR(CORE, "Could not create %s directory.", staging.c_str());
        return DOWNLOAD_FILE_FAILED;
    }
    PropList* request = downloadRequest(type, platform, staging, hash, held);
    if (request == nullptr) {
        removeStaging(staging);
        return DOWNLOAD_FILE_NO_MEMORY;
    }
    PropList* reply = createList(sizeof(PropEntry));
    if (reply == nullptr) {
        deletePropList(request);
        removeStaging(staging);
        return DOWNLOAD_FILE_NO_MEMORY;
    }
    CommResult rc = ctrlCommService(nullptr, SERVICE_DOWNLOAD_FILE, request, reply,
                                    serviceExchangeTimeout());
    deletePropList(request);
    rmPropEntry(reply, FILE_DEST_PATH_KEY);

    // Failure is the default, and only a lost connection or a completed rename changes it. A reply
    // saying that nothing is to be done therefore also ends as DOWNLOAD_FILE_FAILED, though
    // without an error trace here.
    DownloadFileResult result = DOWNLOAD_FILE_FAILED;
    if (rc == COMM_CONNECTION_ERROR) {
        TRACE_MIN(CORE, "brelDownloadFileFunction - Connection problems (no connection), do "
                        "nothing");
        result = DOWNLOAD_FILE_NO_CONNECTION;
    } else if (rc == COMM_PING_NOT_NEEDED) {
        TRACE_MIN(CORE, "brelDownloadFileFunction - no action to be done. Return.");
    } else if (rc != COMM_OK) {
        TRACE_ERROR(CORE, "brelDownloadFileFunction - Unknown return code %d from "
                          "ctrlCommService! Internal error!",
                    static_cast<int32_t>(rc));
    } else {
        const char* versionValue = getPropValueNoTrace(reply, FILE_VERSION_KEY);
        const char* hashValue = getPropValueNoTrace(reply, FILE_HASH_KEY);
        // A missing version becomes "", which parseVersion refuses because the major is empty. A
        // missing hash is accepted and reported as 0; only a hash that is present but unreadable
        // fails the download.
        std::string received = versionValue != nullptr ? versionValue : "";
        if (received.size() > SCANNER_VERSION_TEXT_MAX)
            received.resize(SCANNER_VERSION_TEXT_MAX);
        int64_t receivedHash = 0;
        BrelVersion version{};
        char finalBase[SERVICE_NAME_BUFFER_SIZE];
        if (!parseVersion(received, &version) ||
            (hashValue != nullptr &&
             stringToBrelInt64(hashValue, &receivedHash) != CODEC_OK)) {
            TRACE_ERROR(CORE, "brelDownloadFileFunction - File downloaded properly but failed on "
                              "file version conversion from string to int!");
        } else if (buildScannerFileBasename(finalBase, type, version.major, version.minor) ==
                       SERVICE_NAME_OK &&
                   placeDownloadedFile(staging, dest, std::string(prefix) + received,
                                       finalBase)) {
            *outVersion = version;
            if (outHash != nullptr)
                *outHash = receivedHash;
            result = DOWNLOAD_FILE_OK;
        }
    }
    deletePropList(reply);
    // Runs after the rename: a file that was placed has already left this directory, and what
    // remains is discarded.
    removeStaging(staging);
    return result;
}

BrelVersion updateScannerFileRemote(int32_t type, const char* platform, int64_t hash,
                                    BrelVersion current, int64_t* outHash) {
    // The mapped name selects the directory, while the unmapped `platform` goes into the request.
    std::string target = targetDirectory(platformDirectory(platform));
    if (brel_mkdir(target.c_str()) != OS_OK) {
        TRACE_ERROR(CORE, "Could not create %s directory.", target.c_str());
        return current;
    }
    BrelVersion received = current;
    if (brelDownloadFileFunction(type, platform, target.c_str(), hash, current, outHash,
                                 &received) != DOWNLOAD_FILE_OK) {
        TRACE_ERROR(CORE, "Could not download file of type %d from server.", type);
        return current;
    }
    // The name serves only the trace. If it cannot be built, the trace shows an empty name and the
    // download still counts.
    char base[SERVICE_NAME_BUFFER_SIZE] = "";
    if (buildScannerFileBasename(base, type, received.major, received.minor) != SERVICE_NAME_OK)
        base[0] = '\0';
    TRACE_MIN(CORE, "Downloaded %s from server.", base);
    return received;
}

BrelVersion updateScannerFile(int32_t type, const char* srcDir, const char* platform, int64_t hash,
                              BrelVersion current, BrelVersion next, int64_t* outHash) {
    // Set before any return, so the caller gets its own hash back when nothing is fetched, when a
    // local copy is used or when the download fails.
    if (outHash != nullptr)
        *outHash = hash;
    std::string platformDir = platformDirectory(platform);
    // Equal versions do not prove that the file is still there, so the directory is searched for
    // it. If the file is missing, or the directory cannot be opened, control falls through to the
    // fetch below and restores it.
    if (cmpBrelVersion(current, next) == 0) {
        if (current.major == 0 && current.minor == 0)
            return current;
        char base[SERVICE_NAME_BUFFER_SIZE];
        if (buildScannerFileBasename(base, type, current.major, current.minor) ==
            SERVICE_NAME_OK) {
            DIR* dir = opendir(targetDirectory(platformDir).c_str());
            bool present = false;
            while (dir != nullptr && !present) {
                struct dirent* entry = readdir(dir);
                if (entry == nullptr)
                    break;
                // Only the base name is looked for, so the file counts as present whatever its
                // extension.
                present = strstr(entry->d_name, base) != nullptr;
            }
            if (dir != nullptr)
                closedir(dir);
            if (present)
                return current;
        }
    }
    if (srcDir != nullptr)
        return updateScannerFileLocal(type, srcDir, platformDir.c_str(), current, next);
    // `next` is not passed on: the server chooses the version from the one held, so the result may
    // differ from `next`. A local copy, in contrast, yields exactly `next` or leaves `current`.
    return updateScannerFileRemote(type, platform, hash, current, outHash);
}
