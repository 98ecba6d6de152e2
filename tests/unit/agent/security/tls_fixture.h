// Test helpers of the TLS layer: the test certificates (tests/fixtures/tls/make_certs.sh)
// made once per test process, an agent data directory with its keydb, and the scripted
// inventory server of tests/peers with its TLS ports.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace tls_test {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

// The directory of the test certificates; empty when they could not be made.
inline const std::string& pki() {
    static TempDir dir("ktp");
    static bool made =
        !dir.path.empty() &&
        system(("sh '" KESTRUN_FIXTURES "/tls/make_certs.sh' '" + dir.path + "' >/dev/null 2>&1")
                   .c_str()) == 0;
    static const std::string none;
    return made ? dir.path : none;
}
inline std::string cert(const std::string& name) {
    return pki() + "/" + name;
}

// An agent data directory with an empty keydb (mode 0700).
struct DataDir {
    TempDir dir{"ktd"};
    std::string keydb;
    DataDir() {
        keydb = dir.subdir("keydb");
        std::filesystem::permissions(keydb, std::filesystem::perms(0700));
    }
    const std::string& path() const { return dir.path; }
    std::string key(const std::string& name) const { return keydb + "/" + name; }
    // Copies a test certificate file into keydb under `name`.
    void drop(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(cert(from), key(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

// The scripted inventory server serving TLS with `certFile` (the server certificate and its
// issuers) and `keyFile`, and client authentication against `caFile`.
class TlsPeer {
  public:
    TlsPeer(const std::string& scriptJson, const std::string& certFile, const std::string& keyFile,
            const std::string& caFile) {
        std::ofstream(dir_.file("script.json")) << scriptJson;
        std::string script = std::string(KESTRUN_FIXTURES) + "/../peers/inventory_server.py";
        std::string scriptArg = dir_.file("script.json");
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives a test that crashes
            dup2(out[1], 1);
            execlp("python3", "python3", script.c_str(), "--script", scriptArg.c_str(),
                   "--record-dir", dir_.path.c_str(), "--cert", certFile.c_str(), "--key",
                   keyFile.c_str(), "--ca", caFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The server prints its three ports once it listens.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            char buf[64];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        std::istringstream in(line);
        in >> plain_ >> secure_ >> mutual_;
    }
    ~TlsPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    uint16_t plainPort() const { return plain_; }
    uint16_t securePort() const { return secure_; }
    uint16_t mutualPort() const { return mutual_; }
    const std::string& recordDir() const { return dir_.path; }
    // The JSON lines of the record.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(dir_.file("requests.jsonl")));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

  private:
    TempDir dir_{"ktl"};
    pid_t pid_ = -1;
    uint16_t plain_ = 0;
    uint16_t secure_ = 0;
    uint16_t mutual_ = 0;
};

} // namespace tls_test
