// MD5 digest of a byte range, for the configuration file's fingerprint in a scan's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fenn {

// Returns the 32 lower-case hexadecimal digits of the MD5 digest of `size` bytes at `data`.
std::string md5Hex(const void* data, size_t size);

} // namespace fenn
