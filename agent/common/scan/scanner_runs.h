// Scanner runs: the agent's whole interface to the external inventory scanner. Where the
// scanner's files lie, which files each scan type uses, the argument vector of a run, how its
// end becomes agent status bits, and the scanner task that runs a scan type, drops an
// unchanged hardware scan and stages the result in the upload directory.
//
// The scanner runs synchronously on the calling thread; callers keep scans apart through their
// task permissions and the inventory thread's scanning flag.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of FENNcfgDir (at most 1023 characters and the NUL).
constexpr size_t FENN_CFG_DIR_SIZE = 1024;
// Bytes of FENNVersion (at most 63 characters and the NUL).
constexpr size_t FENN_VERSION_SIZE = 64;
// Bytes of a scanner command line (at most 4095 characters and the NUL); a run whose traced
// command text would not fit is refused.
constexpr size_t SCANNER_COMMAND_LINE_SIZE = 4096;
// Bytes of the scanner cache reset's command text.
constexpr size_t FENNFS_COMMAND_LINE_SIZE = 512;
// The product identifier given to the use scanner with "-id".
constexpr char FENN_PRODUCT_ID[] = "8613-K72";

// The scanner's executable directory (its home directory and "/bin"), the working directory
// of every scanner run; empty until the scanner's ini file has been read.
extern char FENNcfgDir[FENN_CFG_DIR_SIZE];
// The scanner's version from its ini file (traced only); empty when it has none.
extern char FENNVersion[FENN_VERSION_SIZE];

// The platforms whose catalogs the software scans list: the local scan's list, and the remote
// scan's list, which is walked from its last entry to its first with any "Solaris" after the
// first entry skipped (Linux, HPUX, Ardo, Solaris).
constexpr int32_t LOCAL_SCAN_PLATFORM_COUNT = 1;
extern const char* const localScanPlatforms[LOCAL_SCAN_PLATFORM_COUNT];
constexpr int32_t REMOTE_SCAN_PLATFORM_COUNT = 5;
extern const char* const remoteScanPlatforms[REMOTE_SCAN_PLATFORM_COUNT];

// Results of invokeFENNscanner.
enum ScannerRunResult : int32_t {
    SCANNER_RUN_OK = 0,
    SCANNER_RUN_SKIPPED = 1, // no configuration file for a software scan yet
    SCANNER_RUN_FAILED = -1,
};

// Results of runFENNtask.
enum ScannerTaskResult : int32_t {
    SCANNER_TASK_ERROR = 0,
    SCANNER_TASK_DONE = 1,
    SCANNER_TASK_SKIPPED = 4, // skipped, or an unforced hardware scan that did not change
};

// Results of getConfigFilePath.
enum ConfigPathResult : int32_t {
    CONFIG_PATH_FOUND = 0,
    CONFIG_PATH_SKIP = 1, // the software scan's configuration file is missing: skip the scan
    CONFIG_PATH_ERROR = -1,
};

// Results of the other path helpers, createFileWithCatalogPaths and resetFENNcache.
enum ScanPathResult : int32_t {
    SCAN_PATH_OK = 0,
    SCAN_PATH_ERROR = -1,
};

// Writes the path of the scanner's ini file ("/etc/fenn/fenn.ini") into `buffer`.
// Returns 1 when it fits, 0 when the buffer is null, empty or too small (the text is then
// cut and terminated).
int getFENNIni(char* buffer, size_t size);

// Appends the double-quoted executable path of scan type `type` (FENNcfgDir "/" fennhw,
// fennsw or fennuse) to the text in `buffer`, as far as it fits. Returns SCAN_PATH_OK, or
// SCAN_PATH_ERROR for a type outside 0-6.
[[nodiscard]] ScanPathResult getScannerPath(int32_t type, char* buffer, size_t size);
// Writes the configuration file of types 0-4: with the stored version v != 0 the scanner
// directory's prefix v ".0.xml", with v = 0 the default directory's prefix "default.xml". A
// missing versioned file of types 0 and 1 sets the version to 0 and falls back to the
// default. Returns CONFIG_PATH_FOUND; CONFIG_PATH_SKIP when the file of type 2 or 3 is
// missing; CONFIG_PATH_ERROR for another type, a failed read, a missing default file or a
// missing use configuration (traced).
[[nodiscard]] ConfigPathResult getConfigFilePath(int32_t type, char* buffer, size_t size);
// The catalog list file (types 2, 3), the warnings file (types 2, 3) and the output file
// (types 0-3, 6) in the scanner directory. Return SCAN_PATH_OK, or SCAN_PATH_ERROR for
// another type or a path that does not fit (traced).
[[nodiscard]] ScanPathResult getInputFilePath(int32_t type, char* buffer, size_t size);
[[nodiscard]] ScanPathResult getWarningFilePath(int32_t type, char* buffer, size_t size);
[[nodiscard]] ScanPathResult getOutputFilePath(int32_t type, char* buffer, size_t size);
// Writes the catalog file of `platform` at version major.minor: scanner directory "/"
// platform directory ("Tessil" for "Quorvex") "/catalog_" major "." minor ".zip", cut to
// fit. Returns SCAN_PATH_OK, or SCAN_PATH_ERROR when the catalog prefix cannot be had.
ScanPathResult createCatalogFilePath(const char* platform, int64_t major, int64_t minor,
                                     char* buffer, size_t size);
