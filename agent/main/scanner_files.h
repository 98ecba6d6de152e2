// Scanner configuration files and catalogs: bringing one file of the scanner directory to a
// version (a copy from a local directory or a download from the server), and removing the
// files whose versions no longer match the state cache.
//
// File names carry their version: the type's prefix, the major, "." and the minor
// (marl_hw_config_7.0.xml, catalog_5.3.zip). Configuration files lie in the scanner
// directory itself, catalogs in its subdirectory named after their platform.
#pragma once

#include <cstddef>
#include <cstdint>

// A file version; {0, 0} means that no versioned file is held.
struct BrelVersion {
    int64_t major;
    int64_t minor;
};

// Bytes of a file name, a base name or an extension handled here (255 characters and the NUL).
constexpr size_t SCANNER_FILE_NAME_SIZE = 256;
// A local source directory holds fewer characters than this.
constexpr size_t SCANNER_SOURCE_DIR_LIMIT = 512;
// Characters of a version text taken from a reply at most.
constexpr size_t SCANNER_VERSION_TEXT_MAX = 255;
// Name of the private directory, inside the file's target directory, into which a download is
// received before it takes its final name.
inline constexpr char SCANNER_DOWNLOAD_DIR[] = "download.part";

// Results of brelDownloadFileFunction.
enum DownloadFileResult : int32_t {
    DOWNLOAD_FILE_FAILED = 0,
    DOWNLOAD_FILE_OK = 1,
    DOWNLOAD_FILE_NO_CONNECTION = 3,
    DOWNLOAD_FILE_NO_MEMORY = 5,
};

BrelVersion makeBrelVersion(int64_t major, int64_t minor);
// Compares the majors as signed numbers and, when equal, the minors. Returns -1, 0 or 1.
int cmpBrelVersion(BrelVersion a, BrelVersion b);

// Brings the file of `type` (ScannerFileType) to version `next`: copied from `srcDir` when one
// is given, else downloaded; `platform` names the catalog's platform ("" for configuration
// files). When `current` equals `next` the file is fetched only when no entry of its directory
// contains its base name ({0, 0}: nothing is held, nothing fetched). Returns the version held
// afterwards; `*outHash` (when given) starts as `hash` and gets the hash of a downloaded file.
BrelVersion updateScannerFile(int32_t type, const char* srcDir, const char* platform, int64_t hash,
                              BrelVersion current, BrelVersion next, int64_t* outHash);
// Copies the file of `next` from `srcDir` (catalogs from its subdirectory `platformDir`) into
// the scanner directory, trying the extensions zip, xml and gz. Returns `next` when copied,
// else `current`.
BrelVersion updateScannerFileLocal(int32_t type, const char* srcDir, const char* platformDir,
                                   BrelVersion current, BrelVersion next);
// Downloads the file that the server sends for a holder of `current`. Returns the version
// received, else `current`.
BrelVersion updateScannerFileRemote(int32_t type, const char* platform, int64_t hash,
                                    BrelVersion current, int64_t* outHash);
// One exchange of service 26 into `destDir`. The file is received in the private directory
// SCANNER_DOWNLOAD_DIR of `destDir` and renamed into `destDir`, under the base name of the
// version read from the reply and the received extension, only when the server's verdict was
// 0 and that version reads as one; otherwise it is removed. Returns DOWNLOAD_FILE_OK
// (`*outVersion` set), DOWNLOAD_FILE_NO_CONNECTION, DOWNLOAD_FILE_NO_MEMORY for a list that
// cannot be made, or DOWNLOAD_FILE_FAILED (`*outVersion` unchanged).
DownloadFileResult brelDownloadFileFunction(int32_t type, const char* platform,
                                            const char* destDir, int64_t hash, BrelVersion held,
                                            int64_t* outHash, BrelVersion* outVersion);
// Writes prefix + major + "." + minor into `buffer` (SERVICE_NAME_BUFFER_SIZE bytes).
// Returns 0, or 6 for a type without a prefix (buffer empty).
int buildScannerFileBasename(char* buffer, int32_t type, int64_t major, int64_t minor);
// Splits a file name into the base before its version, the version and the extension (from the
// last "."); `base` and `extension` hold SCANNER_FILE_NAME_SIZE bytes. Returns 1 when the name
// has a version, else 0.
int tokenizeScannerFilename(const char* name, char* base, BrelVersion* version, char* extension);
// Whether the file `name` of the scanner directory's subdirectory `subdir` ("" or "/Solaris")
// is kept: 1 keep (no version, a name no table row covers, or the stored version allows it),
// 0 remove.
int isScannerFileAllowed(const char* name, const char* subdir);
// Removes the outdated files below scannerDir + `subdir`, descending into real directories only
// (a symbolic link is judged as a file and never followed).
void cleanUpScannerDir(const char* subdir);
// Removes every trailing "/" and "\" of `text` in place.
void stripOsSepChar(char* text);
