// The agent-server protocol's text codec: numbers, the multi-character tokenizer, the CRLF
// line reader, the entity escapes, '|' fields, number lists, table tags and the control line.
#include "agent/net/protocol_codec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/list.h"

namespace {

// Converts between the protocol's line-based text and C values. Reading goes from fetchLine, which
// collects one CRLF line into a StringBuffer, to the decoders that remove escapes in place, and to
// the splitters, number readers and tag tests; writing puts the escapes in and sends the bytes
// through writeAll. Splitting writes NULs into the text, so the number lists and the control line
// work on a copy, while tokenizeBuffer and scpstrtok cut the caller's own buffer. Fields have to
// be split before they are decoded, because a decoded "&vbar;" is a '|' again.
struct Entity {
    const char* name;
    char ch;
};

// The escape table: entity names and the characters they stand for.
constexpr Entity ENTITIES[] = {
    {"lf", '\n'}, {"cr", '\r'}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"vbar", '|'},
};
// Length of the longest name in ENTITIES, "vbar". A longer entity needs a larger value here, or
// the decoder refuses it before looking it up.
constexpr int32_t ENTITY_NAME_MAX = 4;
constexpr char NIL_TEXT[] = "&nil;";
constexpr char EMPTY_TEXT[] = "&es;";

// The entity text for `ch`, or none when it is written as it is.
const char* entityOf(char ch) {
    // These cases and the ENTITIES table have to stay in step, since one writes what the other
    // reads back.
    switch (ch) {
    case '\n': return "&lf;";
    case '\r': return "&cr;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '|': return "&vbar;";
    default: return nullptr;
    }
}

// Tells a real zero from text that could not be read, as both convert to 0: "0" passes, while
// "abc", "" and "-0" do not. A non-zero value is accepted without a look at the text.
bool notANumber(const char* text, bool zero) {
    return zero && text[0] != '0';
}

// Writes all `length` bytes through the stream's write; the count, or the negative result.
int32_t writeAll(Stream* stream, const char* bytes, int32_t length) {
    int32_t done = 0;
    while (done < length) {
        int32_t r = stream->write(stream->ctx, bytes + done, length - done, 0);
        if (r < 0)
            return r;
        // A write that takes nothing would keep this loop going for ever, so it becomes an error.
        // A short write just goes round again: 10 bytes taken as 6 and then 4 need two rounds.
        if (r == 0)
            return STREAM_IO_ERROR;
        done += r;
    }
    return done;
}

// Appends one byte; false when memory fails.
inline bool appendByte(StringBuffer* sb, char c) {
    // The terminator goes in after the new byte, so at size == capacity - 1 it lands at index
    // capacity. This relies on capacity not counting the terminator's byte. A full buffer goes to
    // appendString instead.
    if (sb->size < sb->capacity) {
        *sb->pos++ = c;
        *sb->pos = '\0';
        ++sb->size;
        return true;
    }
    return appendString(sb, &c, 1) == 1;
}

// The last number has no separator after it, so scpstrtok returns none and the number is taken
// from the cursor. For "7 12" the first round appends 7 from the token, the second appends 12 from
// the cursor and ends. Two blanks in a row give an empty token, which is refused. Numbers appended
// before a failure stay in the list.
template <class T>
int32_t readNumberList(const char* text, List* list, int32_t (*convert)(const char*, T*)) {
    if (text == nullptr || list == nullptr)
        return CODEC_FAILED;
    if (strcmp(text, " ") == 0)
        return CODEC_OK;
    std::string copy(text);
    char* cursor = nullptr;
    char* token = scpstrtok(copy.data(), " ", &cursor);
    for (;;) {
        const char* item = token != nullptr ? token : cursor;
        T value{};
        if (item == nullptr || convert(item, &value) != CODEC_OK || append(list, &value) != 0)
            return CODEC_FAILED;
        if (token == nullptr)
            return CODEC_OK;
        token = scpstrtok(nullptr, " ", &cursor);
        if (token == nullptr && (cursor == nullptr || *cursor == '\0'))
            return CODEC_FAILED; // a trailing blank leaves an empty last number
    }
}

} // namespace

int32_t stringToInt(const char* text, int32_t* value) {
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // strtol already stops at the range of long; this narrows the result to int32, so "3000000000"
    // gives 2147483647.
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    // The value has been stored by now even when the text is refused; it is 0 then.
    return notANumber(text, v == 0) ? CODEC_NOT_A_NUMBER : CODEC_OK;
}

