// Runs the toolkit probe in a fresh process with a given library search path and extra
// environment, in a private directory with the agent's logging properties (private
// semaphore key); gives back its output and the traces it wrote.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ProbeRun {
    std::string output; // the probe's standard output
    std::string traces; // its trace and trace-error files
    int status = -1;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline ProbeRun runProbe(const std::string& libraryPath, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/vkpXXXXXX";
    std::string dir = mkdtemp(name);
    int key = 0x4b560000 + (getpid() & 0xffff);
    std::string props =
        readWholeFile(std::string(KESTRUN_FIXTURES) + "/../../data/marllog.properties");
    size_t at = props.find("MPFileSemKey=31821");
    props.replace(at, 18, "MPFileSemKey=" + std::to_string(key));
    std::ofstream(dir + "/marllog.properties") << props;

    std::string command =
        "cd '" + dir + "' && env -u PYRA_IGNORE_FIPS LD_LIBRARY_PATH='" + libraryPath + "'";
    for (const std::string& e : extraEnv)
        command += " '" + e + "'";
    command += std::string(" '") + KESTRUN_VASKIT_PROBE + "' marllog.properties";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " > probe.out 2>&1";
    ProbeRun run;
    run.status = system(command.c_str());
    run.output = readWholeFile(dir + "/probe.out");
    run.traces = readWholeFile(dir + "/trace_CLI.log") + readWholeFile(dir + "/error_CLI.log");
    int id = semget(key, 1, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
    fs::remove_all(dir);
    return run;
}
