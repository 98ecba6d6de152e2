// Conversion-table files: search, alias files, loading and the checks of the file format
// (not public).
#pragma once

#include <cstddef>
#include <cstdint>

// Smallest table file, and the "ucv" mark at offset 8.
constexpr uint32_t ORL_TABLE_MIN_SIZE = 1760;

// Finds and loads the table for a normalised name or a path. Returns the table (malloc'd,
// owned by the caller) and its size, or null when no valid table is found.
uint8_t* orlGetTable(const char* name, uint32_t* size);

// The handle type of a loaded table (offset 48; 8 when offset 50 holds 0x1100).
uint16_t orlTableType(const uint8_t* table);

// Copies the name field of a loaded table (offset 16) into out.
void orlTableName(const uint8_t* table, char* out, size_t size);
