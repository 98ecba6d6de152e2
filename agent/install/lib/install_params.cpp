// The installation tool's install parameters: defaults, response file and certificate moves.
#include "agent/install/lib/install_params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/sys_path.h"
#include "agent/install/lib/install_utils.h"
#include "agent/install/lib/install_validation.h"
#include "agent/main/agent_paths.h"
#include "orl/orl_mbstring.h"

// Builds the record of settings an installation runs with and moves the certificates that it
// names. setParametersNew first calls setDefaultInstParams, then lets the response file overwrite
// single fields, so a missing or refused value leaves its default in place. setFilesToCopy turns
// the certificate sources into targets, and copyAgentFilesNew moves the files. These steps hand
// data on only through the globals below, so they have to run in that order: a target is derived
// from its source, and a move with an empty target fails.
inst_params instParams;
char destdir[INST_TEXT_SIZE];
char confdir[INST_TEXT_SIZE];
char certdir[INST_TEXT_SIZE];
char privatedir[INST_TEXT_SIZE];
char inst_srcfiles[INST_FILE_SLOTS][INST_TEXT_SIZE];
char inst_destfiles[INST_FILE_SLOTS][INST_TEXT_SIZE];

namespace {

// External response-file names and the internal names they are given, in comparison order.
struct PropNameMapping {
    const char* external;
    const char* internal;
};

// Because the external name is compared without regard to case, an entry such as Port to port also
// brings "PORT" into the one spelling that later lookups accept. Names without an entry, such as
// organization or temp_dir, have to be written in their exact internal spelling.
const PropNameMapping propNameMappings[] = {
    {"ScanGroup", "scanGroup"},
    {"MessageHandlerAddress", "server"},
    {"Port", "port"},
    {"SecureAuth", "secure_port"},
    {"SecureAll", "client_auth_secure_port"},
    {"UseProxy", "useProxy"},
    {"ProxyAddress", "proxyName"},
    {"ProxyPort", "proxyPort"},
    {"SecurityLevel", "security_level"},
    {"InstallServerCertificate", "installCertificate"},
    {"ServerCertFilePath", "certificate_path"},
    {"AgentCertFilePath", "private_certificate_path"},
    {"FENNInstallPath", "FENN_DestinationDirectory"},
    {"FipsEnabled", "fips_enabled"},
    {"AgentInstallPath", "agt_install_path"},
    {"AgentTempPath", "agt_tmp_path"},
    {"InstallOnDD", "dsd"},
    {"SystemActiveProcessors", "system_active_processors"},
    {"SharedPoolCapacity", "shared_pool_capacity"},
    {"ProcessorType", "processor_type"},
    {"MachineType", "machine_type"},
};

// The parameters read from the response file, in reading order (the certificate names and the
// logging properties path follow separately).
struct ResponseParam {
    const char* name;
    size_t offset; // of the field in inst_params
    ResponseParamType type;
};

// The type of a row must agree with the field at its offset, since the reader writes through an
// untyped pointer: a text type on a uint32_t field would run over the fields behind it. A new row
// also needs a default in setDefaultInstParams, which is what stays when the key is missing.
const ResponseParam responseParams[] = {
    {"temp_dir", offsetof(inst_params, temp_dir), RESPONSE_TEXT},
    {"scanGroup", offsetof(inst_params, scanGroup), RESPONSE_TEXT},
    {"server", offsetof(inst_params, server), RESPONSE_URL_TEXT},
    {"port", offsetof(inst_params, port), RESPONSE_NUMBER},
    {"secure_port", offsetof(inst_params, secure_port), RESPONSE_NUMBER},
    {"client_auth_secure_port", offsetof(inst_params, client_auth_secure_port), RESPONSE_NUMBER},
    {"uri", offsetof(inst_params, uri), RESPONSE_TEXT},
    {"organization", offsetof(inst_params, organization), RESPONSE_URL_TEXT},
    {"useProxy", offsetof(inst_params, useProxy), RESPONSE_YES_NO},
    {"proxyName", offsetof(inst_params, proxyName), RESPONSE_TEXT},
    {"proxyPort", offsetof(inst_params, proxyPort), RESPONSE_NUMBER},
    {"security_level", offsetof(inst_params, security_level), RESPONSE_NUMBER},
    {"fips_enabled", offsetof(inst_params, fips_enabled), RESPONSE_YES_NO},
    {"agt_tmp_path", offsetof(inst_params, agt_tmp_path), RESPONSE_TEXT},
    {"FENN_DestinationDirectory", offsetof(inst_params, FENN_DestinationDirectory),
     RESPONSE_TEXT},
    {"FENNSingleUserMode", offsetof(inst_params, FENNSingleUserMode), RESPONSE_FLAG},
};

constexpr char RESPONSE_FILE_VARIABLE[] = "ZANDR_RESPONSE_FILE_PATH";
constexpr char DEFAULT_RESPONSE_FILE[] = "/etc/response_file.txt";
constexpr char DEFAULT_SERVER[] = "localhost";

// Copies the text into a field; false (field untouched) when it does not fit.
bool setText(char* field, const char* text) {
    const size_t n = strlen(text);
    // The length leaves out the NUL, so 511 characters are the longest text that fits; n + 1 bytes
    // are then copied to take the NUL along.
    if (n >= INST_TEXT_SIZE)
        return false;
    memcpy(field, text, n + 1);
    return true;
}

// field := a + b; false (field untouched) when it does not fit.
bool setJoined(char* field, const char* a, const char* b) {
    // Joined outside the field, so the length is checked on the whole result and half a path never
    // lands in the field.
    const std::string joined = std::string(a) + b;
    return setText(field, joined.c_str());
}

// Appends "/" when the text does not end with one and there is room; false otherwise.
bool endWithSlash(char* field) {
    const size_t n = strlen(field);
    if (n > 0 && field[n - 1] == '/')
        return true;
    // The slash and the NUL both need a place: with 510 characters they go to indexes 510 and 511,
    // with 511 characters there is no room and the field stays as it was.
    if (n + 1 >= INST_TEXT_SIZE)
        return false;
    field[n] = '/';
    field[n + 1] = '\0';
    return true;
}

// A directory argument in a field, with "/" appended; cut to 510 characters at most.
void setDirectory(char* field, const char* dir) {
    field[0] = '\0';
    if (dir != nullptr) {
        // strncat ends the text with a NUL even when it cuts, and the limit of 510 keeps one byte
        // free for the slash, so the result of endWithSlash needs no check. A null or empty
        // directory becomes "/".
        strncat(field, dir, INST_TEXT_SIZE - 2);
    }
    endWithSlash(field);
}

// Control characters would break the line-oriented files the values are written into.
bool hasControlChar(const char* text) {
    // Read as unsigned bytes because plain char may be signed: a UTF-8 byte such as 0xC3 would
    // then be negative and pass for a control character below 0x20.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

// The two trace texts differ only in the blank at their end, which the URL-decoded parameters use.
void traceDefaultKept(const char* name, bool trailingBlank) {
    if (trailingBlank)
        TRACE_MID(INSTALL, "Lack of parameter: %s ", name);
    else
        TRACE_MID(INSTALL, "Lack of parameter: %s", name);
    TRACE_MID(INSTALL, "Default value for %s will be used.", name);
}

// A text parameter of the response file that is not one of the record's fields.
void readText(PropList* list, char* field, const char* name) {
    readAndValidResponseParam(list, field, name, RESPONSE_TEXT);
}

// The source of a certificate slot from the response file; "none" stands for no file.
void readCertificateSource(PropList* list, int32_t slot, const char* name) {
    readText(list, inst_srcfiles[slot], name);
    // An empty source is what setFilesToCopy and copyAgentFilesNew take as "no such file". A
    // missing key has the same effect, because the defaults left the slot empty.
    if (strcmp(inst_srcfiles[slot], "none") == 0)
        inst_srcfiles[slot][0] = '\0';
}

// Reads the certificate names when `installCertificate` is "y" and the logging properties
// path, then sets the slot of the configuration file again from temp_dir.
void readFileSlots(PropList* list, const char* installCertificate) {
    if (strcmp(installCertificate, "y") == 0) {
        // Starts as "y", so without the key the certificate comes from the path in the response
        // file; only an explicit no selects cert.arm in the staging directory.
        char customCertificate[INST_TEXT_SIZE] = "y";
        readAndValidResponseParam(list, customCertificate, "ServerCustomSSLCertificate",
                                  RESPONSE_YES_NO);
        if (strcmp(customCertificate, "y") == 0)
            readCertificateSource(list, INST_SLOT_SERVER_CERT, "certificate_path");
        else if (!setJoined(inst_srcfiles[INST_SLOT_SERVER_CERT], instParams.temp_dir,
                            "cert.arm"))
            TRACE_MIN(INSTALL, "The server certificate path is too long");
        readCertificateSource(list, INST_SLOT_PRIVATE_CERT, "private_certificate_path");
    }
    const char* logProperties = getPropValueNoTrace(list, "marllog_properties_path");
    // This value is fetched without readAndValidResponseParam, so the checks for control
    // characters and length are made here. A missing key is no error and leaves the slot as the
    // defaults set it.
    if (logProperties != nullptr) {
        if (hasControlChar(logProperties) || !setText(inst_srcfiles[INST_SLOT_LOG_PROPERTIES],
                                                      logProperties))
            traceDefaultKept("marllog_properties_path", false);
    }
    // The defaults built this path from the default staging directory; the response file may have
    // changed temp_dir since, so it is built again.
    if (!setJoined(inst_srcfiles[INST_SLOT_CONF_FILE], instParams.temp_dir, "kestrun.ini"))
        TRACE_MIN(INSTALL, "The staged configuration file path is too long");
}

// The staging directory from the response file: it must leave room for the names of the
// staged files behind it, or the default stays.
void readTempDir(PropList* list) {
    char tempDir[INST_TEXT_SIZE];
    // Works on a copy, so instParams.temp_dir keeps the default until the new directory has passed
    // the length check. When the key is missing, the copy still holds the default and is checked
    // and stored unchanged.
    memcpy(tempDir, instParams.temp_dir, sizeof tempDir);
    readAndValidResponseParam(list, tempDir, "temp_dir", RESPONSE_TEXT);
    // marllog.properties, with 18 characters, is the longest of the file names put behind the
    // directory. A directory of 493 characters, slash included, still passes (493 + 18 = 511); one
    // of 494 is refused.
    if (!endWithSlash(tempDir) ||
        strlen(tempDir) + strlen("marllog.properties") >= INST_TEXT_SIZE) {
        traceDefaultKept("temp_dir", false);
        return;
    }
    memcpy(instParams.temp_dir, tempDir, sizeof tempDir);
}

// Reads one source file whole: a regular file of at most INST_CERT_MAX_BYTES.
bool readWhole(const char* path, std::string* data, mode_t* mode) {
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. Both cases are then turned away
    // by the regular-file test.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // Tested on the open descriptor, not on the path, so the answer holds for the very file that
    // is read below even if the path is changed meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INST_CERT_MAX_BYTES;
    if (ok) {
        *mode = st.st_mode & 07777;
        data->clear();
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file and counts as success; a negative result other than
            // EINTR is a read error, and the part already in `data` must not be used.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            data->append(buffer, static_cast<size_t>(n));
            // The size from fstat is only a first test: a file that grows while it is read could
            // pass it, so the bytes really read are counted too.
            if (data->size() > static_cast<size_t>(INST_CERT_MAX_BYTES)) {
                ok = false;
                break;
            }
        }
    }
    close(fd);
    return ok;
}

// Moves the file of a slot to its target: the target is replaced whole (with `mode`, or the
// source's mode when `mode` is 0), then the source is removed.
bool moveSlotFile(int32_t slot, const char* targetDir, mode_t mode) {
    const char* source = inst_srcfiles[slot];
    const char* target = inst_destfiles[slot];
    std::string data;
    mode_t sourceMode = 0600;
    // The conditions run from left to right: without a target no directory is made, and the source
    // is completely in memory before the target is touched. A source that cannot be read therefore
    // leaves an existing target alone.
    bool ok = target[0] != '\0' && brel_mkdir(targetDir) == OS_OK &&
              readWhole(source, &data, &sourceMode);
    if (ok) {
        FileReplaceOptions options;
        options.mode = mode != 0 ? mode : sourceMode;
        options.flags = FILE_REPLACE_FORCE_MODE;
        int error = 0;
        const FileReplaceResult rc =
            replaceFileWhole(target, data.data(), data.size(), options, &error);
        if (rc != FILE_REPLACE_OK) {
            TRACE_MIN(INSTALL, "%s: %s (errno %d)", target, fileReplaceResultText(rc), error);
            ok = false;
        }
    }
    if (!ok) {
        TRACE_ERROR(INSTALL, "Error copying file %s to %s", source, target);
        return false;
    }
    TRACE_MIN(INSTALL, "Copying file %s to %s ... successful", source, target);
    // The target is already in place here, so a source that cannot be removed is only traced and
    // the move still counts as done.
    if (unlink(source) != 0)
        TRACE_MIN(INSTALL, "Warning: cannot remove %s (errno %d)", source, errno);
    return true;
}

void setSlotTarget(int32_t slot, const char* dir) {
    // Emptied first, so a source that is missing, has no "/" or gives too long a path ends with an
    // empty target. For a source that is set, moveSlotFile then reports failure: "cert.pem" has no
    // target, while "./cert.pem" gets one.
    inst_destfiles[slot][0] = '\0';
    const char* name = getFileName(inst_srcfiles[slot]);
    if (inst_srcfiles[slot][0] == '\0' || name == nullptr)
        return;
    if (!setJoined(inst_destfiles[slot], dir, name))
        TRACE_MIN(INSTALL, "The target of %s is too long", inst_srcfiles[slot]);
}

} // namespace

