#include "orl/orl_char.h"

#include <gtest/gtest.h>

namespace {

TEST(OrlCharSpace, ExactlyTheListedUnits) {
  const orl_wchar spaces[] = {0x09, 0x0A, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200B, 0x2028, 0x202F, 0x3000};
  const orl_wchar others[] = {0x08, 0x0E, 0x1F, 0x85, 0x180E, 0x200C, 0x2029, 0x205F, 0xFEFF, 'a'};
  for (orl_wchar c : spaces) EXPECT_TRUE(orl_iswspace(c)) << std::hex << c;
  for (orl_wchar c : others) EXPECT_FALSE(orl_iswspace(c)) << std::hex << c;
}

}  // namespace
