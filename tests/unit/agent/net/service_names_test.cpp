/*
 * Checks the lookups that turn numeric file and service types into names. One test drives three
 * tables through a shared function pointer type and expects either a name with the OK result or an
 * empty string with the unknown-type result; the other checks service ids inside, between and
 * beyond the named ones.
 */
#include "agent/net/service_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using NameTable = ServiceNameResult (*)(int32_t, char*);

TEST(ServiceNames, EachTableNamesItsTypesAndRefusesTheHoles) {
    struct Case {
        NameTable table;
        int32_t type;
        const char* name; // null: unknown type
    } const cases[] = {
        {getDownloadedFileName, 0, "marl_hw_config_"},
        {getDownloadedFileName, 4, "marl_use_config_"},
        {getDownloadedFileName, 5, "catalog_"},
        {getDownloadedFileName, 6, nullptr},
        {getDownloadedFileName, -1, nullptr},
        {getFennOutputFileBaseName, 3, "marl_remote_sw_"},
        {getFennOutputFileBaseName, 4, nullptr},
        {getFennOutputFileBaseName, 5, nullptr},
        {getFennOutputFileBaseName, 6, "marl_use_"},
        {getFennOutputFileBaseName, 7, nullptr},
        {getUploadFileServiceContentName, 1, "Full HW Scan"},
        {getUploadFileServiceContentName, 4, nullptr},
        {getUploadFileServiceContentName, 6, "Use Scan"},
    };
    for (const Case& c : cases) {
        char buffer[SERVICE_NAME_BUFFER_SIZE];
        // The fill leaves no NUL in the buffer, so a table that refuses a type without writing the
        // empty string fails the check below instead of passing on leftover zeros.
        memset(buffer, 'x', sizeof buffer);
        ServiceNameResult r = c.table(c.type, buffer);
        if (c.name == nullptr) {
            EXPECT_EQ(r, SERVICE_NAME_UNKNOWN_TYPE) << c.type;
            EXPECT_STREQ(buffer, "") << c.type;
        } else {
            EXPECT_EQ(r, SERVICE_NAME_OK) << c.type;
            EXPECT_STREQ(buffer, c.name);
        }
    }
}

TEST(ServiceNames, ServiceIdsOutsideTheTableHaveTheEmptyName) {
    EXPECT_STREQ(servicesNames(25), "Upload Data");
    EXPECT_STREQ(servicesNames(26), "Download File");
    EXPECT_STREQ(servicesNames(5), "");
    EXPECT_STREQ(servicesNames(27), "");
    EXPECT_STREQ(servicesNames(-1), "");
}

} // namespace
