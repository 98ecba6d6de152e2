// Migration of an older configuration: the release level of an existing /etc/kestrun.ini
// (recognised by the installation tool's key table and level check), its values carried into
// the new configuration, the new kestrun.ini and the marllog.properties link in /etc, and the
// software signature file of the install directory.
//
// Level 9 is the newest release recognised, 1 the oldest, 0 no old file. In an upgrade the old
// file's values win over the response file's for every key carried over (see
// loadOldConfigurationFile); the install parameters (install_params.h) give the rest.
#pragma once

#include <cstdint>

#include "agent/common/trace/hcd.h"
#include "agent/install/lib/conf_file_writer.h"

// Rows of quillFilters: three per component trace logger.
inline constexpr int32_t QUILL_FILTER_COUNT = 36;
// Blanks written into the software signature file.
inline constexpr int32_t SIGNATURE_FILE_BLANKS = 50;
// The software signature file, in the install directory.
inline constexpr char SIGNATURE_FILE_NAME[] = "ZANDROMBRIXAGENT0702.SYS2";

// Migration values (process-wide; the texts are cleared by loadOldConfigurationFile).
extern int32_t devisedAgentVersion; // the release level found, 0 for none
extern char agentVersion[1024];
extern int64_t agentID;
extern char traceLevel[5];
extern int32_t traceSize;
extern int32_t traceFiles;
extern int32_t msglogSize;
extern int32_t msglogFiles;
extern char excludedDirs[4096];
extern char usrdt1[4096];
extern char usrdt2[4096];
extern char usrdt3[4096];
extern char assumeAutoFS[8];

// The common log directory that the tool's logging set-up found; when it is empty,
// writeNewConfigurationFiles looks it up itself (HalvardCommonDir).
extern char installCommonLogDir[HCD_BUFFER_SIZE];

// The component-filter rows: "agentLogger.agentTraceLogger." + component + ".description",
// ".isInherited" and ".level" per component, all disabled until loadOldLogFilters finds them.
extern LogFilterEntry quillFilters[QUILL_FILTER_COUNT];

// Results of loadOldConfigurationFile.
enum MigrationResult : int32_t {
    MIGRATION_DONE = 1,             // fresh installation or upgrade
    MIGRATION_UNKNOWN_RELEASE = -6, // an old file of no known release
    MIGRATION_STORE_FAILED = -21,   // the configuration store cannot start
};

// Results of writeNewConfigurationFiles and writeConfigurationFiles.
enum NewConfResult : int32_t {
    NEW_CONF_WRITTEN = 1,
    NEW_CONF_MAIN_FAILED = -3,       // kestrun.ini (or marllog.properties, or the link)
    NEW_CONF_ADDITIONAL_FAILED = -20, // the platform's additional files
};

// Results of writeSignatureFile.
enum SignatureFileResult : int32_t {
    SIGNATURE_WRITTEN = 0,
    SIGNATURE_FAILED = 1,
};

// Starts the configuration store with the tool's table and finds the level of /etc/kestrun.ini:
// the first level from 9 down to 1 whose check gives exactly CONF_OK. No file: level 0, a new
// agent identifier (createID of the security level; 0 at level 2) and default log settings.
// An upgrade carries the old values over, an identifier that is still the placeholder
// "%AGENT_ID" being replaced by a new one. The store is left started and empty. Returns
// MIGRATION_DONE, MIGRATION_UNKNOWN_RELEASE or MIGRATION_STORE_FAILED.
[[nodiscard]] MigrationResult loadOldConfigurationFile();

// Writes /etc/kestrun.ini from the migration values and the install parameters, runs
// writeAdditionalConfFiles, and makes /etc/marllog.properties a symbolic link to the logging
// properties source of the install parameters (replacing what is there in one rename).
// Returns NEW_CONF_WRITTEN (also when the link cannot be made but the file exists);
// NEW_CONF_MAIN_FAILED when kestrun.ini cannot be written, or the link cannot be made and
// nothing is there; NEW_CONF_ADDITIONAL_FAILED.
[[nodiscard]] NewConfResult writeNewConfigurationFiles();

// Writes install directory + SIGNATURE_FILE_NAME: SIGNATURE_FILE_BLANKS blanks, no line feed.
// Returns SIGNATURE_WRITTEN or SIGNATURE_FAILED.
[[nodiscard]] SignatureFileResult writeSignatureFile();

// Takes the value of every row of quillFilters that /etc/marllog.properties holds (at most
// 1023 characters) and enables the row. A file that cannot be read changes nothing.
void loadOldLogFilters();

// Writes kestrun.ini as writeNewConfigurationFiles does, and appends the component-filtering
// section of quillFilters to marllog.properties, both in the staging directory (temp_dir);
// then runs writeAdditionalConfFiles. Returns NEW_CONF_WRITTEN, NEW_CONF_MAIN_FAILED or
// NEW_CONF_ADDITIONAL_FAILED.
[[nodiscard]] NewConfResult writeConfigurationFiles();
