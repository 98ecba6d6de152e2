// Scanner runs: the scanner's ini file and the scanner tasks.
#pragma once

#include <cstddef>

// Writes the path of the scanner's ini file ("/etc/fenn/fenn.ini") into `buffer`.
// Returns 1 when it fits, 0 when the buffer is null, empty or too small (the text is then
// cut and terminated).
int getFENNIni(char* buffer, size_t size);
// Runs one scanner task of scan type `type` (0 hardware), forced when `force` is 1.
// Returns 1 done, 4 skipped or unchanged, 0 error.
int runFENNtask(int type, int force);
