// Test helpers for the toolkit stand-in: the real libraries loaded through the loader, a
// private directory, and the test PKI made there with the openssl command.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "agent/security/vaskit_loader.h"

namespace vaskit_test {

struct Toolkit {
    Toolkit() {
        char version[256];
        ok = loadVaskit(KESTRUN_VASKIT_DIR, version, sizeof version) == TOOLKIT_LOAD_OK;
        char name[] = "/tmp/vkdXXXXXX";
        dir = mkdtemp(name);
    }
    ~Toolkit() {
        unloadVaskit();
        std::filesystem::remove_all(dir);
    }
    // Makes the test PKI (see tests/fixtures/vaskit/make_pki.sh) in dir + "/pki".
    bool makePki() {
        pki = dir + "/pki";
        std::filesystem::create_directory(pki);
        std::string command = "sh '" KESTRUN_FIXTURES "/vaskit/make_pki.sh' '" + pki + "'";
        return system(command.c_str()) == 0;
    }
    std::string path(const std::string& name) const { return pki + "/" + name; }
    bool ok;
    std::string dir;
    std::string pki;
    const VaskSslEntryPoints& ssl = sslEntryPoints;
    const VaskKmEntryPoints& km = kmEntryPoints;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace vaskit_test
