// Conversion-table files: search, alias files, loading and the checks of the file format
// (not public).
//
// Layout (little-endian, offsets from the start of the file):
//   0 int32 page-area offset A; 8 "ucv"; 16 name (NUL-terminated); 38 uint16 GB18030
//   extension offset E; 48 uint16 type; 50 uint16 0x1100 forces type 8; 58 uint16 Unicode
//   substitution character; 60 uint8 local substitution byte; 224 uint16[256] from-Unicode
//   page index by high byte; 736 uint16[256] per local byte; 1248 uint8[256] byte class.
// Pages and multi-byte nodes are at A + 4 * index, prefix records at A + 16 * index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct orl_cs;

// Smallest table file.
constexpr uint32_t ORL_TABLE_MIN_SIZE = 1760;
// Largest table file read.
constexpr uint32_t ORL_TABLE_MAX_SIZE = 16u * 1024 * 1024;
// Files opened for one name in one directory (a table reached through at most 4 aliases).
constexpr int ORL_ALIAS_OPEN_LIMIT = 5;
// Longest character of the multi-byte type, in bytes.
constexpr int ORL_MBCS_MAX_LENGTH = 4;

// Field offsets.
constexpr uint32_t ORL_OFF_AREA = 0;
constexpr uint32_t ORL_OFF_MAGIC = 8;
constexpr uint32_t ORL_OFF_NAME = 16;
constexpr uint32_t ORL_OFF_GBEXT = 38;
constexpr uint32_t ORL_OFF_TYPE = 48;
constexpr uint32_t ORL_OFF_EBCDIC_MARK = 50;
constexpr uint32_t ORL_OFF_SUBST_UNI = 58;
constexpr uint32_t ORL_OFF_SUBST_BYTE = 60;
constexpr uint32_t ORL_OFF_FROM_INDEX = 224;
constexpr uint32_t ORL_OFF_BYTE_MAP = 736;
constexpr uint32_t ORL_OFF_BYTE_CLASS = 1248;

// GB18030 list slots (uint32 units from the start of the unit area).
enum {
    ORL_GB_FROM_RANGES = 0,
    ORL_GB_FROM_BUCKETS = 1,
    ORL_GB_FROM_VALUES = 2,
    ORL_GB_TO_RANGES = 4,
    ORL_GB_TO_BUCKETS = 5,
    ORL_GB_TO_VALUES = 6
};
// GB18030 range types; a range list ends with a range {0xFFFF, 0xFFFF, ORL_GB_END, 0}.
enum { ORL_GB_ONE_BYTE = 0, ORL_GB_TABLE = 1, ORL_GB_LINEAR = 2, ORL_GB_END = 0xFFFF };
// In a to-Unicode value table 0xFFFF, and in a from-Unicode value table the index 0, mark a
// value without mapping.
constexpr uint16_t ORL_GB_NO_VALUE = 0xFFFF;

inline uint16_t orlU16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline uint32_t orlU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Finds and loads the table for a normalised name or a path. Returns the table (malloc'd,
// owned by the caller) and its size, or null when no valid table is found.
uint8_t* orlGetTable(const char* name, uint32_t* size);

// Checks every offset and index of a table against its size. True when it may be used.
bool orlCheckTable(const uint8_t* table, uint32_t size);

// The handle type of a loaded table (offset 48; 8 when offset 50 holds 0x1100).
uint16_t orlTableType(const uint8_t* table);

// Copies the name field of a loaded table (offset 16) into out.
void orlTableName(const uint8_t* table, char* out, size_t size);

// Fills the handle's derived layout fields from its (checked) table.
void orlTableLayout(orl_cs* cs);
