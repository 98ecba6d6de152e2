// The argument vectors of the scanner programs.
#include "platform/fenn/scanner_call.h"

#include "platform/fenn/host_files.h"

#include <cstring>
#include <vector>

namespace fenn {
namespace {

// Decides whether a scanner's arguments have an accepted shape and copies their parts into a
// ScannerCall. parseScannerCall picks a parser by tool, and the table of kinds then ties an output
// name or a mode to the configuration prefix and catalog list that must go with it. Paths are
// judged by file name and folder, and files of one call must agree on the scanner directory. A
// refused call can leave the ScannerCall partly filled.
struct Kind {
    Tool tool;
    const char* mode;
    const char* configPrefix;
    const char* catalogList;
    const char* output;
};

// The scan kinds and their file names, as the agent names them.
constexpr Kind KINDS[] = {
    {Tool::Hardware, "hw", "marl_hw_config_", nullptr, "marl_hw_output.gz"},
    {Tool::Hardware, "fullhw", "marl_fullhw_config_", nullptr, "marl_fullhw_output.gz"},
    {Tool::Software, "local", "marl_local_sw_config_", "catalog_files.txt",
     "marl_local_sw_output.gz"},
    {Tool::Software, "remote", "marl_remote_sw_config_", "remote_catalog_files.txt",
     "marl_remote_sw_output.gz"},
    {Tool::Use, "setup", "marl_use_config_", nullptr, nullptr},
    {Tool::Use, "report", nullptr, nullptr, "marl_use_output.gz"},
};

constexpr const char SCANNER_DIR[] = "scanner";
constexpr const char DEFAULT_DIR[] = "scanner_default";
constexpr const char WARNINGS_FILE[] = "warnings_sw.xml";

struct Named {
    const char* name;
    Tool tool;
};
constexpr Named TOOLS[] = {{"fennhw", Tool::Hardware},
                           {"fennsw", Tool::Software},
                           {"fennuse", Tool::Use},
                           {"fennfs", Tool::FileSystem}};

// Rows without an output name are skipped before the comparison, since a string_view cannot be
// compared with a null pointer.
const Kind* kindByOutput(Tool tool, std::string_view name) {
    for (const Kind& k : KINDS)
        if (k.tool == tool && k.output != nullptr && name == k.output)
            return &k;
    return nullptr;
}

// Looks across all tools, which works because each mode occurs in one row and none is null.
const Kind* kindByMode(std::string_view mode) {
    for (const Kind& k : KINDS)
        if (mode == k.mode)
            return &k;
    return nullptr;
}

// A file of the scanner directory S with the given name: absolute, in a folder "scanner".
bool inScannerDir(std::string_view path, std::string_view name) {
    return !path.empty() && path[0] == '/' && baseName(path) == name &&
           baseName(dirName(path)) == SCANNER_DIR;
}

// CFG: S/<prefix><v>.0.xml for a version v other than 0 (it may be negative), or
// D/<prefix>default.xml beside S. `scannerDir` is S when the call names one, else "".
bool validConfig(std::string_view path, const char* prefix, std::string_view scannerDir,
                 std::string& reason) {
    std::string_view name = baseName(path);
    std::string_view folder = dirName(path);
    // Set before the checks so that each false return below already carries it; after a true
    // result the text means nothing.
    reason = "configuration file " + std::string(path);
    if (path.empty() || path[0] != '/' || name.substr(0, strlen(prefix)) != prefix)
        return false;
    std::string_view rest = name.substr(strlen(prefix));
    if (rest == "default.xml") {
        if (baseName(folder) != DEFAULT_DIR)
            return false;
        // The two folders must share a parent: /a/scanner_default fits /a/scanner, but not
        // /b/scanner.
        return scannerDir.empty() || dirName(folder) == dirName(scannerDir);
    }
    constexpr std::string_view suffix = ".0.xml";
    // Requiring more than the suffix leaves at least one character in the version, so version[0]
    // below is valid.
    if (rest.size() <= suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix)
        return false;
    std::string_view version = rest.substr(0, rest.size() - suffix.size());
    // One minus sign is dropped: "-12.0.xml" gives "-12", then "12", which passes; "-.0.xml"
    // leaves nothing and fails.
    if (version[0] == '-')
        version.remove_prefix(1);
    // A leading zero is refused as well, so "07" and "-0" fail like "0".
    if (version.empty() || version == "0" || version[0] == '0')
        return false;
    for (char c : version)
        if (c < '0' || c > '9')
            return false;
    if (baseName(folder) != SCANNER_DIR)
        return false;
    return scannerDir.empty() || folder == scannerDir;
}

// A user's scan: any arguments; "-o FILE" names the output, "-zip" compresses it.
void parseUserCall(const std::vector<std::string_view>& args, ScannerCall& call) {
    call.mode = "user";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-zip")
            call.zip = true;
        else if (args[i] == "-o" && i + 1 < args.size())
            call.output = args[++i];
    }
}

bool parseHardwareOrSoftware(Tool tool, const std::vector<std::string_view>& a, ScannerCall& call,
                             std::string& reason) {
    bool software = tool == Tool::Software;
    size_t n = a.size();
    // The length is settled first, which makes every fixed index below valid. Software has 7
    // arguments, or 9 with the "-e" pair; hardware has 5.
    bool shape = software ? (n == 7 || n == 9) : n == 5;
    if (!shape || a[0] != "-zip" || a[1] != "-c" || a[n - 2] != "-o") {
        reason = "argument vector shape";
        return false;
    }
    // The output's file name selects the kind, and with it the mode and the configuration prefix
    // expected in a[2].
    const Kind* kind = kindByOutput(tool, baseName(a[n - 1]));
    if (kind == nullptr || !inScannerDir(a[n - 1], kind->output)) {
        reason = "output file " + std::string(a[n - 1]);
        return false;
    }
    // Filled in before the remaining checks, so a call refused for its configuration or catalogs
    // still carries its mode.
    call.mode = kind->mode;
    call.zip = true;
    call.output = a[n - 1];
    call.config = a[2];
    std::string_view scannerDir = dirName(a[n - 1]);
    if (!validConfig(a[2], kind->configPrefix, scannerDir, reason))
        return false;
    // Hardware kinds have a null catalogList, so they must leave before it is used below.
    if (!software)
        return true;
    if (a[3] != "-g" || !inScannerDir(a[4], kind->catalogList) || dirName(a[4]) != scannerDir) {
        reason = "catalog list " + std::string(a[4]);
        return false;
    }
    call.catalogs = a[4];
    if (n == 9) {
        if (a[5] != "-e" || !inScannerDir(a[6], WARNINGS_FILE) || dirName(a[6]) != scannerDir) {
            reason = "warnings file " + std::string(a[6]);
            return false;
        }
        call.warnings = a[6];
    }
    return true;
}

bool parseUse(const std::vector<std::string_view>& a, ScannerCall& call, std::string& reason) {
    size_t n = a.size();
    // Stands for the early returns below; validConfig and the later branches replace it with their
    // own text.
    reason = "argument vector shape";
    if (n < 3 || a[n - 2] != "-id" || a[n - 1] != PRODUCT_ID)
        return false;
    // Stored before it is recognised, so an unknown word also ends up in the mode.
    call.mode = a[0];
    if (a[0] == "snapshot")
        return n == 3;
    if (a[0] == "setup") {
        if (n != 5 || a[1] != "-i")
            return false;
        call.config = a[2];
        // A setup call names no output to take the scanner directory from, so the empty argument
        // turns off the comparison and only the folder's own name is checked.
        return validConfig(a[2], kindByMode("setup")->configPrefix, "", reason);
    }
    if (a[0] == "report") {
        const char* name = kindByMode("report")->output;
        if (n != 6 || a[1] != "-zip" || a[2] != "-o" || !inScannerDir(a[3], name)) {
            reason = "report arguments";
            return false;
        }
        call.zip = true;
        call.output = a[3];
        return true;
    }
    reason = "use scanner mode";
    return false;
}

} // namespace

