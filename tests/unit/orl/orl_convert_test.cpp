/*
 * Tests conversion between local code sets, UTF-8 and UTF-16 units, through one-shot calls,
 * restartable calls and allocating calls. A handle carries a substitution count and, for shifting
 * sets, the shift states between calls, so tests clear the count before a conversion and read it
 * after. Fixed cases pin the edges of the encodings. Further tests compare long texts converted in
 * one large buffer with the same text in small ones, and the last test checks the generated tables
 * against iconv.
 */
#include "orl/orl_convert.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orl/orl_codeset_impl.h"
#include "orl_test_support.h"

namespace {

// Reads and clears the count in one step. Called before a conversion it throws away what earlier
// work left on the handle, which matters for built-in handles because tests share them; called
// after, it gives that conversion's own count.
uint16_t takeSubs(orl_cs* cs) {
    return cs->subsCount.exchange(0);
}

// One input with its expected units and substitutions. dstSize counts UTF-16 units, not bytes, and
// the expected output has no terminator because the length is passed explicitly.
struct Utf8ToUcs2Case {
    const char* name;
    std::string in;
    int dstSize;
    std::vector<orl_wchar> out;
    uint16_t subs;
};

// Malformed input costs a '?' and a count, while a character merely cut off by the end of the
// input is left out with no count: "a" E2 82 gives just 'a' and 0. A pair is written whole or not
// at all, so U+1F600 after 'a' does not go into two units. For that character, 1F600 less 10000 is
// F600; its upper ten bits 3D give D83D and its lower ten bits 200 give DE00.
TEST(OrlConvertUtf8, ToUcs2OneShot) {
    const Utf8ToUcs2Case cases[] = {
        {"ascii", "abc", 8, {'a', 'b', 'c'}, 0},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", 8, {0xE9, 0x20AC}, 0},
        {"four bytes to a pair", "\xF0\x9F\x98\x80", 8, {0xD83D, 0xDE00}, 0},
        {"lone continuation", "a\x80z", 8, {'a', '?', 'z'}, 1},
        {"invalid lead F8", "\xF8z", 8, {'?', 'z'}, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80z", 8, {'?', 'z'}, 1},
        {"cut inside a character", "a\xE2\x82", 8, {'a'}, 0},
        {"pair does not fit", "a\xF0\x9F\x98\x80", 2, {'a'}, 0},
        // A malformed character is one substitution: its lead byte and the continuation bytes
        // read with it; whatever follows is read as itself.
        {"lead then a lead then LF", "\xE4\xE4\n", 8, {'?', '?', '\n'}, 2},
        {"two-byte lead then ASCII", "=\xC0\x63", 8, {'=', '?', 'c'}, 1},
        {"three-byte lead then ASCII", "\xE2\x82z", 8, {'?', 'z'}, 1},
        {"four-byte lead then ASCII", "\xF0\x9F\x98z", 8, {'?', 'z'}, 1},
        {"cut character then a character", "\xE2\x82\xE2\x82\xAC", 8, {'?', 0x20AC}, 1},
        {"overlong two bytes", "\xC1\xBFz", 8, {'?', 'z'}, 1},
        {"shortest two bytes", "\xC2\x80", 8, {0x80}, 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 8, {'?'}, 1},
        {"shortest three bytes", "\xE0\xA0\x80", 8, {0x800}, 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 8, {'?'}, 1},
        {"shortest four bytes", "\xF0\x90\x80\x80", 8, {0xD800, 0xDC00}, 0},
        {"last before the surrogates", "\xED\x9F\xBF", 8, {0xD7FF}, 0},
        {"first surrogate", "\xED\xA0\x80", 8, {'?'}, 1},
        {"last surrogate", "\xED\xBF\xBF", 8, {'?'}, 1},
        {"first after the surrogates", "\xEE\x80\x80", 8, {0xE000}, 0},
        {"last code point", "\xF4\x8F\xBF\xBF", 8, {0xDBFF, 0xDFFF}, 0},
        {"lead F7", "\xF7\xBF\xBF\xBFz", 8, {'?', 'z'}, 1},
        {"lead F8 takes no continuation", "\xF8\x88\x80\x80\x80", 8, {'?', '?', '?', '?', '?'}, 5},
    };
    orl_cs* cs = orl_cs_new("utf-8");
    for (const auto& c : cases) {
        // The filler value makes a wrong count visible: if the call reported more units than it
        // wrote, EEEE would stay in the resized vector and the comparison would fail.
        std::vector<orl_wchar> dst(16, 0xEEEE);
        takeSubs(cs);
        int n = orl_to_ucs2(cs, c.in.data(), static_cast<int>(c.in.size()), dst.data(), c.dstSize);
        dst.resize(n);
        EXPECT_EQ(dst, c.out) << c.name;
        EXPECT_EQ(takeSubs(cs), c.subs) << c.name;
    }
}

// Long texts take the fast forms; with fewer than eight units of room every character goes
// the general way. Both must give the same units, substitutions and result, wherever in a
// block of eight a malformed or longer character falls.
TEST(OrlConvertUtf8, ToUcs2LongTextsAgreeWithTheGeneralWayAtEveryOffset) {
    const char* const odd[] = {
        "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xC1\xBF",
        "\xC2\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\x80", "\xF8", "\xE2\x82",
        "\xE2\x82\xE2\x82\xAC", "\xC3",
    };
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the c and d after A9 would become part of the escape. The filler is 16 bytes long,
    // with characters of one, two and three bytes.
    const std::string filler = "ab\xC3\xA9" "cd\xE2\x82\xAC" "efgh\xE4\xB8\xAD";
    orl_cs* cs = orl_cs_new("utf-8");
    // Converts the text through successive buffers of the given room. The input pointer and count
    // carry over between calls, while each call gets a fresh output buffer. The final result and
    // the unread byte count are returned together, so a cut character at the end must be left
    // unread by the same amount in both runs.
    auto convert = [&](const std::string& text, size_t room, std::vector<orl_wchar>* units) {
        const char* in = text.data();
        size_t inLeft = text.size();
        int rc = ORL_CONV_FULL;
        while (rc == ORL_CONV_FULL) {
            std::vector<orl_wchar> part(room);
            orl_wchar* out = part.data();
            size_t outLeft = room;
            rc = orl_to_ucs2_r(cs, &in, &inLeft, &out, &outLeft);
            units->insert(units->end(), part.data(), out);
            // A full result with nothing written would repeat forever, so the loop gives up and
            // the comparison reports the difference.
            if (rc == ORL_CONV_FULL && out == part.data())
                break; // no progress
        }
        return std::make_pair(rc, inLeft);
    };
    for (const char* piece : odd) {
        for (size_t at = 0; at < 12; ++at) {
            // With the piece at the end, a cut form such as E2 82 stays unread as partial input;
            // with filler after it, the next byte proves it malformed and it is replaced.
            for (bool atEnd : {false, true}) {
                // The cut may fall inside a filler character: at 3 the prefix is "ab" and a lone
                // C3, so the piece also follows an unfinished character.
                std::string text = (filler + filler).substr(0, at);
                text += piece;
                if (!atEnd)
                    text += filler + filler;
                std::vector<orl_wchar> fast, general;
                takeSubs(cs);
                // UTF-8 yields at most one unit per input byte, so eight units more than the byte
                // count lets a single call finish with at least eight units still free throughout.
                auto fastRc = convert(text, text.size() + 8, &fast);
                uint16_t fastSubs = takeSubs(cs);
                // Seven units of room is below the eight that the fast forms need. The first run's
                // count has been taken by now, so the two runs are not added together.
                auto generalRc = convert(text, 7, &general);
                EXPECT_EQ(fast, general) << at << " " << atEnd;
                EXPECT_EQ(fastRc, generalRc) << at << " " << atEnd;
                EXPECT_EQ(fastSubs, takeSubs(cs)) << at << " " << atEnd;
            }
        }
    }
    orl_cs_free(cs);
}

struct Ucs2ToUtf8Case {
    const char* name;
    std::vector<orl_wchar> in;
    std::string out;
    uint16_t subs;
};

// A high surrogate in last place is left out without a count, since its low half could still
// follow, whereas a lone low surrogate is replaced at once. The other cases sit on the length
// limits: 7FF is the last value in two bytes (DF BF) and 800 the first in three, and DBFF DFFF is
// U+10FFFF.
TEST(OrlConvertUtf8, FromUcs2OneShot) {
    const Ucs2ToUtf8Case cases[] = {
        {"bmp", {'A', 0xE9, 0x3000}, "A\xC3\xA9\xE3\x80\x80", 0},
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0},
        {"lone low surrogate", {0xDE00, 'x'}, "?x", 1},
        // A high surrogate followed by a non-low unit consumes both.
        {"high then non-low", {0xD83D, 'x', 'y'}, "?y", 1},
        {"high as the last unit", {'a', 0xD83D}, "a", 0},
        {"last two-byte, first three-byte", {0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80", 0},
        {"last before the surrogates", {0xD7FF}, "\xED\x9F\xBF", 0},
        {"first pair", {0xD800, 0xDC00}, "\xF0\x90\x80\x80", 0},
        {"last pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", 0},
        {"first low surrogate alone", {0xDC00, 'x'}, "?x", 1},
        {"last low surrogate alone", {0xDFFF, 'x'}, "?x", 1},
        {"first after the surrogates", {0xE000}, "\xEE\x80\x80", 0},
    };
    orl_cs* cs = orl_cs_new("UTF-8");
    for (const auto& c : cases) {
        char dst[32];
        takeSubs(cs);
        int n = orl_from_ucs2(cs, c.in.data(), static_cast<int>(c.in.size()), dst, sizeof(dst));
        EXPECT_EQ(std::string(dst, n), c.out) << c.name;
        EXPECT_EQ(takeSubs(cs), c.subs) << c.name;
    }
}

// A source length of -1 means NUL-terminated text. The terminator then gets its place before any
// character does, and it is included in the returned count.
TEST(OrlConvertUtf8, TerminatorIsReservedAndCounted) {
    orl_cs* cs = orl_cs_new("utf8");
    char dst[8];
    // Filled with a non-zero byte so that the NUL checked below must have been written by the
    // call.
    memset(dst, 'x', sizeof(dst));
    EXPECT_EQ(orl_to_utf8(cs, "abc", -1, dst, 1), 1);
    EXPECT_EQ(dst[0], '\0');
    EXPECT_EQ(orl_to_utf8(cs, "abc", -1, dst, 0), 0);
    // Of the four bytes one is kept for the NUL, leaving three: 'a' and 'b' take two, and the
    // two-byte character does not fit in the last.
    EXPECT_EQ(orl_to_utf8(cs, "ab\xC3\xA9", -1, dst, 4),
              3); // "ab" + NUL: the character is cut whole
    EXPECT_STREQ(dst, "ab");
    orl_wchar units[4];
    EXPECT_EQ(orl_to_ucs2(cs, "\xC3\xA9z", -1, units, 4), 3);
    EXPECT_EQ(units[0], 0xE9);
    EXPECT_EQ(units[2], 0);
    const orl_wchar src[] = {0xE9, 0};
    EXPECT_EQ(orl_from_ucs2(cs, src, -1, dst, sizeof(dst)), 3);
    EXPECT_STREQ(dst, "\xC3\xA9");
}

// A restartable call moves the caller's pointers and counts past whole characters only, so the
// caller can refill or drain a buffer and call again with the same variables.
TEST(OrlConvertUtf8, RestartableStopsAtCharacterBoundaries) {
    orl_cs* cs = orl_cs_new("utf8");
    const char text[] = "a\xE2\x82";
    const char* in = text;
    // Three bytes leave out the array's own NUL, which would otherwise end the unfinished
    // character and make it malformed instead of partial.
    size_t inLeft = 3;
    orl_wchar units[4];
    orl_wchar* out = units;
    size_t outLeft = 4;
    EXPECT_EQ(orl_to_ucs2_r(cs, &in, &inLeft, &out, &outLeft), ORL_CONV_PARTIAL);
    // Only 'a' is consumed. E2 82 stays unread, to be offered again together with the bytes that
    // follow it.
    EXPECT_EQ(in, text + 1);
    EXPECT_EQ(inLeft, 2u);
    EXPECT_EQ(outLeft, 3u);

    const char wide[] = "\xC3\xA9\xC3\xA9";
    in = wide;
    inLeft = 4;
    char bytes[3];
    char* o = bytes;
    // Room for one and a half characters: the first takes two bytes, and the second stays unread
    // with one byte of output unused.
    outLeft = 3;
    EXPECT_EQ(orl_to_utf8_r(cs, &in, &inLeft, &o, &outLeft), ORL_CONV_FULL);
    EXPECT_EQ(in, wide + 2);
    EXPECT_EQ(outLeft, 1u);
}

// The internal set copies bytes without checking them, so E9 80 comes out as it went in although
// it is not valid UTF-8. Between bytes and units the values are equal; a unit above FF has no
// byte, so 100 becomes '?' and is counted.
TEST(OrlConvertPassThrough, BytesAndUnits) {
    orl_cs* os = orl_cs_new("INTERNAL37");
    ASSERT_NE(os, nullptr);
    char bytes[8];
    EXPECT_EQ(orl_to_utf8(os, "\xE9\x80", 2, bytes, sizeof(bytes)), 2);
    EXPECT_EQ(std::string(bytes, 2), "\xE9\x80");
    orl_wchar units[4];
    EXPECT_EQ(orl_to_ucs2(os, "\xE9", 1, units, 4), 1);
    EXPECT_EQ(units[0], 0xE9);
    const orl_wchar src[] = {0xFF, 0x100};
    EXPECT_EQ(orl_from_ucs2(os, src, 2, bytes, sizeof(bytes)), 2);
    EXPECT_EQ(std::string(bytes, 2), "\xFF?");
    EXPECT_EQ(takeSubs(os), 1);
    orl_cs_free(os);
}

// Here the reported length leaves out the NUL: two, one and two bytes make 5, where a one-shot
// call with -1 counts the terminator as well. The caller owns the buffer and releases it with
// orl_free.
TEST(OrlConvertAlloc, BuffersHoldTheWholeText) {
    orl_cs* cs = orl_cs_new("utf8");
    int n = -1;
    char* text = orl_tou_alloc(cs, "\xC3\xA9t\xC3\xA9", -1, &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9");
    orl_free(text);
}

// --- the table code sets -------------------------------------------------------------------

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

struct TableCase {
    const char* name;
    const char* table;
    bool toUtf8; // local -> UTF-8, else UTF-8 -> local
    std::string in;
    std::string out;
    uint16_t subs;
};

// How much a malformed sequence swallows depends on the set. EUC-JP A4 21 is one '?' with the
// trail gone, while GB18030 81 3A gives '?' and then ':' because the second byte is read again. A
// well-formed GB18030 sequence with no character, such as 84 31 A5 30, is one '?' for its four
// bytes. In EBCDIC the substitute is 6F, the same byte as a real question mark, so only the count
// tells them apart. Both 15 and 25 read as line feed, but line feed is written as 15.
TEST(OrlConvertTables, OneShotCases) {
    const TableCase cases[] = {
        {"latin-1 byte", "ISO88591", true, "\xE9", "\xC3\xA9", 0},
        {"latin-1 unmapped euro", "ISO88591", false, "\xE2\x82\xAC", "?", 1},
        {"four-byte UTF-8 into a single-byte set", "ISO88591", false, "\xF0\x9F\x98\x80", "?", 1},
        {"UTF-8 bad continuation into a single-byte set", "ISO88591", false, "\xE4\xE4\n", "??\n",
         2},
        {"UTF-8 overlong into a single-byte set", "ISO88591", false, "=\xC0\x63", "=?c", 1},
        {"UTF-8 overlong three bytes into a single-byte set", "ISO88591", false, "\xE0\x83\xA9",
         "?", 1},
        {"UTF-8 shortest two bytes into a single-byte set", "ISO88591", false, "\xC2\xA0", "\xA0",
         0},
        {"UTF-8 bad continuation into double byte", "SHIFTJIS", false, "\xE3\x81z", "?z", 1},
        {"cp1252 euro", "CP1252", false, "\xE2\x82\xAC", "\x80", 0},
        {"UTF-8 cut at the end", "ISO88591", false, "a\xE2\x82", "a", 0},
        {"cp1252 byte 0x80", "CP1252", true, "\x80", "\xE2\x82\xAC", 0},
        {"cp1252 last ASCII byte", "CP1252", true, "\x7F", "\x7F", 0},
        {"cp1252 U+0080 has no byte", "CP1252", false, "\xC2\x80", "?", 1},
        {"shift-jis two bytes", "SHIFTJIS", true, "\x82\xA0", "\xE3\x81\x82", 0},
        {"shift-jis from UTF-8", "SHIFTJIS", false, "\xE3\x81\x82z", "\x82\xA0z", 0},
        {"shift-jis single-byte kana", "SHIFTJIS", true, "\xB1", "\xEF\xBD\xB1", 0},
        {"shift-jis lead byte at the end", "SHIFTJIS", true, "a\x82", "a", 0},
        {"shift-jis invalid byte", "SHIFTJIS", true,
         "\x80"
         "a",
         "?a", 1},
        // Shift_JIS: the single-byte kana A1-DF, lead bytes 81-9F and E0-FC, trails 40-FC.
        {"shift-jis first kana", "SHIFTJIS", true, "\xA1", "\xEF\xBD\xA1", 0},
        {"shift-jis last kana", "SHIFTJIS", true, "\xDF", "\xEF\xBE\x9F", 0},
        {"shift-jis A0 before the kana", "SHIFTJIS", true, "\xA0z", "?z", 1},
        {"shift-jis first lead and trail", "SHIFTJIS", true, "\x81\x40", "\xE3\x80\x80", 0},
        {"shift-jis last trail", "SHIFTJIS", true, "\x81\xFC", "\xE2\x97\xAF", 0},
        {"shift-jis trail 0x7F", "SHIFTJIS", true, "\x81\x7Fz", "?z", 1},
        {"shift-jis last lead of the first run", "SHIFTJIS", true, "\x9F\x40", "\xE6\xAA\x97", 0},
        {"shift-jis first lead of the second run", "SHIFTJIS", true, "\xE0\x40", "\xE6\xBC\xBE", 0},
        {"shift-jis FD after the leads", "SHIFTJIS", true, "\xFDz", "?z", 1},
        {"euc-jp two bytes", "EUCJP", true, "\xA4\xA2", "\xE3\x81\x82", 0},
        {"euc-jp three bytes", "EUCJP", true, "\x8F\xB0\xA1", "\xE4\xB8\x82", 0},
        {"euc-jp three bytes back", "EUCJP", false, "\xE4\xB8\x82", "\x8F\xB0\xA1", 0},
        {"euc-jp trail outside the node", "EUCJP", true, "\xA4\x21z", "?z", 1},
        {"euc-jp invalid lead", "EUCJP", true, "\xA0z", "?z", 1},
        {"euc-jp cut inside three bytes", "EUCJP", true, "z\x8F\xB0", "z", 0},
        // EUC-JP: two bytes A1-FE A1-FE, kana 8E A1-DF, three bytes 8F A1-FE A1-FE.
        {"euc-jp first two bytes", "EUCJP", true, "\xA1\xA1", "\xE3\x80\x80", 0},
        {"euc-jp first trail of a node", "EUCJP", true, "\xA4\xA1", "\xE3\x81\x81", 0},
        {"euc-jp trail 0xFF", "EUCJP", true, "\xA4\xFFz", "?z", 1},
        {"euc-jp first kana", "EUCJP", true, "\x8E\xA1", "\xEF\xBD\xA1", 0},
        {"euc-jp last kana", "EUCJP", true, "\x8E\xDF", "\xEF\xBE\x9F", 0},
        {"euc-jp after the last kana", "EUCJP", true, "\x8E\xE0z", "?z", 1},
        {"euc-jp first three bytes", "EUCJP", true, "\x8F\xA2\xAF", "\xCB\x98", 0},
        {"gb18030 first four-byte index", "GB18030", true, "\x81\x30\x81\x30", "\xC2\x80", 0},
        {"gb18030 first supplementary", "GB18030", true, "\x90\x30\x81\x30", "\xF0\x90\x80\x80", 0},
        {"gb18030 supplementary back", "GB18030", false, "\xF0\x90\x80\x80", "\x90\x30\x81\x30", 0},
        {"gb18030 two bytes", "GB18030", false, "\xE4\xB8\xAD", "\xD6\xD0", 0},
        {"gb18030 trail below 0x40", "GB18030", true, "\x81\x3A", "?:", 1},
        {"gb18030 trail 0xFF and lead 0xFF", "GB18030", true, "\xFE\xFF", "??", 2},
        {"gb18030 bad third byte", "GB18030", true, "\x81\x30\xFF\x30", "?0?0", 2},
        {"gb18030 cut inside four bytes", "GB18030", true, "z\x81\x30\x81", "z", 0},
        {"gb18030 above U+10FFFF", "GB18030", false, "\xF4\x90\x80\x80", "?", 1},
        // The first and last character of each form, and the sequences just outside them.
        {"gb18030 first two-byte", "GB18030", true, "\x81\x40", "\xE4\xB8\x82", 0},
        {"gb18030 last two-byte", "GB18030", true, "\xFE\xFE", "\xEE\x93\x85", 0},
        {"gb18030 first two-byte back", "GB18030", false, "\xE4\xB8\x82", "\x81\x40", 0},
        {"gb18030 last two-byte back", "GB18030", false, "\xEE\x93\x85", "\xFE\xFE", 0},
        {"gb18030 trail 0x7F", "GB18030", true, "\x81\x7F", "?\x7F", 1},
        {"gb18030 trail below the digits", "GB18030", true, "\x81\x2F", "?/", 1},
        {"gb18030 third byte 0x80", "GB18030", true, "\x81\x30\x80\x30", "?0?0", 2},
        {"gb18030 fourth byte above the digits", "GB18030", true, "\x81\x30\x81\x3A", "?0?:", 2},
        {"gb18030 first four-byte back", "GB18030", false, "\xC2\x80", "\x81\x30\x81\x30", 0},
        {"gb18030 last four-byte BMP", "GB18030", true, "\x84\x31\xA4\x39", "\xEF\xBF\xBF", 0},
        {"gb18030 last four-byte BMP back", "GB18030", false, "\xEF\xBF\xBF", "\x84\x31\xA4\x39",
         0},
        {"gb18030 after the last BMP", "GB18030", true, "\x84\x31\xA5\x30", "?", 1},
        {"gb18030 before the first supplementary", "GB18030", true, "\x8F\x39\xFE\x39", "?", 1},
        {"gb18030 last supplementary", "GB18030", true, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF", 0},
        {"gb18030 last supplementary back", "GB18030", false, "\xF4\x8F\xBF\xBF",
         "\xE3\x32\x9A\x35", 0},
        {"gb18030 after the last supplementary", "GB18030", true, "\xE3\x32\x9A\x36", "?", 1},
        {"gb18030 highest four-byte form", "GB18030", true, "\xFE\x39\xFE\x39", "?", 1},
        {"ebcdic 1047 new lines", "1047", true, "\x15\x25\xC1", "\n\nA", 0},
        {"ebcdic 1047 line feed", "1047", false, "\nA?", "\x15\xC1\x6F", 0},
        {"ebcdic 1047 unmapped", "1047", false, "\xE2\x82\xAC", "\x6F", 1},
        {"ebcdic 037 cent", "037", true, "\x4A", "\xC2\xA2", 0},
        {"ebcdic double byte in and out", "939", true, "\xC1\x0E\x44\x81\x0F\xC1",
         "A\xE3\x81\x82"
         "A",
         0},
        {"ebcdic double byte, control in db mode", "939", true, "\x0E\x05\x0F", "\t", 0},
        {"ebcdic 1047 byte outside the invariants", "1047", true, "\x41", "\xC2\xA0", 0},
        {"ebcdic 1047 value outside the invariants", "1047", false, "\xC2\xA0", "\x41", 0},
        // In double-byte mode bytes below 0x40 and 0xFF are single bytes, 0x40 leads a pair.
        {"ebcdic double byte space", "939", true, "\x0E\x40\x40\x0F", "\xE3\x80\x80", 0},
        {"ebcdic double byte 0x3F is one byte", "939", true, "\x0E\x3F\x0F", "\x1A", 0},
        {"ebcdic double byte 0xFF is one byte", "939", true, "\x0E\xFF\x0F\xC1", "?A", 1},
    };
    for (const auto& c : cases) {
        orl_cs* cs = orltest::openGenerated(c.table);
        ASSERT_NE(cs, nullptr) << c.table;
        takeSubs(cs);
        char out[64];
        int n =
            c.toUtf8
                ? orl_to_utf8(cs, c.in.data(), static_cast<int>(c.in.size()), out, sizeof(out))
                : orl_from_utf8(cs, c.in.data(), static_cast<int>(c.in.size()), out, sizeof(out));
        // Compared as hex so that a failure message shows the bytes in readable form.
        EXPECT_EQ(hex(std::string(out, n)), hex(c.out)) << c.name;
        EXPECT_EQ(takeSubs(cs), c.subs) << c.name;
        orl_cs_free(cs);
    }
}

// Code set 939 switches between single-byte and double-byte mode with the shift bytes 0E (SO) and
// 0F (SI). U+3042 is 44 81, so with a following 'A' the text becomes 0E 44 81 0F C1, five bytes.
TEST(OrlConvertTables, EbcdicDoubleByteShiftStates) {
    orl_cs* cs = orltest::openGenerated("939");
    ASSERT_NE(cs, nullptr);
    const orl_wchar text[] = {0x3042, 'A'};
    char out[16];
    int n = orl_from_ucs2(cs, text, 2, out, sizeof(out));
    ASSERT_EQ(n, 5);
    EXPECT_EQ(out[0], 0x0E);
    EXPECT_EQ(out[3], 0x0F);
    EXPECT_EQ(static_cast<unsigned char>(out[4]), 0xC1);
    // Ending in double-byte mode, the one-shot closes with SI; it keeps room for it.
    EXPECT_EQ(orl_from_ucs2(cs, text, 1, out, sizeof(out)), 4);
    EXPECT_EQ(out[3], 0x0F);
    EXPECT_EQ(orl_from_ucs2(cs, text, 1, out, 4), 4);
    // Three bytes would hold 0E 44 81 but not the closing SI, so nothing is written.
    EXPECT_EQ(orl_from_ucs2(cs, text, 1, out, 3), 0);

    // Restartable: the state carries over; the flush call writes SI only with room for it.
    const orl_wchar* in = text;
    size_t inLeft = 1;
    char* o = out;
    // Unlike the one-shot call, the restartable one keeps no room for SI: three bytes suffice, and
    // the handle stays in double-byte mode.
    size_t outLeft = 3;
    EXPECT_EQ(orl_from_ucs2_r(cs, &in, &inLeft, &o, &outLeft), ORL_CONV_DONE);
    EXPECT_EQ(outLeft, 0u);
    // Null input asks for the closing shift. With no room left it reports full and keeps the
    // state, so the same request can be repeated; the output pointer still stands at out + 3,
    // where SI lands once a byte is allowed.
    EXPECT_EQ(orl_from_ucs2_r(cs, nullptr, nullptr, &o, &outLeft), ORL_CONV_FULL);
    outLeft = 1;
    EXPECT_EQ(orl_from_ucs2_r(cs, nullptr, nullptr, &o, &outLeft), ORL_CONV_DONE);
    EXPECT_EQ(out[3], 0x0F);

    // Reading: the input shift carries over between calls and a lead byte waits for its trail.
    const char part1[] = "\x0E\x44";
    const char* p = part1;
    inLeft = 2;
    orl_wchar units[4];
    orl_wchar* u = units;
    outLeft = 4;
    EXPECT_EQ(orl_to_ucs2_r(cs, &p, &inLeft, &u, &outLeft), ORL_CONV_PARTIAL);
    // SO has been consumed and shows in inShift. The lead byte 44 is the one left over, and must
    // be offered again with its trail.
    EXPECT_EQ(inLeft, 1u);
    EXPECT_EQ(cs->inShift, 1);
    orl_cs_free(cs);
}

// The one-shot call keeps a byte for the closing SI only while a double-byte run is open.
TEST(OrlConvertTables, EbcdicDoubleByteRoomForShiftIn) {
    const struct {
        std::string in;
        int dstSize;
        std::string out;
    } cases[] = {
        {"AB", 2, "\xC1\xC2"},
        {"ABC", 3, "\xC1\xC2\xC3"},
        {"A\xE3\x81\x82", 4, "\xC1"},
        {"A\xE3\x81\x82", 5, "\xC1\x0E\x44\x81\x0F"},
        {"\xE3\x81\x82"
         "A",
         5, "\x0E\x44\x81\x0F\xC1"},
        {"\xE3\x81\x82\xE3\x81\x82", 5, "\x0E\x44\x81\x0F"},
        {"\xE3\x81\x82\xE3\x81\x82", 6, "\x0E\x44\x81\x44\x81\x0F"},
    };
    orl_cs* cs = orltest::openGenerated("939");
    ASSERT_NE(cs, nullptr);
    for (const auto& c : cases) {
        char out[16];
        int n = orl_from_utf8(cs, c.in.data(), static_cast<int>(c.in.size()), out, c.dstSize);
        EXPECT_EQ(hex(std::string(out, n)), hex(c.out)) << hex(c.in) << " into " << c.dstSize;
        // The handle serves all the cases, so a run left open here would make the next one start
        // in double-byte mode, without its SO.
        EXPECT_EQ(cs->outShift, 0) << hex(c.in) << " into " << c.dstSize;
    }
    orl_cs_free(cs);
}

TEST(OrlConvertTables, OutputFullKeepsWholeCharacters) {
    orl_cs* cs = orltest::openGenerated("SHIFTJIS");
    ASSERT_NE(cs, nullptr);
    const char text[] = "a\xE3\x81\x82";
    const char* in = text;
    size_t inLeft = 4;
    char out[2];
    char* o = out;
    size_t outLeft = 2;
    // 'a' takes one of the two bytes and the double-byte character does not fit in the other, so
    // it stays unread and that byte stays unused.
    EXPECT_EQ(orl_from_utf8_r(cs, &in, &inLeft, &o, &outLeft), ORL_CONV_FULL);
    EXPECT_EQ(in, text + 1);
    EXPECT_EQ(outLeft, 1u);
    orl_cs_free(cs);
}

// A single-byte conversion of a whole text writes what its characters converted one at a time
// write, at every output size: whole characters only, nothing past the reported end, and the
// substitutions of the characters taken.
TEST(OrlConvertTables, SingleByteTextsAgreeWithTheirCharactersAtEveryOutputSize) {
    // What one character gives when converted alone: its output bytes and its substitutions. The
    // expected output for a whole text is built up from these.
    struct Piece {
        std::string bytes;
        uint16_t subs;
    };
    // (code set, input split into characters, converting into UTF-8 (true) or from it)
    auto check = [](orl_cs* cs, const std::vector<std::string>& chars, bool toUtf8,
                    const char* label) {
        auto convert = [&](const std::string& in, size_t room, int* rc, size_t* taken) {
            // Eight guard bytes follow the allowed room, and the whole buffer starts as AA. The
            // check below covers everything after the reported end, so it catches writes into the
            // unused room as well as beyond it.
            std::string out(room + 8, '\xAA');
            const char* i = in.data();
            size_t inLeft = in.size();
            char* o = out.data();
            size_t outLeft = room;
            *rc = toUtf8 ? orl_to_utf8_r(cs, &i, &inLeft, &o, &outLeft)
                         : orl_from_utf8_r(cs, &i, &inLeft, &o, &outLeft);
            *taken = static_cast<size_t>(i - in.data());
            size_t written = static_cast<size_t>(o - out.data());
            EXPECT_EQ(out.substr(written), std::string(room + 8 - written, '\xAA'))
                << label << ": written past the end at room " << room;
            return out.substr(0, written);
        };
        std::vector<Piece> pieces;
        std::string text;
        for (const std::string& c : chars) {
            int rc = 0;
            size_t taken = 0;
            takeSubs(cs);
            // The members of a braced list are evaluated from left to right, so the conversion has
            // run before its count is taken. As ordinary function arguments the order would not be
            // fixed.
            pieces.push_back({convert(c, 16, &rc, &taken), takeSubs(cs)});
            text += c;
        }
        std::string whole;
        for (const Piece& piece : pieces)
            whole += piece.bytes;
        // Room runs from nothing up to exactly the full output, so every possible cut is tried and
        // the last round must finish.
        for (size_t room = 0; room <= whole.size(); ++room) {
            int rc = 0;
            size_t taken = 0;
            takeSubs(cs);
            std::string out = convert(text, room, &rc, &taken);
            std::string expected, expectedIn;
            uint16_t subs = 0;
            size_t k = 0;
            // Takes the longest run of leading characters that fits and stops at the first that
            // does not, even if a later, shorter one would. For CP1252 into UTF-8 with room 129,
            // bytes 00 to 7F fill 128; byte 80 needs three, so 128 are taken and the result is
            // full.
            for (; k < chars.size() && expected.size() + pieces[k].bytes.size() <= room; ++k) {
                expected += pieces[k].bytes;
                expectedIn += chars[k];
                subs = static_cast<uint16_t>(subs + pieces[k].subs);
            }
            EXPECT_EQ(out, expected) << label << " at room " << room;
            EXPECT_EQ(taken, expectedIn.size()) << label << " at room " << room;
            EXPECT_EQ(takeSubs(cs), subs) << label << " at room " << room;
            EXPECT_EQ(rc, k == chars.size() ? ORL_CONV_DONE : ORL_CONV_FULL) << label << " " << room;
        }
    };
    // All 256 byte values in order, twice over, so the plain ASCII stretch also comes directly
    // after the high bytes.
    std::vector<std::string> everyByte;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            everyByte.push_back(std::string(1, static_cast<char>(b)));
    // ASCII runs with two- and three-byte characters and unmapped ones between them.
    const std::vector<std::string> utf8 = {"a", "b", "c", "d", "e", "\xC3\xA9", "f", "g",
                                           "\xE2\x82\xAC", "h", "\xF0\x9F\x98\x80", "i",
                                           "j", "k", "l", "m", "\n", "\x7F", "\x01", "z"};
    // The sets differ in kind: ISO88596 leaves many bytes without a character, and in 1047 ASCII
    // text does not keep its byte values.
    for (const char* name : {"CP1252", "ISO88596", "1047", "ISO88591"}) {
        orl_cs* cs = orltest::openGenerated(name);
        ASSERT_NE(cs, nullptr) << name;
        check(cs, everyByte, true, name);
        check(cs, utf8, false, name);
        orl_cs_free(cs);
    }
}

// Long multi-byte texts take the runs of ASCII and mapped two-byte characters; with less
// room than a block needs every character is decoded one at a time. Both must give the same
// text, substitutions and result wherever a character of another kind falls.
TEST(OrlConvertTables, MultiByteLongTextsAgreeWithTheGeneralWayAtEveryOffset) {
    struct Set {
        const char* table;
        std::string filler;             // ASCII and mapped two-byte characters
        std::vector<std::string> odd;   // other forms, malformed ones and cut ones
    } sets[] = {
        {"EUCJP", "ab\xA4\xA2\xC6\xFC\xCB\xDC" "cd\xA5\xC6",
         {"\x8F\xB0\xA1", "\x8E\xA1", "\xA4\x21", "\xA0", "\xA4\xFF", "\x8F\xB0", "\xA4"}},
        {"GB18030", "ab\xD6\xD0\xCE\xC4" "cd\xA8\xA6\x80",
         {"\x81\x30\x81\x30", "\x90\x30\x81\x30", "\x81\x3A", "\xFE\xFF", "\x81\x30\xFF\x30",
          "\x81\x30\x81", "\xFF", "\xD6"}},
    };
    for (const Set& set : sets) {
        orl_cs* cs = orltest::openGenerated(set.table);
        ASSERT_NE(cs, nullptr) << set.table;
        // The text in rooms of `room` units at a time (restarting after each full room).
        auto convert = [&](const std::string& text, size_t room, bool toUtf8, std::string* out) {
            const char* in = text.data();
            size_t inLeft = text.size();
            int rc = ORL_CONV_FULL;
            while (rc == ORL_CONV_FULL) {
                size_t before = out->size();
                if (toUtf8) {
                    std::string part(room, '\0');
                    char* o = part.data();
                    size_t outLeft = room;
                    rc = orl_to_utf8_r(cs, &in, &inLeft, &o, &outLeft);
                    out->append(part.data(), o);
                } else {
                    std::vector<orl_wchar> part(room);
                    orl_wchar* o = part.data();
                    size_t outLeft = room;
                    rc = orl_to_ucs2_r(cs, &in, &inLeft, &o, &outLeft);
                    // Units are appended as their raw bytes, so both kinds of output can be
                    // compared as strings.
                    out->append(reinterpret_cast<const char*>(part.data()),
                                reinterpret_cast<const char*>(o));
                }
                if (rc == ORL_CONV_FULL && out->size() == before)
                    break;
            }
            return std::make_pair(rc, inLeft);
        };
        std::string filler = set.filler + set.filler + set.filler + set.filler;
        for (const std::string& piece : set.odd) {
            // These offsets also split two-byte filler characters: at 3 the EUC-JP prefix is "ab"
            // and a lone A4, which then takes the first byte of the piece as its trail.
            for (size_t at = 0; at < 20; ++at) {
                for (bool atEnd : {false, true}) {
                    std::string text = filler.substr(0, at) + piece + (atEnd ? "" : filler + filler);
                    for (bool toUtf8 : {true, false}) {
                        std::string fast, general;
                        takeSubs(cs);
                        // Three output bytes per input byte is more than these texts can produce,
                        // so one call finishes the text.
                        auto fastRc = convert(text, text.size() * 3 + 8, toUtf8, &fast);
                        uint16_t fastSubs = takeSubs(cs);
                        // When filler follows the piece, at least 88 more bytes come after it, so
                        // these rooms force several calls. Stopping at a full buffer and
                        // restarting is thereby tested along with the conversion itself.
                        auto generalRc = convert(text, toUtf8 ? 40 : 12, toUtf8, &general);
                        std::string where = std::string(set.table) + " at " + std::to_string(at) +
                                            (atEnd ? " last" : "") + (toUtf8 ? " utf8" : " ucs2");
                        EXPECT_EQ(fast, general) << where;
                        EXPECT_EQ(fastRc, generalRc) << where;
                        EXPECT_EQ(fastSubs, takeSubs(cs)) << where;
                    }
                }
            }
        }
        orl_cs_free(cs);
    }
}

// --- oracle: every generated table against the C library's iconv -----------------------------

struct ManifestTable {
    std::string file;
    std::string iconvName;
    int type = 0;
    std::set<std::string> skipDecode;
    std::set<uint32_t> skipEncode;
};

// The manifest is read line by line. A "table" line starts a new entry and the "xdec" and "xenc"
// lines after it belong to that entry; before the first table, or of another kind, a line is
// ignored. If the file cannot be opened the list is empty, which the size check in the oracle test
// turns into a failure.
std::vector<ManifestTable> readManifest() {
    std::vector<ManifestTable> tables;
    std::ifstream in(orltest::buildDir() + "/orl_codeset_manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "table") {
            tables.emplace_back();
            fields >> tables.back().file >> tables.back().iconvName >> tables.back().type;
        } else if (kind == "xdec" && !tables.empty()) {
            std::string h;
            fields >> h;
            // Kept as text and looked up with hex(), so a sequence must be in lower case without
            // spaces, for example 82a0.
            tables.back().skipDecode.insert(h);
        } else if (kind == "xenc" && !tables.empty()) {
            std::string h;
            fields >> h;
            tables.back().skipEncode.insert(static_cast<uint32_t>(std::stoul(h, nullptr, 16)));
        }
    }
    return tables;
}

// Lists the byte sequences to try for a table type. The ranges are deliberately wider than the
// valid ones, so they also show that both converters refuse the same sequences. Type 4 is the
// shifting kind, types 2 and 10 have two-byte forms, 10 adds four-byte forms, and 3 has the EUC
// layout.
std::vector<std::string> decodeSequences(int type) {
    std::vector<std::string> seqs;
    auto add = [&seqs](std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes)
            s += static_cast<char>(b);
        seqs.push_back(s);
    };
    if (type == 4) {
        for (int b = 0; b < 256; ++b) {
            // The two shift bytes change the mode and give no character of their own.
            if (b != 0x0E && b != 0x0F)
                add({b});
        }
        // Each pair is wrapped in SO and SI, so a sequence starts and ends in single-byte mode and
        // can be converted by itself.
        for (int a = 0x40; a < 0xFF; ++a) {
            for (int b = 0x40; b < 0xFF; ++b)
                add({0x0E, a, b, 0x0F});
        }
        return seqs;
    }
    // Lead bytes are included although they are incomplete alone; they must then yield no
    // character in either converter.
    for (int b = 0; b < 256; ++b)
        add({b});
    if (type == 2 || type == 10) {
        for (int a = 0x81; a < 0xFF; ++a) {
            for (int b = 0x40; b < 0xFF; ++b)
                add({a, b});
        }
    }
    if (type == 10) {
        // Turns a running index into four bytes whose positions count 10, 126 and 10 values from
        // the right. Index 0 is 81 30 81 30. Index 39419 is 3 * 12600 + 1 * 1260 + 35 * 10 + 9,
        // giving 84 31 A4 39, the last BMP form in the cases above. The loop goes on to 41468, or
        // 84 32 F3 38, and so covers sequences after it too.
        for (int d = 0; d <= 65535 - 24067; ++d) {
            add({d / 12600 + 0x81, d / 1260 % 10 + 0x30, d / 10 % 126 + 0x81, d % 10 + 0x30});
        }
    }
    if (type == 3) {
        for (int a = 0x8E; a < 0xFF; ++a) {
            // 8F introduces the three-byte form, which the next loop covers.
            if (a == 0x8F)
                continue;
            for (int b = 0xA1; b < 0xFF; ++b)
                add({a, b});
        }
        for (int a = 0xA1; a < 0xFF; ++a) {
            for (int b = 0xA1; b < 0xFF; ++b)
                add({0x8F, a, b});
        }
    }
    return seqs;
}

// Lies above U+10FFFF, so it cannot be mistaken for a character.
constexpr uint32_t NONE = 0xFFFFFFFF;

// The single character that UTF-16 units stand for, or NONE.
uint32_t single(const orl_wchar* u, size_t n) {
    if (n == 1 && (u[0] < 0xD800 || u[0] > 0xDFFF))
        return u[0];
    if (n == 2 && u[0] >= 0xD800 && u[0] < 0xDC00 && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
        return 0x10000 + ((u[0] - 0xD800u) << 10) + (u[1] - 0xDC00u);
    }
    return NONE;
}

// Converts all of in with iconv (flushing a stateful converter); false on any failure.
bool runIconv(iconv_t cd, const std::string& in, std::string* out) {
    // Puts the converter back in its initial state, since a sequence that failed earlier may have
    // left it in the middle of a shift.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer;
    size_t dstLeft = sizeof(buffer);
    // Invalid or incomplete input, or a full buffer, makes iconv return -1. Unread input counts as
    // failure as well.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
        return false;
    // Null input with an output buffer writes the closing shift sequence, so output from stateful
    // sets ends as the one-shot call ends it and the bytes can be compared.
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
        return false;
    out->assign(buffer, sizeof(buffer) - dstLeft);
    return true;
}

// Compares every listed table with iconv in both directions. Decoding tries the sequences for the
// table's type, and encoding tries the BMP characters one by one. A result counts as a character
// only if nothing was substituted.
TEST(OrlConvertOracle, GeneratedTablesAgreeWithIconv) {
    std::vector<ManifestTable> tables = readManifest();
    // Without this, a missing or short manifest would let the test pass with little or nothing
    // compared.
    ASSERT_GE(tables.size(), 30u);
    for (const auto& t : tables) {
        orl_cs* cs = orltest::openGenerated(t.file.c_str());
        ASSERT_NE(cs, nullptr) << t.file;
        EXPECT_EQ(cs->type, t.type) << t.file;
        // The byte order is named because plain "UTF-16" may add a byte order mark. The result is
        // read directly as orl_wchar units, which assumes a little-endian machine.
        iconv_t dec = iconv_open("UTF-16LE", t.iconvName.c_str());
        iconv_t enc = iconv_open(t.iconvName.c_str(), "UTF-16LE");
        ASSERT_NE(dec, reinterpret_cast<iconv_t>(-1)) << t.iconvName;
        ASSERT_NE(enc, reinterpret_cast<iconv_t>(-1)) << t.iconvName;
        int failures = 0;
        for (const std::string& seq : decodeSequences(t.type)) {
            if (t.skipDecode.count(hex(seq)) != 0)
                continue;
            // Ours: the whole sequence read as one character without substitution.
            takeSubs(cs);
            // One handle serves all the sequences, and a malformed one may end in double-byte
            // mode; the next must start in single-byte mode.
            cs->inShift = 0;
            orl_wchar units[8];
            const char* in = seq.data();
            size_t inLeft = seq.size();
            orl_wchar* o = units;
            size_t outLeft = 8;
            int rc = orl_to_ucs2_r(cs, &in, &inLeft, &o, &outLeft);
            // A substituted, partial or unfinished result becomes NONE, so our '?' for a bad
            // sequence matches iconv's refusal of it.
            uint32_t ours =
                (takeSubs(cs) == 0 && rc == ORL_CONV_DONE) ? single(units, 8 - outLeft) : NONE;
            std::string raw;
            uint32_t theirs = NONE;
            if (runIconv(dec, seq, &raw)) {
                theirs = single(reinterpret_cast<const orl_wchar*>(raw.data()), raw.size() / 2);
            }
            // Each mismatch is counted, but just the first five of a table are printed; decoding
            // and encoding share that counter. The increment runs only when the results differ.
            if (ours != theirs && failures++ < 5) {
                ADD_FAILURE() << t.file << " decode " << hex(seq) << ": " << std::hex << ours
                              << " vs " << theirs;
            }
        }
        for (uint32_t cp = 0; cp < 0x10000; ++cp) {
            // A lone surrogate is not a character, so there is nothing to compare.
            if ((cp >= 0xD800 && cp <= 0xDFFF) || t.skipEncode.count(cp) != 0)
                continue;
            orl_wchar unit = static_cast<orl_wchar>(cp);
            char out[16];
            takeSubs(cs);
            int n = orl_from_ucs2(cs, &unit, 1, out, sizeof(out));
            // The count, not the output, decides whether a character is missing, because '?'
            // itself is valid output. In a failure message the word "none" passes through hex()
            // and shows as 6e6f6e65.
            std::string ours = takeSubs(cs) == 0 ? std::string(out, n) : std::string("none");
            std::string theirs;
            // Built with an explicit length of 2, since one of the two bytes is zero for many
            // characters.
            std::string in(reinterpret_cast<const char*>(&unit), 2);
            if (!runIconv(enc, in, &theirs))
                theirs = "none";
            if (ours != theirs && failures++ < 5) {
                ADD_FAILURE() << t.file << " encode U+" << std::hex << cp << ": " << hex(ours)
                              << " vs " << hex(theirs);
            }
        }
        EXPECT_EQ(failures, 0) << t.file;
        iconv_close(dec);
        iconv_close(enc);
        orl_cs_free(cs);
    }
}

} // namespace
