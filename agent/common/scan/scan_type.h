// The kinds of scanner run and of scanner files shared by the scanner, scan, upload and
// download code.
#pragma once

#include <cstdint>

// One kind of scanner run. The numbers are stored and sent as they are.
enum ScanType : int32_t {
    SCAN_HW = 0,
    SCAN_FULL_HW = 1,
    SCAN_LOCAL_SW = 2,
    SCAN_REMOTE_SW = 3,
    SCAN_USE_SETUP = 4,
    SCAN_USE_SNAPSHOT = 5,
    SCAN_USE_REPORT = 6,
};

// The scanner files that the server hands out (service 26 `fileType`): 0-4 the
// configuration files of the scan types 0-4, 5 the catalog.
enum ScannerFileType : int32_t {
    SCANNER_FILE_HW_CONFIG = 0,
    SCANNER_FILE_FULL_HW_CONFIG = 1,
    SCANNER_FILE_LOCAL_SW_CONFIG = 2,
    SCANNER_FILE_REMOTE_SW_CONFIG = 3,
    SCANNER_FILE_USE_CONFIG = 4,
    SCANNER_FILE_CATALOG = 5,
};
