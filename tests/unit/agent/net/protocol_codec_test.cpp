/*
 * Runs tables of sample text through the protocol codec: control lines, escapes, line reading,
 * tokens, numbers, lists and tags. MemoryStream takes the place of a connection, with source
 * feeding the reads and sink collecting the writes, while Buffer holds text for the functions that
 * work on a StringBuffer. Many rows pin down odd but expected results, so a row that starts
 * failing means the accepted wire format has changed. Most checks print the row's text to identify
 * it.
 */
#include "agent/net/protocol_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/utility/memory_stream.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/list.h"

namespace {

// Owns a StringBuffer for the length of a scope. Several codec functions change the buffer in
// place, and text() then shows the result.
struct Buffer {
    // 64 is only the starting size: the long message below has more than 300 characters, and the
    // constructor expects all of them to be appended.
    StringBuffer* sb = newStringBuffer(64);
    explicit Buffer(const std::string& text = "") {
        EXPECT_EQ(appendString(sb, text.data(), static_cast<int32_t>(text.size())),
                  static_cast<int32_t>(text.size()));
    }
    ~Buffer() { freeStringBuffer(sb); }
    // The size is passed explicitly, so a NUL inside the buffer would show up in a comparison and
    // not cut the text short.
    std::string text() const { return std::string(getString(sb), static_cast<size_t>(getSize(sb))); }
};

TEST(ProtocolCodec, ControlLinesAcceptedAndRefused) {
    struct Case {
        const char* line;
        // The first number on the line is inverted into ok: 0 gives ok 1, and the 1 in the second
        // row gives ok 0.
        int32_t result, ok, code;
        int64_t value;
        const char* message;
    } const cases[] = {
        {"<response:0,0,0:>", CODEC_OK, 1, 0, 0, ""},
        {"<response:1,-1,0:unknown agent>", CODEC_OK, 0, -1, 0, "unknown agent"},
        {"<response:0,0,4294967296000:>", CODEC_OK, 1, 0, 4294967296000, ""},
        {"<response:0,6,-5:time>", CODEC_OK, 1, 6, -5, "time"},
        {"<response:0,0:>", CODEC_FAILED, 0, 0, 0, ""},
        {"<response:0,0,0,0:>", CODEC_FAILED, 0, 0, 0, ""},
        {"<response:0,0,0>", CODEC_FAILED, 0, 0, 0, ""},
        {"<response:0,0,0:a:b>", CODEC_FAILED, 0, 0, 0, ""},
        {"<response:0,0,x:>", CODEC_FAILED, 0, 0, 0, ""},
        {"<response:0,0, 0:>", CODEC_FAILED, 0, 0, 0, ""}, // " 0" is not a number
        {"<respons:0,0,0:>", CODEC_FAILED, 0, 0, 0, ""},
        {"response:0,0,0:", CODEC_FAILED, 0, 0, 0, ""},
        {"<>", CODEC_FAILED, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Buffer b(c.line);
        ServiceControlData scd{};
        // These values differ from what a parse would leave, so the checks can tell a field that
        // was cleared from one that was not touched.
        scd.ok = 7;
        scd.resultCode = 7;
        scd.value = 99;
        strcpy(scd.message, "before");
        strcpy(scd.redirectFilePath, "path");
        ASSERT_EQ(parseServiceControlData(b.sb, &scd), c.result) << c.line;
        if (c.result == CODEC_OK) {
            EXPECT_EQ(scd.ok, c.ok) << c.line;
            EXPECT_EQ(scd.resultCode, c.code) << c.line;
            EXPECT_EQ(scd.value, c.value) << c.line;
            EXPECT_STREQ(scd.message, c.message) << c.line;
            // A successful parse also clears the path left from earlier use.
            EXPECT_STREQ(scd.redirectFilePath, "") << c.line;
        } else { // value cleared, the rest untouched
            EXPECT_EQ(scd.value, 0) << c.line;
            EXPECT_EQ(scd.ok, 7) << c.line;
            EXPECT_STREQ(scd.message, "before") << c.line;
        }
    }
    Buffer longMessage("<response:0,0,0:" + std::string(300, 'm') + ">");
    ServiceControlData scd{};
    ASSERT_EQ(parseServiceControlData(longMessage.sb, &scd), CODEC_OK);
    // An overlong message is cut and not refused: of 300 characters 255 remain, and the line still
    // counts as good.
    EXPECT_EQ(strlen(scd.message), 255u);
}

TEST(ProtocolCodec, EscapesEncodeAndRoundTrip) {
    struct Case {
        const char* text;
        // Empty and null text have marks of their own, so the reader can tell them apart.
        const char* encoded;
    } const cases[] = {
        {"a|b&c", "a&vbar;b&amp;c"},
        {"<x>\r\n", "&lt;x&gt;&cr;&lf;"},
        {"plain", "plain"},
        {"", "&es;"},
        {nullptr, "&nil;"},
    };
    for (const Case& c : cases) {
        MemoryStream mem;
        std::string expect = c.encoded;
        // The result counts encoded characters: the five of a|b&c become 14.
        EXPECT_EQ(writeChunkEncoded(&mem.stream, c.text), static_cast<int32_t>(expect.size()));
        EXPECT_EQ(mem.sink, expect);
        char dest[64];
        EXPECT_EQ(escape(dest, c.text, sizeof dest), ESCAPE_OK);
        EXPECT_EQ(std::string(dest), expect);
        // The size must include the terminating NUL. For plain, which has five characters, a size
        // of 5 is one too small.
        EXPECT_EQ(escape(dest, c.text, static_cast<int32_t>(expect.size())), ESCAPE_NO_ROOM);
        // decoding restores the text
        std::string work = expect;
        // Decoding works in place and may change the pointer, so it gets a writable copy and a
        // separate variable.
        char* p = work.data();
        int32_t n = decodeScpToken(&p, static_cast<int32_t>(work.size()));
        if (c.text == nullptr) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p, static_cast<size_t>(n)), c.text);
        }
    }
    MemoryStream line;
    // The encoded text has 8 characters and CR LF adds 2. The plain line below comes to 3 plus 2.
    EXPECT_EQ(writeLineEncoded(&line.stream, "a|b"), 10);
    EXPECT_EQ(writeLine(&line.stream, "a|b"), 5);
    EXPECT_EQ(line.sink, "a&vbar;b\r\na|b\r\n");
    MemoryStream failing;
    // A failed write has to come back as the stream's own code, not as a count.
    failing.writeResult = STREAM_IO_ERROR;
    EXPECT_EQ(writeLineEncoded(&failing.stream, "x"), STREAM_IO_ERROR);
}

