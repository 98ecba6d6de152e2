// The provix program: installs or upgrades the agent whose files lie in the install directory.
//
// One pass: command line, root check, an existing installation found through kestrun.ini,
// install parameters, migration of the old configuration and the new kestrun.ini, the clean-up
// of older releases (upgrade only), the signature file, the certificates, the boot service, the
// scanner's installer, the agent's start and its registration. A failing step prints one
// catalogue message and ends the program with that step's exit code. Every outside program is
// run from an argument vector; removals and links use system calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/configuration/release_levels.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/hcd.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/install/lib/config_migration.h"
#include "agent/install/lib/install_params.h"
#include "agent/install/lib/install_platform_hooks.h"
#include "agent/install/lib/install_utils.h"
#include "agent/main/agent_localization.h"
#include "agent/main/unix/common/boot_script.h"
#include "orl/orl_catalog.h"
#include "orl/orl_printf.h"

namespace {

// Exit codes of the tool (the value main returns).
enum ProvixExit : int32_t {
    // The shell sees only the low eight bits of these values: PROVIX_USAGE (-1) appears as 255,
    // PROVIX_NOT_ROOT (-14) as 242 and PROVIX_SCANNER_FAILED (-505) as 7. Negative results of the
    // migration and of the configuration writer are returned beside these.
    PROVIX_OK = 0,
    PROVIX_USAGE = -1,
    PROVIX_BAD_OLD_INI = -2,
    PROVIX_CONF_NOT_WRITTEN = -3,
    PROVIX_CERT_NOT_MOVED = -4,
    PROVIX_CACHE_NOT_REMOVED = -7,
    PROVIX_START_FAILED = -8,
    PROVIX_STOP_FAILED = -10,
    PROVIX_NOT_ROOT = -14,
    PROVIX_SIGNATURE_FAILED = -17,
    PROVIX_SERVICE_FAILED = -29,
    PROVIX_OTHER_INSTALL_DIR = -41,
    PROVIX_OLD_SIGNATURE_NOT_REMOVED = -43,
    PROVIX_SCANNER_FAILED = -505,
};

// Catalogue messages of the tool (set 2 of the agent catalogue).
enum ProvixMessage : int32_t {
    // getNlsMsg uses each number twice, as the key in the catalogue and as the index of the
    // built-in text in marlagt, so the two must stay in step.
    MSG_CANNOT_STOP = 4,
    MSG_DONE = 14,
    MSG_SERVICE_FAILED = 22,
    MSG_CONF_NOT_LOADED = 27,
    MSG_BAD_VALUE = 61,
    MSG_CONF_NOT_WRITTEN = 74,
    MSG_COPY_FAILED = 75,
    MSG_START_FAILED = 77,
    MSG_NOT_ADMIN = 79,
    MSG_SIGNATURE_FAILED = 81,
    MSG_BAD_PARAMETERS = 90,
    MSG_SCANNER_FAILED = 104,
    MSG_USAGE = 111,
};

// Size of the path buffers including the terminator, so a path has at most 511 characters. Several
// memcpy calls copy this many bytes at once, so both of their buffers must have this size.
constexpr size_t PATH_TEXT = 512;
constexpr size_t LINE_MAX_CHARS = 1023;
constexpr size_t READ_CHUNK = 4096;
constexpr size_t JOINED_MAX = 2048;
constexpr int32_t SCANNER_ARGS_MAX = 8;
constexpr size_t SCANNER_ARG_SIZE = 513;
constexpr unsigned KELDAGENT_WAIT_SECONDS = 10;
constexpr const char TARNIS_SECTION[] = "8613-K72";

// True between a successful loggerConfiguration and BrelShutDown, which closes the logger only in
// that case.
bool loggingReady = false;

// Fills buffer with the catalogue text for number, or with the built-in text when the catalogue
// gives none. A number outside 1 to MARLAGT_COUNT - 1 leaves the buffer empty; index 0 is excluded
// because marlagt[0] holds the catalogue's name.
void getNlsMsg(int32_t number, char* buffer, size_t size) {
    // strncpy below writes at most size - 1 characters and adds no terminator to a text that fills
    // them; the zeros set here provide it.
    memset(buffer, 0, size);
    if (number <= 0 || number >= MARLAGT_COUNT)
        return;
    orl_cat* cat = orl_catopen(marlagt[0], 0, nullptr);
    const char* text = orl_catgets(cat, MARLAGT_SET, number, marlagt[number], default_codeset);
    strncpy(buffer, text != nullptr ? text : marlagt[number], size - 1);
    if (cat != nullptr)
        orl_catclose_fully(cat);
}

// Prints message `number` with "%s\n" (81 with "%s").
void printMessage(int32_t number) {
    char text[8192];
    getNlsMsg(number, text, sizeof text);
    orl_printf(default_codeset, nullptr, number == MSG_SIGNATURE_FAILED ? "%s" : "%s\n", text);
    fflush(stdout);
}

// Releases what brelInit set up and hands code back. It does not exit by itself: the caller has to
// return the value at once, up to main, without using the logger or the localization again.
int32_t BrelShutDown(int32_t code) {
    brel_system_shutdown();
    brelLocalizationFree();
    if (loggingReady)
        shutDownLogger();
    loggingReady = false;
    return code;
}

// Message `number`, then the end of the program with `code`.
int32_t failWith(int32_t number, int32_t code) {
    // The message comes first, while the localization that BrelShutDown frees is still up.
    printMessage(number);
    return BrelShutDown(code);
}

int initLogging() {
    char dir[HCD_BUFFER_SIZE] = "";
    if (HalvardCommonDir(dir) != HCD_OK)
        return 1;
    if (loggerConfiguration(nullptr, LOGGER_MODE_INSTALL) != 0)
        return 1;
    // Set before the remaining steps, so that after a failure in one of them BrelShutDown still
    // closes the logger.
    loggingReady = true;
    if (setHalvardCommonDir(dir, "traceDeployagent", nullptr, nullptr, LOGGER_MODE_INSTALL) != 0)
        return 1;
    confTraceLevel("MAX");
    confTraceSize("100000");
    confTraceNumber("3", 0);
    return 0;
}

// Returns the result of initLogging (0 ready).
int brelInit() {
    if (brel_system_init() != CHILD_OK)
        fprintf(stderr, "provix: the child-process layer cannot start\n");
    initParameters();
    brelLocalizationInit();
    return initLogging();
}

bool isUserAdmin() {
    // The real user id is tested, so a set-user-id start by another user does not count as root.
    return getuid() == 0;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow a link in the last step, so a link whose target is gone still counts
    // as existing and can be removed by remove_file_list.
    return lstat(path.c_str(), &st) == 0;
}

// Copies text with its terminator, or returns false and leaves out untouched: 511 characters fit a
// buffer of 512, 512 do not.
bool copyBounded(char* out, size_t size, const std::string& text) {
    if (text.size() >= size)
        return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Reads the command line. Returns 1 ok, 0 syntax error.
int readNewAgentBaseDir(int argc, char** argv, char* installDir, char* dataDir,
                        char* responseFile) {
    // argv[1] is the install directory, argv[2] the data directory and argv[3] the response file;
    // the last two are optional.
    if (argc < 2 || argc > 4) {
        TRACE_ERROR(INSTALL, "Error: provix error (wrong number of arguments)");
        return 0;
    }
    if (argc == 4) {
        struct stat st;
        if (stat(argv[3], &st) != 0) {
            TRACE_ERROR(INSTALL, "Error: response file %s does not exist", argv[3]);
            return 0;
        }
        if (!copyBounded(responseFile, PATH_TEXT, argv[3]))
            return 0;
    }
    if (argc >= 3) {
        std::string data = argv[2];
        if (data.size() > PATH_TEXT - 1)
            return 0;
        // The slash is added before the bounded copy, so a text of 511 characters that lacks one
        // grows to 512 and is refused.
        if (data.empty() || data.back() != '/')
            data += "/";
        if (!copyBounded(dataDir, PATH_TEXT, data))
            return 0;
    }
    // A request for help takes the path of a syntax error, so that provix prints the usage text
    // and ends with PROVIX_USAGE.
    if (strcmp(argv[1], "--help") == 0)
        return 0;
    std::string install = argv[1];
    if (install.empty() || install.size() > PATH_TEXT - 1)
        return 0;
    if (install.back() != '/')
        install += "/";
    if (!copyBounded(installDir, PATH_TEXT, install))
        return 0;
    // resolvePath works in place, so it gets a copy, and the path as given is kept when it
    // refuses. "/opt/x/../kestrun/" becomes "/opt/kestrun/", which matters because provix compares
    // this path with the resolved agent_base_dir of kestrun.ini.
    char resolved[PATH_TEXT];
    memcpy(resolved, installDir, PATH_TEXT);
    if (resolvePath(resolved) == RESOLVE_OK)
        memcpy(installDir, resolved, PATH_TEXT);
    TRACE_MIN(INSTALL, "main : agtInstDirPath: %s", installDir);
    return 1;
}

const char* rcToString(int32_t code) {
    switch (code) {
    case 2: return "SERVER";
    case 3: return "PORT";
    case 4: return "SECUREPORT";
    case 6: return "ORGANIZATIONKEY";
    case 7: return "USEPROXY";
    case 9: return "PROXYPORT";
    case 10: return "SECURITYLEVEL";
    case 11: return "FIPSENABLED";
    case 12: return "MAXCACHESIZE";
    case 27: return "CLIENTAUTHSECUREPORT";
    case 28: return "DSD";
    case 29: return "MACHINE_TYPE";
    case -1: return "ALL KEYS";
    default: return "UNKNOW";
    }
}

// Adds a slash only when base does not end with one: "/opt/a" and "/opt/a/" with "bin" both give
// "/opt/a/bin". A null name returns base as it is, which lets remove_directory take a complete
// path.
std::string joined(const std::string& base, const char* name) {
    std::string path = base;
    if (name != nullptr) {
        if (path.empty() || path.back() != '/')
            path += "/";
        path += name;
    }
    return path;
}

// Removes the tree base [+ "/"] + name. Returns 0, or PROVIX_CACHE_NOT_REMOVED after a fatal
// failure (message printed, program ended).
int32_t remove_directory(const std::string& base, const char* name, bool fatal) {
    std::string path = joined(base, name);
    if (path.size() > PATH_TEXT - 1)
        return 0;
    if (!exists(path)) {
        TRACE_MIN(INSTALL, "directory: %s does not exists, %s", path.c_str(), strerror(errno));
        return 0;
    }
    TRACE_MIN(INSTALL, "Try to remove %s directory", path.c_str());
    if (brel_rmdir(path.c_str()) != OS_OK) {
        TRACE_ERROR(INSTALL, "Error: failed to remove %s directory", path.c_str());
        // failWith has already shut down the logger and the child-process layer, so a caller that
        // gets a nonzero result must return it at once.
        if (fatal)
            return failWith(MSG_NOT_ADMIN, PROVIX_CACHE_NOT_REMOVED);
        return 0;
    }
    TRACE_MIN(INSTALL, "Successfully deleted directory %s", path.c_str());
    return 0;
}

// Removes the listed files of base [+ sub]. Returns 0, or PROVIX_OLD_SIGNATURE_NOT_REMOVED
// after a fatal failure (message printed, program ended).
int32_t remove_file_list(const std::string& base, const char* sub, const char* const* names,
                         int32_t count, bool fatal) {
    for (int32_t i = 0; i < count; ++i) {
        std::string path = joined(joined(base, sub), names[i]);
        if (path.size() > PATH_TEXT - 1 || !exists(path))
            continue;
        TRACE_MIN(INSTALL, "Try to remove %s file", path.c_str());
        if (unlink(path.c_str()) != 0) {
            TRACE_ERROR(INSTALL, "Error: failed to remove file: %s ", path.c_str());
            // A fatal failure stops at this file, with the earlier ones of the list already gone;
            // otherwise the rest of the list is still tried.
            if (fatal)
                return failWith(MSG_NOT_ADMIN, PROVIX_OLD_SIGNATURE_NOT_REMOVED);
            continue;
        }
        TRACE_MIN(INSTALL, "Successfully deleted file %s", path.c_str());
    }
    return 0;
}

// Joins a null-terminated argument list for the traces only: nothing is quoted and the text is cut
// at JOINED_MAX characters, so it is not a command to run.
std::string joinArgs(const char* const* argv) {
    std::string text;
    for (const char* const* a = argv; *a != nullptr; ++a) {
        if (!text.empty())
            text += " ";
        text += *a;
    }
    return text.substr(0, JOINED_MAX);
}

// Reads the child's output from `fd` in chunks and cuts it into lines at line feeds (at most
// LINE_MAX_CHARS characters a line, a longer one continued in the next); each line is traced
// with `traceFormat` and kept in `lines` when given.
void readLines(int fd, const char* traceFormat, const char* errorFormat,
               std::vector<std::string>* lines) {
    std::string line;
    char chunk[READ_CHUNK];
    auto emit = [&]() {
        TRACE_MIN(INSTALL, traceFormat, line.c_str());
        if (lines != nullptr)
            lines->push_back(line);
        line.clear();
    };
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TRACE_ERROR(INSTALL, errorFormat, errno);
            break;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                emit();
                continue;
            }
            line += chunk[i];
            // A line of 1500 characters comes out as two pieces, of 1023 and 477 characters.
            if (line.size() == LINE_MAX_CHARS)
                emit();
        }
    }
    // The last line may end without a line feed and would be lost otherwise.
    if (!line.empty())
        emit();
}

