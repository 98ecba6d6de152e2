// The inventory scanner programs fennhw, fennsw, fennuse and fennfs: one program that works
// as the tool its name says. It takes a real inventory of this host (hardware from /proc
// and /sys, software from the package database, file systems from the mount table) and
// writes it as gzip-compressed XML whose bytes stay the same while the host does.
//
// The scanner home is the parent of the directory the program was started from
// (<home>/bin/fennhw). Exit codes: 0 success, 2 configuration file missing or empty, 3 a
// listed catalog missing, 51 the use scanner's cache lacks a setup or snapshot, 1 any other
// failure (fennfs -reset: the scanner is busy), 64 an argument vector of another shape.
// The test controls of <home>/fake are described in fake_controls.h.
#include "platform/fenn/fake_controls.h"
#include "platform/fenn/filesystem_inventory.h"
#include "platform/fenn/gzip_text.h"
#include "platform/fenn/hardware_inventory.h"
#include "platform/fenn/host_files.h"
#include "platform/fenn/md5.h"
#include "platform/fenn/scanner_call.h"
#include "platform/fenn/software_inventory.h"
#include "platform/fenn/xml_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using namespace fenn;

// The version the scanner reports in its documents.
constexpr const char SCANNER_VERSION[] = "9.9.9.9";

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_CONFIG_CORRUPT = 2,
    EXIT_CATALOG_CORRUPT = 3,
    EXIT_CACHE_RESET = 51,
    EXIT_BAD_ARGUMENTS = 64,
};

// The scanner's cache: the "setup.ok" and "snap.ok" marks of the use scanner.
constexpr const char SETUP_MARK[] = "setup.ok";
constexpr const char SNAPSHOT_MARK[] = "snap.ok";

struct Run {
    ScannerCall call;
    std::string tool;
    std::string home;
    FakeControls* fake;
};

std::string cacheDir(const Run& run) {
    return run.fake->present() ? run.fake->fakeDir() + "/cache" : run.home + "/cache";
}

// The home from argv[0] (a relative folder resolved); a bare name (not how the agent
// starts it) falls back to the program's own file.
std::string scannerHome(const char* argv0) {
    std::string path = argv0;
    if (path.find('/') == std::string::npos) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        path = n > 0 ? std::string(self, size_t(n)) : std::string();
        return std::string(dirName(dirName(path)));
    }
    std::string bin(dirName(path));
    if (path[0] != '/') {
        char* resolved = realpath(bin.c_str(), nullptr);
        bin = resolved != nullptr ? resolved : "";
        free(resolved);
    }
    return std::string(dirName(bin));
}

void sleepSeconds(double seconds) {
    if (!(seconds > 0))
        return;
    struct timespec left;
    left.tv_sec = time_t(seconds);
    left.tv_nsec = long((seconds - double(left.tv_sec)) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Ends the process by the signal, with its default action and nothing blocked.
void endBySignal(int number) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    signal(number, SIG_DFL);
    kill(getpid(), number);
}

// Reads the configuration file: missing or empty counts as corrupt.
bool readConfig(const std::string& path, std::string& text) {
    return readWholeFile(path, text) && !text.empty();
}

// The document head every scan carries: what was run, with which configuration file and
// catalogs, and a test's extra text.
void writeRunHead(XmlText& xml, const Run& run, const std::string& config,
                  const std::vector<std::string>& catalogs) {
    xml.start("run").attr("tool", run.tool).attr("mode", run.call.mode);
    if (!run.call.config.empty())
        xml.attr("config", baseName(run.call.config))
            .attr("configMd5", md5Hex(config.data(), config.size()));
    xml.attr("productId", PRODUCT_ID).open();
    for (const std::string& c : catalogs)
        xml.start("catalog").attr("name", baseName(c)).close();
    std::string extra;
    if (run.fake->overrideText("extra", extra))
        xml.leaf("extra", extra);
    xml.end("run");
}

ExitCode writeOutput(const Run& run, const XmlText& xml) {
    if (run.call.output.empty() || !run.fake->overrideFile("nooutput").empty())
        return EXIT_OK;
    std::string bytes;
    if (run.call.zip) {
        if (!gzipText(xml.text(), bytes))
            return EXIT_FAILED;
    } else {
        bytes = xml.text();
    }
    return writeWholeFile(run.call.output, bytes) ? EXIT_OK : EXIT_FAILED;
}

// The catalog list: one path a line, each of which must exist.
ExitCode readCatalogs(const std::string& list, std::vector<std::string>& catalogs) {
    std::string text;
    if (!readWholeFile(list, text))
        return EXIT_CATALOG_CORRUPT;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        std::string path(trimmed(line));
        if (path.empty())
            continue;
        if (!pathExists(path))
            return EXIT_CATALOG_CORRUPT;
        catalogs.push_back(path);
    }
    return EXIT_OK;
}

