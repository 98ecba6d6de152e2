// Shared pieces of the fuzz targets: a private working directory, input splitting, file
// writing and the start of the code-set library.
//
// Every target works in its own directory made under $TMPDIR (or /tmp) when the process
// starts, with KESTRUN_SYSROOT pointing at it so that no fixed system path is reached; the
// directory and everything in it is removed when the process exits normally.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orl/orl_codeset.h"

namespace fuzz {

// Removes a file or a directory tree (symbolic links are removed, never followed).
inline void removeTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int, struct FTW*) { return remove(name), 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

// Empties a directory, keeping it.
inline void emptyDir(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int, struct FTW* at) {
            if (at->level > 0)
                remove(name);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

inline std::string& workDirText() {
    static std::string dir;
    return dir;
}

inline void removeWorkDir() {
    if (!workDirText().empty())
        removeTree(workDirText());
}

// The private directory of this process, made on first use. Aborts when it cannot be made:
// a target must never fall back to a shared path.
inline const std::string& workDir() {
    std::string& dir = workDirText();
    if (dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                            "/kfz.XXXXXX";
        if (templ.compare(0, 5, "/tmp/") != 0)
            templ = "/tmp/kfz.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            perror("fuzz: mkdtemp");
            abort();
        }
        dir = templ;
        setenv("KESTRUN_SYSROOT", dir.c_str(), 1);
        atexit(removeWorkDir);
    }
    return dir;
}

inline std::string workPath(const char* name) { return workDir() + "/" + name; }

// Writes the bytes as the whole file. Aborts when it cannot be written: the target would
// otherwise go on with the file of an earlier input.
inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        abort();
    bool ok = fwrite(data, 1, size, f) == size;
    if (fclose(f) != 0 || !ok)
        abort();
}

// The start of the targets that work with code sets: the private directory, then the
// internationalisation library.
inline void startOrl() {
    workDir();
    orl_init();
}

// Copies of a text argument in heap blocks of exactly their size, so that a read past the
// terminator is caught: narrow bytes up to the NUL, and 16-bit units (two big-endian bytes
// each) up to a zero unit.
struct TextArgs {
    std::vector<char> narrow;
    std::vector<uint16_t> wide;

    TextArgs(const std::string& bytes, const std::string& unitBytes) {
        std::vector<char> n(bytes.c_str(), bytes.c_str() + strlen(bytes.c_str()) + 1);
        narrow = n;
        std::vector<uint16_t> w;
        for (size_t i = 0; i + 1 < unitBytes.size(); i += 2) {
            uint16_t u = static_cast<uint16_t>((static_cast<uint8_t>(unitBytes[i]) << 8) |
                                               static_cast<uint8_t>(unitBytes[i + 1]));
            if (u == 0)
                break;
            w.push_back(u);
        }
        w.push_back(0);
        wide = w;
    }
};

// Reads the input front to back: fixed-size numbers from the front, texts up to a NUL.
struct Input {
    const uint8_t* p;
    size_t left;

    uint8_t byte() {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    uint64_t u64() { return (static_cast<uint64_t>(u32()) << 32) | u32(); }
    // The bytes up to the next NUL (consumed) or the end.
    std::string text() {
        const void* nul = memchr(p, 0, left);
        size_t n = nul != nullptr ? static_cast<const uint8_t*>(nul) - p : left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        if (left > 0) {
            ++p;
            --left;
        }
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p), left);
        p += left;
        left = 0;
        return s;
    }
};

} // namespace fuzz
