// One local inventory of this host (software scan after the scanner's cache reset, then the
// hardware scan, each result staged for upload) through the scanner stand-in, timed and with
// its peak memory, side by side with another inventory agent's local inventory. Prints the
// median time and the peak resident set of each and the ratios.
//
//   inventory_bench --fenn <utilities/fenn> --defaults <scanner_default> [--runs N]
//                   [--peer-runs N] [--no-peer] [--agent <program> [<argument>...]]
//
// Without --agent the bench plays the agent's part itself: it runs fennfs, fennsw and fennhw
// with the agent's argument vectors, working directory and LD_LIBRARY_PATH, and stages the
// outputs as the agent does (checksum, copy into upload/ under a time-stamped name). With
// --agent the given command (the agent's own local inventory) is timed instead.
#include "platform/fenn/host_files.h"
#include "platform/fenn/md5.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using fenn::md5Hex;
using fenn::readWholeFile;
using fenn::writeWholeFile;

struct Layout {
    std::string root;
    std::string bin;      // scanner home/bin
    std::string scanner;  // <data>/scanner
    std::string defaults; // <data>/scanner_default
    std::string upload;   // <data>/upload
};

struct Measure {
    double seconds = 0;
    long peakKB = 0;
    bool ok = false;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts argv in `dir` (when given) with LD_LIBRARY_PATH (when given), output to /dev/null,
// and waits. Returns the exit status, or -1 for a signal or a start failure.
int runProgram(const std::vector<std::string>& args, const std::string& dir,
               const std::string& libraryPath) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        if (!libraryPath.empty())
            setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::string bytes;
    return readWholeFile(from, bytes) && writeWholeFile(to, bytes);
}

// The agent's local inventory through the stand-in, as its synchronous software and
// hardware scans run it. Returns true when every step succeeded.
bool localInventory(const Layout& l) {
    const std::string& s = l.scanner;
    if (runProgram({l.bin + "/fennfs", "-reset"}, l.bin, l.bin) != 0)
        return false;
    if (!writeWholeFile(s + "/catalog_files.txt", s + "/Solaris/catalog_1.0.zip\n"))
        return false;
    long stamp = long(time(nullptr));
    if (runProgram({l.bin + "/fennsw", "-zip", "-c",
                    l.defaults + "/marl_local_sw_config_default.xml", "-g",
                    s + "/catalog_files.txt", "-o", s + "/marl_local_sw_output.gz"},
                   l.bin, l.bin) != 0 ||
        !copyFile(s + "/marl_local_sw_output.gz",
                  l.upload + "/marl_local_sw_" + std::to_string(stamp) + "-.gz"))
        return false;
    stamp = long(time(nullptr));
    if (runProgram({l.bin + "/fennhw", "-zip", "-c", l.defaults + "/marl_hw_config_default.xml",
                    "-o", s + "/marl_hw_output.gz"},
                   l.bin, l.bin) != 0)
        return false;
    // The checksum the agent compares with the previous scan's (the bench forces the copy).
    std::string bytes;
    if (!readWholeFile(s + "/marl_hw_output.gz", bytes))
        return false;
    std::string checksum = md5Hex(bytes.data(), bytes.size());
    std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::toupper);
    return checksum.size() == 32 &&
           writeWholeFile(l.upload + "/marl_hw_" + std::to_string(stamp) + "-.gz", bytes);
}