// Runs the software-distribution program `argv` (through "/usr/bin/env" when `env` is given,
// so that only the child sees the changed environment) and keeps its output lines. Returns 1
// when it ran (exit code stored), 0 when it did not start.
int exectarn(const std::vector<std::string>& env, const char* const* argv,
             std::vector<std::string>* lines, int32_t* exitCode, int32_t flags) {
    // full holds bare pointers into env and argv, so both must stay unchanged until the child has
    // been started.
    std::vector<const char*> full;
    if (!env.empty()) {
        full.push_back("/usr/bin/env");
        for (const std::string& e : env)
            full.push_back(e.c_str());
    }
    for (const char* const* a = argv; *a != nullptr; ++a)
        full.push_back(*a);
    full.push_back(nullptr);
    TRACE_MIN(INSTALL, "Executing the following TARNCLI command: \"%s\"",
              joinArgs(argv).c_str());
    int out = -1;
    ChildProcess record{};
    if (lines != nullptr)
        TRACE_MIN(INSTALL, "An output buffer has been provided to parse command stdout");
    // With env given, the program started here is /usr/bin/env itself. It starts even if the real
    // program is missing and then reports that through its exit code, so callers have to check
    // both the return value and *exitCode.
    if (brel_popen(full.data(), nullptr, &out, &record, flags) == 0) {
        TRACE_ERROR(INSTALL, "Error: brel_popen error executing command: \"%s\"",
                    joinArgs(argv).c_str());
        return 0;
    }
    TRACE_MIN(INSTALL, "Reading TARNCLI command output");
    // The output is read to its end before brel_pclose; a child that fills the pipe could
    // otherwise block while the parent waits for it.
    readLines(out, "TARNCLI stdout: \"%s\"", "Error: error reading from TARNCLI stdout (errno: %d)",
              lines);
    brel_pclose(nullptr, &out, &record, exitCode, flags);
    TRACE_MIN(INSTALL, "TARNCLI command executed (rc = %d)", *exitCode);
    return 1;
}

