#include "orl/orl_textconv.h"

#include <gtest/gtest.h>

#include <string>

#include "orl/orl_convert.h"
#include "orl_test_support.h"

namespace {

TEST(OrlTextConv, BufferHolders) {
    orl_cs* latin1 = orltest::openGenerated("ISO8859-1");
    ASSERT_NE(latin1, nullptr);
    orl_cs* utf8 = orl_cs_new("utf-8");

    // Without a holder: a new buffer.
    char* u = orl_s2u(latin1, "caf\xE9", nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "caf\xC3\xA9");
    orl_free(u);

    // An empty holder receives the new buffer.
    char* held = nullptr;
    char* s = orl_u2s(latin1, "caf\xC3\xA9", &held);
    EXPECT_EQ(s, held);
    EXPECT_STREQ(s, "caf\xE9");
    orl_free(held);

    // A set holder's buffer is used.
    char mine[4 * 4 + 1];
    char* holder = mine;
    EXPECT_EQ(orl_strconv(utf8, latin1, "\xC3\xA9t\xC3\xA9", &holder), mine);
    EXPECT_STREQ(mine, "\xE9t\xE9");

    // A null text is the empty text.
    char* empty = orl_s2u(latin1, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    orl_free(empty);
    orl_cs_free(latin1);
}

TEST(OrlTextConv, SubstitutionCountIsReadAndReset) {
    orl_cs* latin1 = orltest::openGenerated("ISO8859-1");
    ASSERT_NE(latin1, nullptr);
    orl_check_subs(latin1);
    char* s = orl_u2s(latin1, "\xE2\x82\xAC and \xE2\x82\xAC", nullptr); // two euro signs
    EXPECT_STREQ(s, "? and ?");
    orl_free(s);
    EXPECT_EQ(orl_check_subs(latin1), 2);
    EXPECT_EQ(orl_check_subs(latin1), 0);
    orl_cs_free(latin1);
}

} // namespace
