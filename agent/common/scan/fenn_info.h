// The scanner installation: the scanner's home directory read from its ini file.
#pragma once

#include <cstdint>

// Results of initFENNinfo.
enum FennInfoResult : int32_t {
    FENN_INFO_OK = 0,
    FENN_INFO_FAILED = 1, // the ini file cannot be opened or has no home key
};

// Reads the scanner's ini file: lines of key = value (a line holding "#" anywhere, or no "=",
// is skipped; key and value are trimmed; the first occurrence of a key counts). Sets
// FENNcfgDir to FENN_HomeDirectory + "/bin" and FENNVersion to FENN_Version. Returns
// FENN_INFO_OK, or FENN_INFO_FAILED (traced) when the file cannot be opened or has no
// non-empty home key.
[[nodiscard]] FennInfoResult initFENNinfo();
