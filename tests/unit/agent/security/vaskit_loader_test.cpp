/*
 * Exercises the toolkit loader first through its text helpers, then through real loads of the
 * libraries in the build's toolkit directory. The in-process tests share the global entry point
 * tables: a load fills them, and an unload or a refused load must leave them null. The load test
 * therefore ends with an unload, which the null checks of the refusal test build on. Cases that
 * need a different library search path go through runProbe and look for fragments in the output
 * and traces it returns.
 */
#include "agent/security/vaskit_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/agent/security/probe_run.h"

namespace {

namespace fs = std::filesystem;

const std::string REAL_LIB_DIR = std::string(KESTRUN_VASKIT_DIR) + "/lib";
const std::string DOUBLES = KESTRUN_VASKIT_DOUBLES;

TEST(ToolkitLoader, LibraryDirectoryMustFitTheBuffer) {
    char buf[VASK_PATH_SIZE];
    EXPECT_EQ(getVASKLibDir("/x", buf, sizeof buf), TOOLKIT_LOAD_OK);
    EXPECT_STREQ(buf, "/x/lib");
    // "/lib" adds four characters and the terminator one more: 1019 + 4 + 1 = 1024 bytes is
    // accepted, while 1020 needs 1025 and is refused.
    struct {
        size_t length;
        ToolkitLoadResult result;
    } const cases[] = {{1019, TOOLKIT_LOAD_OK}, {1020, TOOLKIT_LOAD_FAILED}};
    for (const auto& c : cases) {
        std::string dir = "/" + std::string(c.length - 1, 'd');
        // The marker text shows that a refused call leaves the caller's buffer as it was, with no
        // half-written path.
        strcpy(buf, "untouched");
        EXPECT_EQ(getVASKLibDir(dir.c_str(), buf, sizeof buf), c.result) << c.length;
        EXPECT_EQ(std::string(buf), c.result == TOOLKIT_LOAD_OK ? dir + "/lib" : "untouched");
    }
}

TEST(ToolkitLoader, VersionTextAfterTheMarker) {
    // Blanks and tabs after the marker are skipped and the version ends at the first LF or at the
    // end of the text. With size 6 there is room for five characters and the terminator, so "7.1.2
    // beta" comes back as "7.1.2" and still counts as success.
    struct {
        const char* text;
        size_t size;
        ToolkitLoadResult result;
        const char* version;
    } const cases[] = {
        {"junk@(#)ProductVersion:  \t7.1.2\r\nmore", 256, TOOLKIT_LOAD_OK, "7.1.2"},
        {"@(#)ProductVersion:7.1\r.2\n", 256, TOOLKIT_LOAD_OK, "7.1.2"}, // CR left out inside
        {"@(#)ProductVersion: 7.1.2 beta", 256, TOOLKIT_LOAD_OK, "7.1.2 beta"}, // no LF
        {"@(#)ProductVersion: 7.1.2 beta", 6, TOOLKIT_LOAD_OK, "7.1.2"},        // cut to size - 1
        {"@(#)ProductVersion:\n", 256, TOOLKIT_LOAD_OK, ""},
        {"ProductVersion: 7.1.2\n", 256, TOOLKIT_LOAD_FAILED, ""},
        {"", 256, TOOLKIT_LOAD_FAILED, ""},
    };
    for (const auto& c : cases) {
        char buf[256] = "";
        EXPECT_EQ(getVaskVersionFromSCCSInfo(c.text, buf, c.size), c.result) << c.text;
        // A failed call is checked by its result alone; the buffer's content is compared only
        // after success.
        if (c.result == TOOLKIT_LOAD_OK) {
            EXPECT_STREQ(buf, c.version) << c.text;
        }
    }
    char buf[8];
    EXPECT_EQ(getVaskVersionFromSCCSInfo(nullptr, buf, sizeof buf), TOOLKIT_LOAD_FAILED);
}

// What each library exports is exactly the loader's table (its distinct names).
TEST(ToolkitLoader, LibrariesExportExactlyTheTables) {
    // Counts table rows including repeated symbols, whereas the sets below hold each name once.
    size_t entries = 0;
    for (const VaskLibraryTable& table : vaskLibraryTables) {
        std::set<std::string> expected;
        for (size_t i = 0; i < table.count; i++)
            expected.insert(table.entries[i].symbol);
        entries += table.count;
        // nm lists the dynamic symbols that the library itself defines, so functions it merely
        // imports do not appear. The quotes keep a path with spaces in one piece for the shell.
        std::string command = "nm -D --defined-only '" + REAL_LIB_DIR + "/" + table.fileName + "'";
        FILE* nm = popen(command.c_str(), "r");
        ASSERT_NE(nm, nullptr);
        std::set<std::string> exported;
        char line[512];
        while (fgets(line, sizeof line, nm) != nullptr) {
            char address[64], kind[8], symbol[256];
            // A symbol line has three fields: address, kind and name. Each width is one less than
            // its array to leave room for the terminator.
            if (sscanf(line, "%63s %7s %255s", address, kind, symbol) == 3)
                exported.insert(symbol);
        }
        // The exit status tells a failed nm, for example on a missing file, from a library with
        // different exports.
        EXPECT_EQ(pclose(nm), 0) << table.fileName;
        EXPECT_EQ(exported, expected) << table.fileName;
    }
    // The sum is 76 rows, so adding or removing a table row means changing it here too.
    EXPECT_EQ(entries, 17u + 27u + 1u + 31u);
}

TEST(ToolkitLoader, LoadsAndUnloadsTheToolkit) {
    char version[256] = "";
    // A failed load must stop the test here, because the code below calls through a loaded
    // pointer.
    ASSERT_EQ(loadVaskit(KESTRUN_VASKIT_DIR, version, sizeof version), TOOLKIT_LOAD_OK);
    EXPECT_STREQ(version, "7.1.2");
    ASSERT_NE(getenv("PYRA_IGNORE_FIPS"), nullptr);
    EXPECT_STREQ(getenv("PYRA_IGNORE_FIPS"), "yes");
    ASSERT_NE(sslEntryPoints.vask_strerror, nullptr);
    EXPECT_STREQ(sslEntryPoints.vask_strerror(VASK_SOC_CLOSED), "connection closed by the peer");
    EXPECT_NE(kmEntryPoints.VASKKM_FreeEPKIItem, nullptr);
    EXPECT_NE(kjniEntryPoints.vaskkjni_SCCSInfo, nullptr);
    // A second load keeps the loaded libraries.
    char again[256] = "";
    // Remembers the function's address: if it is unchanged after the second load, pointers that
    // callers took earlier still hold.
    void* open = reinterpret_cast<void*>(sslEntryPoints.vask_environment_open);
    ASSERT_EQ(loadVaskit(KESTRUN_VASKIT_DIR, again, sizeof again), TOOLKIT_LOAD_OK);
    EXPECT_STREQ(again, "7.1.2");
    EXPECT_EQ(reinterpret_cast<void*>(sslEntryPoints.vask_environment_open), open);
    // One unload empties the tables even after two loads, so loads are not counted.
    unloadVaskit();
    EXPECT_EQ(sslEntryPoints.vask_environment_open, nullptr);
    EXPECT_EQ(kmEntryPoints.VASKKM_Init, nullptr);
    EXPECT_EQ(kjniEntryPoints.vaskkjni_SCCSInfo, nullptr);
}

// A copy of the toolkit whose directory or files are not safe to load from.
TEST(ToolkitLoader, RefusesAnUnsafeToolkit) {
    // Each case spoils one thing in a sound copy. Mode 0775 adds group write to the directory, and
    // 0646 adds write for others to one library.
    struct {
        const char* name;
        void (*spoil)(const fs::path& lib);
    } const cases[] = {
        {"group-writable directory", [](const fs::path& lib) { chmod(lib.c_str(), 0775); }},
        {"other-writable library",
         [](const fs::path& lib) { chmod((lib / VASK_KM_LIBRARY).c_str(), 0646); }},
        {"library of another user",
         [](const fs::path& lib) {
             // Giving a file to another user takes root. Without it the library is removed
             // instead, so the load still has to fail, but for a missing file.
             if (geteuid() == 0)
                 (void)!chown((lib / VASK_SSL_LIBRARY).c_str(), 4321, 4321);
             else
                 fs::remove(lib / VASK_SSL_LIBRARY);
         }},
        {"library missing from the directory",
         [](const fs::path& lib) { fs::remove(lib / VASK_KJNI_LIBRARY); }},
        // Sound copy, but the search path finds the build's libraries instead.
        {"library found elsewhere", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        // mkdtemp writes the final name over the X's, so this must be a writable array, set up
        // afresh for each case.
        char name[] = "/tmp/vktXXXXXX";
        fs::path toolkit = mkdtemp(name);
        fs::path lib = toolkit / "lib";
        fs::create_directory(lib);
        // The mode is set explicitly because create_directory obeys the umask: under 002 the
        // directory would be 0775, and every case would be refused for that alone.
        chmod(lib.c_str(), 0755);
        for (const VaskLibraryTable& table : vaskLibraryTables)
            fs::copy_file(fs::path(REAL_LIB_DIR) / table.fileName, lib / table.fileName);
        // Spoiling comes after the copying, since several cases change or delete a copied file.
        c.spoil(lib);
        char version[256] = "";
        // EXPECT rather than ASSERT lets the loop go on to remove the temporary directory after a
        // failure.
        EXPECT_EQ(loadVaskit(toolkit.c_str(), version, sizeof version), TOOLKIT_LOAD_FAILED)
            << c.name;
        EXPECT_EQ(sslEntryPoints.vask_environment_open, nullptr) << c.name;
        EXPECT_EQ(kmEntryPoints.VASKKM_Init, nullptr) << c.name;
        fs::remove_all(toolkit);
    }
}

TEST(ToolkitLoader, MissingEntryPointUnloadsWhatWasLoaded) {
    std::string set = DOUBLES + "/no-import-keys/vaskit";
    // The search path and the toolkit directory name the same set; otherwise the load would fail
    // for libraries found elsewhere and never get to the absent symbol.
    ProbeRun run = runProbe(set + "/lib", {"load", set});
    // The one missing km symbol costs the whole load: the version stays empty and the ssl table is
    // cleared as well.
    EXPECT_NE(run.output.find("rc=-1 version= ssl=0 km=0"), std::string::npos) << run.output;
    EXPECT_NE(run.traces.find("ERROR - dlsym for VASKKM_ImportKeys"), std::string::npos)
        << run.traces;
    EXPECT_NE(run.traces.find("The km library (libvask7km.so) hasn't been loaded."),
              std::string::npos);
}

// The three runs use the same toolkit directory and differ only in search path and probe command,
// so any difference in their results comes from those two.
TEST(ToolkitLoader, SearchPathAndFipsVariable) {
    // The toolkit directory is right but its libraries are not on the search path.
    ProbeRun off = runProbe("", {"load", KESTRUN_VASKIT_DIR});
    EXPECT_NE(off.output.find("rc=-1"), std::string::npos) << off.output;
    EXPECT_NE(off.traces.find("The SSL library (libvask7ssl.so) hasn't been loaded"),
              std::string::npos)
        << off.traces;
    // The toolkit load sets PYRA_IGNORE_FIPS; the crypto library load alone does not.
    ProbeRun full = runProbe(REAL_LIB_DIR, {"load", KESTRUN_VASKIT_DIR});
    EXPECT_NE(full.output.find("rc=0 version=7.1.2 ssl=1 km=1"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("PYRA_IGNORE_FIPS=yes"), std::string::npos);
    ProbeRun pyra = runProbe(REAL_LIB_DIR, {"pyra", KESTRUN_VASKIT_DIR});
    EXPECT_NE(pyra.output.find("rc=0 pyra=1"), std::string::npos) << pyra.output;
    EXPECT_NE(pyra.output.find("PYRA_IGNORE_FIPS=<unset>"), std::string::npos);
}

// The scripted doubles give the handshake and key-database results the callers tell apart.
TEST(ToolkitLoader, ScriptedDoublesGiveTheResultsAsked) {
    std::string set = DOUBLES + "/scripted/vaskit";
    struct {
        const char* handshake;
        const char* open;
        const char* output;
    } const cases[] = {
        {"0", "0", "init=0 handshake=0 open=0 closed=0"},
        {"413", "16", "init=0 handshake=413 open=16 closed=0"},
        {"414", "19", "init=0 handshake=414 open=19 closed=0"},
        {"417", "1", "init=0 handshake=417 open=1 closed=0"},
    };
    // Both variables are set in every run, even for a result of 0. Left unset, the open call would
    // give VASKKM_ERR_IO, as the last run shows.
    for (const auto& c : cases) {
        ProbeRun run = runProbe(set + "/lib", {"doubles", set},
                                {std::string("VASKIT_DOUBLE_HANDSHAKE_RC=") + c.handshake,
                                 std::string("VASKIT_DOUBLE_KM_VASKKM_OpenKeyDb=") + c.open});
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.handshake << run.output;
    }
    // Unscripted, the double's key database is the stand-in's: the probe's file is absent.
    ProbeRun plain = runProbe(set + "/lib", {"doubles", set});
    EXPECT_NE(plain.output.find("init=0 handshake=0 open=" + std::to_string(VASKKM_ERR_IO) +
                                " closed=0"),
              std::string::npos)
        << plain.output;
}

} // namespace
