// The installation tool's install parameters: their defaults, the response file that changes
// them (name=value, read by createPropList) and the certificates that it names, moved into the
// agent's key database directories.
//
// The response file is the path given on the command line, else the file named by
// ZANDR_RESPONSE_FILE_PATH when that variable is set, else /etc/response_file.txt. Its key
// names are mapped to the internal names without regard to case; afterwards names are exact
// and the first pair of a name counts. An invalid value never fails the read: the default
// stays and the traces name the key. A value holding a control character (CR, LF, tab, DEL and
// the like) or longer than its field is refused the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/common/utility/property_file.h"

// Bytes of every text field and file slot (511 characters and the NUL).
inline constexpr size_t INST_TEXT_SIZE = 512;
// Entries of inst_srcfiles and inst_destfiles.
inline constexpr int32_t INST_FILE_SLOTS = 11;
// Largest certificate file moved, in bytes.
inline constexpr int64_t INST_CERT_MAX_BYTES = 16 * 1024 * 1024;

// File slots used by the installation flow.
enum InstFileSlot : int32_t {
    INST_SLOT_SERVER_CERT = 2,    // target: certdir + its file name
    INST_SLOT_LOG_PROPERTIES = 3, // source: temp_dir + "marllog.properties"
    INST_SLOT_CONF_FILE = 7,      // source: temp_dir + "kestrun.ini"
    INST_SLOT_PRIVATE_CERT = 9,   // target: privatedir + its file name
};

// The install parameters. Numbers are unsigned 32-bit.
struct inst_params {
    char temp_dir[INST_TEXT_SIZE]; // staging directory of the installation, ends with "/"
    char scanGroup[INST_TEXT_SIZE];
    char server[INST_TEXT_SIZE];
    uint32_t port;
    uint32_t secure_port; // TLS without client authentication
    char uri[INST_TEXT_SIZE]; // configuration key path
    char organization[INST_TEXT_SIZE];
    char useProxy[INST_TEXT_SIZE]; // "y" or "n"
    char proxyName[INST_TEXT_SIZE];
    uint32_t proxyPort;
    uint32_t security_level; // 0 plain, 1 TLS, 2 TLS with client certificate
    char fips_enabled[INST_TEXT_SIZE]; // "y" or "n"
    char install_dir[INST_TEXT_SIZE];  // agent base directory, ends with "/"
    char data_dir[INST_TEXT_SIZE];     // agent data directory, ends with "/"
    char agt_tmp_path[INST_TEXT_SIZE]; // the agent's temporary directory
    uint32_t client_auth_secure_port;
    char dsd[INST_TEXT_SIZE]; // "y" or "n"
    char FENN_DestinationDirectory[INST_TEXT_SIZE]; // "" for the scanner's own default
    uint32_t FENNSingleUserMode;                    // 1: scanner installer in single-user mode
};

// The parameters of this run and the directories derived from them.
extern inst_params instParams;
extern char destdir[INST_TEXT_SIZE];    // the install directory
extern char confdir[INST_TEXT_SIZE];    // "/etc/" (under the test root), set by setFilesToCopy
extern char certdir[INST_TEXT_SIZE];    // data directory + "keydb/"
extern char privatedir[INST_TEXT_SIZE]; // certdir + "private/"
// Sources and targets of the file slots; an empty source means there is no such file.
extern char inst_srcfiles[INST_FILE_SLOTS][INST_TEXT_SIZE];
extern char inst_destfiles[INST_FILE_SLOTS][INST_TEXT_SIZE];

// Results of setParametersNew.
enum InstParamsResult : int32_t {
    INST_PARAMS_READ = 0,     // the response file was read
    INST_PARAMS_DEFAULTS = 1, // no response file: the defaults stand
    INST_PARAMS_ERROR = -1,   // the response file is unusable (the tool stops)
};

// Results of mapPropNames.
enum MapPropResult : int32_t {
    MAP_PROP_OK = 0,
    MAP_PROP_FAILED = -1,
};

// Results of setFilesToCopy.
enum FilesToCopyResult : int32_t {
    FILES_TO_COPY_SET = 1,
};

// Results of copyAgentFilesNew.
enum CopyAgentFilesResult : int32_t {
    COPY_AGENT_FILES_OK = 0,
    COPY_AGENT_FILES_FAILED = -4,
};

// How readAndValidResponseParam reads a value.
enum ResponseParamType : int32_t {
    RESPONSE_TEXT = 0,       // a non-empty text
    RESPONSE_URL_TEXT = 1,   // a non-empty text, then URL-decoded (decodeContent)
    RESPONSE_NUMBER = 2,     // a decimal number
    RESPONSE_YES_NO = 3,     // "yes", "Y", "y" store "y"; "no", "N", "n" store "n"
    RESPONSE_FLAG = 4,       // "Y", "y", "true", "yes" store 1, any other text 0
};

// Fills instParams, destdir, certdir, privatedir and the file slots with the defaults for
// the install and data directories ("/" appended when missing; each at most 510 characters
// kept).
void setDefaultInstParams(const char* installDir, const char* dataDir);

// The defaults, then the response file `responseFile` (none or empty: the variable, then
// /etc/response_file.txt). `upgrade` does not change what is read. Returns INST_PARAMS_READ;
// INST_PARAMS_DEFAULTS when the file cannot be opened; INST_PARAMS_ERROR when the variable
// names a missing file (or is set but empty), the file is not a regular file, a line is
// rejected by the property-file rules, or the names cannot be mapped.
[[nodiscard]] InstParamsResult setParametersNew(const char* installDir, const char* dataDir,
                                                const char* responseFile, int upgrade);

// Renames each pair whose name equals an external response-file name (without regard to
// case) to its internal name. Returns MAP_PROP_OK, or MAP_PROP_FAILED for a missing list or
// when memory for a name fails.
[[nodiscard]] MapPropResult mapPropNames(PropList* list);

// Reads the first pair `name` of `list` into `field` by `type`: a text field of
// INST_TEXT_SIZE bytes for RESPONSE_TEXT, RESPONSE_URL_TEXT and RESPONSE_YES_NO, a uint32_t
// for RESPONSE_NUMBER and RESPONSE_FLAG. A missing, invalid or refused value leaves the field
// as it was.
void readAndValidResponseParam(PropList* list, void* field, const char* name,
                               ResponseParamType type);

// Sets confdir and the targets of the certificate slots: the slot's directory + the source's
// file name when the source is not empty and holds a "/", else empty. Returns
// FILES_TO_COPY_SET.
FilesToCopyResult setFilesToCopy();

// Moves the private certificate (slot 9, mode 0600) and then the server certificate (slot 2,
// the source's mode) to their targets, each replacing its target whole and then removing its
// source; certdir and privatedir are made (mode 0700) when missing. A slot with an empty
// source is skipped. Returns COPY_AGENT_FILES_OK, or COPY_AGENT_FILES_FAILED when a source is
// not a regular file, is larger than INST_CERT_MAX_BYTES, has no target, or cannot be read
// or written (the target then stays as it was).
[[nodiscard]] CopyAgentFilesResult copyAgentFilesNew();

// The scanner's destination directory ("" for its own default).
const char* getFENNInstallPath();
// 1 when the scanner installer runs in single-user mode, else 0.
uint32_t getFENNSingleUserMode();
// The install directory.
const char* getAgentFilesPath();
