// The common log directory shared by the agent and the installation tool: its name from the
// small properties file /etc/corvane/halvard/common/cfg/log.properties (created with the
// default when missing), the product's log, capture and script directories, and the free
// space check.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the directory buffer, and the free space the directory's file system must have.
constexpr int32_t HCD_BUFFER_SIZE = 512;
constexpr int64_t HCD_MIN_FREE_BYTES = 31457280;

// Results.
enum : int32_t {
    HCD_OK = 0,
    HCD_DIR_FAILED = 2,    // a directory could not be made
    MKDIR_P_CREATED = 3,
    MKDIR_P_EXISTS = 4,
    HCD_NO_PROPERTIES = 5, // the properties file is unusable and could not be created
    HCD_NO_SPACE = 6,      // under 30 MiB free, or the file system cannot be queried
};

// Fills buffer (HCD_BUFFER_SIZE bytes) with the common log directory and makes its tree.
// The properties file is created only when it does not exist; an existing file whose line
// is missing or unusable (an empty value included) gives the default directory and is left
// as it is. Returns 0, 5, 2 or 6.
int32_t HalvardCommonDir(char* buffer);
// The directory of the properties file's first line that begins with "halvard_common_dir"
// (text after the first "=", trimmed). 0, or 5 (then *exists tells whether the file exists).
int32_t OpenLogPropFile(char* buffer, bool* exists);
// Creates the properties file ("halvard_common_dir=<default>", mode 0700) when it does not
// exist, and gives the default directory. 0, or 5.
int32_t CreateLogPropFile(char* buffer);
// Makes D/PLU/logs/agent/trace, D/PLU/logs/agent/message, D/PLU/logs/install/trace,
// D/PLU/ffdc/agent and D/PLU/scripts/agent (mode 0771) in that order. 0, or 2 at the first
// failure.
int32_t CreateCommonDirs(const char* dir);
// 0 when dir's file system has at least 30 MiB in free blocks, else 6.
int32_t CheckCommonSpace(const char* dir);
// Makes path and its missing parents, each given mode. 3 created, 4 already there, 2 failure.
int32_t mkdir_p(const char* path, int mode);
