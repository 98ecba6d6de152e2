// File access of the scanner: small whole-file reads of /proc and /sys entries, sorted
// directory listings, and the output written whole under its final name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fenn {

// Reads the whole file into `out`. Returns false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::string& path, std::string& out);

// The first line of a small file, trimmed of white space; "" when it cannot be read.
std::string readValue(const std::string& path);

// The entry names of a directory except "." and "..", sorted byte-wise; empty when it
// cannot be read.
std::vector<std::string> listDirectory(const std::string& path);

// Whether the path names an existing file of any kind.
bool pathExists(const std::string& path);

// Writes `bytes` to a temporary file beside `path` and renames it over `path` (mode 0644),
// so a reader never sees a half-written file. Returns false on any failure (nothing is left
// behind then).
[[nodiscard]] bool writeWholeFile(const std::string& path, std::string_view bytes);

// Removes leading and trailing blanks, tabs, CR and LF.
std::string_view trimmed(std::string_view text);

// The last component of a path ("a/b.xml" gives "b.xml").
std::string_view baseName(std::string_view path);
// Everything before the last "/" ("a/b.xml" gives "a"; "b.xml" gives "").
std::string_view dirName(std::string_view path);

} // namespace fenn
