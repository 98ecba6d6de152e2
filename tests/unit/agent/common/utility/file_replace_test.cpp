// Whole-file replacement: modes and links, the fault points of every writer, a writer killed
// in the middle of a write, and the removal of temporaries left by dead writers.
#include "agent/common/utility/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/property_file.h"
#include "agent/main/agent_paths.h"
#include "tests/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kestrun_test::readFile;

// The mode is set by chmod after the write, so the umask does not cut it and a file that was
// already there gets it too. A row can thus ask for 0604 and have exactly that.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    kestrun_test::writeFile(path, content);
    chmod(path.c_str(), mode);
}

// stat follows links, so for a link this is the mode of its target. A missing file and a dangling
// link both give 0, which is the final mode expected where a dangling link stays. The mask keeps
// the set-id and sticky bits next to the permissions.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// lstat looks at the link itself, so a dangling link counts as a link although readFile and modeOf
// find nothing behind it.
bool isLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names in `dir` that hold the temporary infix.
std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(FILE_REPLACE_TEMP_INFIX) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// The id of a process that has ended and been reaped.
pid_t deadPid() {
    // The child must be waited for: until it is reaped it is a zombie and its id still counts as
    // an existing process. _exit ends it without running the exit handlers or flushing the stdio
    // buffers it copied from the test process.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Each test works in a temporary directory of its own, but the faults, the cache directory, both
// caches and the configuration belong to the whole process. TearDown therefore resets them even
// for tests that did not touch them.
class FileReplace : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp.path;
        ASSERT_FALSE(dir.empty());
        path = dir + "/state.properties";
    }
    void TearDown() override {
        // A test that ends early at a failed ASSERT may leave a fault set. It is cleared before
        // the rest of the cleanup and before the next test can run into it.
        clearFileReplaceFaults();
        deleteCache();
        cacheDir[0] = '\0';
        // Without a cache directory the caches forget their files.
        initAgentCache();
        initCmdsCache();
        deleteConfigurationVariables();
    }
    kestrun_test::TempDir temp{"kfrep"};
    std::string dir;
    std::string path;
};

TEST_F(FileReplace, ModesLinksAndCreateOnly) {
    // The umask is fixed so that the first row does not depend on the caller's: 0666 less 022
    // gives 0644. The modes 0600 and 0640 used by other rows lose nothing to it.
    const mode_t oldMask = umask(022);
    enum Start { MISSING, FILE_0604, LINK_TO_FILE, DANGLING_LINK };
    struct Case {
        const char* name;
        Start start;
        uint32_t flags;
        mode_t mode;
        FileReplaceResult result;
        const char* content; // at the path afterwards
        mode_t finalMode;
        bool linkStays;
    } const cases[] = {
        {"new file: given mode less the umask", MISSING, 0, 0666, FILE_REPLACE_OK, "new", 0644,
         false},
        {"new file, forced: exact mode", MISSING, FILE_REPLACE_FORCE_MODE, 0666, FILE_REPLACE_OK,
         "new", 0666, false},
        {"existing file keeps its mode", FILE_0604, 0, 0600, FILE_REPLACE_OK, "new", 0604, false},
        {"existing file, forced mode", FILE_0604, FILE_REPLACE_FORCE_MODE, 0600, FILE_REPLACE_OK,
         "new", 0600, false},
        {"followed link: its target replaced", LINK_TO_FILE, FILE_REPLACE_FOLLOW_LINK, 0600,
         FILE_REPLACE_OK, "new", 0604, true},
        {"link not followed: replaced by the file", LINK_TO_FILE, 0, 0600, FILE_REPLACE_OK, "new",
         0604, false},
        {"dangling link followed: replaced itself", DANGLING_LINK, FILE_REPLACE_FOLLOW_LINK, 0640,
         FILE_REPLACE_OK, "new", 0640, false},
        {"create only: a missing file is made", MISSING, FILE_REPLACE_CREATE_ONLY, 0600,
         FILE_REPLACE_OK, "new", 0600, false},
        {"create only: an existing file stays", FILE_0604, FILE_REPLACE_CREATE_ONLY, 0600,
         FILE_REPLACE_EXISTS, "old", 0604, false},
        {"create only: a dangling link stays", DANGLING_LINK, FILE_REPLACE_CREATE_ONLY, 0600,
         FILE_REPLACE_EXISTS, "", 0, true},
    };
    const std::string real = dir + "/real";
    for (const Case& c : cases) {
        // fs::remove takes away a link and not its target, so the target needs a removal of its
        // own. Neither call minds a missing file, as on the first round.
        fs::remove(path);
        fs::remove(real);
        if (c.start == FILE_0604)
            writeFile(path, "old", 0604);
        if (c.start == LINK_TO_FILE)
            writeFile(real, "old", 0604);
        // Both kinds of link point at the same name. The link dangles only because no file was
        // written there for that start.
        if (c.start == LINK_TO_FILE || c.start == DANGLING_LINK) {
            ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
        }
        FileReplaceOptions options;
        options.mode = c.mode;
        options.flags = c.flags;
        EXPECT_EQ(replaceFileWhole(path.c_str(), "new", 3, options), c.result) << c.name;
        // The read goes through a link if one is still there. For a followed link that shows the
        // target's new content, and for the dangling link left alone it gives the empty text of
        // the row.
        EXPECT_EQ(readFile(path), c.content) << c.name;
        EXPECT_EQ(modeOf(path), c.finalMode) << c.name;
        EXPECT_EQ(isLink(path), c.linkStays) << c.name;
        // Here the link gave way to a regular file, so the file it pointed at must still hold its
        // old content.
        if (c.start == LINK_TO_FILE && !c.linkStays) {
            EXPECT_EQ(readFile(real), "old") << c.name;
        }
        EXPECT_TRUE(temporaries(dir).empty()) << c.name;
    }
    // The umask belongs to the process, so the former one is put back for the tests that follow.
    umask(oldMask);
    EXPECT_EQ(replaceFileWhole(nullptr, "x", 1, FileReplaceOptions()), FILE_REPLACE_BAD_ARGUMENT);
    EXPECT_EQ(replaceFileWhole((dir + "/no/such/dir/f").c_str(), "x", 1, FileReplaceOptions()),
              FILE_REPLACE_CREATE_FAILED);
}