// Writes the catalog list file of type 2 or 3: for each platform of the type, the paths of its
// catalogs from the stored minor down to 0, one a line. A missing catalog lowers the stored
// minor below it (major and minor 0 when it is minor 0), writes the state cache and goes on
// with the next platform. Returns SCAN_PATH_OK only when every catalog was present, else
// SCAN_PATH_ERROR (also for a major of 0, a failed read or a file error; traced).
[[nodiscard]] ScanPathResult createFileWithCatalogPaths(int32_t type);
// 1 when `path` can be examined (stat), else 0.
int fileExists(const char* path);

// The state-cache ids of a platform's catalog major version, minor version and hash:
// "Windows" 111-113, "Solaris" 114-116, "Ardo" 117-119, "HPUX" 120-122, "Quorvex" 123-125,
// "Linux" 126-128; -1 for any other name.
int32_t getCatalogMajorVersionCacheID(const char* platform);
int32_t getCatalogMinorVersionCacheID(const char* platform);
int32_t getCatalogHashCacheID(const char* platform);

// Runs the scanner for `type` in FENNcfgDir, from an argument vector (the traced command
// text is the quoted form), waits for it and books its end in the status bits of the type:
// they are cleared after every run, then exit code 2 sets the configuration bit (type 4 also
// deletes its configuration file), 3 the catalog bit, 51 of types 5 and 6 clears
// useScanPerformed, 9 (exit code or SIGKILL) is a time-out and any other code or signal sets
// the failure bit; codes 2, 3 and 51 count only for a normal exit. Returns SCANNER_RUN_OK,
// SCANNER_RUN_SKIPPED (no configuration file for a software scan), or SCANNER_RUN_FAILED
// (also for a command text that does not fit SCANNER_COMMAND_LINE_SIZE: nothing is run).
[[nodiscard]] ScannerRunResult invokeFENNscanner(int32_t type);
// Runs fennfs -reset in FENNcfgDir and waits for it by process id. Returns SCAN_PATH_OK when
// it exits with 0, else SCAN_PATH_ERROR (traced).
[[nodiscard]] ScanPathResult resetFENNcache();
// Runs FENNcfgDir "/" `program` with the `count` arguments `args`, each one argument as it is
// (never re-split or passed through a shell), in FENNcfgDir, and waits for it. Returns
// SCAN_PATH_OK when it exits with 0, else SCAN_PATH_ERROR (also for a command text that does
// not fit SCANNER_COMMAND_LINE_SIZE: nothing is run; traced).
[[nodiscard]] ScanPathResult runFENNprogram(const char* program, const char* const* args,
                                            int32_t count);
// Runs one scanner task of scan type `type`: the run, then for types 0-3 and 6 the staging of
// the output as base name + agent time + "-.gz" in the upload directory; a hardware scan
// (type 0) whose output and sub-capacity file have the digests stored at its last staging is
// staged only when `force` is 1, and stages a copy of the sub-capacity file with it.
// Returns SCANNER_TASK_DONE, SCANNER_TASK_SKIPPED, or SCANNER_TASK_ERROR.
ScannerTaskResult runFENNtask(int type, int force);

// Writes the 2 x `count` upper-case hexadecimal digits of `bytes` (high nibble first) and a
// NUL into `text`. Returns `count`.
int hexdump(const unsigned char* bytes, char* text, int count);

// Writes the host name into `buffer`; when the system gives an empty name, the first IPv4
// interface address that does not begin with "127.0.0.1". Returns 0 (the buffer may stay
// empty), or -1 when the host name call failed and no address was taken (traced).
int brel_get_hostname(char* buffer, size_t size);

// Test seam of brel_get_hostname: replaces gethostname and the interface listing (which
// writes at most `count` IPv4 addresses in dotted form, 16 bytes each, and returns how many);
// null restores the system calls.
typedef int (*HostNameSource)(char* buffer, size_t size);
typedef int (*InterfaceAddressSource)(char (*addresses)[16], int count);
void setHostNameSources(HostNameSource hostName, InterfaceAddressSource addresses);
