// Installation utilities shared by the agent and the installation tool: a copy that first
// removes its target, URL-style decoding, path helpers, and the reading of kestrun.ini without
// the configuration store.
#pragma once

#include <cstddef>

// Attempts of copyFile to remove its target, one second apart.
constexpr int COPY_REMOVE_ATTEMPTS = 40;
// Characters of the working copy of resolvePath.
constexpr int RESOLVE_PATH_MAX = 127;
// Characters of the kestrun.ini path read by getAgentValueFromIni.
constexpr int INI_PATH_MAX = 511;

// Removes `target` (retrying a failure other than a missing file, COPY_REMOVE_ATTEMPTS times a
// second apart), then copies `source` over it with copy. Returns 0, or -1.
int copyFile(const char* source, const char* target);

// Copies `source` into a new file `target` (created exclusively, never through a symbolic
// link) with the source's permission bits. Returns 1, or 0 on any failure.
int copy(const char* source, const char* target);

// Sleeps one second.
void oneSecondWait();

// URL-style decoding in place: "+" becomes a blank and "%XX" (upper-case hexadecimal) its byte;
// other printable ASCII is copied. Returns 1 when something was decoded, 0 when nothing was,
// -1 for a control byte, DEL or a byte above 0x7F in the text or as a decoded byte, or a "%"
// without two upper-case hexadecimal digits (the text is then partly rewritten).
int decodeContent(char* text);

// The text after the last "/" of `path` (inside `path`), or none without a "/".
const char* getFileName(const char* path);

// Reads `key` of kestrun.ini (property-file rules: quotes stripped, "#" cuts) into `buffer`
// (`size` bytes, cleared first). Returns 0 found; 1 an error, not found or a value of size
// characters or more (never cut); 2 no configuration file.
int getAgentValueFromIni(char* buffer, size_t size, const char* key);

// getAgentValueFromIni for agent_base_dir.
int getAgentInstallDir(char* buffer, size_t size);

// agent_base_dir with its "/.." steps resolved (as read when they cannot be). Returns 0, 1
// when the result does not fit in `size` bytes (the buffer then holds the empty text), or
// the result of getAgentInstallDir.
int readAgentBaseDir(char* buffer, size_t size);

// Removes "/.." steps (a "/.." followed by "/" or ending the path) in place. Returns 0 when
// done or nothing to resolve; 1 for a path that begins with ".", a step with no segment before
// it, or a path longer than RESOLVE_PATH_MAX characters (left as it is).
int resolvePath(char* path);

// 1 when `path` exists (file or directory), else 0.
int checkPath(const char* path);

// Turns every backslash of `path` into "/", in place.
void correctWinPath(char* path);

// Writes the configuration directory with its trailing slash ("/etc/", under the test root)
// into `buffer` (`size` bytes). Returns 1, or 0 when it does not fit.
int retrieveCfgDir(char* buffer, size_t size);

// Removes leading and trailing ASCII white space (blank, tab, LF, VT, FF, CR) in place.
void brel_trim(char* text);
