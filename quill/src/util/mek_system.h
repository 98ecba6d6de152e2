// System queries of the logging library's portable layer: the wall clock and the host name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quill/src/util/mek_status.h"

// Milliseconds since the epoch (seconds * 1000 + microseconds / 1000).
int64_t MekSystemGetTimestamp();
// The host name into buffer; a name without "." is replaced by the host database's official
// name when that one has a ".". Code 89 when the name or the host entry cannot be had.
MekStatus MekSystemGetFQHostname(char* buffer, size_t size);