// Runs `work` in a child process and measures it with everything it starts: wall time and
// the largest resident set among them.
template <typename Work> Measure measured(Work work) {
    Measure m;
    double start = now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = now() - start;
    m.peakKB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// The median time and the largest peak of `runs` measurements (after one warm-up run).
template <typename Work> Measure series(int runs, Work work) {
    Measure warm = measured(work);
    if (!warm.ok)
        return warm;
    std::vector<double> times;
    Measure total;
    total.ok = true;
    for (int i = 0; i < runs; ++i) {
        Measure m = measured(work);
        if (!m.ok)
            return m;
        times.push_back(m.seconds);
        total.peakKB = std::max(total.peakKB, m.peakKB);
    }
    std::sort(times.begin(), times.end());
    total.seconds = times[times.size() / 2];
    return total;
}

bool makeLayout(const std::string& fenn, const std::string& defaults, Layout& l) {
    char root[] = "/tmp/ibenchXXXXXX";
    if (mkdtemp(root) == nullptr)
        return false;
    l.root = root;
    l.bin = l.root + "/fenn/bin";
    l.scanner = l.root + "/data/scanner";
    l.defaults = l.root + "/data/scanner_default";
    l.upload = l.root + "/data/upload";
    for (const std::string& d :
         {l.root + "/data", l.scanner, l.scanner + "/Solaris", l.upload, l.defaults})
        if (mkdir(d.c_str(), 0700) != 0)
            return false;
    if (!writeWholeFile(l.scanner + "/Solaris/catalog_1.0.zip", "catalog\n"))
        return false;
    for (const char* kind : {"hw", "local_sw"}) {
        std::string name = std::string("/marl_") + kind + "_config_default.xml";
        if (!copyFile(defaults + name, l.defaults + name))
            return false;
    }
    setenv("KESTRUN_SYSROOT", l.root.c_str(), 1);
    int rc = runProgram(
        {fenn + "/fenninst", "i", "8613-K72", "-s", fenn + "/fenn.qpk", "-d", l.root + "/fenn"}, "",
        "");
    unsetenv("KESTRUN_SYSROOT");
    return rc == 0;
}

void printMeasure(const char* name, const Measure& m) {
    printf("  %-34s %8.3f s   peak %8.1f MB\n", name, m.seconds, double(m.peakKB) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    std::string fenn;
    std::string defaults;
    int runs = 10;
    int peerRuns = 3;
    bool peer = true;
    std::vector<std::string> agent;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fenn" && i + 1 < argc)
            fenn = argv[++i];
        else if (a == "--defaults" && i + 1 < argc)
            defaults = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (a == "--peer-runs" && i + 1 < argc)
            peerRuns = std::max(1, atoi(argv[++i]));
        else if (a == "--no-peer")
            peer = false;
        else if (a == "--agent" && i + 1 < argc)
            agent.assign(argv + i + 1, argv + argc), i = argc;
        else {
            fprintf(stderr, "inventory_bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Layout layout;
    if (agent.empty() &&
        (fenn.empty() || defaults.empty() || !makeLayout(fenn, defaults, layout))) {
        fprintf(stderr, "inventory_bench: cannot stage the scanner (--fenn, --defaults)\n");
        return 1;
    }
    printf("Local inventory of this host: median of %d runs (%d for the peer), largest peak\n",
           runs, peerRuns);
    const char* ours = agent.empty() ? "stand-in scans and staging" : "agent's local inventory";
    Measure mine = agent.empty() ? series(runs, [&] { return localInventory(layout); })
                                 : series(runs, [&] { return runProgram(agent, "", "") == 0; });
    if (!layout.root.empty())
        (void)runProgram({"rm", "-rf", layout.root}, "", "");
    if (!mine.ok) {
        fprintf(stderr, "inventory_bench: the %s failed\n", ours);
        return 1;
    }
    printMeasure(ours, mine);
    if (!peer)
        return 0;
    char out[] = "/tmp/ipeerXXXXXX";
    if (mkdtemp(out) == nullptr)
        return 1;
    Measure theirs = series(peerRuns, [&] {
        return runProgram({"fusioninventory-agent", "--local", out}, "", "") == 0;
    });
    (void)runProgram({"rm", "-rf", out}, "", "");
    if (!theirs.ok) {
        fprintf(stderr, "inventory_bench: fusioninventory-agent --local failed or is missing\n");
        return 1;
    }
    printMeasure("fusioninventory-agent --local", theirs);
    printf("  time ratio %.4f (aim at most 0.3), peak memory ratio %.4f (aim at most 0.1)\n",
           mine.seconds / theirs.seconds, double(mine.peakKB) / double(theirs.peakKB));
    return 0;
}
