// The installation tool's hooks for this platform.
#include "agent/install/lib/install_platform_hooks.h"

#include "agent/install/lib/install_params.h"

AdditionalConfResult writeAdditionalConfFiles() { return ADDITIONAL_CONF_WRITTEN; }

void initParameters() { instParams.temp_dir[0] = '\0'; }

void setMoreAgentFilesTargets() {}