// The environment entry `name`=dir:<old value>, as env_var_prepend would make it.
std::string prepended(const char* name, const std::string& dir) {
    const char* old = getenv(name);
    std::string value = dir;
    // An unset or empty variable gets no colon, because an empty entry in PATH stands for the
    // current directory. With PATH=/bin and dir /opt/t/bin the result is "PATH=/opt/t/bin:/bin".
    if (old != nullptr && *old != '\0')
        value += std::string(":") + old;
    return std::string(name) + "=" + value;
}

// The product directory that the software-distribution command line of `directory` names.
int get_directory_tarnis(const std::string& directory, char* out, size_t size) {
    std::string bin = joined(directory, "bin");
    std::string lib = joined(directory, "lib");
    if (bin.size() > 1023 || lib.size() > 1023)
        return 0;
    TRACE_MIN(INSTALL, "TARNCLI BIN = %s, LIB = %s", bin.c_str(), lib.c_str());
    // LD_LIBRARY_PATH, LIBPATH and SHLIB_PATH are the library search paths of different Unix
    // systems; setting all three spares a test for the platform.
    std::vector<std::string> env = {std::string("TARNIS_INI_SECTION=") + TARNIS_SECTION,
                                    prepended("PATH", bin), prepended("LD_LIBRARY_PATH", lib),
                                    prepended("LIBPATH", lib), prepended("SHLIB_PATH", lib)};
    std::string program = bin + "/wdtarnvar";
    const char* argv[] = {program.c_str(), "-g", "product_dir", nullptr};
    std::vector<std::string> lines;
    int32_t code = -1;
    // A program that did not start and one that ended with a nonzero code are treated alike;
    // either way out stays as the caller left it.
    if (exectarn(env, argv, &lines, &code, BREL_WAIT_BY_PID) == 0 || code != 0) {
        TRACE_ERROR(INSTALL, "Error: TARNCLI %s cmd failed (rc=%d)", "wdtarnvar", code);
        return 0;
    }
    if (lines.empty()) {
        TRACE_ERROR(INSTALL, "Error: getNext tmp_directory = NULL");
        return 0;
    }
    // brel_trim edits its text in place and needs a terminated buffer, hence this copy of the
    // first output line; later lines are ignored.
    std::vector<char> first(lines[0].begin(), lines[0].end());
    first.push_back('\0');
    brel_trim(first.data());
    memset(out, 0, size);
    strncpy(out, first.data(), size - 1);
    TRACE_MIN(INSTALL, "get_directory_tarnis() function successfully executed: %s", out);
    return 1;
}