TEST_F(FileReplace, AnAbandonedReplacementLeavesTheFile) {
    writeFile(path, "old", 0640);
    {
        FileReplacement r;
        // The inner scope ends without a commit, so it is the destructor of r that has to remove
        // the temporary. Until then the partial text sits in a file of its own beside the target,
        // which is why exactly one temporary is counted.
        ASSERT_EQ(r.begin(path.c_str(), FileReplaceOptions()), FILE_REPLACE_OK);
        ASSERT_EQ(r.write("partial", 7), FILE_REPLACE_OK);
        EXPECT_EQ(temporaries(dir).size(), 1u);
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_TRUE(temporaries(dir).empty());
    FileReplacement r;
    EXPECT_EQ(r.write("x", 1), FILE_REPLACE_WRITE_FAILED); // not begun
    EXPECT_EQ(r.commit(), FILE_REPLACE_WRITE_FAILED);
}

// Each writer of whole files, run over an existing file in `dir`; the writer's name, the file
// it replaces, how the file is prepared, and the write (true when it reported success).
struct Writer {
    const char* name;
    const char* file;
    // Both steps get the directory and the full path of the file. prepare returns nothing because
    // the ASSERT macros leave a function with a plain return, which a function with a result would
    // not compile; write therefore uses EXPECT.
    std::function<void(const std::string& dir, const std::string& file)> prepare;
    std::function<bool(const std::string& dir, const std::string& file)> write;
};

// The fixture kestrun.ini without its userdata1 line (so that setting it appends), loaded.
void prepareConf(const std::string& file) {
    std::string text = readFile(KESTRUN_FIXTURES "/conf/kestrun.ini");
    size_t at = text.find("userdata1 = u1\n");
    // Checked before the erase, since erasing from npos throws. It also shows early that the
    // fixture file no longer has the line.
    ASSERT_NE(at, std::string::npos);
    writeFile(file, text.erase(at, strlen("userdata1 = u1\n")), 0640);
    // The configuration is set up first and then loaded from the copy in the test directory, so
    // that the later set call writes to that copy and not to the fixture.
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    ASSERT_EQ(loadConfFile(file.c_str(), 0, 3), CONF_OK);
}

// The caller owns the list and frees it with deletePropList. The value "changed" differs from the
// prepared k=v, so a write that went through shows in the content.
PropList* oneProp() {
    PropList* list = createList(sizeof(PropEntry));
    EXPECT_EQ(addPropToList(list, "k", "changed"), PROP_OK);
    return list;
}

const Writer writers[] = {
    {"kestrun.ini rewrite", "kestrun.ini",
     [](const std::string&, const std::string& file) { prepareConf(file); },
     [](const std::string&, const std::string&) {
         return setConfigurationValue(CONF_KEY_SERVER, "longer.example") == CONF_OK;
     }},
    {"kestrun.ini append", "kestrun.ini",
     [](const std::string&, const std::string& file) { prepareConf(file); },
     [](const std::string&, const std::string&) {
         return setConfigurationValue(CONF_KEY_USERDATA1, "u") == CONF_OK;
     }},
    {"property file", "x.properties",
     [](const std::string&, const std::string& file) { writeFile(file, "\nk=v\n", 0640); },
     [](const std::string&, const std::string& file) {
         PropList* list = oneProp();
         // The result is kept in a variable so that the list is freed on the failing path as well.
         bool ok = writeProps(file.c_str(), list, 1) == PROP_OK;
         deletePropList(list);
         return ok;
     }},
    {"agent cache", "agent.properties",
     [](const std::string& dir, const std::string&) {
         // The cache directory has to be set before the cache is started, as the start is what
         // ties the cache to a file in it.
         agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
         ASSERT_EQ(initAgentCache(), 0);
         // This changes the value in memory only. The file still lacks it after prepare, so the
         // test can tell the content before the write from the content after it.
         ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
     },
     [](const std::string&, const std::string& file) {
         EXPECT_EQ(writeAllToAgentCache(), 0); // the outcome is never reported
         return readFile(file).find("agentState=1") != std::string::npos;
     }},
    {"command cache", "cmds.properties",
     [](const std::string& dir, const std::string&) {
         agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
         ASSERT_EQ(initCmdsCache(), 0);
         ASSERT_EQ(setCmdsCacheGeneralIntValue(CMDS_CACHE_STAT_STATUS, 1), 0);
     },
     [](const std::string&, const std::string& file) {
         EXPECT_EQ(writeAllToCmdsCache(), 0);
         // The newline is part of the searched text, so a longer value such as 10 would not pass
         // for 1.
         return readFile(file).find("StatStatus=1\n") != std::string::npos;
     }},
    {"file copy over a file", "copy.bin",
     [](const std::string& dir, const std::string& file) {
         writeFile(file, "old copy", 0640);
         // Source and target differ in content, length and mode, so a failed copy that had touched
         // the target in one of these ways would be noticed.
         writeFile(dir + "/source", std::string(5000, 's'), 0600);
     },
     [](const std::string& dir, const std::string& file) {
         return brel_fcopy((dir + "/source").c_str(), file.c_str(), 1) == 0;
     }},
    {"text replacement", "agent.ini",
     [](const std::string&, const std::string& file) { writeFile(file, "a old b", 0751); },
     [](const std::string&, const std::string& file) {
         return stringReplaceInFile(file.c_str(), "old", "new") == 0;
     }},
};

TEST_F(FileReplace, EveryWriterKeepsTheOldFileOnAFault) {
    // The directory sync is left out on purpose: it comes after the rename, when the new content
    // is already in place, so the old file could not be expected there.
    const FileReplaceStep steps[] = {FILE_REPLACE_STEP_CREATE, FILE_REPLACE_STEP_WRITE,
                                     FILE_REPLACE_STEP_FSYNC, FILE_REPLACE_STEP_RENAME};
    for (const Writer& w : writers) {
        for (FileReplaceStep step : steps) {
            // Every pair of writer and step starts from an empty directory, so a temporary found
            // later can only come from this round.
            fs::remove_all(dir);
            fs::create_directory(dir);
            const std::string file = dir + "/" + w.file;
            w.prepare(dir, file);
            const std::string before = readFile(file);
            const mode_t mode = modeOf(file);
            ASSERT_FALSE(before.empty()) << w.name;
            // The fault is set after prepare, because some writers already write their file there
            // and must succeed in doing so.
            setFileReplaceFault(step, FILE_REPLACE_ACT_FAIL);
            EXPECT_FALSE(w.write(dir, file)) << w.name << " step " << step;
            clearFileReplaceFaults();
            EXPECT_EQ(readFile(file), before) << w.name << " step " << step;
            EXPECT_EQ(modeOf(file), mode) << w.name << " step " << step;
            EXPECT_TRUE(temporaries(dir).empty()) << w.name << " step " << step;
            // Without the fault the same write goes through.
            EXPECT_TRUE(w.write(dir, file)) << w.name;
            // A writer that reported success without changing anything would pass the check above,
            // but not this one.
            EXPECT_NE(readFile(file), before) << w.name;
            deleteConfigurationVariables();
        }
    }
}

// SIGKILL leaves no time for destructors, so unlike an abandoned replacement the temporary stays
// on disk. Each row kills a child at one step, then checks the file and which later call clears
// up.
TEST_F(FileReplace, KilledWriteLeavesTheOldFileAndTheNextWriteRemovesItsTemporary) {
    struct Case {
        FileReplaceStep step;
        bool newInPlace;   // the rename was done before the kill
        bool cleanByStart; // the leftover is removed by the cache's start, else by a write
    } const cases[] = {
        {FILE_REPLACE_STEP_CREATE, false, false},  {FILE_REPLACE_STEP_WRITE, false, true},
        {FILE_REPLACE_STEP_FSYNC, false, false},   {FILE_REPLACE_STEP_RENAME, false, true},
        {FILE_REPLACE_STEP_DIR_SYNC, true, false},
    };
    agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
    const std::string file = dir + "/agent.properties";
    for (const Case& c : cases) {
        fs::remove(file);
        ASSERT_EQ(initAgentCache(), 0);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0), 0);
        ASSERT_EQ(writeAllToAgentCache(), 0);
        const std::string before = readFile(file);
        // The child inherits the started cache with agentState 0 and changes its own copy only.
        // The parent's cache keeps 0, so a later write by the parent gives the same content as
        // before.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A child that hangs is ended by SIGALRM after 20 seconds, so the wait below returns
            // and the check for SIGKILL fails instead of the test blocking.
            alarm(20);
            setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
            setFileReplaceFault(c.step, FILE_REPLACE_ACT_KILL);
            writeAllToAgentCache();
            _exit(0); // not reached: the fault point ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.step;
        const std::string after = readFile(file);
        // At the directory sync the rename is done: the temporary has become the file, so there is
        // new content and nothing left to clear.
        if (c.newInPlace) {
            EXPECT_NE(after.find("agentState=1"), std::string::npos) << c.step;
            EXPECT_TRUE(temporaries(dir).empty()) << c.step;
            continue;
        }
        EXPECT_EQ(after, before) << c.step;
        // The leftover is the child's, already with the file's final mode.
        const std::vector<std::string> left = temporaries(dir);
        ASSERT_EQ(left.size(), 1u) << c.step;
        // rfind with position 0 tests for a prefix. For a child with id 4321 the name must begin
        // with "agent.properties.tmp4321."; the closing dot keeps id 43210 from matching.
        EXPECT_EQ(left[0].rfind("agent.properties.tmp" + std::to_string(child) + ".", 0), 0u)
            << left[0];
        EXPECT_EQ(modeOf(dir + "/" + left[0]), 0600u) << c.step;
        // The child was reaped above, so its id no longer names a running process and its
        // temporary may go. Both ways of clearing up are tried across the rows.
        if (c.cleanByStart)
            ASSERT_EQ(initAgentCache(), 0);
        else
            ASSERT_EQ(writeAllToAgentCache(), 0);
        EXPECT_TRUE(temporaries(dir).empty()) << c.step;
        EXPECT_EQ(readFile(file), before) << c.step;
    }
}

