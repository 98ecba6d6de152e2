// The scanner's installer: copies the scanner programs of a package into <home>/bin and
// writes the scanner's ini file "/etc/fenn/fenn.ini" with the home and the version.
//
//   fenninst i 8613-K72 -s <package file> [-d <home>] [-r]
//
// The package file (fenn.qpk) names the version and the programs, which lie in the bin
// folder beside it. Without -d the home is "/opt/fenn"; -r (single-user mode) changes
// nothing here. Progress goes to standard output. Exit codes: 0 installed, 1 wrong
// arguments, 2 package unreadable, 3 a program could not be installed, 4 the ini file could
// not be written.
#include "agent/common/utility/sys_path.h"
#include "platform/fenn/host_files.h"
#include "platform/fenn/scanner_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace fenn;

enum InstallExit : int {
    INSTALL_OK = 0,
    INSTALL_BAD_ARGUMENTS = 1,
    INSTALL_BAD_PACKAGE = 2,
    INSTALL_COPY_FAILED = 3,
    INSTALL_INI_FAILED = 4,
};

constexpr const char DEFAULT_HOME[] = "/opt/fenn";
constexpr const char INI_DIR[] = "/etc/fenn";
constexpr const char INI_PATH[] = "/etc/fenn/fenn.ini";

struct Package {
    std::string version;
    std::vector<std::string> programs;
};

// "key = value" lines; "#" starts a comment line.
bool readPackage(const std::string& path, Package& package) {
    std::string text;
    if (!readWholeFile(path, text))
        return false;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        size_t eq = line.find('=');
        if (trimmed(line).empty() || trimmed(line)[0] == '#' || eq == std::string_view::npos)
            continue;
        std::string_view key = trimmed(line.substr(0, eq));
        std::string_view value = trimmed(line.substr(eq + 1));
        if (key == "FENN_Version") {
            package.version = value;
        } else if (key == "programs") {
            while (!value.empty()) {
                size_t blank = value.find(' ');
                std::string_view name = value.substr(0, blank);
                if (!name.empty())
                    package.programs.emplace_back(name);
                value.remove_prefix(std::min(value.size(), name.size() + 1));
            }
        }
    }
    return !package.version.empty() && !package.programs.empty();
}

// Creates every missing folder of `path` with mode 0755.
bool makeDirectories(const std::string& path) {
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool installProgram(const std::string& from, const std::string& to) {
    if (sameFile(from, to))
        return true;
    std::string bytes;
    if (!readWholeFile(from, bytes) || !writeWholeFile(to, bytes))
        return false;
    return chmod(to.c_str(), 0755) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string package;
    std::string home;
    bool ok = argc >= 5 && strcmp(argv[1], "i") == 0 && strcmp(argv[2], PRODUCT_ID) == 0 &&
              strcmp(argv[3], "-s") == 0;
    if (ok)
        package = argv[4];
    for (int i = 5; ok && i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0 && i + 1 < argc && argv[i + 1][0] == '/')
            home = argv[++i];
        else if (strcmp(argv[i], "-r") != 0)
            ok = false;
    }
    if (!ok) {
        printf("Usage: fenninst i %s -s <package> [-d <directory>] [-r]\n", PRODUCT_ID);
        return INSTALL_BAD_ARGUMENTS;
    }
    char path[4096];
    if (home.empty()) {
        if (sysPath(DEFAULT_HOME, path, sizeof path) != 0)
            return INSTALL_BAD_ARGUMENTS;
        home = path;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    Package content;
    if (!readPackage(package, content)) {
        printf("Cannot read the package %s\n", package.c_str());
        return INSTALL_BAD_PACKAGE;
    }
    printf("Installing scanner %s into %s\n", content.version.c_str(), home.c_str());
    std::string source = std::string(dirName(package));
    if (source.empty())
        source = ".";
    source += "/bin/";
    const std::string bin = home + "/bin/";
    if (!makeDirectories(home + "/bin")) {
        printf("Cannot create %s: %s\n", bin.c_str(), strerror(errno));
        return INSTALL_COPY_FAILED;
    }
    for (const std::string& name : content.programs) {
        if (!installProgram(source + name, bin + name)) {
            printf("Cannot install %s%s\n", bin.c_str(), name.c_str());
            return INSTALL_COPY_FAILED;
        }
        printf("Installed %s%s\n", bin.c_str(), name.c_str());
    }
    char iniDir[4096];
    if (sysPath(INI_DIR, iniDir, sizeof iniDir) != 0 || sysPath(INI_PATH, path, sizeof path) != 0 ||
        !makeDirectories(iniDir) ||
        !writeWholeFile(path, "FENN_HomeDirectory = " + home +
                                  "\nFENN_Version = " + content.version + "\n")) {
        printf("Cannot write %s\n", path);
        return INSTALL_INI_FAILED;
    }
    printf("Wrote %s\n", path);
    printf("Scanner installed\n");
    return INSTALL_OK;
}