// A directory that the software-distribution command line names is removed only when it is
// an absolute path without "." or ".." steps, not a symbolic link, strictly inside `oldBase`.
bool insideOldBase(const std::string& dir, const std::string& oldBase) {
    if (dir.empty() || dir[0] != '/' || oldBase.empty())
        return false;
    // The closing slash makes the prefix end at a whole step: with base "/opt/a/", the path
    // "/opt/ab/x" does not match, although it begins with "/opt/a".
    std::string base = oldBase.back() == '/' ? oldBase : oldBase + "/";
    if (dir.compare(0, base.size(), base) != 0 || dir.size() == base.size())
        return false;
    size_t start = 1;
    // Looks at each step between slashes, since the prefix test alone would let "/opt/a/../b"
    // through. For "/opt/a/t" the steps are "opt", "a" and "t"; then start is 9, past the size of
    // 8, and the loop ends.
    while (start <= dir.size()) {
        size_t end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        std::string step = dir.substr(start, end - start);
        if (step == "." || step == "..")
            return false;
        start = end + 1;
    }
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stops the old agent (upgrade). Returns 0, or the exit code after message 4.
int32_t stopOldAgent(const char* installDir) {
    TRACE_MIN(INSTALL, "Try to stop agent");
    ServiceControlResult rc = stopService(installDir);
    if (rc != SERVICE_CONTROL_OK) {
        TRACE_ERROR(INSTALL, "Stop Service error (rc=%d)", rc);
        return failWith(MSG_CANNOT_STOP, PROVIX_STOP_FAILED);
    }
    return 0;
}

// The clean-up of older releases after the agent was stopped. Returns 0, or the exit code of
// a fatal removal.
int32_t cleanUpOldRelease(const std::string& oldBase, const std::string& oldData,
                          const char* oldRelease) {
    // The cache is removed only when the release changes, and this removal is fatal: a failure
    // ends the run with PROVIX_CACHE_NOT_REMOVED. Of the removals below, only that of the old
    // signature files is fatal too.
    if (strcmp(oldRelease, AGENT_RELEASE) != 0) {
        int32_t rc = remove_directory(oldData, "cache", true);
        if (rc != 0)
            return rc;
    }
    // The old release's own program under utilities/tarncli tells where its product directory is;
    // insideOldBase checks the answer before that directory is removed.
    std::string tarncli = joined(oldBase, "utilities/tarncli");
    if (exists(tarncli)) {
        char product[PATH_TEXT] = "";
        if (get_directory_tarnis(tarncli, product, sizeof product) == 1) {
            if (insideOldBase(product, oldBase))
                (void)remove_directory(product, nullptr, false);
            else
                TRACE_ERROR(INSTALL,
                            "Warning: the TARNCLI product directory %s is not inside %s; it is "
                            "not removed",
                            product, oldBase.c_str());
        } else {
            TRACE_MIN(INSTALL, "Warning: Cannot get tarnis directory...");
        }
    } else {
        TRACE_MIN(INSTALL, "TARNCLI was not found, assumming tarncli directory does not exist...");
    }
    if (exists(joined(oldBase, "tarnis_tmp"))) {
        TRACE_MIN(INSTALL, "Start remove tarnis_tmp.");
        (void)remove_directory(oldBase, "tarnis_tmp", false);
    } else {
        TRACE_MIN(INSTALL, "tarnis_tmp does not exist and does not need to be removed");
    }
    std::string scanner = joined(oldData, "scanner");
    List* mifs = createList(BREL_FILES_PATH_SIZE);
    // -1 stands for a list that could not be created, so the one test below covers both that and a
    // failure of getFiles.
    int32_t found = mifs != nullptr ? getFiles(mifs, scanner.c_str(), ".mif") : -1;
    if (found < 0) {
        TRACE_MIN(INSTALL, "Warning: Error allocating files list");
    } else {
        TRACE_MIN(INSTALL, "Found %d mif file(s) in '%s' directory", found, scanner.c_str());
        for (void* e = getNext(mifs, nullptr); e != nullptr; e = getNext(mifs, e)) {
            // Each entry is itself the path to remove. The files go while the list stays
            // unchanged, so the walk with getNext is not disturbed.
            const char* path = static_cast<const char*>(e);
            if (unlink(path) == 0)
                TRACE_MIN(INSTALL, "Successfully deleted %s file", path);
            else
                TRACE_MIN(INSTALL, "Warning: failed to remove file: %s", path);
        }
    }
    if (mifs != nullptr)
        deleteList(mifs);
    static const char* const oldSignatures[] = {"ZANDRAGENT0701.SYS2", "KESTRUN0203.sys2"};
    // Runs before provix writes the new signature file, so that files under these older names do
    // not stay beside it.
    int32_t rc = remove_file_list(oldBase, nullptr, oldSignatures, 2, true);
    if (rc != 0)
        return rc;
    static const char* const scannerFiles[] = {
        "matched_signatures.xml", "signatures.xml",          "fennscanner_hw.xml",
        "scanner_hw_full.xml",    "scanner_sw.xml",          "fennscanner_hw_full.xml",
        "fennscanner_sw.xml",
    };
    (void)remove_file_list(oldData, "scanner", scannerFiles, 7, false);
    char cfgDir[PATH_TEXT] = "";
    if (retrieveCfgDir(cfgDir, sizeof cfgDir) == CFG_DIR_GIVEN) {
        static const char* const mobility[] = {"marl_mobility.cfg"};
        (void)remove_file_list(cfgDir, nullptr, mobility, 1, false);
    }
    return 0;
}

// Runs the scanner's installer. Returns 0, or the exit code after message 104.
int32_t installScanner(const char* installDir) {
    std::string fenn = std::string(installDir) + "utilities" + "/" + "fenn" + "/";
    std::vector<std::string> args = {fenn + "fenninst", "i", TARNIS_SECTION, "-s",
                                     fenn + "fenn.qpk"};
    const char* dest = getFENNInstallPath();
    if (dest != nullptr && *dest != '\0') {
        args.push_back("-d");
        args.push_back(dest);
    }
    if (getFENNSingleUserMode() == 1)
        args.push_back("-r");
    // The pointers are taken only after args is complete, because another push_back could move the
    // strings and leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        if (a.size() >= SCANNER_ARG_SIZE || argv.size() >= SCANNER_ARGS_MAX - 1) {
            TRACE_ERROR(INSTALL, "Install FENN error, malloc return NULL");
            return failWith(MSG_SCANNER_FAILED, PROVIX_SCANNER_FAILED);
        }
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    TRACE_MIN(INSTALL, "FENN install command: %s", joinArgs(argv.data()).c_str());
    int out = -1;
    ChildProcess record{};
    if (brel_popen(argv.data(), nullptr, &out, &record, BREL_WAIT_BY_PID) == 0) {
        TRACE_ERROR(INSTALL, "Install FENN error, brel_popen error.");
        return failWith(MSG_SCANNER_FAILED, PROVIX_SCANNER_FAILED);
    }
    TRACE_MIN(INSTALL, "Reading FENN install command output");
    readLines(out, "FENN install stdout: \"%s\"",
              "Error: error reading from FENN install stdout (errno: %d)", nullptr);
    int32_t code = -1;
    brel_pclose(nullptr, &out, &record, &code, BREL_WAIT_BY_PID);
    TRACE_MIN(INSTALL, "FENN install command executed (rc = %d)", code);
    if (code != 0) {
        TRACE_ERROR(INSTALL, "Install FENN error rc=%d", code);
        return failWith(MSG_SCANNER_FAILED, PROVIX_SCANNER_FAILED);
    }
    TRACE_MIN(INSTALL, "Agent installed FENN successful");
    return 0;
}

