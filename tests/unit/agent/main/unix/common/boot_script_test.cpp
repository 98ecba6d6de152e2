/*
 * Checks how the agent is installed as a boot service and how it is started and stopped.
 * KESTRUN_SYSROOT moves /etc into a temporary directory, where setAsService() writes the init
 * script and its run-level links. A small shell program stands in for the agent: it appends its
 * arguments to the file "calls" and exits with a chosen code. Tests thus see both what was run and
 * how its exit code was translated, by the script or by startService() and stopService().
 */
#include "agent/main/unix/common/boot_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "agent/common/utility/unix/child_process.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

class BootScript : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        // mkdir creates only the last part of a path, so parents have to come first in this list.
        for (const char* d : {"/etc", "/etc/init.d", "/etc/rc0.d", "/etc/rc1.d", "/etc/rc2.d"})
            mkdir((temp.path + d).c_str(), 0755);
        // The trailing slash is part of the contract: setAsService() refuses a directory without
        // it.
        dir = temp.subdir("opt/marl") + "/";
        setenv("KESTRUN_SYSROOT", temp.path.c_str(), 1);
        ASSERT_EQ(brel_system_init(), CHILD_OK);
    }
    void TearDown() override {
        brel_system_shutdown();
        unsetenv("KESTRUN_SYSROOT");
    }
    // A program "kestrun" that records its argument and exits with `code`.
    void fakeAgent(int code) {
        // The record is appended to, so it grows over several runs; a test that wants one run's
        // calls removes the file first.
        writeFile(dir + "kestrun", "#!/bin/sh\necho \"$@\" >> " + dir + "calls\nexit " +
                                       std::to_string(code) + "\n");
        chmod((dir + "kestrun").c_str(), 0755);
    }
    std::string link(const char* name) const {
        // readlink adds no terminating zero, so the string is built from the returned length. A
        // missing link or an ordinary file gives "".
        char target[256] = "";
        ssize_t n = readlink((temp.path + name).c_str(), target, sizeof target - 1);
        return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
    }
    TempDir temp{"kboot"};
    std::string dir;
};

TEST_F(BootScript, ScriptIsWrittenWithItsLayoutModeAndLinks) {
    fakeAgent(0);
    ASSERT_EQ(setAsService("kestrun", dir.c_str()), SET_SERVICE_OK);
    std::string script = temp.path + "/etc/init.d/marl";
    std::string text = readFile(script);
    const std::string hashes(79, '#');
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(text.rfind("#!/bin/sh\n\n" + hashes + "\n", 0), 0u);
    EXPECT_NE(text.find("\n" + hashes + "\nPATH=/usr:/usr/bin:/sbin:/usr/sbin:/bin:" + dir +
                        "; export PATH\n\n[ -f " + dir + "kestrun ] || exit 1\n\ncase \"$*\" in\n"
                        "'start')\n\t # kestrun Start Command\n\t " + dir +
                        "kestrun -g 1>&0 2>&0\n\t if [ $? -ne 0 ] ; then\n\t\t exit 1\n\t fi\n"
                        "\t ;;\n\n'reload')\n"),
              std::string::npos);
    // Exit code 6 of "-e" means that no agent was running. The script then ends with 1 and skips
    // the wait and the kill.
    EXPECT_NE(text.find("\t " + dir + "kestrun -e\n\n\t # If kestrun was not running exit now\n"
                        "\t if [ $? -eq 6 ] ; then\n\t\t exit 1\n\t fi\n\n"
                        "\t # Wait until process(es) termination\n\t i=\".\"\n"
                        "\t while [ $i != \"...........\" ]\n\t do\n"
                        "\t\t ps -ef | egrep 'kestrun -g$|kestrun$' >/dev/null 2>&1\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t\t kill -9 `ps -eo comm,pid,ppid | grep kestrun | tr -s ' ' | cut -d "
                        "' ' -f2,3 | grep \" 1$\" | cut -d ' ' -f1`>/dev/null 2>&1\n\t fi\n"),
              std::string::npos);
    const std::string tail =
              "*)\n\t echo \"Usage: $0 { start | stop | reload | capture}\"\n\t exit 1\n\t ;;"
              "\n\nesac\nexit 0\n";
    // Without this the unsigned subtraction below would wrap round for a text shorter than the
    // tail.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    struct stat st;
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((dir + "kestrun").c_str(), &st), 0);
    // fakeAgent() gave the program 0755, so the 0700 was set by setAsService().
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // "sh -n" parses the script without running it.
    EXPECT_EQ(system(("sh -n " + script).c_str()), 0);
    // The links point to the path as seen on a running system, without the temporary root. By
    // System V custom K links stop a service and S links start it.
    for (const char* l : {"/etc/rc0.d/K01marl", "/etc/rc1.d/K01marl", "/etc/rc2.d/S01marl"})
        EXPECT_EQ(link(l), "/etc/init.d/marl") << l;
}

