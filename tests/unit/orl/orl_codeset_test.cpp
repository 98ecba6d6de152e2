#include "orl/orl_codeset.h"

#include <gtest/gtest.h>

#include <string>

#include "orl/orl_codeset_impl.h"

namespace {

TEST(OrlCodesetNames, Normalisation) {
  orlSetOsCodesetName("ISO-8859-1");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"iso-8859-1", "ISO88591"}, {"ISO_8859-1", "ISO88591"}, {"ISO88591", "ISO88591"},
      {"utf-8", "UTF8"},          {"CORVANE-943", "943"},     {"corvane943", "943"},
      {"os", "ISO88591"},         {"WIN", "ISO88591"},        {"DOSX", "DOSX"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(orlNormaliseName(c.in, out, sizeof(out)), 0);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[4];
  orlNormaliseName("abcdef", small, sizeof(small));
  EXPECT_STREQ(small, "ABC");
  EXPECT_EQ(orlNormaliseName("x", small, 0), 1);
  orlSetOsCodesetName(nullptr);
}

TEST(OrlCodesetHandles, BuiltinsAndDefaultRole) {
  orl_init();
  orl_cs* utf8 = orl_cs_new("utf-8");
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(orl_cs_new("UTF8"), utf8);
  EXPECT_STREQ(orl_get_cs_name(utf8), "UTF8");
  EXPECT_EQ(orl_cs_free(utf8), 0);
  EXPECT_EQ(orl_cs_new("utf8"), utf8);  // freeing a built-in has no effect

  orl_cs* saved = orl_get_def_cs();
  orl_cs* mine = orl_cs_new("INTERNAL37");
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(orl_cs_new("INTERNAL37"), mine);
  orl_set_def_cs(mine);
  EXPECT_EQ(orl_get_def_cs(), mine);
  orl_cs_free(mine);
  EXPECT_STREQ(orl_get_cs_name(nullptr), "OS");
  orl_set_def_cs(saved);
}

TEST(OrlCodesetEnvironment, DirectoriesGoThroughTheEnvironment) {
  EXPECT_EQ(orl_set_dir("/opt/x/codeset"), 0);
  EXPECT_STREQ(orl_get_dir(), "/opt/x/codeset");
  EXPECT_EQ(orl_set_nlspath("/opt/x/nls/%L/%N.cat"), 0);
  EXPECT_EQ(orl_prepend_nlspath("/a/%N"), 0);
  EXPECT_STREQ(orl_get_nlspath(), "/a/%N:/opt/x/nls/%L/%N.cat");
}

}  // namespace