// Removes the directories of an application-server agent of earlier releases.
void removeOldServerAgent(const std::string& oldBase) {
    // Failures are only traced in this function: the new release is already in place by now, and
    // provix goes on to start the agent.
    TRACE_MIN(INSTALL, "Start removing the directories of the old application server agent");
    (void)remove_directory(oldBase, "keldtmp", false);
    std::string keld = joined(oldBase, "keldagent");
    struct stat st;
    if (lstat(keld.c_str(), &st) != 0) {
        TRACE_MIN(INSTALL, "Stat info for directory %s: %s. Skipping", keld.c_str(),
                  strerror(errno));
        return;
    }
    TRACE_MIN(INSTALL, "Waiting for the process of %s to end", keld.c_str());
    // Gives a process that may still use the directory time to end; the wait is fixed and is spent
    // only when keldagent exists.
    sleep(KELDAGENT_WAIT_SECONDS);
    if (brel_rmdir(keld.c_str()) == OS_OK)
        TRACE_MIN(INSTALL, "Following command was run successfully: %s", "remove keldagent");
    else
        TRACE_ERROR(INSTALL, "Error running command: %s, with errno:%d", "remove keldagent",
                    errno);
}

// Has the agent register with its server; the outcome is only traced.
void registerAgent(const char* installDir) {
    // Runs "kestrun -p" and waits for it. code starts at -1, so the error trace shows the child's
    // exit code, or -1 when none was stored.
    std::string program = std::string(installDir) + "kestrun";
    const char* argv[] = {program.c_str(), "-p", nullptr};
    int32_t code = -1;
    if (brel_spawnv(argv, nullptr, BREL_WAIT_BY_PID, 0, &code) == SPAWN_NORMAL_END && code == 0)
        TRACE_MIN(INSTALL, "Following command was run successfully: %s -p", program.c_str());
    else
        TRACE_ERROR(INSTALL, "Error running command: %s -p, with errno:%d", program.c_str(),
                    code);
}