void setDefaultInstParams(const char* installDir, const char* dataDir) {
    TRACE_MAX(INSTALL, "setDefaultInstParams - entry");
    // Everything is zeroed before any field is set, so a text that does not fit later leaves an
    // empty string, and the slots not named below have no file.
    memset(&instParams, 0, sizeof instParams);
    memset(inst_srcfiles, 0, sizeof inst_srcfiles);
    memset(inst_destfiles, 0, sizeof inst_destfiles);
    confdir[0] = '\0';
    setDirectory(instParams.install_dir, installDir);
    setDirectory(instParams.data_dir, dataDir);
    setText(destdir, instParams.install_dir);
    if (!setJoined(instParams.temp_dir, instParams.install_dir, "utilities/default/"))
        TRACE_MIN(INSTALL, "The staging directory path is too long");
    setText(instParams.scanGroup, "DEFAULT");
    setText(instParams.server, DEFAULT_SERVER);
    // The default takes the same decoding as a value from the response file. "localhost" holds
    // neither "+" nor "%", so it comes through unchanged.
    if (decodeContent(instParams.server) == DECODE_INVALID)
        TRACE_MIN(INSTALL, "Parameter validation error on decode: %s ", "server");
    instParams.port = 9988;
    instParams.secure_port = 9999;
    setText(instParams.uri, "/msghandler/service");
    setText(instParams.organization, "DEFAULT_CUSTOMER");
    if (decodeContent(instParams.organization) == DECODE_INVALID)
        TRACE_MIN(INSTALL, "Parameter validation error on decode: %s ", "organization");
    setText(instParams.useProxy, "n");
    setText(instParams.proxyName, "none");
    instParams.proxyPort = 3128;
    instParams.security_level = 0;
    setText(instParams.fips_enabled, "n");
    char agentTempDir[INST_TEXT_SIZE] = "";
    if (defaultTempDir(agentTempDir, sizeof agentTempDir) != 0 ||
        !setJoined(instParams.agt_tmp_path, agentTempDir, "/"))
        TRACE_MIN(INSTALL, "The agent's temporary directory path is too long");
    instParams.client_auth_secure_port = 9977;
    setText(instParams.dsd, "n");
    instParams.FENN_DestinationDirectory[0] = '\0';
    instParams.FENNSingleUserMode = 0;
    // The order matters from here on: privatedir is built from certdir, and both slots from
    // temp_dir. With the data directory "/var/x/", certdir becomes "/var/x/keydb/" and privatedir
    // "/var/x/keydb/private/".
    setJoined(certdir, instParams.data_dir, "keydb/");
    setJoined(privatedir, certdir, "private/");
    setJoined(inst_srcfiles[INST_SLOT_CONF_FILE], instParams.temp_dir, "kestrun.ini");
    setJoined(inst_srcfiles[INST_SLOT_LOG_PROPERTIES], instParams.temp_dir, "marllog.properties");
    TRACE_MAX(INSTALL, "setDefaultInstParams - exit");
}