TEST(ProtocolCodec, DecodingRefusesBadEntitiesAndKnowsTheEmptyAndNullPrefixes) {
    struct Case {
        const char* text;
        // A negative result is an error; otherwise it is the decoded length. The beginnings & and
        // &e count as empty text and &n as null, while other cut-off entities such as &amp without
        // its semicolon are refused.
        int32_t result;
        const char* decoded; // none: the pointer becomes none
    } const cases[] = {
        {"&foo;", CODEC_BAD_ESCAPE, ""},
        {"&amp", CODEC_BAD_ESCAPE, ""},
        {"&vbar", CODEC_BAD_ESCAPE, ""},
        {"x&vbarx;", CODEC_BAD_ESCAPE, ""}, // a fifth name character
        {"&;", CODEC_BAD_ESCAPE, ""},
        {"&", 0, ""},
        {"&e", 0, ""},
        {"", 0, ""},
        {"&es;", 0, ""},
        {"&n", 0, nullptr},
        {"&nil;", 0, nullptr},
        {"a&lt;&gt;b", 4, "a<>b"},
    };
    for (const Case& c : cases) {
        std::string work = c.text;
        char* p = work.data();
        int32_t n = decodeScpToken(&p, static_cast<int32_t>(work.size()));
        EXPECT_EQ(n, c.result) << c.text;
        // After an error neither the pointer nor the text is checked, so the decoded column means
        // nothing in those rows.
        if (c.result < 0)
            continue;
        if (c.decoded == nullptr) {
            EXPECT_EQ(p, nullptr) << c.text;
        } else {
            ASSERT_NE(p, nullptr) << c.text;
            // The comparison also needs a NUL right after the decoded text: the last row shrinks
            // from 10 characters to 4.
            EXPECT_STREQ(p, c.decoded) << c.text;
        }
    }
    Buffer nil("&nil;");
    // A buffer cannot express null, so the null mark leaves it empty, with length 0.
    EXPECT_EQ(decodeScpBuffer(nil.sb), 0);
    EXPECT_EQ(nil.text(), "");
    Buffer amp("a&amp;b");
    EXPECT_EQ(decodeScpBuffer(amp.sb), 3);
    EXPECT_EQ(amp.text(), "a&b");
}

