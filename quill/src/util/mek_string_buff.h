// A growable, NUL-terminated text buffer of the logging library, and the capacity rule of its
// growable arrays.
//
// Every call returns 1 for success and 0 for a missing buffer or argument or no memory,
// unless stated. The first append allocates MEK_STRING_BUFF_FIRST bytes; when length + n + 1
// bytes are needed and do not fit, the capacity is doubled until it holds them. A growth past
// the 32-bit range fails the append and leaves the buffer as it was.
#pragma once

#include <cstdint>

#include "orl/orl_codeset.h"
#include "orl/orl_types.h"

struct MekStringBuff {
    int32_t length;   // bytes in use; the text is NUL-terminated after them
    int32_t capacity; // bytes allocated
    char* text;       // owned, none before first use
};

// Bytes allocated by the first append.
constexpr int32_t MEK_STRING_BUFF_FIRST = 1024;

int MekStringBuffAppendChar(MekStringBuff* buff, char c);
int MekStringBuffAppendStr(MekStringBuff* buff, const char* text);
// At most n bytes of text, stopping early at a NUL; n -1 means the whole text.
int MekStringBuffAppendStrN(MekStringBuff* buff, const char* text, int32_t n);
// Exactly n bytes (none of them a NUL, for the text to stay whole).
int MekStringBuffAppendBytes(MekStringBuff* buff, const char* bytes, int32_t n);
// Decimal, with "-" for negative values.
int MekStringBuffAppendInt32(MekStringBuff* buff, int32_t value);
int MekStringBuffAppendInt64(MekStringBuff* buff, int64_t value);
int MekStringBuffAppendUInt64(MekStringBuff* buff, uint64_t value);
// Decimal in EBCDIC digits (0xF0-0xF9) with 0x60 as the minus sign.
int MekStringBuffAppendEBCDICInt64(MekStringBuff* buff, int64_t value);
// The UTF-8 form of the value: 1 byte below 0x80, 2 up to 0x7FF, 3 up to 0xFFFF, 4 up to
// 0x1FFFFF, 5 up to 0x3FFFFFF, 6 above.
int MekStringBuffAppendUTF32Char(MekStringBuff* buff, uint32_t value);
int MekStringBuffAppendUCS2Char(MekStringBuff* buff, orl_wchar value);
// Converts the zero-terminated units into the code set unit by unit and appends whole
// characters while the total stays within n bytes (-1: no bound). 0 when a unit cannot be
// converted (the characters before it stay appended).
int MekStringBuffAppendWStrN(MekStringBuff* buff, orl_cs* cs, const orl_wchar* units, int32_t n);
// Inserts text at a byte position not beyond the length.
int MekStringBuffInsertStr(MekStringBuff* buff, const char* text, int32_t position);
// Hands the text to the caller (freed with FermMemoryFree) and leaves the buffer empty; none
// for a buffer that holds no allocation.
char* MekStringBuffTakeStr(MekStringBuff* buff);
// Convert the whole content from UTF-8 into the code set (new buffer of twice the length),
// or from the code set into UTF-8 (three times). 0 and the content unchanged when the
// conversion fails or fills the new buffer.
int MekStringBuffChangeFromUTF8(orl_cs* cs, MekStringBuff* buff);
int MekStringBuffChangeToUTF8(orl_cs* cs, MekStringBuff* buff);
// The text, still owned by the buffer (none before first use).
const char* MekStringBuffPeekStr(const MekStringBuff* buff);
// A new copy of the text (the empty text for an unused buffer), none for no memory.
char* MekStringBuffCopyStr(const MekStringBuff* buff);
// Length 0 and the empty text; the allocation is kept.
int MekStringBuffRestart(MekStringBuff* buff);
// Frees the text and zeroes the fields.
void MekStringBuffDiscard(MekStringBuff* buff);
// Shrinks the allocation to length + 1 (an empty buffer is discarded); 0 when there is
// nothing to shrink.
int MekStringBuffPack(MekStringBuff* buff);

// Makes room for `wanted` items of itemSize bytes in the array *items of *capacity items: the
// first allocation holds exactly `wanted`; a later growth goes to the first power of two from
// 16 upward that exceeds `wanted`. 1, or 0 for a missing argument, a size past the 32-bit
// range or no memory (the array then stays as it was).
int MekListEnsureCapacity(void** items, int32_t* capacity, int32_t wanted, int32_t itemSize);
// Frees the items and zeroes capacity and count.
void MekListDiscard(void** items, int32_t* capacity, int32_t* count);
