// Scanner runs: the paths of the scanner's files, the argument vector of each scan type, the
// booking of a run's end in the status bits, and the scanner task that stages results.
#include "agent/common/scan/scanner_runs.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/scan/scan_type.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/server_clock.h"
#include "agent/common/utility/sys_path.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/net/service_names.h"
#include "agent/security/crypto_service.h"
#include "quill/src/qul_log.h"

// Builds and runs the scanner command of each scan type and turns its end into status bits, cache
// values and staged files. runFENNtask calls invokeFENNscanner, which assembles the arguments from
// a scanTypes row, the configuration path and the catalog list, runs them in FENNcfgDir and passes
// the exit to bookRunEnd. The state cache links the steps: its versions select file names, and a
// missing file can lower them for the next call. FENNcfgDir must be filled before a run. The host
// name lookup at the end stands apart and works through two replaceable sources.
char FENNcfgDir[FENN_CFG_DIR_SIZE] = "";
char FENNVersion[FENN_VERSION_SIZE] = "";

const char* const localScanPlatforms[LOCAL_SCAN_PLATFORM_COUNT] = {"Solaris"};
// "Solaris" stands here twice. catalogPlatforms keeps only the entry at index 0, so a remote scan
// lists its catalogs once.
const char* const remoteScanPlatforms[REMOTE_SCAN_PLATFORM_COUNT] = {"Solaris", "Solaris", "Ardo",
                                                                     "HPUX", "Linux"};

