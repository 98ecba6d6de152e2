// Small operating-system services shared by the agent: file sizes and memory-mapped views of
// files.
#pragma once

#include <cstdint>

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