MapPropResult mapPropNames(PropList* list) {
    if (list == nullptr) {
        TRACE_ERROR(INSTALL, "Empty properties list received as parameter.");
        return MAP_PROP_FAILED;
    }
    // Entries are renamed in place while the list is walked; neither their order nor their number
    // changes, so when two names map to the same internal name, the earlier pair still comes
    // first.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* entry = static_cast<PropEntry*>(p);
        if (entry->name == nullptr)
            continue;
        for (const PropNameMapping& m : propNameMappings) {
            if (orl_stricmp(nullptr, nullptr, entry->name, m.external) != 0)
                continue;
            TRACE_MID(INSTALL, "Mapping %s to %s", entry->name, m.internal);
            // The name is resized on the heap, so it has to be a malloc block owned by its entry.
            // When realloc fails the old block stays valid and attached, which is why it can still
            // be traced and the caller can still delete the list.
            char* renamed = static_cast<char*>(realloc(entry->name, strlen(m.internal) + 1));
            if (renamed == nullptr) {
                TRACE_ERROR(INSTALL, "Memory for key %s could not be reallocated, exiting...",
                            entry->name);
                return MAP_PROP_FAILED;
            }
            strcpy(renamed, m.internal);
            entry->name = renamed;
            // Stops at the first match, so a name that has just been given its internal form is
            // not compared with the rest of the table.
            break;
        }
    }
    return MAP_PROP_OK;
}

