// The software inventory of this host from the package manager's status database
// (/var/lib/dpkg/status), read directly: one pass over the file, no child process.
#pragma once

#include "platform/fenn/xml_text.h"

#include <string>

namespace fenn {

// The package database of this host.
constexpr const char DPKG_STATUS_PATH[] = "/var/lib/dpkg/status";

// Appends the <software> element with every installed package of the status file at
// `statusPath`, in the file's order. Returns false when the file cannot be read (nothing is
// appended then).
[[nodiscard]] bool writeSoftware(XmlText& xml, const std::string& statusPath);

} // namespace fenn
