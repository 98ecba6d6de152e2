// Runs the scripted inventory server of tests/peers for a test: started on a free loopback
// port with a script, stopped (and its record directory removed) at the end.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class PeerServer {
  public:
    explicit PeerServer(const std::string& scriptJson) {
        char templ[] = "/tmp/kpeer.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return;
        dir_ = templ;
        std::ofstream(dir_ + "/script.json") << scriptJson;
        std::string script = std::string(KESTRUN_FIXTURES) + "/../peers/inventory_server.py";
        std::string scriptArg = dir_ + "/script.json";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives a test that crashes
            dup2(out[1], 1);
            execlp("python3", "python3", script.c_str(), "--script", scriptArg.c_str(),
                   "--record-dir", dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The server prints its port once it listens.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            char buf[32];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        port_ = static_cast<uint16_t>(atoi(line.c_str()));
    }
    ~PeerServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty())
            std::system(("rm -rf " + dir_).c_str());
    }
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    uint16_t port() const { return port_; }
    // The raw head and body of the n-th recorded request ("" when there is none).
    std::string head(int n) const { return file(std::to_string(n) + ".head"); }
    std::string body(int n) const { return file(std::to_string(n) + ".body"); }
    // The JSON lines of the record.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::istringstream in(file("requests.jsonl"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string file(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};