int32_t stringToBrelInt64(const char* text, int64_t* value) {
    *value = aToBrelInt64(text);
    return notANumber(text, *value == 0) ? CODEC_NOT_A_NUMBER : CODEC_OK;
}

char* intToString(char* buffer, int32_t value) {
    snprintf(buffer, BREL_INT64_TEXT_SIZE, "%d", value);
    return buffer;
}

char* brelInt64ToString(char* buffer, int64_t value) {
    return brelInt64toA(buffer, value);
}

char* brelUInt64ToString(char* buffer, uint64_t value) {
    return brelUInt64toA(buffer, value);
}

char* scpstrtok(char* text, const char* separator, char** cursor) {
    if (text != nullptr)
        *cursor = text;
    char* s = *cursor;
    if (s == nullptr || *s == '\0')
        return nullptr;
    if (separator == nullptr || separator[0] == '\0')
        return s;
    size_t matched = 0;
    for (size_t i = 0; s[i] != '\0'; ++i) {
        if (s[i] != separator[matched]) {
            // With the separator "ab" the text "aab" therefore gives no match: the second 'a'
            // breaks the first attempt and does not start a new one.
            matched = 0; // the current character is not tested again
            continue;
        }
        if (separator[++matched] == '\0') {
            // matched is the separator's length here. For "x--y" and "--" the match completes at i
            // = 2, the NUL goes to index 1 and the cursor to index 3, so "x" is returned and "y"
            // remains.
            s[i + 1 - matched] = '\0';
            *cursor = s + i + 1;
            return s;
        }
    }
    return nullptr;
}

int32_t fetchLineCapped(Stream* stream, StringBuffer* line, int32_t maxLength) {
    resetBuffer(line);
    bool heldCr = false;
    for (;;) {
        char c;
        int32_t r = stream->read(stream->ctx, &c, 1, 0);
        if (r < 0)
            return r;
        if (r == 0)
            return STREAM_END;
        // A CR is kept back until the next byte shows whether it ends the line. In CR CR LF the
        // second CR is stored together with the first, so the LF after it is data and the line
        // goes on.
        if (heldCr) {
            if (c == '\n')
                return CODEC_OK;
            heldCr = false;
            if (!appendByte(line, '\r') || !appendByte(line, c))
                return CODEC_FAILED;
        } else if (c == '\r') {
            heldCr = true;
            continue;
        } else if (!appendByte(line, c)) {
            return CODEC_FAILED;
        }
        // A line of exactly maxLength bytes passes. When the cap is exceeded the rest of the line
        // is still unread, so another fetch would start in the middle of it.
        if (line->size > maxLength)
            return CODEC_LINE_TOO_LONG;
    }
}

int32_t fetchLine(Stream* stream, StringBuffer* line) {
    return fetchLineCapped(stream, line, FETCH_LINE_MAX);
}

int32_t decodeScpToken(char** text, int32_t length) {
    char* t = *text;
    if (t == nullptr || length < 0)
        return CODEC_BAD_ESCAPE;
    // sizeof counts the NUL, so up to 4 bytes are compared, the whole of "&es;". This test comes
    // before the one for "&nil;", so an empty text and a lone '&', which are prefixes of both,
    // become empty rather than none.
    if (length < static_cast<int32_t>(sizeof EMPTY_TEXT) &&
        memcmp(t, EMPTY_TEXT, static_cast<size_t>(length)) == 0) {
        t[0] = '\0';
        return 0;
    }
    if (length < static_cast<int32_t>(sizeof NIL_TEXT) &&
        memcmp(t, NIL_TEXT, static_cast<size_t>(length)) == 0) {
        *text = nullptr;
        return 0;
    }
    // out never passes i, since an entity is longer than its character, so decoding in place
    // cannot overwrite unread bytes. The 6 bytes "a&lt;b" become "a<b" and 3 is returned. The
    // final NUL can land at t[length], so the caller's buffer must have that byte.
    int32_t out = 0;
    for (int32_t i = 0; i < length;) {
        if (t[i] != '&') {
            t[out++] = t[i++];
            continue;
        }
        int32_t start = ++i, n = 0;
        while (i < length && t[i] != ';') {
            if (++n > ENTITY_NAME_MAX)
                return CODEC_BAD_ESCAPE;
            ++i;
        }
        if (i >= length)
            return CODEC_BAD_ESCAPE;
        const Entity* found = nullptr;
        // The length is compared as well, so neither "&l;" nor "&;" matches an entry.
        for (const Entity& e : ENTITIES)
            if (static_cast<int32_t>(strlen(e.name)) == n &&
                memcmp(e.name, t + start, static_cast<size_t>(n)) == 0)
                found = &e;
        if (found == nullptr)
            return CODEC_BAD_ESCAPE;
        t[out++] = found->ch;
        ++i; // past ';'
    }
    t[out] = '\0';
    return out;
}

