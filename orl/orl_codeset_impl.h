// Code-set handle record and helpers shared by the modules of the library (not public).
#pragma once

#include <atomic>
#include <cstdint>

#include "orl/orl_codeset.h"

// Handle types, as stored at offset 48 of a table.
enum : uint16_t {
    ORL_CS_SBCS = 1,        // single byte, ASCII-based
    ORL_CS_DBCS = 2,        // double byte, ASCII-based
    ORL_CS_MBCS = 3,        // multi-byte, ASCII-based
    ORL_CS_EBCDIC_DBCS = 4, // EBCDIC double byte with shift-out 0x0E / shift-in 0x0F
    ORL_CS_UTF8 = 6,
    ORL_CS_EBCDIC_SBCS = 8,
    ORL_CS_OS = 9, // pass-through
    ORL_CS_GB18030 = 10,
};

// Tables of a single-byte code set for the run loops of its converters, derived from its
// table at the first conversion that needs them.
struct OrlSbcsRuns {
    uint8_t toUtf8[256][4]; // UTF-8 bytes of each byte ('?' when it has no mapping), then
                            // its utf8Length
    uint8_t utf8Length[256]; // their count, with bit 7 set when the byte has no mapping
    uint8_t single[256];     // the first UTF-8 byte (the whole of a one-byte sequence)
    uint16_t toUcs2[256];
    uint8_t substituted[256]; // 1: the byte has no mapping
    uint8_t fromAscii[128];   // the byte of each value below 0x80
    uint8_t asciiSubstituted[128];
    bool asciiIdentity; // every byte below 0x80 is the same character in UTF-8
    bool anySubstituted; // some byte has no mapping
};

struct orl_cs {
    const uint8_t* table; // whole table file, or null
    uint16_t type;
    char name[32];
    // Atomic: the built-in handles are shared by every thread.
    std::atomic<uint16_t> subsCount;
    uint8_t notOwned;
    uint8_t outShift; // 1: output in double-byte mode
    uint8_t inShift;  // 1: input in double-byte mode
    uint32_t tableSize;
    // Derived from the table when it is loaded (checked against tableSize then).
    const uint8_t* area;    // page area
    const uint8_t* gbUnits; // GB18030 unit area (type 10)
    uint32_t gbUnitCount;
    uint32_t gbIndex[8]; // GB18030 list indexes, in units
    // 1 while a one-shot conversion into local text runs: an EBCDIC double-byte character is
    // written only with one byte left after it for the SI that closes its run.
    uint8_t keepShiftIn = 0;
    // Single-byte code sets: their run tables once made (freed with the handle).
    std::atomic<OrlSbcsRuns*> sbcsRuns{nullptr};
    // Multi-byte code sets: the values of their two-byte characters once decoded (65536
    // entries by lead and trail byte; freed with the handle). A cache: made through const
    // handles too.
    mutable std::atomic<uint16_t*> pairValues{nullptr};
};

// The handle to use for a null handle: the default one (starts the library when needed).
orl_cs* orlResolve(orl_cs* cs);

// Substitutions made by the calling thread, so that a caller can tell whether its own
// conversion substituted (the handle's count is shared by every thread using it).
extern thread_local uint32_t orlThreadSubs;

// Counts one substitution in the handle.
inline void orlCountSub(orl_cs* cs) {
    cs->subsCount.fetch_add(1, std::memory_order_relaxed);
    ++orlThreadSubs;
}

// Counts `count` substitutions in the handle.
inline void orlCountSubs(orl_cs* cs, uint32_t count) {
    if (count == 0)
        return;
    cs->subsCount.fetch_add(static_cast<uint16_t>(count), std::memory_order_relaxed);
    orlThreadSubs += count;
}

// The built-in handles.
orl_cs* orlBuiltinUtf8();
orl_cs* orlBuiltinOs();

// Normalises a code-set name into out (size bytes). Returns 0, 1 for size 0.
int orlNormaliseName(const char* name, char* out, size_t size);

// Test hook: replaces the operating system's raw code-set name read at start (null reads it
// from the locale again on next use).
void orlSetOsCodesetName(const char* rawName);
