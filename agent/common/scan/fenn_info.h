// The scanner installation: the scanner's home directory read from its ini file.
#pragma once

#include <cstdint>

// Results of initFENNinfo.
enum FennInfoResult : int32_t {
    FENN_INFO_OK = 0,
    FENN_INFO_FAILED = 1, // the ini file cannot be opened or has no home key
};

// Reads FENN_HomeDirectory from the scanner's ini file and sets FENNcfgDir to its "bin"
// directory. Returns FENN_INFO_OK, or FENN_INFO_FAILED (traced).
[[nodiscard]] FennInfoResult initFENNinfo();
