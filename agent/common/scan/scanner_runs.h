// Scanner runs: the scanner's ini file and the scanner tasks.
#pragma once

#include <cstddef>

// Bytes of FENNcfgDir (at most 1023 characters and the NUL).
constexpr size_t FENN_CFG_DIR_SIZE = 1024;
// The scanner's executable directory (its home directory and "/bin"), the working directory
// of every scanner run; empty until the scanner's ini file has been read.
extern char FENNcfgDir[FENN_CFG_DIR_SIZE];

// Writes the path of the scanner's ini file ("/etc/fenn/fenn.ini") into `buffer`.
// Returns 1 when it fits, 0 when the buffer is null, empty or too small (the text is then
// cut and terminated).
int getFENNIni(char* buffer, size_t size);
// Runs one scanner task of scan type `type` (0 hardware), forced when `force` is 1.
// Returns 1 done, 4 skipped or unchanged, 0 error.
int runFENNtask(int type, int force);
// Resets the scanner's own cache: runs "fennfs -reset" in FENNcfgDir and waits for it.
// Returns 0 when it exits with 0, else -1 (traced).
int resetFENNcache();