void readAndValidResponseParam(PropList* list, void* field, const char* name,
                               ResponseParamType type) {
    int valid = 0;
    char* value = getAndValidatePropValue(list, name, &valid);
    const bool usable = value != nullptr && valid == 1;
    // Checked before the type is looked at, so the same limits hold for numbers and flags. It also
    // means that the setText calls below cannot fail for lack of room.
    if (usable && (hasControlChar(value) || strlen(value) >= INST_TEXT_SIZE)) {
        // Refused as an invalid value is: the default stays.
        traceDefaultKept(name, type == RESPONSE_URL_TEXT);
        return;
    }
    char* text = static_cast<char*>(field);
    // Both pointers aim at the same field; only the one that fits `type` may be written through.
    uint32_t* number = static_cast<uint32_t*>(field);
    switch (type) {
    case RESPONSE_TEXT:
        if (usable && value[0] != '\0')
            setText(text, value);
        else
            traceDefaultKept(name, false);
        return;
    case RESPONSE_URL_TEXT: {
        if (!usable || value[0] == '\0') {
            traceDefaultKept(name, true);
            return;
        }
        // decodeContent works in place and may have rewritten part of the text before it finds an
        // invalid sequence, so the whole field is saved first and put back on failure. This needs
        // `field` to have all INST_TEXT_SIZE bytes.
        char previous[INST_TEXT_SIZE];
        memcpy(previous, text, sizeof previous);
        setText(text, value);
        if (decodeContent(text) == DECODE_INVALID) {
            TRACE_MID(INSTALL, "Parameter validation error on decode: %s ", name);
            TRACE_MID(INSTALL, "Default value for %s will be used.", name);
            memcpy(text, previous, sizeof previous);
        }
        return;
    }
    case RESPONSE_NUMBER: {
        if (!usable)
            return;
        char* end = nullptr;
        // strtoull reports overflow only through errno and leaves errno alone on success, so an
        // old error must be cleared first.
        errno = 0;
        const unsigned long long v = strtoull(value, &end, 10);
        // The whole value has to be digits and fit the 32-bit field: "9988x" stops at the "x" and
        // 4294967296 is one above UINT32_MAX, so both keep the default.
        if (*end != '\0' || errno != 0 || v > UINT32_MAX) {
            traceDefaultKept(name, false);
            return;
        }
        *number = static_cast<uint32_t>(v);
        return;
    }
    case RESPONSE_YES_NO:
        if (!usable)
            return;
        // The comparison is exact, so "YES" or "No" matches neither list and the default stays.
        if (strcmp(value, "yes") == 0 || strcmp(value, "Y") == 0 || strcmp(value, "y") == 0)
            setText(text, "y");
        else if (strcmp(value, "no") == 0 || strcmp(value, "N") == 0 || strcmp(value, "n") == 0)
            setText(text, "n");
        else
            traceDefaultKept(name, false);
        return;
    case RESPONSE_FLAG:
        if (!usable)
            return;
        *number = strcmp(value, "Y") == 0 || strcmp(value, "y") == 0 ||
                          strcmp(value, "true") == 0 || strcmp(value, "yes") == 0
                      ? 1
                      : 0;
        return;
    }
}

