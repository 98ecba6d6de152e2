// Deterministic gzip compression: the header carries no file name and a zero time stamp, so
// the same text always gives the same bytes (and the same checksum).
#pragma once

#include <string>
#include <string_view>

namespace fenn {

// Compresses `text` into a complete gzip member in `out`. Returns false when the compressor
// fails (out of memory).
[[nodiscard]] bool gzipText(std::string_view text, std::string& out);

} // namespace fenn