int32_t provix(int argc, char** argv) {
    // The result is kept instead of acted on at once, so that a wrong command line or a start
    // without root rights is still reported as such when the logging cannot be set up.
    int logging = brelInit();
    TRACE_MIN(INSTALL, "main : argc = %d", argc);
    for (int i = 0; i < argc; ++i)
        TRACE_MIN(INSTALL, "main : argv[%d] = %s", i, argv[i]);

    char installDir[PATH_TEXT] = "";
    char dataDir[PATH_TEXT] = "";
    char responseFile[PATH_TEXT] = "";
    if (readNewAgentBaseDir(argc, argv, installDir, dataDir, responseFile) == 0) {
        TRACE_ERROR(INSTALL, "Error: syntax error invoking provix");
        if (consoleLogger != nullptr) {
            QulLogMsg(consoleLogger, marlagt[0], MARLAGT_SET, MSG_USAGE, marlagt[MSG_USAGE],
                      QUL_PARM_STRING, argv[0], 0);
        } else {
            // Without the logging the usage text still reaches the user.
            char text[1024];
            getNlsMsg(MSG_USAGE, text, sizeof text);
            orl_printf(default_codeset, nullptr, text, argv[0]);
            orl_printf(default_codeset, nullptr, "\n");
        }
        return BrelShutDown(PROVIX_USAGE);
    }
    // The data directory defaults to the install directory, which already has its closing slash.
    if (dataDir[0] == '\0')
        memcpy(dataDir, installDir, PATH_TEXT);

    if (!isUserAdmin()) {
        TRACE_ERROR(INSTALL, "Error: isUserAdmin() returned false.");
        return failWith(MSG_NOT_ADMIN, PROVIX_NOT_ROOT);
    }
    // A kestrun.ini written without the common log directory would make every later command of
    // the agent fail: nothing is changed then.
    if (logging != 0) {
        fprintf(stderr, "provix: the common log directory cannot be set up\n");
        return failWith(MSG_CONF_NOT_WRITTEN, PROVIX_CONF_NOT_WRITTEN);
    }

    int upgrade = 0;
    char oldBase[PATH_TEXT] = "";
    char oldData[PATH_TEXT] = "";
    char oldRelease[64] = "";
    // Decides between a new installation and an upgrade. Without a kestrun.ini upgrade stays 0; a
    // file whose agent_base_dir cannot be read ends the run before the parameters are even looked
    // at.
    switch (readAgentBaseDir(oldBase, sizeof oldBase)) {
    case INI_VALUE_NOT_FOUND:
        TRACE_ERROR(INSTALL,
                    "Error: Old kestrun.ini found but cannot read agent_base_dir property from it.");
        return failWith(MSG_BAD_PARAMETERS, PROVIX_BAD_OLD_INI);
    case INI_NO_FILE:
        break;
    case INI_VALUE_FOUND: {
        TRACE_MIN(INSTALL, "Agent base dir from ini file: %s", oldBase);
        size_t n = strlen(oldBase);
        // The room for the slash and the terminator is checked before strcat: 510 characters still
        // get a slash, 511 are left as they are.
        if ((n == 0 || oldBase[n - 1] != '/') && n + 1 < sizeof oldBase)
            strcat(oldBase, "/");
        // Both paths carry a closing slash by now and went through resolvePath, so "/opt/kestrun"
        // in kestrun.ini matches the argument "/opt/kestrun/". An upgrade has to stay in the
        // directory of the old installation.
        if (strncmp(oldBase, installDir, PATH_TEXT) != 0) {
            TRACE_ERROR(INSTALL, "Error: Install path: %s is different than previous install path: %s.",
                        installDir, oldBase);
            return failWith(MSG_BAD_VALUE, PROVIX_OTHER_INSTALL_DIR);
        }
        // Without a readable entry the old data directory is taken to be the new one, so the later
        // comparison sees no move and the agent is stopped only after the new configuration is
        // written.
        if (getAgentValueFromIni(oldData, sizeof oldData, "agent_base_data_dir") !=
            INI_VALUE_FOUND)
            memcpy(oldData, dataDir, PATH_TEXT);
        size_t d = strlen(oldData);
        // An empty text gets no slash, because that would turn it into the root directory.
        if (d > 0 && oldData[d - 1] != '/' && d + 1 < sizeof oldData)
            strcat(oldData, "/");
        if (strcmp(oldData, dataDir) != 0)
            TRACE_MIN(INSTALL,
                      "Warning: old agent_base_data_dir (%s) is different than a new one (%s). "
                      "Continuing...",
                      oldData, dataDir);
        // A version that cannot be read is not an error here; the empty text goes into the
        // comparison with AGENT_RELEASE in cleanUpOldRelease.
        if (getAgentValueFromIni(oldRelease, sizeof oldRelease, "agent_version") !=
            INI_VALUE_FOUND)
            oldRelease[0] = '\0';
        TRACE_MIN(INSTALL, "Agent version from ini file: %s", oldRelease);
        upgrade = 1;
        break;
    }
    }

    switch (setParametersNew(installDir, dataDir, responseFile, upgrade)) {
    case INST_PARAMS_READ:
        TRACE_MIN(INSTALL, "set parameters ... successful");
        break;
    case INST_PARAMS_DEFAULTS:
        TRACE_MIN(INSTALL, "set parameters use default .. successful");
        break;
    case INST_PARAMS_ERROR:
        printMessage(MSG_BAD_PARAMETERS);
        TRACE_ERROR(INSTALL, "Error: value not valid or missing for key(%d) %s", -1,
                    rcToString(-1));
        return BrelShutDown(PROVIX_USAGE);
    }
    (void)setFilesToCopy();
    setMoreAgentFilesTargets();

    // The old daemon is found through its own data directory, which the new kestrun.ini no
    // longer names when the data directory changes: stop it while the old file is in place.
    bool stopped = false;
    // With an unchanged data directory the stop waits until the new configuration is written.
    // oldBase equals installDir in an upgrade, so installDir names the old agent as well.
    if (upgrade == 1 && strcmp(oldData, dataDir) != 0) {
        int32_t rc = stopOldAgent(installDir);
        if (rc != 0)
            return rc;
        stopped = true;
    }

    MigrationResult migration = loadOldConfigurationFile();
    // Negative results are failures, and the value itself becomes the exit code; zero and positive
    // results let the run go on. The result of writeNewConfigurationFiles is handled the same way.
    if (migration < 0) {
        TRACE_ERROR(INSTALL, "Error: loadOldConfigurationFile failed");
        return failWith(MSG_CONF_NOT_LOADED, migration);
    }
    loadOldLogFilters();
    NewConfResult written = writeNewConfigurationFiles();
    if (written < 0) {
        TRACE_ERROR(INSTALL, "Error writing configuration file(s), return value=%d", written);
        return failWith(MSG_CONF_NOT_WRITTEN, written);
    }
    TRACE_MIN(INSTALL, "Write configuration file(s) ... successful");

    if (upgrade == 1) {
        if (!stopped) {
            int32_t rc = stopOldAgent(installDir);
            if (rc != 0)
                return rc;
        }
        // Runs only once the old agent is stopped, since it removes files and directories that
        // belong to it.
        int32_t rc = cleanUpOldRelease(oldBase, oldData, oldRelease);
        if (rc != 0)
            return rc;
    }

    if (writeSignatureFile() != SIGNATURE_WRITTEN) {
        TRACE_ERROR(INSTALL, "Error writing Agent Signature File.");
        return failWith(MSG_SIGNATURE_FAILED, PROVIX_SIGNATURE_FAILED);
    }
    if (copyAgentFilesNew() != COPY_AGENT_FILES_OK) {
        printMessage(MSG_COPY_FAILED);
        TRACE_ERROR(INSTALL, "Error copying Agent files.");
        return BrelShutDown(PROVIX_CERT_NOT_MOVED);
    }
    // The service and the scanner are both set up before the agent is started below; a failure in
    // either ends the run without a start.
    if (setAsService("kestrun", installDir) != SET_SERVICE_OK) {
        TRACE_ERROR(INSTALL, "Error registering Agent service.");
        return failWith(MSG_SERVICE_FAILED, PROVIX_SERVICE_FAILED);
    }
    int32_t rc = installScanner(installDir);
    if (rc != 0)
        return rc;
    if (upgrade == 1)
        removeOldServerAgent(oldBase);

    TRACE_MIN(INSTALL, "Try to start agent");
    ServiceControlResult started = startService(installDir);
    if (started != SERVICE_CONTROL_OK) {
        TRACE_ERROR(INSTALL, "Start Service error (rc=%d)", started);
        return failWith(MSG_START_FAILED, PROVIX_START_FAILED);
    }
    TRACE_MIN(INSTALL, "Agent starts successful");
    // A failed registration does not change the outcome: the run still prints MSG_DONE and ends
    // with PROVIX_OK.
    registerAgent(installDir);

    printMessage(MSG_DONE);
    TRACE_MIN(INSTALL, "Agent configuration completed successfully");
    return BrelShutDown(PROVIX_OK);
}

} // namespace

int main(int argc, char** argv) {
    return provix(argc, argv);
}