InstParamsResult setParametersNew(const char* installDir, const char* dataDir,
                                  const char* responseFile, int upgrade) {
    TRACE_MAX(INSTALL, "setParametersNew - entry: upgrade %d", upgrade);
    setDefaultInstParams(installDir, dataDir);
    char path[INST_TEXT_SIZE] = "";
    const char* fromVariable = getenv(RESPONSE_FILE_VARIABLE);
    // An empty argument counts as none. The variable, once set, is binding: a path that is too
    // long or missing is an error and does not fall back to the default file. A missing file given
    // as an argument is not tested here; it shows up at createPropList and leads to the defaults.
    if (responseFile != nullptr && responseFile[0] != '\0') {
        if (!setText(path, responseFile)) {
            TRACE_ERROR(INSTALL, "Response file path too long");
            return INST_PARAMS_ERROR;
        }
    } else if (fromVariable != nullptr) {
        if (!setText(path, fromVariable) || checkPath(path) != 1) {
            TRACE_ERROR(INSTALL, "Response file does not exists %s", fromVariable);
            return INST_PARAMS_ERROR;
        }
    } else if (sysPath(DEFAULT_RESPONSE_FILE, path, sizeof path) != 0) {
        return INST_PARAMS_ERROR;
    }
    struct stat st;
    // Turns away a directory, FIFO or device before it is opened. A failing stat is passed over on
    // purpose, since createPropList reports a file that cannot be opened.
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        TRACE_ERROR(INSTALL, "Response file %s is not a regular file", path);
        return INST_PARAMS_ERROR;
    }
    TRACE_MID(INSTALL, "Start creating properties list from file %s.", path);
    PropList* list = nullptr;
    const int rc = createPropList(path, &list);
    if (rc == PROP_CANNOT_OPEN) {
        TRACE_MID(INSTALL, "No response file: the default parameters are used");
        return INST_PARAMS_DEFAULTS;
    }
    if (rc != PROP_OK) {
        TRACE_ERROR(INSTALL, "Error: Not create properties list");
        return INST_PARAMS_ERROR;
    }
    // Has to come before any lookup, because the reads below ask for the internal names only.
    if (mapPropNames(list) != MAP_PROP_OK) {
        deletePropList(list);
        return INST_PARAMS_ERROR;
    }
    auto* record = reinterpret_cast<char*>(&instParams);
    for (const ResponseParam& p : responseParams) {
        // temp_dir is told apart by its offset because it has a stricter length limit than the
        // other texts.
        if (p.offset == offsetof(inst_params, temp_dir))
            readTempDir(list);
        else
            readAndValidResponseParam(list, record + p.offset, p.name, p.type);
    }
    char installCertificate[INST_TEXT_SIZE] = "n";
    readAndValidResponseParam(list, installCertificate, "installCertificate", RESPONSE_YES_NO);
    readAndValidResponseParam(list, instParams.dsd, "dsd", RESPONSE_YES_NO);
    // Comes after the loop because it builds paths from the final temp_dir.
    readFileSlots(list, installCertificate);
    // The values have been copied into the fields by now, so nothing kept points into the list.
    deletePropList(list);
    TRACE_MAX(INSTALL, "setParametersNew - exit");
    return INST_PARAMS_READ;
}