bool toolByName(const std::string& name, Tool& tool) {
    for (const Named& t : TOOLS)
        if (name == t.name) {
            tool = t.tool;
            return true;
        }
    return false;
}

bool parseScannerCall(Tool tool, int argc, char** argv, ScannerCall& call, std::string& reason) {
    // Needs argc of at least 1. The views point into argv, while ScannerCall keeps its own copies.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    call = ScannerCall();
    call.tool = tool;
    switch (tool) {
    case Tool::Hardware:
        return parseHardwareOrSoftware(tool, args, call, reason);
    case Tool::Software:
        // No arguments at all also counts as a user's scan, one without an output.
        if (args.empty() || args[0] != "-zip") {
            parseUserCall(args, call);
            return true;
        }
        return parseHardwareOrSoftware(tool, args, call, reason);
    case Tool::Use:
        return parseUse(args, call, reason);
    case Tool::FileSystem:
        if (args.size() == 1 && args[0] == "-reset") {
            call.mode = "reset";
            return true;
        }
        // "-reset" with anything after it is refused here instead of passing as a user's scan.
        if (!args.empty() && args[0] == "-reset") {
            reason = "argument vector shape";
            return false;
        }
        parseUserCall(args, call);
        return true;
    }
    return false;
}

} // namespace fenn