TEST_F(FileReplace, OnlyTemporariesOfDeadWritersAreRemoved) {
    const std::string dead = std::to_string(deadPid());
    const std::string self = std::to_string(getpid());
    // The parent is alive while it runs this test, which gives a live id other than the test's
    // own.
    const std::string live = std::to_string(getppid());
    struct Case {
        std::string name;
        // To be removed, a name needs the file's own name, the infix and the id of a dead process,
        // optionally followed by a dot and a number. A bare dot, a letter after it, or no id at
        // all keeps the file.
        bool removed;
    } const cases[] = {
        {"state.properties.tmp" + dead, true},
        {"state.properties.tmp" + dead + ".7", true},
        {"state.properties.tmp" + self + ".1", false}, // this process may be writing it
        {"state.properties.tmp" + live + ".1", false},
        {"state.properties.tmp" + dead + ".", false},
        {"state.properties.tmp" + dead + ".x", false},
        {"state.properties.tmpabc", false},
        {"state.properties.tmp", false},
        {"other.properties.tmp" + dead, false},
    };
    for (const Case& c : cases)
        writeFile(dir + "/" + c.name, "left");
    // The name fits the pattern and the id is dead, so only its being a directory keeps this
    // entry.
    const std::string dirEntry = dir + "/state.properties.tmp" + dead + ".9";
    ASSERT_EQ(mkdir(dirEntry.c_str(), 0700), 0); // not a regular file: stays
    writeFile(path, "old");
    // No separate cleanup is called: the replacement itself removes the stale temporaries beside
    // its file.
    EXPECT_EQ(replaceFileWhole(path.c_str(), "new", 3, FileReplaceOptions()), FILE_REPLACE_OK);
    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(dir + "/" + c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dirEntry));
    // Through a link, the temporaries beside its target are the ones looked at.
    writeFile(dir + "/state.properties.tmp" + dead, "left");
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // The result is the number of files removed. The leftover is named after state.properties and
    // not after link, so a count of 1 shows that the link was resolved; the second call finds
    // nothing more and returns 0.
    EXPECT_EQ(removeStaleTemporaries(link.c_str()), 1);
    EXPECT_EQ(removeStaleTemporaries(path.c_str()), 0);
}

} // namespace