namespace {

constexpr char SUBCAPACITY_FILE[] = "/etc/marlsubcapacity.cfg";
constexpr char SUBCAPACITY_STAGED_PREFIX[] = "marl_subcapacity_";
constexpr char OUTPUT_SUFFIX[] = "output.gz";
constexpr char WARNINGS_FILE[] = "warnings_sw.xml";
constexpr int32_t EXIT_CONFIG_CORRUPT = 2;
constexpr int32_t EXIT_CATALOG_CORRUPT = 3;
constexpr int32_t EXIT_TIMEOUT = 9;
constexpr int32_t EXIT_USE_CACHE_RESET = 51;
constexpr int32_t SCAN_TYPE_COUNT = 7;
constexpr int32_t MD5_CHUNK = 512;

// How each scan type is run and booked.
struct ScanTypeRow {
    const char* executable;
    const char* mode;       // mode word of the use scanner, or null
    bool zip;               // " -zip "
    // The spaces around an option belong to the traced text; ScannerCommand::option strips them
    // for the argument vector.
    const char* configOpt;  // " -c " or " -i ", or null: no configuration file
    // The rows without a configuration file hold 0 here. It is not read, because getConfigFilePath
    // refuses types above SCAN_USE_SETUP.
    int32_t versionId;      // state-cache id of the configuration version
    const char* listFile;   // catalog list file, or null
    bool output;            // " -o " and the output file
    bool productId;         // " -id " and the product identifier
    // bookRunEnd clears these bits before it sets new ones, so a bit from an earlier run does not
    // outlive a later success.
    int32_t clearBits;      // cleared after every run
    int32_t configBit;      // exit code 2
    int32_t failBit;        // any other failure
};

// Indexed directly by the ScanType value: the order of the rows must follow the enum, and
// SCAN_TYPE_COUNT must change together with it. For example, type 4 (SCAN_USE_SETUP) selects the
// "fennuse" row with mode "setup".
const ScanTypeRow scanTypes[SCAN_TYPE_COUNT] = {
    {"fennhw", nullptr, true, " -c ", AGENT_CACHE_HW_SCAN_CONFIG_VERSION, nullptr, true, false,
     ERR_HW_SCAN_CONF_FILE_CORRUPTED | ERR_HW_SCAN_FAILED, ERR_HW_SCAN_CONF_FILE_CORRUPTED,
     ERR_HW_SCAN_FAILED},
    {"fennhw", nullptr, true, " -c ", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, nullptr, true,
     false, ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED | ERR_FULL_HW_SCAN_FAILED,
     ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED, ERR_FULL_HW_SCAN_FAILED},
    {"fennsw", nullptr, true, " -c ", AGENT_CACHE_SW_SCAN_CONFIG_VERSION, "catalog_files.txt",
     true, false,
     ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED | ERR_CATALOG_CORRUPTED | ERR_LOCAL_SW_SCAN_FAILED,
     ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, ERR_LOCAL_SW_SCAN_FAILED},
    {"fennsw", nullptr, true, " -c ", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION,
     "remote_catalog_files.txt", true, false,
     ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED | ERR_REMOTE_SW_SCAN_FAILED,
     ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED, ERR_REMOTE_SW_SCAN_FAILED},
    {"fennuse", "setup", false, " -i ", AGENT_CACHE_USE_SIGNATURES_VERSION, nullptr, false, true,
     ERR_USE_SETUP_FAILED, ERR_USE_SETUP_FAILED, ERR_USE_SETUP_FAILED},
    {"fennuse", "snapshot", false, nullptr, 0, nullptr, false, true, ERR_USE_SNAPSHOT_FAILED, 0,
     ERR_USE_SNAPSHOT_FAILED},
    {"fennuse", "report", true, nullptr, 0, nullptr, true, true, ERR_USE_REPORT_FAILED, 0,
     ERR_USE_REPORT_FAILED},
};

// Catalog platforms: name, directory under the scanner directory, first state-cache id.
struct PlatformRow {
    const char* name;
    const char* directory;
    // Each platform owns three consecutive ids: major version, minor version and hash. Linux has
    // 126, 127 and 128. The rows are therefore spaced by three, and a new row needs three unused
    // ids.
    int32_t firstId;
};

const PlatformRow platforms[] = {
    {"Windows", "Windows", 111}, {"Solaris", "Solaris", 114}, {"Ardo", "Ardo", 117},
    {"HPUX", "HPUX", 120},       {"Quorvex", "Tessil", 123},  {"Linux", "Linux", 126},
};

// Matches the name exactly, including case. The result points into the static table, so it stays
// valid and must not be freed; null means an unknown or null name, which the callers must handle.
const PlatformRow* findPlatform(const char* name) {
    if (name == nullptr)
        return nullptr;
    for (const PlatformRow& row : platforms) {
        if (strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

// Guards the index into scanTypes; code that takes a type from a caller has to pass this test, or
// a narrower one, before it reads a row.
bool validType(int32_t type) {
    return type >= 0 && type < SCAN_TYPE_COUNT;
}

// Copies `text` into `buffer`; false (buffer emptied) when it does not fit.
bool copyPath(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    // A text of exactly size characters is refused too, since the terminating null needs one more
    // byte.
    if (text.size() >= size) {
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Returns the error itself, so that a path function can trace and leave in one statement.
ScanPathResult unsupportedType(int32_t type) {
    TRACE_ERROR(INVENTORY, "ERROR - scan_type has not supported value: %d", type);
    return SCAN_PATH_ERROR;
}

// The platforms whose catalogs a software scan lists, in listing order.
std::vector<const char*> catalogPlatforms(int32_t type) {
    std::vector<const char*> list;
    if (type == SCAN_LOCAL_SW) {
        list.assign(localScanPlatforms, localScanPlatforms + LOCAL_SCAN_PLATFORM_COUNT);
    } else if (type == SCAN_REMOTE_SW) {
        // Walks the table backwards and gives Linux, HPUX, Ardo, Solaris. The "Solaris" at index 1
        // is passed over and the one at index 0 is kept.
        for (int32_t i = REMOTE_SCAN_PLATFORM_COUNT - 1; i >= 0; i--) {
            if (i != 0 && strcmp(remoteScanPlatforms[i], "Solaris") == 0)
                continue;
            list.push_back(remoteScanPlatforms[i]);
        }
    }
    return list;
}

// The MD5 of a whole file as 32 upper-case hexadecimal digits. False (traced) when the file
// cannot be opened or digested.
bool fileDigest(const char* path, char* hex) {
    // The "e" flag closes the descriptor on exec, so a child process started meanwhile does not
    // inherit it.
    FILE* file = fopen(path, "rbe");
    if (file == nullptr) {
        TRACE_ERROR(INVENTORY, "Could not open file %s for checksum calculation. Exiting.", path);
        return false;
    }
    unsigned char digest[MD5_DIGEST_SIZE];
    CryptoResult rc = hashMd5(MD5_CHUNK, file, digest);
    fclose(file);
    if (rc != CRYPTO_OK) {
        TRACE_ERROR(INVENTORY, "File %s MD5 checksum fail", path);
        return false;
    }
    // The caller's buffer needs two characters per digest byte plus the null. On the failure paths
    // above it is left untouched.
    hexdump(digest, hex, static_cast<int>(MD5_DIGEST_SIZE));
    return true;
}

// One quoted piece of the traced command text.
void appendQuoted(std::string& text, const std::string& piece) {
    text += '"';
    text += piece;
    text += '"';
}

// The command text and argument vector of one run.
struct ScannerCommand {
    // The text serves the trace and the length limit, while argv is what gets passed to the
    // process. Both must be extended together, or the trace no longer shows what was run.
    std::string text;
    std::vector<std::string> argv;
    // Adds the piece to the text as it is and to argv without its outer spaces: " -c " becomes
    // "-c". The piece must hold a character other than a space, because substr throws when the
    // search finds none.
    void option(const char* piece) {
        text += piece;
        std::string word(piece);
        size_t first = word.find_first_not_of(' ');
        size_t last = word.find_last_not_of(' ');
        argv.push_back(word.substr(first, last - first + 1));
    }
    // The quotes go into the text only; argv receives the bare piece.
    void value(const std::string& piece) {
        appendQuoted(text, piece);
        argv.push_back(piece);
    }
};

// Traces the command text and runs the argument vector in FENNcfgDir, waiting for its end.
// False (nothing run) when the text does not fit SCANNER_COMMAND_LINE_SIZE.
bool runCommand(const ScannerCommand& command, SpawnResult* spawn, int32_t* code) {
    // The limit is tested on the traced text, quotes and spaces included, and not on the argument
    // vector.
    if (command.text.size() >= SCANNER_COMMAND_LINE_SIZE) {
        TRACE_ERROR(INVENTORY, "FENN scanner: command line of %d characters does not fit: %s",
                    static_cast<int32_t>(command.text.size()), command.text.c_str());
        return false;
    }
    TRACE_MIN(INVENTORY, "FENN scanner command: %s", command.text.c_str());
    // These pointers borrow the strings held by the command, which must stay unchanged until the
    // spawn call returns. The closing null marks the end of the vector.
    std::vector<const char*> argv;
    for (const std::string& arg : command.argv)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    *spawn = brel_spawnv(argv.data(), FENNcfgDir, BREL_SPLIT_ARGS, 0, code);
    return true;
}

// Books the end of a run in the status bits of `type`. Returns SCANNER_RUN_OK for a normal
// exit with 0.
ScannerRunResult bookRunEnd(int32_t type, SpawnResult spawn, int32_t code, const char* config) {
    // The type is not checked here; invokeFENNscanner has already validated it.
    const ScanTypeRow& row = scanTypes[type];
    // Clearing comes first, so the bits describe the latest run only and a success leaves them
    // cleared.
    unsetAgentErrors(row.clearBits);
    const bool normal = spawn == SPAWN_NORMAL_END;
    if (normal && code == 0)
        return SCANNER_RUN_OK;
    TRACE_ERROR(INVENTORY, "FENN scanner: execution failed with return code %d.", code);
    if (normal && code == EXIT_CONFIG_CORRUPT) {
        // With the file deleted, a later getConfigFilePath call that still reads a non-zero
        // version finds it missing and resets the version to 0, which selects the default file
        // from then on.
        if (type == SCAN_USE_SETUP) {
            TRACE_ERROR(INVENTORY,
                        "FENN scanner: Use scan configuration file corrupted (%s). File will be "
                        "deleted!",
                        config);
            if (brel_fremove(config) != 0)
                TRACE_ERROR(INVENTORY, "FENN scanner: %s could not be deleted", config);
        }
        // Snapshot and report runs have no configuration file and no such bit; for them exit code
        // 2 is only traced.
        if (row.configBit != 0)
            setAgentErrors(row.configBit);
    } else if (normal && code == EXIT_CATALOG_CORRUPT) {
        setAgentErrors(ERR_CATALOG_CORRUPTED);
    } else if (normal && code == EXIT_USE_CACHE_RESET &&
               (type == SCAN_USE_SNAPSHOT || type == SCAN_USE_REPORT)) {
        TRACE_ERROR(INVENTORY, "Use snapshot or report returned rc=51. This means FENN cache was "
                               "reset. Forcing use setup...");
        // Sets the cached marker back to 0 and writes the cache out at once. This end sets no
        // failure bit, yet the run still counts as failed for the caller.
        if (setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0) != 0)
            TRACE_ERROR(INVENTORY, "FENN scanner: useScanPerformed could not be set");
        writeAllToAgentCache();
    } else if (!normal && code <= 0) {
        // Not started, or its status was lost: nothing is known of the scan.
        TRACE_ERROR(INVENTORY, "FENN scanner: the scanner could not be started or waited for");
    } else if (code == EXIT_TIMEOUT) {
        // This branch and the next set the same bit; only the trace tells a timeout from another
        // failure.
        TRACE_ERROR(INVENTORY, "timeout occured");
        setAgentErrors(row.failBit);
    } else {
        TRACE_ERROR(INVENTORY, "failed");
        setAgentErrors(row.failBit);
    }
    return SCANNER_RUN_FAILED;
}

// Test seam of brel_get_hostname.
int systemHostName(char* buffer, size_t size) {
    return gethostname(buffer, size);
}

int systemInterfaceAddresses(char (*addresses)[16], int count) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    char buffer[2048];
    ifconf conf{};
    conf.ifc_len = sizeof buffer;
    conf.ifc_buf = buffer;
    int found = 0;
    if (ioctl(sock, SIOCGIFCONF, &conf) == 0) {
        // The ioctl has replaced ifc_len with the number of bytes it filled in. With an ifreq of
        // 40 bytes, a length of 120 means three entries.
        const int entries = conf.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < entries && found < count; i++) {
            ifreq request{};
            // Copying the entry out avoids reading an ifreq through a character buffer that may
            // not be aligned for it.
            memcpy(&request, buffer + i * sizeof(ifreq), sizeof request);
            if (ioctl(sock, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET)
                continue;
            sockaddr_in in{};
            memcpy(&in, &request.ifr_addr, sizeof in);
            // The count moves on only after a successful conversion, so skipped interfaces leave
            // no gaps in the result.
            if (inet_ntop(AF_INET, &in.sin_addr, addresses[found], 16) != nullptr)
                found++;
        }
    }
    close(sock);
    return found;
}

// Current sources of brel_get_hostname, changed by setHostNameSources. They are plain globals
// without a lock, so they must not be replaced while a lookup runs in another thread.
HostNameSource hostNameSource = systemHostName;
InterfaceAddressSource interfaceSource = systemInterfaceAddresses;

// Copies an address that does not begin with "127.0.0.1" into the buffer. Returns 0, or -1
// for a loopback address.
int is_ip_ok(const char* address, char* buffer, size_t size) {
    if (strncmp(address, "127.0.0.1", 9) == 0)
        return -1;
    snprintf(buffer, size, "%s", address);
    return 0;
}

} // namespace

// Returns 1 for success and 0 for failure, the reverse of the functions here that report success
// as 0. initFENNinfo relies on this by comparing with 1.
int getFENNIni(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    char path[1024];
    if (sysPath("/etc/fenn/fenn.ini", path, sizeof path) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    int n = snprintf(buffer, size, "%s", path);
    // snprintf returns the length it wanted to write, so a value of size or more means the path
    // was cut, which counts as failure.
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

// Appends the quoted executable path to the text already in the buffer, so the caller must
// initialise it, with an empty string if nothing should come first. At most size - 1 characters
// are kept, followed by the null.
ScanPathResult getScannerPath(int32_t type, char* buffer, size_t size) {
    if (!validType(type) || buffer == nullptr || size == 0)
        return SCAN_PATH_ERROR;
    std::string text(buffer, strnlen(buffer, size - 1));
    appendQuoted(text, std::string(FENNcfgDir) + "/" + scanTypes[type].executable);
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return SCAN_PATH_OK;
}

// Derives the path from the cached version. Version 7 gives the downloaded file, prefix plus
// "7.0.xml", in scannerDir; version 0 gives prefix plus "default.xml" in scannerDefaultDir. The
// result separates a file that was found from a scan to be skipped and from an error, and a
// missing file can change the cached version.
ConfigPathResult getConfigFilePath(int32_t type, char* buffer, size_t size) {
    if (type < SCAN_HW || type > SCAN_USE_SETUP) {
        unsupportedType(type);
        return CONFIG_PATH_ERROR;
    }
    // The second pass serves the hardware scans: if version 7 is missing on disk, the first pass
    // sets the cached version to 0 and the second looks for the default file.
    for (int attempt = 0; attempt < 2; attempt++) {
        int64_t version = 0;
        if (getAgentCacheIntValue(scanTypes[type].versionId, &version) != 0) {
            TRACE_ERROR(INVENTORY, "ERROR - configuration version of scan type %d unreadable",
                        type);
            return CONFIG_PATH_ERROR;
        }
        char prefix[SERVICE_NAME_BUFFER_SIZE];
        // The scan type doubles as the file type here, which works because the values 0 to 4 of
        // ScanType and ScannerFileType name matching configurations.
        if (getDownloadedFileName(type, prefix) != SERVICE_NAME_OK)
            return CONFIG_PATH_ERROR;
        std::string path = version != 0
                               ? std::string(scannerDir) + "/" + prefix +
                                     std::to_string(version) + ".0.xml"
                               : std::string(scannerDefaultDir) + "/" + prefix + "default.xml";
        if (!copyPath(path, buffer, size)) {
            TRACE_ERROR(INVENTORY, "ERROR - config file path of scan type %d too long", type);
            return CONFIG_PATH_ERROR;
        }
        if (fileExists(buffer) == 1)
            return CONFIG_PATH_FOUND;
        // Both software scans leave before the reset below, so the cached version is kept and the
        // missing file is reported as a skip, not as an error.
        if (type == SCAN_LOCAL_SW) {
            TRACE_MIN(INVENTORY, "Config file for SW (Inventory) scan does not exist. Skip "
                                 "running the scan.");
            return CONFIG_PATH_SKIP;
        }
        if (type == SCAN_REMOTE_SW) {
            TRACE_MIN(INVENTORY, "Config file for Remote SW (Inventory) scan does not exist. "
                                 "Skip running the scan.");
            return CONFIG_PATH_SKIP;
        }
        TRACE_ERROR(INVENTORY, "ERROR config file %s does not exist on disk!", buffer);
        // Version 0 already meant the default file, so there is nothing left to fall back to.
        if (version == 0)
            return CONFIG_PATH_ERROR;
        TRACE_MIN(INVENTORY, "Resetting config file version in agent.properties cache file...");
        if (setAgentCacheIntValue(scanTypes[type].versionId, 0) != 0)
            return CONFIG_PATH_ERROR;
        // The version has been reset by now, but this call still fails; a later one starts with
        // the default file.
        if (type == SCAN_USE_SETUP)
            return CONFIG_PATH_ERROR;
    }
    // Reached only when the second pass has again read a non-zero version, for example because it
    // was set anew in between.
    return CONFIG_PATH_ERROR;
}

ScanPathResult getInputFilePath(int32_t type, char* buffer, size_t size) {
    // Only the two software rows have a list file. For the others the pointer is null and must not
    // reach the string concatenation below.
    if ((type != SCAN_LOCAL_SW && type != SCAN_REMOTE_SW))
        return unsupportedType(type);
    if (!copyPath(std::string(scannerDir) + "/" + scanTypes[type].listFile, buffer, size))
        return SCAN_PATH_ERROR;
    return SCAN_PATH_OK;
}

ScanPathResult getWarningFilePath(int32_t type, char* buffer, size_t size) {
    // Both software scan types get the same file name, so the path does not tell them apart.
    if ((type != SCAN_LOCAL_SW && type != SCAN_REMOTE_SW))
        return unsupportedType(type);
    if (!copyPath(std::string(scannerDir) + "/" + WARNINGS_FILE, buffer, size))
        return SCAN_PATH_ERROR;
    return SCAN_PATH_OK;
}

ScanPathResult getOutputFilePath(int32_t type, char* buffer, size_t size) {
    // Use setup and use snapshot write no output file and are refused here along with invalid
    // types.
    if (!validType(type) || !scanTypes[type].output)
        return unsupportedType(type);
    char base[SERVICE_NAME_BUFFER_SIZE];
    if (getFennOutputFileBaseName(type, base) != SERVICE_NAME_OK)
        return SCAN_PATH_ERROR;
    if (!copyPath(std::string(scannerDir) + "/" + base + OUTPUT_SUFFIX, buffer, size))
        return SCAN_PATH_ERROR;
    return SCAN_PATH_OK;
}

// Builds the path of one catalog archive. For "Linux", major 3 and minor 2 it ends in "/Linux/",
// the prefix and "3.2.zip". The directory comes from the platform table and can differ from the
// name, as "Quorvex" is stored under "Tessil"; a name not in the table serves as its own
// directory.
ScanPathResult createCatalogFilePath(const char* platform, int64_t major, int64_t minor,
                                     char* buffer, size_t size) {
    char prefix[SERVICE_NAME_BUFFER_SIZE];
    if (buffer == nullptr || size == 0 ||
        getDownloadedFileName(SCANNER_FILE_CATALOG, prefix) != SERVICE_NAME_OK)
        return SCAN_PATH_ERROR;
    const PlatformRow* row = findPlatform(platform);
    const char* directory = row != nullptr ? row->directory : (platform ? platform : "");
    snprintf(buffer, size, "%s/%s/%s%s.%s.zip", scannerDir, directory, prefix,
             std::to_string(major).c_str(), std::to_string(minor).c_str());
    return SCAN_PATH_OK;
}

// Writes one catalog path per line, for each platform from the current minor version down to 0.
// Major 3 with minor 2 lists 3.2, 3.1 and 3.0, and each of them must exist. On failure a partly
// written list can remain on disk, so callers must go by the result and not by the file's
// presence.
ScanPathResult createFileWithCatalogPaths(int32_t type) {
    char listPath[AGENT_PATH_SIZE];
    if (getInputFilePath(type, listPath, sizeof listPath) != SCAN_PATH_OK)
        return SCAN_PATH_ERROR;
    FILE* list = fopen(listPath, "we");
    if (list == nullptr) {
        TRACE_ERROR(INVENTORY, "ERROR - creating the %s file, errno = %d", listPath, errno);
        return SCAN_PATH_ERROR;
    }
    ScanPathResult result = SCAN_PATH_OK;
    // Set when a platform's version is unreadable or 0. Unlike a missing file, this ends the whole
    // listing.
    bool stop = false;
    for (const char* platform : catalogPlatforms(type)) {
        const int32_t majorId = getCatalogMajorVersionCacheID(platform);
        const int32_t minorId = getCatalogMinorVersionCacheID(platform);
        int64_t major = 0;
        int64_t minor = 0;
        if (getAgentCacheIntValue(majorId, &major) != 0 ||
            getAgentCacheIntValue(minorId, &minor) != 0) {
            TRACE_ERROR(INVENTORY, "ERROR - catalog version of %s unreadable", platform);
            stop = true;
        } else if (major == 0) {
            TRACE_ERROR(INVENTORY, "ERROR catalog major version is 0 - no catalog");
            stop = true;
        }
        if (stop) {
            result = SCAN_PATH_ERROR;
            break;
        }
        // Counts down so that the newest catalog comes first. A minor version of 0 still gives one
        // line.
        for (int64_t m = minor; m >= 0; m--) {
            char catalog[AGENT_PATH_SIZE];
            if (createCatalogFilePath(platform, major, m, catalog, sizeof catalog) !=
                SCAN_PATH_OK) {
                result = SCAN_PATH_ERROR;
                break;
            }
            if (fileExists(catalog) == 0) {
                TRACE_ERROR(INVENTORY, "Error: file %s does not exist!", catalog);
                // Steps the cached version back to just below the gap. If 3.1 is missing the minor
                // version becomes 0; if 3.0 is missing both become 0 and the next call reports
                // that there is no catalog.
                if (m == 0) {
                    setAgentCacheIntValue(majorId, 0);
                    setAgentCacheIntValue(minorId, 0);
                } else {
                    setAgentCacheIntValue(minorId, m - 1);
                }
                writeAllToAgentCache();
                result = SCAN_PATH_ERROR;
                // Leaves the inner loop only. The remaining platforms are still checked, so their
                // gaps are corrected in the same call, while the result stays an error.
                break;
            }
            if (fprintf(list, "%s\n", catalog) < 0) {
                TRACE_ERROR(INVENTORY, "ERROR - writing the %s file, errno = %d", listPath,
                            errno);
                result = SCAN_PATH_ERROR;
                break;
            }
        }
    }
    // Buffered lines may reach the disk only on closing, so a write error such as a full disk can
    // first show here.
    if (fclose(list) != 0) {
        TRACE_ERROR(INVENTORY, "ERROR - closing the %s file, errno = %d", listPath, errno);
        result = SCAN_PATH_ERROR;
    }
    return result;
}

// Returns 1 for whatever stat can reach, directories included. A 0 can also mean that stat failed
// for another reason than absence, such as a denied search permission.
int fileExists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

// Returns -1 for an unknown platform, which is not a cache id.
int32_t getCatalogMajorVersionCacheID(const char* platform) {
    const PlatformRow* row = findPlatform(platform);
    return row != nullptr ? row->firstId : -1;
}

int32_t getCatalogMinorVersionCacheID(const char* platform) {
    const PlatformRow* row = findPlatform(platform);
    return row != nullptr ? row->firstId + 1 : -1;
}

// The hash has the third id of the platform's block, for Solaris 114 + 2 = 116.
int32_t getCatalogHashCacheID(const char* platform) {
    const PlatformRow* row = findPlatform(platform);
    return row != nullptr ? row->firstId + 2 : -1;
}

// Assembles the command in a fixed order: executable, mode, zip, configuration, catalog list,
// output, product identifier. A path that cannot be determined ends the call before the scanner
// starts, and then bookRunEnd is not reached and the status bits keep their earlier state. The one
// exception is the warnings file, which is optional.
ScannerRunResult invokeFENNscanner(int32_t type) {
    if (!validType(type)) {
        TRACE_ERROR(INVENTORY,
                    "Error - scanner path could not be determined or scanner does not exist");
        return SCANNER_RUN_FAILED;
    }
    const ScanTypeRow& row = scanTypes[type];
    ScannerCommand command;
    // The executable must be added first, because it becomes argv[0].
    command.value(std::string(FENNcfgDir) + "/" + row.executable);
    if (row.mode != nullptr)
        command.option((std::string(" ") + row.mode + " ").c_str());
    if (row.zip)
        command.option(" -zip ");
    // Stays empty for types without a configuration file. bookRunEnd receives it so that it can
    // delete a corrupt use configuration.
    char config[AGENT_PATH_SIZE] = "";
    if (row.configOpt != nullptr) {
        ConfigPathResult rc = getConfigFilePath(type, config, sizeof config);
        if (rc == CONFIG_PATH_SKIP) {
            TRACE_MIN(INVENTORY,
                      "Config file path could not be determined and there is no default config "
                      "for this type of scan, wait till config file will be downloaded.");
            return SCANNER_RUN_SKIPPED;
        }
        if (rc != CONFIG_PATH_FOUND)
            return SCANNER_RUN_FAILED;
        if (type == SCAN_USE_SETUP && fileExists(config) == 0) {
            TRACE_ERROR(INVENTORY, "Error: file %s does not exist!", config);
            return SCANNER_RUN_FAILED;
        }
        command.option(row.configOpt);
        command.value(config);
    }
    if (row.listFile != nullptr) {
        // The list is written anew for each run, so it follows the catalog versions cached at that
        // moment.
        ScanPathResult rc = createFileWithCatalogPaths(type);
        char list[AGENT_PATH_SIZE];
        if (rc != SCAN_PATH_OK) {
            TRACE_ERROR(INVENTORY, "Error - file with catalog paths could not be created, rc=%d",
                        static_cast<int32_t>(rc));
            return SCANNER_RUN_FAILED;
        }
        if (getInputFilePath(type, list, sizeof list) != SCAN_PATH_OK || fileExists(list) == 0)
            return SCANNER_RUN_FAILED;
        command.option(" -g ");
        command.value(list);
        // The scanner is asked for a warnings file only at the most detailed trace level. If its
        // path cannot be built, the scan runs without it.
        if (QulIsLoggable(traceLoggers[TRC_INVENTORY], QUL_LEVEL_DEBUG_MAX) != 0) {
            char warnings[AGENT_PATH_SIZE];
            if (getWarningFilePath(type, warnings, sizeof warnings) == SCAN_PATH_OK) {
                command.option(" -e ");
                command.value(warnings);
            } else {
                TRACE_ERROR(INVENTORY, "Warnings file path could not be determined");
            }
        }
    }
    if (row.output) {
        char output[AGENT_PATH_SIZE];
        if (getOutputFilePath(type, output, sizeof output) != SCAN_PATH_OK)
            return SCANNER_RUN_FAILED;
        command.option(" -o ");
        command.value(output);
    }
    if (row.productId) {
        command.option(" -id ");
        command.value(FENN_PRODUCT_ID);
    }
    // If the spawn call leaves this at -1 and reports no normal end, bookRunEnd treats the scanner
    // as not started and sets no failure bit.
    int32_t code = -1;
    SpawnResult spawn;
    if (!runCommand(command, &spawn, &code))
        return SCANNER_RUN_FAILED;
    return bookRunEnd(type, spawn, code, config);
}

// Runs "fennfs -reset" in FENNcfgDir and waits for it. The vector is built separately from the
// text, which serves only the trace and the length limit. A failure is returned and traced, but no
// status bits change.
ScanPathResult resetFENNcache() {
    std::string path = std::string(FENNcfgDir) + "/fennfs";
    std::string text = "\"" + path + "\" -reset";
    if (text.size() >= FENNFS_COMMAND_LINE_SIZE) {
        TRACE_ERROR(INVENTORY, "fennfs command line does not fit: %s", text.c_str());
        return SCAN_PATH_ERROR;
    }
    TRACE_MIN(INVENTORY, "FENN cache reset: %s", text.c_str());
    const char* argv[] = {path.c_str(), "-reset", nullptr};
    int32_t code = -1;
    SpawnResult spawn =
        brel_spawnv(argv, FENNcfgDir, BREL_SPLIT_ARGS | BREL_WAIT_BY_PID, 0, &code);
    if (spawn != SPAWN_NORMAL_END || code != 0) {
        TRACE_ERROR(INVENTORY, "fennfs execution failed - status =%d", code);
        return SCAN_PATH_ERROR;
    }
    return SCAN_PATH_OK;
}

// Runs another program from FENNcfgDir with the caller's arguments. A null args means no
// arguments, whatever count says; otherwise the first count entries must be non-null strings. The
// end is judged here and not by bookRunEnd, so status bits stay as they are.
ScanPathResult runFENNprogram(const char* program, const char* const* args, int32_t count) {
    ScannerCommand command;
    command.value(std::string(FENNcfgDir) + "/" + program);
    for (int32_t i = 0; args != nullptr && i < count; i++) {
        // Arguments enter the text unquoted, unlike those added by value(), and enter argv
        // unchanged.
        command.text += std::string(" ") + args[i];
        command.argv.push_back(args[i]);
    }
    int32_t code = -1;
    SpawnResult spawn;
    if (!runCommand(command, &spawn, &code))
        return SCAN_PATH_ERROR;
    if (spawn != SPAWN_NORMAL_END || code != 0) {
        TRACE_ERROR(INVENTORY, "FENN scanner: %s ended with status %d", program, code);
        return SCAN_PATH_ERROR;
    }
    return SCAN_PATH_OK;
}

// Runs one scan and stages its output for upload. A skipped result means either that the
// configuration is not there yet or that a hardware scan brought nothing new. A non-zero force
// stages an unchanged SCAN_HW result as well; for the other types it has no effect, since they are
// not compared.
ScannerTaskResult runFENNtask(int type, int force) {
    // The scan's agent time is taken before the run.
    const int64_t now = getBrelAbsTimeWithOffset(0, nullptr);
    // Scaled by 1000 for the conversion and back again, so the stamp keeps the unit of now.
    const int64_t agentTime = agentTimeFromServerTime(now * 1000) / 1000;
    ScannerRunResult run = invokeFENNscanner(type);
    if (run == SCANNER_RUN_SKIPPED)
        return SCANNER_TASK_SKIPPED;
    if (run != SCANNER_RUN_OK)
        return SCANNER_TASK_ERROR;
    // These two types have no output file, so there is nothing to stage; only the cache is written
    // out.
    if (type == SCAN_USE_SETUP || type == SCAN_USE_SNAPSHOT) {
        writeAllToAgentCache();
        return SCANNER_TASK_DONE;
    }
    char output[AGENT_PATH_SIZE];
    ScanPathResult rc = getOutputFilePath(type, output, sizeof output);
    if (rc != SCAN_PATH_OK) {
        TRACE_ERROR(INVENTORY, "Error - output file path could not be determined, rc=%d",
                    static_cast<int32_t>(rc));
        return SCANNER_TASK_ERROR;
    }
    // Only hardware scans are checked for change and carry the sub-capacity file.
    char scanDigest[2 * MD5_DIGEST_SIZE + 1] = "";
    // Must start empty: with no sub-capacity file it stays so, and this empty string is what gets
    // stored at the end.
    char subcapDigest[2 * MD5_DIGEST_SIZE + 1] = "";
    char subcapPath[AGENT_PATH_SIZE] = "";
    bool subcapPresent = false;
    if (type == SCAN_HW) {
        char stored[AGENT_CACHE_CHAR_SIZE];
        if (!fileDigest(output, scanDigest) ||
            getAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, stored, sizeof stored) != 0)
            return SCANNER_TASK_ERROR;
        // One differing digest is enough to stage the scan. If the sub-capacity file is present,
        // its digest is added to this decision below.
        bool changed = strcmp(scanDigest, stored) != 0;
        if (sysPath(SUBCAPACITY_FILE, subcapPath, sizeof subcapPath) == 0 &&
            fileExists(subcapPath) == 1) {
            subcapPresent = true;
            char storedSubcap[AGENT_CACHE_CHAR_SIZE];
            if (!fileDigest(subcapPath, subcapDigest) ||
                getAgentCacheCharValue(AGENT_CACHE_SUBCAPACITY_CHECKSUM, storedSubcap,
                                       sizeof storedSubcap) != 0)
                return SCANNER_TASK_ERROR;
            changed = changed || strcmp(subcapDigest, storedSubcap) != 0;
        }
        // Leaves before anything is copied or stored, so the next scan is compared with the same
        // checksums again.
        if (!changed && force == 0) {
            TRACE_MIN(INVENTORY,
                      "Scan results checksum did not change. Scan will not be copied to upload.");
            return SCANNER_TASK_SKIPPED;
        }
    }
    char base[SERVICE_NAME_BUFFER_SIZE];
    if (getFennOutputFileBaseName(type, base) != SERVICE_NAME_OK)
        return SCANNER_TASK_ERROR;
    // One stamp goes into both names and ties the pair together: 5000 gives the base name plus
    // "5000-.gz" and "marl_subcapacity_5000-.cfg".
    const std::string stamp = std::to_string(agentTime);
    const std::string staged = std::string(uploadDir) + "/" + base + stamp + "-.gz";
    const std::string stagedSubcap =
        std::string(uploadDir) + "/" + SUBCAPACITY_STAGED_PREFIX + stamp + "-.cfg";
    // The sub-capacity copy goes first: an upload that runs in between then finds no scan
    // file without its copy (a copy alone is never sent).
    if (subcapPresent && brel_fcopy(subcapPath, stagedSubcap.c_str(), 1) != 0) {
        TRACE_ERROR(INVENTORY, "Error: copying %s to %s", subcapPath, stagedSubcap.c_str());
        return SCANNER_TASK_ERROR;
    }
    if (brel_fcopy(output, staged.c_str(), 1) != 0) {
        TRACE_ERROR(INVENTORY, "Error: copying %s to %s", output, staged.c_str());
        // Takes back the sub-capacity copy made just before, since its scan file did not arrive.
        if (subcapPresent && brel_fremove(stagedSubcap.c_str()) != 0)
            TRACE_ERROR(INVENTORY, "Error: %s could not be removed", stagedSubcap.c_str());
        return SCANNER_TASK_ERROR;
    }
    // The checksums are stored only after the copies have succeeded. Stored earlier, they would
    // make the next run take a result that was never staged for unchanged.
    if (type == SCAN_HW) {
        // An absent sub-capacity file clears its digest, so that a file put back with the
        // same content goes with the next scan.
        if (setAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, scanDigest) != 0 ||
            setAgentCacheCharValue(AGENT_CACHE_SUBCAPACITY_CHECKSUM, subcapDigest) != 0) {
            TRACE_ERROR(INVENTORY, "Error: the scan checksums could not be stored");
            return SCANNER_TASK_ERROR;
        }
    }
    writeAllToAgentCache();
    return SCANNER_TASK_DONE;
}

// Writes two upper-case digits per byte, high half first, so the byte 0xA7 becomes "A7". The text
// buffer needs 2 * count + 1 characters; fileDigest's callers provide this for an MD5 digest.
int hexdump(const unsigned char* bytes, char* text, int count) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    // A count of zero or less gives an empty text, and the return value is the count as passed.
    text[2 * (count > 0 ? count : 0)] = '\0';
    return count;
}

// Takes the host name and, if that fails or is empty, the first interface address that is_ip_ok
// accepts. Returns -1 for an unusable buffer or when the name call failed and no address was
// found. An empty name without an address still returns 0, so callers must be ready for an empty
// buffer.
int brel_get_hostname(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    const int rc = hostNameSource(buffer, size);
    // Saved now because the interface calls below can overwrite errno before it is traced.
    const int savedErrno = errno;
    // gethostname may leave a cut name without its terminating null.
    buffer[size - 1] = '\0';
    // Drops whatever a failed call left behind, so that the address search below is entered.
    if (rc != 0)
        buffer[0] = '\0';
    bool taken = false;
    if (buffer[0] == '\0') {
        // Sized by the same 2048 bytes that systemInterfaceAddresses uses for its query, so there
        // is a slot for each entry it can receive.
        char addresses[2048 / sizeof(ifreq)][16];
        const int count = interfaceSource(addresses, static_cast<int>(sizeof addresses / 16));
        for (int i = 0; i < count && !taken; i++) {
            // Ends the string even if a replaced source has filled all 16 bytes.
            addresses[i][15] = '\0';
            taken = is_ip_ok(addresses[i], buffer, size) == 0;
        }
    }
    if (rc != 0 && !taken) {
        TRACE_ERROR(INVENTORY, "ERROR calling gethostname(), errno %d", savedErrno);
        return -1;
    }
    return 0;
}

// Replaces both sources at once. A null puts the system function back, so passing two nulls
// restores the normal lookup.
void setHostNameSources(HostNameSource hostName, InterfaceAddressSource addresses) {
    hostNameSource = hostName != nullptr ? hostName : systemHostName;
    interfaceSource = addresses != nullptr ? addresses : systemInterfaceAddresses;
}
