/*
 * Checks the validation of install parameters, both on a bare text and on a property list.
 * Validation also normalizes: an accepted boolean is rewritten to its short form, so the tests
 * compare the value afterwards as well as the verdict. On a bare text this happens in place and is
 * limited by the length of the text, whereas the list route can store a longer value.
 */
#include "agent/install/lib/install_validation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstallValidation, ValuesByParameterName) {
    struct {
        const char* name;
        const char* value;
        int valid;
        // Refused values must come back untouched. Accepted ones may change: "false" becomes "n"
        // for useProxy but "no" for installCertificate. Parameter names match without regard to
        // case, as USEPROXY and Port show.
        const char* after;
    } const cases[] = {
        {"useProxy", "Yes", 1, "y"},
        {"useProxy", "N", 1, "n"},
        {"USEPROXY", "false", 1, "n"},
        {"fips_enabled", "TRUE", 1, "y"},
        {"dsd", "maybe", 0, "maybe"},
        {"useProxy", "1", 0, "1"},
        {"installCertificate", "YES", 1, "yes"},
        {"installCertificate", "false", 1, "no"},
        {"installCertificate", "Y", 1, "Y"}, // "yes" does not fit in the text
        {"port", "65535", 1, "65535"},
        {"proxyPort", "", 1, ""},
        {"Port", "65536", 0, "65536"},
        {"secure_port", "-1", 0, "-1"},
        {"client_auth_secure_port", "80x", 0, "80x"},
        {"security_level", "2", 1, "2"},
        {"security_level", "3", 0, "3"},
        {"agt_install_path", "/opt/kestrun", 1, "/opt/kestrun"},
        {"agt_tmp_path", "/tmp/a b", 0, "/tmp/a b"},
        {"FENN_DestinationDirectory", "/opt/\tx", 0, "/opt/\tx"},
        {"certificate_path", "", 1, ""},
        {"certificate_path", "none", 1, "none"},
        {"certificate_path", "/tmp", 1, "/tmp"},
        {"certificate_path", "/no/such/file", 0, "/no/such/file"},
        {"scanGroup", "a;b", 0, "a;b"},
        {"server", "a%2F", 1, "a%2F"},
        {"proxyName", "a%2f", 0, "a%2f"},
        {"serverAddress", "a\tb", 0, "a\tb"},
        {"organization", "any\ttext", 1, "any\ttext"},
    };
    for (const auto& c : cases) {
        std::string v = c.value;
        EXPECT_EQ(validateProp(c.name, v.data()), c.valid) << c.name << "=" << c.value;
        EXPECT_STREQ(v.c_str(), c.after) << c.name << "=" << c.value;
    }
    EXPECT_EQ(validateProp(nullptr, nullptr), 0);
    // A null value counts as valid, whereas a null name does not.
    EXPECT_EQ(validateProp("port", nullptr), 1);
}

TEST(InstallValidation, ListValueGetsItsNormalFormEvenWhenLonger) {
    PropList* list = createList(sizeof(PropEntry));
    ASSERT_EQ(addPropToList(list, "installCertificate", "Y"), PROP_OK);
    ASSERT_EQ(addPropToList(list, "useProxy", "no"), PROP_OK);
    // Starting at -1, which is neither verdict, shows that the call really sets the flag.
    int valid = -1;
    EXPECT_STREQ(getAndValidatePropValue(list, "installCertificate", &valid), "yes");
    EXPECT_EQ(valid, 1);
    // The normal form is stored in the list, not just returned, so later lookups see "yes" too.
    EXPECT_STREQ(getPropValue(list, "installCertificate"), "yes");
    EXPECT_STREQ(getAndValidatePropValue(list, "useProxy", &valid), "n");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(getAndValidatePropValue(list, "missing", &valid), nullptr);
    EXPECT_EQ(getAndValidatePropValue(list, nullptr, &valid), nullptr);
    deletePropList(list);
}

TEST(InstallValidation, DecodableAndScanGroupTexts) {
    // Escapes need two upper-case hex digits, and control or non-ASCII bytes are refused. An empty
    // text passes, but null does not.
    struct {
        const char* text;
        int result;
    } const decodableCases[] = {
        {"a%2F", 1}, {"plain text+", 1}, {"a%2f", 0},     {"a%2", 0}, {"a%", 0},
        {"a\tb", 0}, {"\x7f", 0},        {"\xc3\xa9", 0}, {"", 1},
    };
    for (const auto& c : decodableCases)
        EXPECT_EQ(decodable(c.text), c.result) << c.text;
    EXPECT_EQ(decodable(nullptr), 0);

    // The longest group name has 120 characters, and unlike a decodable text it may not be empty.
    struct {
        std::string text;
        int result;
    } const groupCases[] = {
        {std::string(120, 'g'), 1},
        {std::string(121, 'g'), 0},
        {"", 0},
        {"a;b", 0},
        {"a#b", 0},
        {"a&b", 0},
        {"a<b", 0},
        {"a>b", 0},
        {"group 1", 1},
    };
    for (const auto& c : groupCases)
        EXPECT_EQ(isValidScanGroup(c.text.c_str()), c.result) << c.text;
    EXPECT_EQ(isValidScanGroup(nullptr), 0);
}

} // namespace