TEST_F(BootScript, ScriptRunsTheAgentForEachVerb) {
    // call is the argument the program must have received, or null when the script must not run it
    // at all, as for an unknown verb.
    struct Case {
        const char* verb;
        int agentExit;
        int scriptExit;
        const char* call;
    } const cases[] = {
        {"start", 0, 0, "-g"},   {"start", 12, 1, "-g"},     {"reload", 0, 0, "-reload"},
        {"stop", 6, 1, "-e"},    {"capture", 3, 1, "-capture"},
        {"bogus", 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        fakeAgent(c.agentExit);
        ASSERT_EQ(setAsService("kestrun", dir.c_str()), SET_SERVICE_OK);
        // Removed just before the script runs, so the file holds this round's call alone; if
        // nothing was called it reads as "".
        unlink((dir + "calls").c_str());
        int status = system((temp.path + "/etc/init.d/marl " + c.verb + " >/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.scriptExit) << c.verb << " " << c.agentExit;
        EXPECT_EQ(readFile(dir + "calls"), c.call ? std::string(c.call) + "\n" : "") << c.verb;
    }
}

TEST_F(BootScript, RefusesWhatTheScriptCannotCarryOrAMissingProgram) {
    EXPECT_EQ(setAsService("kestrun", dir.c_str()), SET_SERVICE_FAILED); // no program yet
    EXPECT_NE(access((dir + "kestrun").c_str(), F_OK), 0);
    std::string blank = temp.subdir("my dir") + "/";
    writeFile(blank + "kestrun", "");
    // A program does exist there, so the blank in the path is the reason for the refusal.
    EXPECT_EQ(setAsService("kestrun", blank.c_str()), SET_SERVICE_FAILED);
    fakeAgent(0);
    EXPECT_EQ(setAsService("kestrun", (dir.substr(0, dir.size() - 1)).c_str()),
              SET_SERVICE_FAILED); // no trailing slash
    EXPECT_EQ(setAsService(std::string(130, 'k').c_str(), dir.c_str()), SET_SERVICE_FAILED);
    // None of the refused calls may leave a script behind.
    EXPECT_NE(access((temp.path + "/etc/init.d/marl").c_str(), F_OK), 0);
}

TEST_F(BootScript, LinksAreMadeOnlyWhereMissingAndRemovedInOrder) {
    // A dangling link counts as present; a foreign file in its place is kept.
    ASSERT_EQ(symlink("/nowhere", (temp.path + "/etc/rc1.d/K01marl").c_str()), 0);
    EXPECT_EQ(makeLinks(), SERVICE_LINKS_OK);
    EXPECT_EQ(link("/etc/rc0.d/K01marl"), "/etc/init.d/marl");
    EXPECT_EQ(link("/etc/rc1.d/K01marl"), "/nowhere");
    EXPECT_EQ(makeLinks(), SERVICE_LINKS_OK);
    EXPECT_EQ(removeLinks(), SERVICE_LINKS_OK);
    EXPECT_EQ(removeLinks(), SERVICE_LINKS_OK); // already gone
    // rmdir works only on an empty directory, so the links had to be removed before.
    rmdir((temp.path + "/etc/rc2.d").c_str());
    EXPECT_EQ(makeLinks(), SERVICE_LINKS_FAILED);
    // Links are not rolled back when a later one fails.
    EXPECT_EQ(link("/etc/rc0.d/K01marl"), "/etc/init.d/marl"); // made before the failure
}

TEST_F(BootScript, StartAndStopMapTheAgentsExitCodes) {
    // The same code can mean different things: 12 counts as success for startService(), while the
    // script's "start" turns it into 1. For stopService() 5 and 6 are successes and 0 is a
    // failure.
    struct Case {
        ServiceControlResult (*call)(const char*);
        int agentExit;
        ServiceControlResult result;
    } const cases[] = {
        {startService, 0, SERVICE_CONTROL_OK},         {startService, 12, SERVICE_CONTROL_OK},
        {startService, 58, SERVICE_CONTROL_NO_PREREQ}, {startService, 60, SERVICE_CONTROL_CAPACITY},
        {startService, 2, SERVICE_CONTROL_FAILED},     {stopService, 5, SERVICE_CONTROL_OK},
        {stopService, 6, SERVICE_CONTROL_OK},          {stopService, 0, SERVICE_CONTROL_FAILED},
        {stopService, 11, SERVICE_CONTROL_FAILED},
    };
    for (const Case& c : cases) {
        fakeAgent(c.agentExit);
        EXPECT_EQ(c.call(dir.c_str()), c.result) << c.agentExit;
    }
    // A path with shell characters is run as it is, never interpreted.
    std::string odd = temp.subdir("a$(touch x)b") + "/";
    writeFile(odd + "kestrun", "#!/bin/sh\nexit 0\n");
    chmod((odd + "kestrun").c_str(), 0755);
    EXPECT_EQ(startService(odd.c_str()), SERVICE_CONTROL_OK);
    // A missing program has a result of its own, distinct from one that ran and failed.
    unlink((dir + "kestrun").c_str());
    EXPECT_EQ(startService(dir.c_str()), SERVICE_CONTROL_NO_PROGRAM);
    EXPECT_EQ(stopService(dir.c_str()), SERVICE_CONTROL_NO_PROGRAM);
    // The table makes five starts and then four stops. A "-g" after the four "-e" would mean that
    // one of the last calls still reached this program.
    EXPECT_EQ(readFile(dir + "calls").find("-e\n-e\n-e\n-e\n-g"), std::string::npos);
}

} // namespace