FilesToCopyResult setFilesToCopy() {
    // Emptied on failure so that no incomplete path stays behind; the result of this function is
    // the same either way.
    if (retrieveCfgDir(confdir, sizeof confdir) != CFG_DIR_GIVEN)
        confdir[0] = '\0';
    setSlotTarget(INST_SLOT_SERVER_CERT, certdir);
    setSlotTarget(INST_SLOT_PRIVATE_CERT, privatedir);
    return FILES_TO_COPY_SET;
}

CopyAgentFilesResult copyAgentFilesNew() {
    TRACE_MAX(INSTALL, "copyAgentFilesNew - entry");
    // The private certificate holds the agent's key: only root may read it.
    if (inst_srcfiles[INST_SLOT_PRIVATE_CERT][0] != '\0' &&
        !moveSlotFile(INST_SLOT_PRIVATE_CERT, privatedir, 0600))
        return COPY_AGENT_FILES_FAILED;
    // The private certificate has already been moved when this step fails, and it is not moved
    // back. Mode 0 passes the source's own mode on to the target.
    if (inst_srcfiles[INST_SLOT_SERVER_CERT][0] != '\0' &&
        !moveSlotFile(INST_SLOT_SERVER_CERT, certdir, 0))
        return COPY_AGENT_FILES_FAILED;
    TRACE_MAX(INSTALL, "copyAgentFilesNew - exit");
    return COPY_AGENT_FILES_OK;
}

// Points into the global record, so the text changes when the parameters are set again.
const char* getFENNInstallPath() { return instParams.FENN_DestinationDirectory; }

uint32_t getFENNSingleUserMode() { return instParams.FENNSingleUserMode; }

const char* getAgentFilesPath() { return instParams.install_dir; }
