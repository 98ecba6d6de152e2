// Small operating-system services shared by the agent: random numbers in a range, page
// arithmetic, file sizes and memory-mapped views of files, recursive creation and removal of
// directories, the files of a directory with a suffix, and path-list environment variables.
// None keeps state between calls.
#pragma once

#include <cstdint>

struct List;

// Results of brel_rmdir, brel_mkdir and env_var_prepend.
enum OsResult : int32_t {
    OS_OK = 0,
    OS_ERROR = 1,
};

// Characters of a path given to brel_mkdir at most.
constexpr int32_t BREL_MKDIR_PATH_MAX = 511;
// Bytes of a path built by getFiles at most (its NUL included); list elements may be smaller.
constexpr int32_t BREL_FILES_PATH_SIZE = 1024;

// A pseudo-random number in [0, n) from rand(), taken as 15-bit draws r1 and r2: r1 mod n for
// n below 32768, else (60 * r1 + r2 mod 60) mod n in unsigned 32-bit arithmetic. 0 for n 0.
// The caller seeds the generator.
uint32_t brel_rand(uint32_t n);

// The system page size in bytes.
int32_t brel_get_page_size();
// `value` modulo the page size.
int32_t brel_page_off(int32_t value);
// `value` when it is a multiple of the page size, else rounded down to a page boundary when
// `down` is 1, rounded up otherwise.
int32_t brel_page_align(int32_t value, int32_t down);

// A mapping made by brel_file_mmap, released by brel_file_munmap.
struct MappedFile {
    void* address;  // start of the mapping (page aligned when the mapping was aligned)
    int32_t length; // length of the mapping in bytes
    int32_t fd;     // the mapped file, open until the mapping is released
};

// The size of the file in bytes; 0 when its status cannot be read or the size does not fit
// in 32 bits.
int32_t brel_get_file_size(const char* path);

// Maps `length` bytes of the file from `offset` as a shared mapping, readable and writable
// when `writable` is 1, else read only. The file is opened read-write or read-only and is
// created with mode 0640 when missing. With `align` 1 the offset is first rounded down and
// the length rounded up to whole pages. Returns the address of byte `offset` and stores the
// mapping's record through `record`; returns null on failure (nothing is left open or
// allocated, also for a length of 0).
void* brel_file_mmap(const char* path, int32_t offset, int32_t length, int32_t align,
                     int32_t writable, MappedFile** record);

// Removes the mapping, closes the file and frees the record. Returns 0, or -1 when the
// unmapping failed (the file is closed and the record freed all the same, also for null).
int brel_file_munmap(MappedFile* record);

// Removes the directory `path` with everything below it. The walk goes through directory
// descriptors and never follows a symbolic link: a link is removed, not what it points to.
// Entries other than directories, regular files and links are left, so the removal then
// fails. Returns OS_OK, or OS_ERROR (also for null or a path that is not a directory); the
// walk stops at the first error and leaves what it has not removed yet.
[[nodiscard]] OsResult brel_rmdir(const char* path);

// Creates the directory `path` with mode 0700 and any missing parents (trailing "/" ignored).
// Returns OS_OK when made or already a directory, OS_ERROR otherwise (also for an existing
// entry that is not a directory, a null path or one longer than BREL_MKDIR_PATH_MAX).
[[nodiscard]] OsResult brel_mkdir(const char* path);

// Appends to `list` the path dir "/" name of every regular file of `dir` (not recursive) whose
// path ends with `suffix`, each in an element of the list's size (at most
// BREL_FILES_PATH_SIZE bytes). Returns the number appended; 0 when the directory cannot be
// opened; -1 for a null argument, a status that cannot be read, a path that does not fit an
// element or a failed append (the files appended so far stay).
[[nodiscard]] int32_t getFiles(List* list, const char* dir, const char* suffix);

// Puts `dir` at the front of the ':'-separated list in the environment variable `name`:
// `dir` alone when it is unset or empty, unchanged when `dir` already is one of its entries.
// Not thread-safe: for start-up only. Returns OS_OK, or OS_ERROR (traced).
[[nodiscard]] OsResult env_var_prepend(const char* name, const char* dir);

// 1 when one of the pieces of `text` separated by any of the characters of `delimiters`
// equals `token`, else 0 (also for a null argument). Empty pieces are skipped.
int s1_contains_s2(const char* text, const char* token, const char* delimiters);