int32_t decodeScpBuffer(StringBuffer* sb) {
    char* text = sb->data;
    int32_t n = decodeScpToken(&text, sb->size);
    // After a bad escape, size and pos keep their old values but the bytes may be partly decoded,
    // so the text must be dropped.
    if (n < 0)
        return n;
    // "&nil;" and "&es;" both end as an empty buffer here; a caller that must tell them apart
    // needs decodeScpToken.
    if (text == nullptr) {
        resetBuffer(sb);
        return 0;
    }
    sb->size = n;
    sb->pos = sb->data + n;
    *sb->pos = '\0';
    return n;
}

int32_t writeChunkEncoded(Stream* stream, const char* text) {
    if (text == nullptr)
        return writeAll(stream, NIL_TEXT, sizeof NIL_TEXT - 1);
    if (text[0] == '\0')
        return writeAll(stream, EMPTY_TEXT, sizeof EMPTY_TEXT - 1);
    // Runs of plain characters go out in one write, each escape in one more.
    int32_t total = 0;
    const char* run = text;
    // The loop also visits the terminating NUL, which sends the last run. For "a<b" it writes "a",
    // "&lt;" and "b" and returns 6. Between two neighbouring escapes the run is empty and writeAll
    // makes no call to the stream.
    for (const char* p = text;; ++p) {
        const char* entity = *p != '\0' ? entityOf(*p) : nullptr;
        if (*p != '\0' && entity == nullptr)
            continue;
        int32_t r = writeAll(stream, run, static_cast<int32_t>(p - run));
        if (r < 0)
            return r;
        total += r;
        if (*p == '\0')
            return total;
        r = writeAll(stream, entity, static_cast<int32_t>(strlen(entity)));
        if (r < 0)
            return r;
        total += r;
        run = p + 1;
    }
}

int32_t writeLineEncoded(Stream* stream, const char* text) {
    int32_t a = writeChunkEncoded(stream, text);
    if (a < 0)
        return a;
    int32_t b = writeAll(stream, "\r\n", 2);
    return b < 0 ? b : a + b;
}

int32_t writeLine(Stream* stream, const char* text) {
    // Nothing is escaped, so this is for protocol lines such as "<request:ok>", whose brackets
    // must arrive as they are. Free text goes through writeLineEncoded, and text must not be null.
    int32_t a = writeAll(stream, text, static_cast<int32_t>(strlen(text)));
    if (a < 0)
        return a;
    int32_t b = writeAll(stream, "\r\n", 2);
    return b < 0 ? b : a + b;
}

int32_t readLineEncoded(Stream* stream, StringBuffer* line) {
    // A last line ended by the end of the stream instead of CRLF counts as a failure here.
    return fetchLine(stream, line) == CODEC_OK && decodeScpBuffer(line) >= 0 ? CODEC_OK
                                                                             : CODEC_FAILED;
}

int32_t escape(char* dest, const char* text, int32_t size) {
    if (dest == nullptr || size <= 0)
        return ESCAPE_NO_ROOM;
    memset(dest, 0, static_cast<size_t>(size));
    std::string out;
    if (text == nullptr)
        out = NIL_TEXT;
    else if (text[0] == '\0')
        out = EMPTY_TEXT;
    else
        for (const char* p = text; *p != '\0'; ++p) {
            const char* entity = entityOf(*p);
            if (entity != nullptr)
                out += entity;
            else
                out += *p;
        }
    // The escaped length decides: "a|b" becomes the 8 characters "a&vbar;b" and needs a size of 9.
    // Too little room leaves dest all zeros, not a shortened text.
    if (out.size() + 1 > static_cast<size_t>(size))
        return ESCAPE_NO_ROOM;
    memcpy(dest, out.c_str(), out.size() + 1);
    return ESCAPE_OK;
}

