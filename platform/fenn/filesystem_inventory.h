// The file systems of this host from the mount table: the device-backed mounts with their
// type and total size (no free space, which changes from one scan to the next).
#pragma once

#include "platform/fenn/xml_text.h"

namespace fenn {

// Appends the <filesystems> element, sorted by mount point.
void writeFileSystems(XmlText& xml);

} // namespace fenn
