/*
 * Checks the conversions between a 16-byte digest and its text forms, and the digests computed
 * from a string. The hexadecimal part needs no preparation, while the hashing part first sets up
 * the crypto context and finally shows that hashing fails once it is disposed of.
 */
#include "agent/common/utility/digest_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "agent/security/crypto_service.h"

namespace {

const unsigned char MD5_ABC[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};

TEST(DigestText, HexadecimalTextBothWays) {
    char text[DIGEST_HEX_TEXT_SIZE];
    EXPECT_EQ(hash16to32(MD5_ABC, text), 0);
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");

    // Only exactly 32 hexadecimal digits are accepted, in either case; one digit more or less
    // fails.
    struct {
        const char* text;
        int result;
    } const cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", 0},
        {"900150983CD24FB0d6963F7D28E17F72", 0},  // mixed case
        {"900150983cd24fb0d6963f7d28e17f72x", 1}, // longer
        {"900150983cd24fb0d6963f7d28e17f7", 1},   // shorter
        {"900150983cd24fb0d6963f7d28e17fg2", 1},  // bad digit
        {"", 1},
    };
    for (const auto& c : cases) {
        unsigned char bytes[16] = {};
        EXPECT_EQ(hash32to16(c.text, bytes), c.result) << c.text;
        // The bytes are compared only after success, so nothing is demanded of the output of a
        // failed conversion.
        if (c.result == 0) {
            EXPECT_EQ(memcmp(bytes, MD5_ABC, 16), 0) << c.text;
        }
    }
}

TEST(DigestText, Md5KeyAndBase64Digest) {
    // The digests come from the toolkit's crypto library.
    ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 0), CRYPTO_OK);
    // -1 cannot be a valid key, because the top bit is cleared in every result.
    int64_t key = -1;
    ASSERT_EQ(brel_hashMD5("abc", &key), 0);
    // First 8 digest bytes in memory order (little-endian), top bit cleared.
    EXPECT_EQ(static_cast<uint64_t>(key), 0xb04fd23c98500190ull & 0x7FFFFFFFFFFFFFFFull);

    // 16 digest bytes give 24 Base64 characters, and the terminator makes 25.
    char out[25];
    ASSERT_EQ(calculateHash("abc", out, sizeof out), 0);
    EXPECT_STREQ(out, "kAFQmDzST7DWlj99KOF/cg==");
    ASSERT_EQ(calculateHash("", out, sizeof out), 0);
    EXPECT_STREQ(out, "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_NE(calculateHash("abc", out, 24), 0); // no room for the NUL
    disposeBrelRSAContext();
    EXPECT_NE(brel_hashMD5("abc", &key), 0);
}

} // namespace
