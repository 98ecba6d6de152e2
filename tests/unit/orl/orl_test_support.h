// Helpers of the library's unit tests: the generated tables of the build tree and private
// table directories.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "orl/orl_codeset.h"
#include "tests/unit/temp_dir.h"

namespace orltest {

// The build directory: the test program lives in <build>/tests.
inline std::string buildDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    std::string exe(path, static_cast<size_t>(n));
    std::string dir = exe.substr(0, exe.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/'));
}

inline std::string codesetDir() {
    return buildDir() + "/codeset";
}

// Opens a generated table by name (ORLDIR set to the build directory).
inline orl_cs* openGenerated(const char* name) {
    orl_set_dir(buildDir().c_str());
    return orl_cs_new(name);
}

// Whole-file reads and writes.
using kestrun_test::readFile;
using kestrun_test::writeFile;

// A private directory removed with everything in it at the end of the test.
using kestrun_test::TempDir;

} // namespace orltest
