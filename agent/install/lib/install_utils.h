// Installation utilities shared by the agent and the installation tool: a copy that first
// removes its target, URL-style decoding, path helpers, and the reading of kestrun.ini without
// the configuration store.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of copyFile.
enum CopyFileResult : int32_t {
    COPY_FILE_OK = 0,
    COPY_FILE_FAILED = -1,
};

// Results of copy (success is 1 here).
enum CopyResult : int32_t {
    COPY_FAILED = 0,
    COPY_DONE = 1,
};

// Results of decodeContent.
enum DecodeResult : int32_t {
    DECODE_NOTHING = 0, // nothing was decoded
    DECODE_DONE = 1,
    DECODE_INVALID = -1,
};

// Results of reading kestrun.ini without the configuration store.
enum IniReadResult : int32_t {
    INI_VALUE_FOUND = 0,
    INI_VALUE_NOT_FOUND = 1, // also an error
    INI_NO_FILE = 2,
};

// Results of resolvePath.
enum ResolveResult : int32_t {
    RESOLVE_OK = 0, // done, or nothing to resolve
    RESOLVE_REFUSED = 1,
};

// Results of retrieveCfgDir (success is 1 here).
enum CfgDirResult : int32_t {
    CFG_DIR_TOO_LONG = 0,
    CFG_DIR_GIVEN = 1,
};

// Attempts of copyFile to remove its target, one second apart.
constexpr int COPY_REMOVE_ATTEMPTS = 40;
// Characters of the working copy of resolvePath.
constexpr int RESOLVE_PATH_MAX = 127;
// Characters of the kestrun.ini path read by getAgentValueFromIni.
constexpr int INI_PATH_MAX = 511;

// Removes `target` (retrying a failure other than a missing file, COPY_REMOVE_ATTEMPTS times a
// second apart), then copies `source` over it with copy.
[[nodiscard]] CopyFileResult copyFile(const char* source, const char* target);

// Copies `source` into a new file `target` (created exclusively, never through a symbolic
// link) with the source's permission bits. Returns COPY_DONE, or COPY_FAILED on any failure.
[[nodiscard]] CopyResult copy(const char* source, const char* target);

// Sleeps one second.
void oneSecondWait();

// URL-style decoding in place: "+" becomes a blank and "%XX" (upper-case hexadecimal) its byte;
// other printable ASCII is copied. Returns DECODE_DONE when something was decoded,
// DECODE_NOTHING when nothing was, DECODE_INVALID for a control byte, DEL or a byte above 0x7F
// in the text or as a decoded byte, or a "%" without two upper-case hexadecimal digits (the
// text is then partly rewritten).
[[nodiscard]] DecodeResult decodeContent(char* text);

// The text after the last "/" of `path` (inside `path`), or none without a "/".
const char* getFileName(const char* path);

// Reads `key` of kestrun.ini (property-file rules: quotes stripped, "#" cuts) into `buffer`
// (`size` bytes, cleared first). Returns INI_VALUE_FOUND; INI_VALUE_NOT_FOUND for an error,
// a missing key or a value of size characters or more (never cut); INI_NO_FILE.
[[nodiscard]] IniReadResult getAgentValueFromIni(char* buffer, size_t size, const char* key);

// getAgentValueFromIni for agent_base_dir.
[[nodiscard]] IniReadResult getAgentInstallDir(char* buffer, size_t size);

// agent_base_dir with its "/.." steps resolved (as read when they cannot be). Returns
// INI_VALUE_FOUND, INI_VALUE_NOT_FOUND when the result does not fit in `size` bytes (the
// buffer then holds the empty text), or the result of getAgentInstallDir.
[[nodiscard]] IniReadResult readAgentBaseDir(char* buffer, size_t size);

// Removes "/.." steps (a "/.." followed by "/" or ending the path) in place. Returns RESOLVE_OK
// when done or nothing to resolve; RESOLVE_REFUSED for a path that begins with ".", a step with
// no segment before it, or a path longer than RESOLVE_PATH_MAX characters (left as it is).
[[nodiscard]] ResolveResult resolvePath(char* path);

// 1 when `path` exists (file or directory), else 0.
int checkPath(const char* path);

// Turns every backslash of `path` into "/", in place.
void correctWinPath(char* path);

// Writes the configuration directory with its trailing slash ("/etc/", under the test root)
// into `buffer` (`size` bytes). Returns CFG_DIR_GIVEN, or CFG_DIR_TOO_LONG when it does not
// fit.
[[nodiscard]] CfgDirResult retrieveCfgDir(char* buffer, size_t size);

// Removes leading and trailing ASCII white space (blank, tab, LF, VT, FF, CR) in place.
void brel_trim(char* text);