TEST(ProtocolCodec, FetchLineEndsOnlyAtCrLf) {
    struct Case {
        std::string source;
        // Each pair is the result and text of one call, in order, on the same stream.
        std::vector<std::pair<int32_t, std::string>> lines;
    } const cases[] = {
        {"abc\r\n", {{CODEC_OK, "abc"}, {STREAM_END, ""}}},
        {"a\rb\r\n", {{CODEC_OK, "a\rb"}}},
        {"a\r\r\nx\r\n", {{CODEC_OK, "a\r\r\nx"}}}, // the CR CR pair does not end the line
        {"a\nb\r\n\r\n", {{CODEC_OK, "a\nb"}, {CODEC_OK, ""}}},
        {"no end", {{STREAM_END, "no end"}}},
        {"held\r", {{STREAM_END, "held"}}}, // a CR at the end of the data is lost
    };
    for (const Case& c : cases) {
        MemoryStream mem;
        mem.source = c.source;
        Buffer line;
        for (const auto& [result, text] : c.lines) {
            // The same buffer serves all calls, so each must replace the old text: after abc the
            // next call has to leave it empty.
            EXPECT_EQ(fetchLine(&mem.stream, line.sb), result) << c.source;
            EXPECT_EQ(line.text(), text) << c.source;
        }
    }
    MemoryStream err;
    err.source = "ab";
    // The data ends in an error here. Its code is passed on, and the part read so far stays in the
    // buffer.
    err.endCode = STREAM_IO_ERROR;
    Buffer line;
    EXPECT_EQ(fetchLine(&err.stream, line.sb), STREAM_IO_ERROR);
    EXPECT_EQ(line.text(), "ab");
    MemoryStream lng;
    lng.source = std::string(20, 'x') + "\r\n";
    // The cap counts the text without CR LF: 20 characters are too many for 16, while exactly 16
    // fit in the case below.
    EXPECT_EQ(fetchLineCapped(&lng.stream, line.sb, 16), CODEC_LINE_TOO_LONG);
    MemoryStream fits;
    fits.source = std::string(16, 'x') + "\r\n";
    EXPECT_EQ(fetchLineCapped(&fits.stream, line.sb, 16), CODEC_OK);
    MemoryStream enc;
    // The second line is complete but holds an unknown entity, which fails the whole line.
    enc.source = "a&vbar;b\r\n&zz;\r\n";
    EXPECT_EQ(readLineEncoded(&enc.stream, line.sb), CODEC_OK);
    EXPECT_EQ(line.text(), "a|b");
    EXPECT_EQ(readLineEncoded(&enc.stream, line.sb), CODEC_FAILED);
}

