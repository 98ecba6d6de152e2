// File access of the scanner.
#include "platform/fenn/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fenn {

// Wraps the POSIX file calls so that callers deal in whole strings and simple results. Reading
// loops until end of file, retries when a signal interrupts it, and shrinks the buffer back to the
// bytes received; after a read error, out keeps what came before it. readValue builds on
// readWholeFile and trimmed, turning failure into an empty string. Writing goes through a
// temporary file that takes the final name only once every step has succeeded.
bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // /proc and /sys files report a size of 0 or 4096: read until the end either way.
    size_t chunk = (fstat(fd, &st) == 0 && st.st_size > 4096) ? size_t(st.st_size) + 1 : 4096;
    for (;;) {
        size_t old = out.size();
        out.resize(old + chunk);
        ssize_t n = read(fd, out.data() + old, chunk);
        if (n < 0 && errno == EINTR) {
            out.resize(old);
            continue;
        }
        if (n <= 0) {
            out.resize(old);
            close(fd);
            return n == 0;
        }
        out.resize(old + size_t(n));
    }
}

std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks has no first character to keep; the length computed below relies on
    // one existing.
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string readValue(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text))
        return {};
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    return std::string(trimmed(line));
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    // readdir promises no order, so sorting makes repeated listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
    std::string temp = path + ".XXXXXX";
    // mkostemp replaces the X characters inside temp, so temp then holds the real name for the
    // rename and the unlink.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file for its owner alone; the mode is widened before the rename makes
    // the file visible under its final name.
    bool ok = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // rename may happen.
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dirName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

} // namespace fenn