int32_t tokenizeBuffer(StringBuffer* sb, char separator, List* list) {
    int32_t n = sb->size;
    char* d = sb->data;
    if (n == 0 || d[0] == separator || d[n - 1] == separator)
        return CODEC_FAILED;
    for (int32_t i = 1; i < n; ++i)
        if (d[i] == separator && d[i - 1] == separator)
            return CODEC_FAILED;
    char* field = d;
    // The round with i == n closes the last field, which has no separator after it: "a|b|c" gives
    // fields at offsets 0, 2 and 4. The appended pointers lead into sb->data, so the buffer must
    // stay alive and unchanged while the list is in use.
    for (int32_t i = 0; i <= n; ++i) {
        if (i < n && d[i] != separator)
            continue;
        d[i] = '\0';
        if (append(list, &field) != 0)
            return CODEC_FAILED;
        field = d + i + 1;
    }
    return CODEC_OK;
}

int32_t readBrelInt64List(const char* text, List* list) {
    return readNumberList<int64_t>(text, list, stringToBrelInt64);
}

int32_t readIntList(const char* text, List* list) {
    return readNumberList<int32_t>(text, list, stringToInt);
}

int32_t isTag(const StringBuffer* sb) {
    return sb->size > 2 && sb->data[0] == '<' && sb->data[sb->size - 1] == '>' ? 1 : 0;
}

int32_t isEndTableTag(const StringBuffer* sb) {
    return sb->size > 3 && sb->data[0] == '<' && sb->data[1] == '/' &&
                   sb->data[sb->size - 1] == '>'
               ? 1
               : 0;
}

int32_t parseStartTable(const StringBuffer* sb, const char* name) {
    return std::string(sb->data, static_cast<size_t>(sb->size)) == "<" + std::string(name) + ">";
}

int32_t parseEndTable(const StringBuffer* sb, const char* name) {
    return std::string(sb->data, static_cast<size_t>(sb->size)) == "</" + std::string(name) + ">";
}

int32_t isTrueTag(const StringBuffer* sb) {
    return sb->size == 4 && memcmp(sb->data, "true", 4) == 0 ? 1 : 0;
}

int32_t parseServiceControlData(const StringBuffer* sb, ServiceControlData* scd) {
    scd->value = 0;
    if (isTag(sb) == 0)
        return CODEC_FAILED;
    // The copy is cut step by step with NULs. "<response:0,12,345:done>" splits into "response",
    // "0,12,345" and "done>", and the numbers then into "0", "12" and "345", which gives ok 1,
    // resultCode 12, value 345 and the message "done".
    std::string copy(sb->data, static_cast<size_t>(sb->size));
    char* name = copy.data() + 1;
    char* numbers = strchr(name, ':');
    if (numbers == nullptr)
        return CODEC_FAILED;
    *numbers++ = '\0';
    if (strcmp(name, "response") != 0)
        return CODEC_FAILED;
    char* message = strchr(numbers, ':');
    if (message == nullptr)
        return CODEC_FAILED;
    *message++ = '\0';
    // The message is already cut off, so a comma inside it is not taken for a number separator.
    char* b = strchr(numbers, ',');
    if (b == nullptr)
        return CODEC_FAILED;
    *b++ = '\0';
    char* c = strchr(b, ',');
    if (c == nullptr)
        return CODEC_FAILED;
    *c++ = '\0';
    if (strchr(c, ',') != nullptr)
        return CODEC_FAILED;
    int32_t okNumber = 0, code = 0;
    int64_t value = 0;
    if (stringToInt(numbers, &okNumber) != CODEC_OK || stringToInt(b, &code) != CODEC_OK ||
        stringToBrelInt64(c, &value) != CODEC_OK)
        return CODEC_FAILED;
    if (strchr(message, ':') != nullptr)
        return CODEC_FAILED;
    size_t len = strlen(message) - 1; // the closing '>'
    if (len > static_cast<size_t>(CONTROL_TEXT_MAX))
        len = CONTROL_TEXT_MAX;
    scd->ok = okNumber == 0 ? 1 : 0;
    scd->resultCode = code;
    scd->value = value;
    memcpy(scd->message, message, len);
    scd->message[len] = '\0';
    scd->redirectFilePath[0] = '\0';
    return CODEC_OK;
}
