// The installation tool's hooks for the target platform, called at fixed points of the
// installation; on this platform they have nothing to do.
#pragma once

#include <cstdint>

// Results of writeAdditionalConfFiles.
enum AdditionalConfResult : int32_t {
    ADDITIONAL_CONF_FAILED = 0,
    ADDITIONAL_CONF_WRITTEN = 1,
};

// Writes the platform's configuration files beside kestrun.ini. This platform has none:
// returns ADDITIONAL_CONF_WRITTEN.
[[nodiscard]] AdditionalConfResult writeAdditionalConfFiles();

// Clears the staging directory of the install parameters before they are read.
void initParameters();
// Adds the platform's own files to the file slots. This platform has none.
void setMoreAgentFilesTargets();
