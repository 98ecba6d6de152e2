// The agent-server protocol's text codec: numbers, the multi-character tokenizer, the CRLF
// line reader, the entity escapes, '|' fields, number lists, table tags and the control line
// "<response:A,B,C:message>" that ends every reply.
//
// Escapes: line feed "&lf;", carriage return "&cr;", '&' "&amp;", '<' "&lt;", '>' "&gt;",
// '|' "&vbar;"; a null value is "&nil;", an empty one "&es;".
#pragma once

#include <cstdint>

#include "agent/common/utility/stream.h"
#include "agent/net/string_buffer.h"

struct List;

// Results of the codec's operations (each function says which it gives).
enum CodecResult : int32_t {
    CODEC_OK = 1,
    CODEC_FAILED = 0,          // refused text, memory failure
    CODEC_NOT_A_NUMBER = -1,
    CODEC_BAD_ESCAPE = -1,
    CODEC_LINE_TOO_LONG = 5,   // fetchLine: the line reached its cap
};

// Results of escape().
enum EscapeResult : int32_t { ESCAPE_OK = 0, ESCAPE_NO_ROOM = 1 };

// Longest line fetchLine reads, in bytes.
constexpr int32_t FETCH_LINE_MAX = 4 * 1024 * 1024;
// Characters kept of a control line's message and redirect path.
constexpr int32_t CONTROL_TEXT_MAX = 255;

// The verdict of one exchange, from its control line.
struct ServiceControlData {
    int32_t ok;                                  // 1 when the first number is 0, else 0
    int32_t resultCode;                          // the second number
    int64_t value;                               // the third number
    char message[CONTROL_TEXT_MAX + 1];
    char redirectFilePath[CONTROL_TEXT_MAX + 1]; // empty after a parse
};

// The decimal value of `text` (leading blanks and a sign allowed, trailing text ignored,
// saturated to the int32 range). Returns CODEC_OK, or CODEC_NOT_A_NUMBER when the value is 0
// and the text does not begin with '0' (so " 0" is not a number).
[[nodiscard]] int32_t stringToInt(const char* text, int32_t* value);
// The same with the strict 64-bit reading of aToBrelInt64.
[[nodiscard]] int32_t stringToBrelInt64(const char* text, int64_t* value);
// Decimal texts; `buffer` holds BREL_INT64_TEXT_SIZE bytes. Each returns `buffer`.
char* intToString(char* buffer, int32_t value);
char* brelInt64ToString(char* buffer, int64_t value);
char* brelUInt64ToString(char* buffer, uint64_t value);

// Tokenizer with a separator of one or more characters. With a `text` the cursor is set to
// it, with none the cursor's text is scanned. After a mismatch the comparison restarts at the
// separator's first character without re-testing the current one. On a match the separator's
// first character becomes NUL, the cursor moves past the separator and the token (possibly
// empty) is returned. Returns none for an empty remaining text, and none without moving the
// cursor when no separator is found (the caller takes the rest from the cursor); an empty
// separator returns the remaining text and leaves the cursor.
char* scpstrtok(char* text, const char* separator, char** cursor);

// Reads one CRLF-ended line into `line` (emptied first), byte by byte; CRLF is not stored,
// a CR followed by anything else is stored with that byte. Returns CODEC_OK, CODEC_FAILED when
// memory fails, CODEC_LINE_TOO_LONG when the line grows beyond `maxLength` bytes, or the stream's
// negative code (STREAM_END: the bytes so far stay in `line`; a CR held back is lost).
[[nodiscard]] int32_t fetchLineCapped(Stream* stream, StringBuffer* line, int32_t maxLength);
// fetchLineCapped with the cap FETCH_LINE_MAX.
[[nodiscard]] int32_t fetchLine(Stream* stream, StringBuffer* line);

// Removes the escapes from the `length` bytes at `*text` in place and NUL-terminates them.
// A text that is a prefix of "&es;" (the empty text and a lone '&' included) becomes empty; a
// prefix of "&nil;" sets `*text` to none. Returns the new length, or CODEC_BAD_ESCAPE for an
// unknown entity, a name of more than 4 characters or a text ending inside an entity.
[[nodiscard]] int32_t decodeScpToken(char** text, int32_t length);
// decodeScpToken on a string buffer ("&nil;" leaves it empty). Returns the new length or
// CODEC_BAD_ESCAPE.
[[nodiscard]] int32_t decodeScpBuffer(StringBuffer* sb);
// Writes `text` with escapes ("&nil;" for none, "&es;" for the empty text). Returns the bytes
// written, or the first negative write result.
[[nodiscard]] int32_t writeChunkEncoded(Stream* stream, const char* text);
// writeChunkEncoded followed by CRLF.
[[nodiscard]] int32_t writeLineEncoded(Stream* stream, const char* text);
// `text` as it is followed by CRLF. Returns the bytes written, or the first negative result.
[[nodiscard]] int32_t writeLine(Stream* stream, const char* text);
// fetchLine then decodeScpBuffer. Returns CODEC_OK when both succeed, else CODEC_FAILED.
[[nodiscard]] int32_t readLineEncoded(Stream* stream, StringBuffer* line);
// The escaped `text` (or "&nil;" for none) into `dest` of `size` bytes, which is cleared
// first. Returns ESCAPE_OK, or ESCAPE_NO_ROOM when `dest` is missing or too small.
[[nodiscard]] int32_t escape(char* dest, const char* text, int32_t size);

// Splits the buffer in place at `separator` and appends a char* to each field to `list`
// (elements of sizeof(char*)). Returns CODEC_OK; CODEC_FAILED for an empty text, one that
// begins or ends with the separator or holds two in a row (the text is then left as it
// was), or a failed append.
[[nodiscard]] int32_t tokenizeBuffer(StringBuffer* sb, char separator, List* list);
// Numbers separated by single blanks appended to a list of int64_t (readBrelInt64List) or
// int32_t (readIntList); a single blank gives an empty list. Returns CODEC_OK, or CODEC_FAILED
// for a token that is not a number or a failed append.
[[nodiscard]] int32_t readBrelInt64List(const char* text, List* list);
[[nodiscard]] int32_t readIntList(const char* text, List* list);

// 1 when the text is longer than 2 characters, begins with '<' and ends with '>'; else 0.
int32_t isTag(const StringBuffer* sb);
// 1 when the text is longer than 3 characters, begins with "</" and ends with '>'; else 0.
int32_t isEndTableTag(const StringBuffer* sb);
// 1 when the text is exactly "<" name ">" (parseStartTable) or "</" name ">"
// (parseEndTable); else 0.
int32_t parseStartTable(const StringBuffer* sb, const char* name);
int32_t parseEndTable(const StringBuffer* sb, const char* name);
// 1 when the text is exactly "true"; else 0.
int32_t isTrueTag(const StringBuffer* sb);

// Parses the control line "<response:A,B,C:message>" (A, B int32, C int64, message without
// ':', kept to CONTROL_TEXT_MAX characters). Sets `scd->value` to 0 first. Returns CODEC_OK
// with the record filled, or CODEC_FAILED leaving its other fields as they were.
[[nodiscard]] int32_t parseServiceControlData(const StringBuffer* sb, ServiceControlData* scd);
