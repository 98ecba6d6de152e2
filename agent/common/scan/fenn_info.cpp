// The scanner installation: reads the scanner's home directory from its ini file. Only the
// home key is read so far; the scanner version comes with the scanner runs.
#include "agent/common/scan/fenn_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"

namespace {
constexpr char HOME_KEY[] = "FENN_HomeDirectory";

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}
} // namespace

FennInfoResult initFENNinfo() {
    char ini[FENN_CFG_DIR_SIZE];
    if (getFENNIni(ini, sizeof ini) != 1)
        return FENN_INFO_FAILED;
    FILE* file = fopen(ini, "re");
    if (file == nullptr) {
        TRACE_ERROR(INVENTORY, "retrieve FENN property: failure opening file %s errno = %d", ini, errno);
        return FENN_INFO_FAILED;
    }
    std::string home;
    char line[FENN_CFG_DIR_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        std::string text = trimmed(line);
        if (text.compare(0, sizeof HOME_KEY - 1, HOME_KEY) != 0)
            continue;
        size_t equals = text.find('=');
        if (equals == std::string::npos || trimmed(text.substr(sizeof HOME_KEY - 1, equals - (sizeof HOME_KEY - 1))) != "")
            continue;
        home = trimmed(text.substr(equals + 1));
        break;
    }
    fclose(file);
    std::string dir = home + "/bin";
    if (home.empty() || dir.size() >= sizeof FENNcfgDir) {
        TRACE_ERROR(INVENTORY, "retrieve FENN property: no %s in %s", HOME_KEY, ini);
        return FENN_INFO_FAILED;
    }
    memcpy(FENNcfgDir, dir.c_str(), dir.size() + 1);
    return FENN_INFO_OK;
}
