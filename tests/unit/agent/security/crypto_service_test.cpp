#include "agent/security/crypto_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string hex(const unsigned char* b, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

TEST(CryptoService, Md5KnownVectors) {
    struct {
        const char* text;
        const char* digest;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& c : cases) {
        unsigned char d[MD5_DIGEST_SIZE];
        ASSERT_EQ(
            hashMd5FromBuffer(reinterpret_cast<const unsigned char*>(c.text), strlen(c.text), d),
            0);
        EXPECT_EQ(hex(d, sizeof d), c.digest) << c.text;
    }
    unsigned char d[MD5_DIGEST_SIZE];
    EXPECT_EQ(hashMd5FromBuffer(nullptr, 3, d), -1);
}

TEST(CryptoService, Base64EncodingPaddingAndRoom) {
    struct {
        const char* bytes;
        size_t outSize;
        int result;
        size_t needed;
        const char* text; // with the NUL when outSize > needed
    } const cases[] = {
        {"abc", 5, 0, 4, "YWJj"},        {"a", 5, 0, 4, "YQ=="},
        {"ab", 5, 0, 4, "YWI="},         {"", 1, 0, 0, ""},
        {"foobar", 9, 0, 8, "Zm9vYmFy"}, {"\xff\xfe\x80", 5, 0, 4, "//6A"},
        {"abc", 3, 2, 4, "...."}, // too small: nothing written
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, '.', sizeof out);
        size_t needed = 99;
        EXPECT_EQ(encodeBase64(reinterpret_cast<const unsigned char*>(c.bytes), strlen(c.bytes),
                               c.outSize, out, &needed),
                  c.result)
            << c.bytes;
        EXPECT_EQ(needed, c.needed) << c.bytes;
        EXPECT_EQ(std::string(out, strlen(c.text)), c.text) << c.bytes;
        if (c.result == 0) {
            EXPECT_EQ(out[c.needed], '\0') << c.bytes;
        }
    }
    // With an out size equal to the needed length no NUL is written.
    char exact[4 + 1] = {0, 0, 0, 0, '#'};
    EXPECT_EQ(encodeBase64(reinterpret_cast<const unsigned char*>("abc"), 3, 4, exact, nullptr), 0);
    EXPECT_EQ(std::string(exact, 5), "YWJj#");
}

} // namespace
