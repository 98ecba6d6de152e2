// The scanner installation: reads the scanner's home directory and version from its ini file.
#include "agent/common/scan/fenn_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"

namespace {
// Loads the scanner's program directory and version from its ini file into the globals FENNcfgDir
// and FENNVersion. getFENNIni supplies the file's path, the read loop collects the two keys, and
// the globals are written only after the home directory has passed its checks, so a failed call
// leaves their earlier contents in place. The call has to succeed before a scanner run, because
// the executable paths begin with FENNcfgDir.
constexpr char HOME_KEY[] = "FENN_HomeDirectory";
constexpr char VERSION_KEY[] = "FENN_Version";
// Characters of an ini line at most.
constexpr size_t INI_LINE_SIZE = 1024;

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return "";
    // A non-blank character was found above, so this search succeeds too and last is not below
    // first.
    size_t last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}
} // namespace

FennInfoResult initFENNinfo() {
    char ini[FENN_CFG_DIR_SIZE];
    if (getFENNIni(ini, sizeof ini) != 1)
        return FENN_INFO_FAILED;
    FILE* file = fopen(ini, "re");
    if (file == nullptr) {
        TRACE_ERROR(INVENTORY, "retrieve FENN property: failure opening file %s errno = %d", ini,
                    errno);
        return FENN_INFO_FAILED;
    }
    bool haveHome = false;
    bool haveVersion = false;
    std::string home;
    std::string version;
    char line[INI_LINE_SIZE];
    // Ends early once both keys are found. A file without the version key is read to its end and
    // gives an empty version, not a failure.
    while ((!haveHome || !haveVersion) && fgets(line, sizeof line, file) != nullptr) {
        // A "#" anywhere makes the whole line a comment.
        if (strchr(line, '#') != nullptr)
            continue;
        const char* equals = strchr(line, '=');
        if (equals == nullptr)
            continue;
        std::string key = trimmed(std::string(line, static_cast<size_t>(equals - line)));
        std::string value = trimmed(equals + 1);
        if (!haveHome && key == HOME_KEY) {
            home = value;
            haveHome = true;
        } else if (!haveVersion && key == VERSION_KEY) {
            version = value;
            haveVersion = true;
        }
    }
    fclose(file);
    std::string dir = home + "/bin";
    // The size test includes "/bin", and an equal length is refused because the copy below also
    // needs room for the terminating null.
    if (!haveHome || home.empty() || dir.size() >= sizeof FENNcfgDir) {
        TRACE_ERROR(INVENTORY, "retrieve FENN property: no %s in %s", HOME_KEY, ini);
        return FENN_INFO_FAILED;
    }
    memcpy(FENNcfgDir, dir.c_str(), dir.size() + 1);
    snprintf(FENNVersion, sizeof FENNVersion, "%s", version.c_str());
    TRACE_MIN(INVENTORY, "FENN scanner home %s, version %s", FENNcfgDir, FENNVersion);
    return FENN_INFO_OK;
}
