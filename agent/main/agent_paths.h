// The agent's process-wide paths and its working directories.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every path below, with the NUL.
constexpr size_t AGENT_PATH_SIZE = 1024;
// Room, in characters, that a working directory's path leaves in AGENT_PATH_SIZE for the
// names of the files the agent keeps in it ("/" and the name).
constexpr size_t AGENT_DIR_NAME_ROOM = 128;
// Work area of makeRecursiveDir for a parent path (511 characters and the NUL).
constexpr size_t AGENT_PARENT_PATH_SIZE = 512;

// Results of makeRecursiveDir.
enum : int { MKDIR_ERROR = 2, MKDIR_CREATED = 3, MKDIR_EXISTED = 4 };

extern char global_argv[AGENT_PATH_SIZE];       // the program, to run it again
// Puts the executable itself into global_argv (kept as it is when that cannot be read), so
// that no search path can put another program in its place when it is run again.
void resolveGlobalArgv();
extern char confDir[AGENT_PATH_SIZE];           // "/etc"
extern char conf_file[AGENT_PATH_SIZE];         // confDir + "/kestrun.ini"
extern char baseDir[AGENT_PATH_SIZE];           // agent_base_dir
extern char baseDataDir[AGENT_PATH_SIZE];       // agent_base_data_dir, else baseDir
extern char orlDir[AGENT_PATH_SIZE];            // baseDir + "/codeset"
extern char nlsDir[AGENT_PATH_SIZE];            // baseDir + "/nls/%L/%N.cat"
extern char tempDir[AGENT_PATH_SIZE];           // agent_temp_dir
extern char cacheDir[AGENT_PATH_SIZE];          // baseDataDir + "/cache"
extern char keyDir[AGENT_PATH_SIZE];            // baseDataDir + "/keydb/"
extern char scannerDir[AGENT_PATH_SIZE];        // baseDataDir + "/scanner"
extern char scannerDefaultDir[AGENT_PATH_SIZE]; // baseDataDir + "/scanner_default"
extern char uploadDir[AGENT_PATH_SIZE];         // baseDataDir + "/upload"
extern char vaskitDir[AGENT_PATH_SIZE];         // baseDir + "/vaskit"

// path := first + second + third, cut at `size` - 1 characters and always terminated.
// Returns true when nothing was cut.
bool agentPathCopy(char* path, size_t size, const char* first, const char* second = "",
                   const char* third = "");

// Writes the configuration directory "/etc" (under the test root) into `buffer`. Returns 0.
int getConfDir(char* buffer, size_t size);
// Writes the default temporary directory "/tmp/vetra" (under the test root). Returns 0.
int defaultTempDir(char* buffer, size_t size);
// Sets baseDir to the file-system root. Returns 0.
int getBaseDir();
// Fills confDir and conf_file.
void buildConfFile();
// Fill orlDir and nlsDir from baseDir. Return 0.
int setOrlDir();
int setNlsDir();

// Makes the directory `path` with `mode`, and its missing parents. Trailing "/" characters
// are cut off the caller's text when a parent is needed. Returns 3 created, 4 already
// existed, 2 error (also for a parent path of more than 511 characters).
int makeRecursiveDir(char* path, unsigned int mode);
// Names and makes the working directories (mode 0700) from the configuration: temp, cache,
// scanner, upload and vaskit. Returns 0, or 1 (traced) at the first one that cannot be made
// or whose path does not leave AGENT_DIR_NAME_ROOM characters in AGENT_PATH_SIZE; a
// directory is never made under a cut name.
int buildDirs();
