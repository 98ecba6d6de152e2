// A private directory for a unit test under /tmp, removed with everything in it when the
// object ends, with whole-file reads and writes for the files a test puts there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace kestrun_test {

struct TempDir {
    // The directory made, "/tmp/<prefix>" and six random characters; empty when it could not
    // be made. Short prefixes keep paths short (socket paths must fit in 107 characters).
    std::string path;

    explicit TempDir(const std::string& prefix = "kst") {
        std::string templ = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(templ.data()) != nullptr)
            path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` inside the directory.
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }
    // Makes the directory `name` (and its parents) inside it; its path.
    std::string subdir(const std::string& name) const {
        std::error_code ec;
        std::filesystem::create_directories(file(name), ec);
        return file(name);
    }
};

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `text` the whole file at `path` (created or truncated).
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace kestrun_test