// The separator is matched as a whole string, unlike the character set of strtok. The cursor
// carries the position between calls, and a null text means to go on from there.
TEST(ProtocolCodec, ScpstrtokQuirks) {
    // Has to be a writable array, because the function puts a NUL where the separator was.
    char text[] = "http://h/p";
    char* cursor = nullptr;
    EXPECT_STREQ(scpstrtok(text, ":", &cursor), "http");
    EXPECT_STREQ(cursor, "//h/p");
    // The rest begins with the separator, so the token is empty and not skipped.
    EXPECT_STREQ(scpstrtok(nullptr, "//", &cursor), "");
    EXPECT_STREQ(cursor, "h/p");
    EXPECT_EQ(scpstrtok(nullptr, ":", &cursor), nullptr); // not found: cursor stays
    EXPECT_STREQ(cursor, "h/p");
    EXPECT_STREQ(scpstrtok(nullptr, "", &cursor), "h/p"); // empty separator: the rest
    // An empty separator does not move the cursor, so the same call again would return the same
    // text.
    EXPECT_STREQ(cursor, "h/p");

    // The first a matches, the second fails against b and the search starts afresh after it. Only
    // b is left, which cannot begin ab.
    char aab[] = "aab";
    EXPECT_EQ(scpstrtok(aab, "ab", &cursor), nullptr); // the mismatching 'a' is not re-tested
    EXPECT_STREQ(cursor, "aab");
    char sep[] = "x::y";
    EXPECT_STREQ(scpstrtok(sep, "::", &cursor), "x");
    EXPECT_STREQ(cursor, "y");
    EXPECT_STREQ(sep + 2, ":y"); // only the separator's first character becomes NUL
    char empty[] = "";
    EXPECT_EQ(scpstrtok(empty, ":", &cursor), nullptr);
    cursor = nullptr;
    EXPECT_EQ(scpstrtok(nullptr, ":", &cursor), nullptr);
}