ExitCode scanHardware(const Run& run) {
    std::string config;
    if (!readConfig(run.call.config, config))
        return EXIT_CONFIG_CORRUPT;
    XmlText xml;
    xml.start("scan").attr("scanner", "fennhw").attr("version", SCANNER_VERSION).open();
    writeRunHead(xml, run, config, {});
    writeHardware(xml, run.call.mode == "fullhw");
    xml.end("scan");
    return writeOutput(run, xml);
}

ExitCode scanSoftware(const Run& run) {
    std::string config;
    std::vector<std::string> catalogs;
    bool user = run.call.mode == "user";
    if (user && run.call.output.empty())
        return EXIT_OK; // a user's scan that asks for no document
    if (!user) {
        if (!readConfig(run.call.config, config))
            return EXIT_CONFIG_CORRUPT;
        if (ExitCode rc = readCatalogs(run.call.catalogs, catalogs); rc != EXIT_OK)
            return rc;
    }
    XmlText xml;
    xml.start("scan").attr("scanner", "fennsw").attr("version", SCANNER_VERSION).open();
    writeRunHead(xml, run, config, catalogs);
    // A test may give the package database of its own.
    std::string status = run.fake->present() ? run.fake->fakeDir() + "/dpkg.status" : "";
    if (status.empty() || !pathExists(status))
        status = DPKG_STATUS_PATH;
    if (!writeSoftware(xml, status))
        return EXIT_FAILED;
    xml.end("scan");
    if (!run.call.warnings.empty()) {
        XmlText warnings;
        warnings.start("warnings").attr("scanner", "fennsw").attr("count", uint64_t(0)).close();
        if (!writeWholeFile(run.call.warnings, warnings.text()))
            return EXIT_FAILED;
    }
    return writeOutput(run, xml);
}

ExitCode scanUse(const Run& run) {
    const std::string cache = cacheDir(run);
    const std::string setup = cache + "/" + SETUP_MARK;
    const std::string snapshot = cache + "/" + SNAPSHOT_MARK;
    if (run.call.mode == "setup") {
        std::string config;
        if (!readConfig(run.call.config, config))
            return EXIT_CONFIG_CORRUPT;
        mkdir(cache.c_str(), 0755);
        return writeWholeFile(setup, md5Hex(config.data(), config.size()) + "\n") ? EXIT_OK
                                                                                  : EXIT_FAILED;
    }
    if (!pathExists(setup))
        return EXIT_CACHE_RESET;
    if (run.call.mode == "snapshot")
        return writeWholeFile(snapshot, "") ? EXIT_OK : EXIT_FAILED;
    if (!pathExists(snapshot))
        return EXIT_CACHE_RESET;
    XmlText xml;
    xml.start("scan").attr("scanner", "fennuse").attr("version", SCANNER_VERSION).open();
    writeRunHead(xml, run, "", {});
    xml.start("use").attr("setupConfigMd5", readValue(setup)).close();
    xml.end("scan");
    return writeOutput(run, xml);
}

ExitCode scanFileSystems(const Run& run) {
    if (run.call.mode == "reset") {
        // The cache cannot be reset while a software scan holds it.
        if (run.fake->present() && pathExists(run.fake->fakeDir() + "/busy"))
            return EXIT_FAILED;
        const std::string cache = cacheDir(run);
        for (const std::string& name : listDirectory(cache))
            if (unlink((cache + "/" + name).c_str()) != 0 && errno != ENOENT)
                return EXIT_FAILED;
        return EXIT_OK;
    }
    XmlText xml;
    xml.start("scan").attr("scanner", "fennfs").attr("version", SCANNER_VERSION).open();
    writeRunHead(xml, run, "", {});
    writeFileSystems(xml);
    xml.end("scan");
    return writeOutput(run, xml);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr)
        return EXIT_BAD_ARGUMENTS;
    Run run;
    run.tool = std::string(baseName(argv[0]));
    run.home = scannerHome(argv[0]);
    Tool tool;
    if (!toolByName(run.tool, tool)) {
        fprintf(stderr, "%s: not a scanner program name\n", run.tool.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    std::string reason;
    bool valid = parseScannerCall(tool, argc, argv, run.call, reason);
    FakeControls fake(run.home, run.tool, run.call.mode);
    run.fake = &fake;
    fake.logCall(argc, argv);
    if (!valid) {
        fake.logBadArgs(reason);
        fprintf(stderr, "%s: unexpected arguments (%s)\n", run.tool.c_str(), reason.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    std::string value;
    if (fake.overrideText("sleep", value))
        sleepSeconds(strtod(value.c_str(), nullptr));
    if (fake.overrideText("signal", value)) {
        endBySignal(atoi(value.c_str()));
        return EXIT_FAILED; // a signal whose default is to be ignored
    }
    if (fake.overrideText("exit", value) && atoi(value.c_str()) != 0)
        return atoi(value.c_str()) & 0xff;
    switch (tool) {
    case Tool::Hardware:
        return scanHardware(run);
    case Tool::Software:
        return scanSoftware(run);
    case Tool::Use:
        return scanUse(run);
    case Tool::FileSystem:
        return scanFileSystems(run);
    }
    return EXIT_FAILED;
}
