#include "orl/orl_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orl/orl_codeset_impl.h"

namespace {

uint16_t takeSubs(orl_cs* cs) { return cs->subsCount.exchange(0); }

struct Utf8ToUcs2Case {
  const char* name;
  std::string in;
  int dstSize;
  std::vector<orl_wchar> out;
  uint16_t subs;
};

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
  };
  orl_cs* cs = orl_cs_new("utf-8");
  for (const auto& c : cases) {
    std::vector<orl_wchar> dst(16, 0xEEEE);
    takeSubs(cs);
    int n = orl_to_ucs2(cs, c.in.data(), static_cast<int>(c.in.size()), dst.data(), c.dstSize);
    dst.resize(n);
    EXPECT_EQ(dst, c.out) << c.name;
    EXPECT_EQ(takeSubs(cs), c.subs) << c.name;
  }
}

struct Ucs2ToUtf8Case {
  const char* name;
  std::vector<orl_wchar> in;
  std::string out;
  uint16_t subs;
};

TEST(OrlConvertUtf8, FromUcs2OneShot) {
  const Ucs2ToUtf8Case cases[] = {
      {"bmp", {'A', 0xE9, 0x3000}, "A\xC3\xA9\xE3\x80\x80", 0},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0},
      {"lone low surrogate", {0xDE00, 'x'}, "?x", 1},
      // A high surrogate followed by a non-low unit consumes both.
      {"high then non-low", {0xD83D, 'x', 'y'}, "?y", 1},
      {"high as the last unit", {'a', 0xD83D}, "a", 0},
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

TEST(OrlConvertUtf8, TerminatorIsReservedAndCounted) {
  orl_cs* cs = orl_cs_new("utf8");
  char dst[8];
  memset(dst, 'x', sizeof(dst));
  EXPECT_EQ(orl_to_utf8(cs, "abc", -1, dst, 1), 1);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(orl_to_utf8(cs, "abc", -1, dst, 0), 0);
  EXPECT_EQ(orl_to_utf8(cs, "ab\xC3\xA9", -1, dst, 4), 3);  // "ab" + NUL: the character is cut whole
  EXPECT_STREQ(dst, "ab");
  orl_wchar units[4];
  EXPECT_EQ(orl_to_ucs2(cs, "\xC3\xA9z", -1, units, 4), 3);
  EXPECT_EQ(units[0], 0xE9);
  EXPECT_EQ(units[2], 0);
  const orl_wchar src[] = {0xE9, 0};
  EXPECT_EQ(orl_from_ucs2(cs, src, -1, dst, sizeof(dst)), 3);
  EXPECT_STREQ(dst, "\xC3\xA9");
}

TEST(OrlConvertUtf8, RestartableStopsAtCharacterBoundaries) {
  orl_cs* cs = orl_cs_new("utf8");
  const char text[] = "a\xE2\x82";
  const char* in = text;
  size_t inLeft = 3;
  orl_wchar units[4];
  orl_wchar* out = units;
  size_t outLeft = 4;
  EXPECT_EQ(orl_to_ucs2_r(cs, &in, &inLeft, &out, &outLeft), ORL_CONV_PARTIAL);
  EXPECT_EQ(in, text + 1);
  EXPECT_EQ(inLeft, 2u);
  EXPECT_EQ(outLeft, 3u);

  const char wide[] = "\xC3\xA9\xC3\xA9";
  in = wide;
  inLeft = 4;
  char bytes[3];
  char* o = bytes;
  outLeft = 3;
  EXPECT_EQ(orl_to_utf8_r(cs, &in, &inLeft, &o, &outLeft), ORL_CONV_FULL);
  EXPECT_EQ(in, wide + 2);
  EXPECT_EQ(outLeft, 1u);
}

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

TEST(OrlConvertAlloc, BuffersHoldTheWholeText) {
  orl_cs* cs = orl_cs_new("utf8");
  int n = -1;
  char* text = orl_tou_alloc(cs, "\xC3\xA9t\xC3\xA9", -1, &n);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9");
  orl_free(text);
}

}  // namespace