TEST(ProtocolCodec, NumbersAreNumbersWhenNonZeroOrBeginningWithZero) {
    struct Case {
        const char* text;
        // Zero counts as a number only when the text begins with 0, so a blank before it is
        // refused while a blank before 12 is not. Values out of range are clamped: 99999999999
        // gives INT32_MAX.
        int32_t result;
        int32_t value;
    } const ints[] = {
        {"42", CODEC_OK, 42},   {"-7", CODEC_OK, -7},  {"200abc", CODEC_OK, 200},
        {" 12", CODEC_OK, 12},  {"0", CODEC_OK, 0},    {"00", CODEC_OK, 0},
        {" 0", CODEC_NOT_A_NUMBER, 0}, {"x", CODEC_NOT_A_NUMBER, 0}, {"", CODEC_NOT_A_NUMBER, 0},
        {"99999999999", CODEC_OK, INT32_MAX}, {"-99999999999", CODEC_OK, INT32_MIN},
    };
    for (const Case& c : ints) {
        // Starting from -1 shows that a refused text still sets the value to 0.
        int32_t v = -1;
        EXPECT_EQ(stringToInt(c.text, &v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int64_t v64 = 0;
    EXPECT_EQ(stringToBrelInt64("4294967296000", &v64), CODEC_OK);
    EXPECT_EQ(v64, 4294967296000);
    // Unlike stringToInt, which takes 200 from 200abc, the 64-bit reader refuses trailing
    // characters.
    EXPECT_EQ(stringToBrelInt64("12abc", &v64), CODEC_NOT_A_NUMBER); // strict reading
    EXPECT_EQ(stringToBrelInt64("0", &v64), CODEC_OK);
    // The two longest texts below have 20 characters, so the size must be at least 21 with the
    // NUL.
    char buf[BREL_INT64_TEXT_SIZE];
    EXPECT_STREQ(intToString(buf, INT32_MIN), "-2147483648");
    EXPECT_STREQ(brelInt64ToString(buf, INT64_MIN), "-9223372036854775808");
    EXPECT_STREQ(brelUInt64ToString(buf, UINT64_MAX), "18446744073709551615");
}

TEST(ProtocolCodec, NumberListsSeparatedBySingleBlanks) {
    struct Case {
        // An empty list is written as a single blank; an empty string is refused.
        const char* text;
        int32_t result;
        std::vector<int64_t> values;
    } const cases[] = {
        {" ", CODEC_OK, {}},
        {"1 2 3", CODEC_OK, {1, 2, 3}},
        {"7", CODEC_OK, {7}},
        {"-4 4294967296000", CODEC_OK, {-4, 4294967296000}},
        {"1 x", CODEC_FAILED, {}},
        {"1  2", CODEC_FAILED, {}},
        {"", CODEC_FAILED, {}},
    };
    for (const Case& c : cases) {
        // The element size has to match the reader: int64_t here, int32_t for readIntList below.
        List* list = createList(sizeof(int64_t));
        EXPECT_EQ(readBrelInt64List(c.text, list), c.result) << "'" << c.text << "'";
        // After a failure the list's contents are left unchecked.
        if (c.result == CODEC_OK) {
            std::vector<int64_t> got;
            // A null entry asks for the first one, and null comes back after the last.
            for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e))
                got.push_back(*static_cast<int64_t*>(e));
            EXPECT_EQ(got, c.values) << c.text;
        }
        deleteList(list);
    }
    List* ints = createList(sizeof(int32_t));
    EXPECT_EQ(readIntList("5 6", ints), CODEC_OK);
    EXPECT_EQ(entries(ints), 2);
    EXPECT_EQ(*static_cast<int32_t*>(getNext(ints, getNext(ints, nullptr))), 6);
    deleteList(ints);
}

TEST(ProtocolCodec, FieldsSplitAtTheSeparator) {
    struct Case {
        const char* text;
        int32_t result;
        // Empty fields are refused at the start, in the middle and at the end.
        std::vector<std::string> fields;
    } const cases[] = {
        {"a|b|c", CODEC_OK, {"a", "b", "c"}},
        {"one", CODEC_OK, {"one"}},
        {"|a", CODEC_FAILED, {}},
        {"a|", CODEC_FAILED, {}},
        {"a||b", CODEC_FAILED, {}},
        {"", CODEC_FAILED, {}},
    };
    for (const Case& c : cases) {
        Buffer b(c.text);
        List* list = createList(sizeof(char*));
        EXPECT_EQ(tokenizeBuffer(b.sb, '|', list), c.result) << c.text;
        std::vector<std::string> got;
        // Each entry is itself a char pointer, hence the double dereference; the text is copied
        // into got.
        for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e))
            got.emplace_back(*static_cast<char**>(e));
        // Checked for refused rows too, so a failed split must leave the list empty, even for a||b
        // where a good field comes first.
        EXPECT_EQ(got, c.fields) << c.text;
        deleteList(list);
    }
}

TEST(ProtocolCodec, Tags) {
    struct Case {
        const char* text;
        // The match is exact, so one trailing blank makes every column 0. The nameless </> counts
        // as a tag but not as an end tag, and <> as neither.
        int32_t tag, endTag, startFiles, endFiles, isTrue;
    } const cases[] = {
        {"<>", 0, 0, 0, 0, 0},
        {"</>", 1, 0, 0, 0, 0},
        {"<files>", 1, 0, 1, 0, 0},
        {"</files>", 1, 1, 0, 1, 0},
        {"<files> ", 0, 0, 0, 0, 0},
        {"true", 0, 0, 0, 0, 1},
        {"true ", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Buffer b(c.text);
        EXPECT_EQ(isTag(b.sb), c.tag) << c.text;
        EXPECT_EQ(isEndTableTag(b.sb), c.endTag) << c.text;
        EXPECT_EQ(parseStartTable(b.sb, "files"), c.startFiles) << c.text;
        EXPECT_EQ(parseEndTable(b.sb, "files"), c.endFiles) << c.text;
        EXPECT_EQ(isTrueTag(b.sb), c.isTrue) << c.text;
    }
}

} // namespace
