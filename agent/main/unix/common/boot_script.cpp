// The boot script and its run-level links, -i and -r, and the start and stop of the agent
// program for the installation tool. Links are made and removed with system calls and the
// program is run from an argument vector, so no path goes through a shell.
#include "agent/main/unix/common/boot_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/sys_path.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/unix/common/daemon.h"

namespace {

// Path as the running system sees it. It is passed through rooted for writing the file, but used
// as it stands for the link target.
constexpr const char BOOT_SCRIPT[] = "/etc/init.d/marl";
// By the System V convention K links are run with "stop" and S links with "start": the agent stops
// at levels 0 and 1 and starts at level 2.
constexpr const char* const BOOT_LINKS[] = {
    "/etc/rc0.d/K01marl",
    "/etc/rc1.d/K01marl",
    "/etc/rc2.d/S01marl",
};
// startService and stopService use this fixed name, while setAsService takes the program name from
// its caller.
constexpr const char AGENT_PROGRAM[] = "kestrun";

// Exit codes of the agent program that startService turns into results of their own.
constexpr int32_t EXIT_PREREQ_MISSING = 58;
constexpr int32_t EXIT_CAPACITY_INCONSISTENT = 60;

// The script carries the directory and name unquoted: only characters that mean nothing to
// the shell are allowed.
bool scriptSafe(const char* text) {
    // An empty text passes, so setAsService rejects empty names first. "/opt/my agent/" fails at
    // the space.
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The ranges are spelled out so that the locale has no say; bytes of non-ASCII letters
        // fail too.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// An empty string means that the path could not be built; callers must test for it before use.
std::string rooted(const char* path) {
    char buffer[4096];
    if (sysPath(path, buffer, sizeof buffer) != 0)
        return std::string();
    return buffer;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    // stat follows links, so a symbolic link to a regular file passes, while a directory or a
    // dangling link does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The script text for program `name` in `dir`.
std::string scriptText(const std::string& name, const std::string& dir) {
    const std::string hashes(79, '#');
    // Plain joining, which relies on dir ending with "/"; setAsService checks that.
    const std::string program = dir + name;
    // The text must directly follow the program's line in the script, because $? holds only the
    // status of the last command.
    auto exitTest = [](int code) {
        return "\t if [ $? -ne " + std::to_string(code) + " ] ; then\n\t\t exit 1\n\t fi\n";
    };
    std::string s;
    s += "#!/bin/sh\n\n";
    s += hashes + "\n";
    s += "# Starts and stops the software-inventory agent at boot and at shutdown.\n";
    s += "# Written by the agent's installation; changes are lost at the next install.\n";
    s += hashes + "\n";
    s += "PATH=/usr:/usr/bin:/sbin:/usr/sbin:/bin:" + dir + "; export PATH\n\n";
    s += "[ -f " + program + " ] || exit 1\n\n";
    // "$*" joins all arguments into one word, so "start" with a second argument matches no branch
    // and ends in the usage text.
    s += "case \"$*\" in\n";
    s += "'start')\n";
    s += "\t # " + name + " Start Command\n";
    s += "\t " + program + " -g 1>&0 2>&0\n";
    // Any code but 0 makes the script exit with 1, also the 12 of an agent already running, which
    // startService accepts as success.
    s += exitTest(0);
    s += "\t ;;\n\n";
    s += "'reload')\n";
    s += "\t # " + name + " Reload Command\n";
    s += "\t " + program + " -reload\n";
    s += exitTest(0);
    s += "\t ;;\n\n";
    s += "'stop')\n";
    s += "\t # " + name + " Stop Command\n";
    s += "\t " + program + " -e\n\n";
    s += "\t # If " + name + " was not running exit now\n";
    // Only comment and blank lines stand between this test and the -e call, so $? is still the
    // agent's exit code. Codes other than 6 go on to the wait below.
    s += "\t if [ $? -eq 6 ] ; then\n\t\t exit 1\n\t fi\n\n";
    s += "\t # Wait until process(es) termination\n";
    // The dots are the loop counter. It starts at one and ends at eleven, which gives ten rounds
    // of 3 seconds, the 30 seconds named below. Both long dot strings must stay equal, or the kill
    // step no longer matches the end of the loop.
    s += "\t i=\".\"\n";
    s += "\t while [ $i != \"...........\" ]\n";
    s += "\t do\n";
    // The $ anchors match only lines ending in the name or in "-g". The egrep process does not
    // find itself, because its own command line ends with a literal "$".
    s += "\t\t ps -ef | egrep '" + name + " -g$|" + name + "$' >/dev/null 2>&1\n";
    s += "\t\t if [ $? -eq 0 ] ; then\n";
    s += "\t\t\t sleep 3\n";
    s += "\t\t\t i=${i}\".\"\n";
    s += "\t\t else\n\t\t\t break\n";
    s += "\t\t fi\n";
    s += "\t done\n\n";
    s += "\t # If 30 seconds have elapsed kill process(es) brutally\n";
    // A loop left by break has fewer dots, so processes that ended in time skip the kill.
    s += "\t if [ $i = \"...........\" ] ; then\n";
    // Keeps the processes whose parent is process 1 and takes their ids: "kestrun 812 1" becomes
    // "812 1" and then "812". The space before the 1 keeps a parent such as 11 from matching.
    s += "\t\t kill -9 `ps -eo comm,pid,ppid | grep " + name +
         " | tr -s ' ' | cut -d ' ' -f2,3 | grep \" 1$\" | cut -d ' ' -f1`>/dev/null 2>&1\n";
    s += "\t fi\n";
    s += "\t ;;\n\n";
    s += "'capture')\n";
    s += "\t # " + name + " Capture Command\n";
    s += "\t " + program + " -capture\n";
    s += exitTest(0);
    s += "\t ;;\n\n";
    s += "*)\n";
    s += "\t echo \"Usage: $0 { start | stop | reload | capture}\"\n";
    s += "\t exit 1\n";
    s += "\t ;;\n\n";
    // Reached by each branch that did not exit before, so a stop that needed the kill also ends
    // with 0.
    s += "esac\nexit 0\n";
    return s;
}

// Runs "<dir>kestrun <option>" and stores its exit code. Returns SERVICE_CONTROL_NO_PROGRAM
// when the program is missing, SERVICE_CONTROL_FAILED when it did not end normally, else
// SERVICE_CONTROL_OK with the code stored.
ServiceControlResult runAgent(const char* dir, const char* option, const char* missingTrace,
                              int32_t* exitCode) {
    if (dir == nullptr)
        return SERVICE_CONTROL_FAILED;
    std::string program = std::string(dir) + AGENT_PROGRAM;
    // Tests existence only. A file that is there but cannot be run gets past this and has to show
    // up as a failure of the spawn.
    if (access(program.c_str(), F_OK) != 0) {
        // missingTrace is used as the format and must hold exactly one %s, for the program path.
        TRACE_MIN(INSTALL, missingTrace, program.c_str());
        return SERVICE_CONTROL_NO_PROGRAM;
    }
    // The vector points into program, which stays alive until the call below returns.
    const char* argv[] = {program.c_str(), option, nullptr};
    if (brel_spawnv(argv, nullptr, BREL_WAIT_BY_PID, 0, exitCode) != SPAWN_NORMAL_END)
        return SERVICE_CONTROL_FAILED;
    return SERVICE_CONTROL_OK;
}

// The common frame of -i and -r: the child-process layer, the running-daemon check and the
// link step.
AgentReturnCode serviceCommand(ServiceLinksResult (*step)()) {
    if (brel_system_init() != CHILD_OK) {
        TRACE_ERROR(AGENT_CLI, "agt_service - error on brel_system_init()");
        return AGENT_RC_FAILED;
    }
    // Also the answer should the daemon check return a value outside the three cases.
    AgentReturnCode rc = AGENT_RC_FAILED;
    switch (isDaemonRunning()) {
    case DAEMON_RUNNING:
        TRACE_ERROR(AGENT_CLI, "agt_service: the daemon is running, cannot go on.");
        rc = AGENT_RC_ALREADY_RUNNING;
        break;
    case DAEMON_RUNNING_ERROR:
        TRACE_ERROR(AGENT_CLI, "agt_service: error on the pid file, cannot go on.");
        rc = AGENT_RC_FAILED;
        break;
    case DAEMON_NOT_RUNNING:
        // The links are touched only when the daemon is known not to run; an unclear pid file
        // stops the command as well.
        rc = step() == SERVICE_LINKS_OK ? AGENT_RC_OK : AGENT_RC_FAILED;
        break;
    }
    // Every path after a successful brel_system_init must come through here, so the cases above
    // set rc and break instead of returning.
    brel_system_shutdown();
    return rc;
}

} // namespace

SetServiceResult setAsService(const char* name, const char* dir) {
    // The test for an empty dir also protects the look at its last character below.
    if (name == nullptr || dir == nullptr || *name == '\0' || *dir == '\0')
        return SET_SERVICE_FAILED;
    std::string program = std::string(dir) + name;
    // The limit counts directory and name together: with "/opt/kestrun/", 13 characters, the name
    // may have 114.
    if (program.size() > BOOT_PROGRAM_PATH_MAX || dir[strlen(dir) - 1] != '/') {
        TRACE_ERROR(INSTALL, "setAsService - bad program path %s", program.c_str());
        return SET_SERVICE_FAILED;
    }
    if (!scriptSafe(name) || !scriptSafe(dir)) {
        TRACE_ERROR(INSTALL, "setAsService - the path %s cannot be written into the boot script",
                    program.c_str());
        return SET_SERVICE_FAILED;
    }
    // A missing program must not become an empty executable through brel_chmod.
    if (!isRegularFile(program)) {
        TRACE_ERROR(INSTALL, "setAsService - the program %s is not a regular file",
                    program.c_str());
        return SET_SERVICE_FAILED;
    }
    // A failure here is only traced; the script is still written.
    if (brel_chmod(program.c_str(), 0700) != 0)
        TRACE_ERROR(INSTALL, "setAsService - cannot set the mode of %s", program.c_str());
    std::string script = rooted(BOOT_SCRIPT);
    std::string text = scriptText(name, dir);
    FileReplaceOptions options;
    options.mode = 0700;
    options.flags = FILE_REPLACE_FORCE_MODE;
    // The empty path is tested first, so the file replacement is not called without a target.
    if (script.empty() ||
        replaceFileWhole(script.c_str(), text.data(), text.size(), options) != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "Cannot create auto startup file.");
        return SET_SERVICE_FAILED;
    }
    (void)makeLinks();
    // Success means that the script was written, not that the links exist. A later makeLinks call
    // can add the missing ones.
    return SET_SERVICE_OK;
}

ServiceLinksResult makeLinks() {
    // Links made before a failure stay, and a repeated call skips them and goes on with the rest.
    // Anything already at a link's path counts as present, whatever it points to.
    for (const char* link : BOOT_LINKS) {
        std::string path = rooted(link);
        struct stat st;
        // lstat: a dangling link left after the script was removed counts as present.
        if (lstat(path.c_str(), &st) == 0)
            continue;
        // The link names the script's path inside the system root, as the boot sees it.
        if (path.empty() || symlink(BOOT_SCRIPT, path.c_str()) != 0) {
            TRACE_ERROR(AGENT_CLI, "Error while executing command ln -s %s %s (errno %d)",
                        BOOT_SCRIPT, link, errno);
            return SERVICE_LINKS_FAILED;
        }
    }
    return SERVICE_LINKS_OK;
}

ServiceLinksResult removeLinks() {
    for (const char* link : BOOT_LINKS) {
        std::string path = rooted(link);
        // A missing link is fine, so removal can be repeated. The empty path needs its own test,
        // because unlink reports ENOENT for it too and a failed path lookup would pass as a
        // removed link.
        if (path.empty() || (unlink(path.c_str()) != 0 && errno != ENOENT)) {
            TRACE_ERROR(AGENT_CLI, "Error while executing command rm -f %s (errno %d)", link,
                        errno);
            return SERVICE_LINKS_FAILED;
        }
    }
    return SERVICE_LINKS_OK;
}

ServiceLinksResult enableService() {
    return makeLinks();
}

ServiceLinksResult disableService() {
    return removeLinks();
}

ServiceLinksResult installService() {
    // Leads through enableService to makeLinks. The script itself is not checked, and symlink
    // accepts a target that does not exist.
    return enableService();
}

ServiceLinksResult removeService() {
    // Leads through disableService to removeLinks; the boot script file stays in place.
    return disableService();
}

void writeScriptInitInfo() {
    TRACE_MID(INSTALL, "writeScriptInitInfo - nothing to write on this platform");
}

AgentReturnCode serviceInstall(char (*)[AGENT_PARAM_SIZE], int32_t) {
    // The command's parameters are not used.
    return serviceCommand(installService);
}

AgentReturnCode serviceRemove(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return serviceCommand(removeService);
}

ServiceControlResult startService(const char* dir) {
    // Still -1 in the trace below when dir is null, since nothing was run then.
    int32_t code = -1;
    ServiceControlResult r = runAgent(dir, "-g", "Warning: file %s is not present", &code);
    if (r == SERVICE_CONTROL_NO_PROGRAM)
        return r;
    // The code means something only when runAgent reports a normal end, so here and below both
    // values are tested together.
    if (r == SERVICE_CONTROL_OK && (code == AGENT_RC_OK || code == AGENT_RC_ALREADY_RUNNING))
        return SERVICE_CONTROL_OK;
    // dir may be null here, and a std::string must not be built from a null pointer.
    std::string program = std::string(dir != nullptr ? dir : "") + AGENT_PROGRAM;
    TRACE_ERROR(INSTALL, "Agent controller: Executing kestrun -g command returned with code %d",
                code);
    if (r == SERVICE_CONTROL_OK && code == EXIT_PREREQ_MISSING) {
        TRACE_ERROR(INSTALL, "Error starting %s missing vaskit prereq", program.c_str());
        return SERVICE_CONTROL_NO_PREREQ;
    }
    if (r == SERVICE_CONTROL_OK && code == EXIT_CAPACITY_INCONSISTENT) {
        TRACE_ERROR(INSTALL, "Error starting %s capacity inconsistent found", program.c_str());
        return SERVICE_CONTROL_CAPACITY;
    }
    TRACE_ERROR(INSTALL, "Error starting %s", program.c_str());
    return SERVICE_CONTROL_FAILED;
}

ServiceControlResult stopService(const char* dir) {
    int32_t code = -1;
    ServiceControlResult r =
        runAgent(dir, "-e", "File %s is not present: don't need to stop", &code);
    if (r == SERVICE_CONTROL_NO_PROGRAM)
        return r;
    // Waits for the -e command only. Unlike the script's stop branch, it neither polls for
    // remaining processes nor kills them.
    if (r == SERVICE_CONTROL_OK && (code == AGENT_RC_STOPPED || code == AGENT_RC_NOT_RUNNING))
        return SERVICE_CONTROL_OK;
    std::string program = std::string(dir != nullptr ? dir : "") + AGENT_PROGRAM;
    TRACE_ERROR(INSTALL, "Error stopping %s", program.c_str());
    return SERVICE_CONTROL_FAILED;
}
