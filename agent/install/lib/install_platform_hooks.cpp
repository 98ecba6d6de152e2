// The installation tool's hooks for this platform.
#include "agent/install/lib/install_platform_hooks.h"

AdditionalConfResult writeAdditionalConfFiles() { return ADDITIONAL_CONF_WRITTEN; }
