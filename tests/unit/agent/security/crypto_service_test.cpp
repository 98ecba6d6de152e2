/*
 * Checks the crypto service: MD5 over buffers, streams and descriptors, Base64 in both directions,
 * the signature check of a file, and the self test at start. Digests fail until the service is
 * started, so tests hold it through the Started guard, while the service's own Base64 encoder and
 * decoder are used without it. Signatures are made with the openssl command and then checked by
 * the service. The self-test cases go through a probe run on a scripted toolkit, whose output,
 * traces and call log are searched afterwards.
 */
#include "agent/security/crypto_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "agent/security/vaskit_loader.h"
#include "tests/unit/agent/security/probe_run.h"

namespace {

namespace fs = std::filesystem;

// The crypto service started on the build's toolkit for the length of a test.
struct Started {
    // A constructor cannot use the ASSERT macros, so the result is kept in ok and each test
    // asserts it. The destructor shuts the service down even when an assertion leaves the test
    // early.
    Started() { ok = initBrelRSAContext(KESTRUN_VASKIT_DIR, 0) == CRYPTO_OK; }
    ~Started() { disposeBrelRSAContext(); }
    bool ok;
};

std::vector<unsigned char> bytesOf(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::string hex(const unsigned char* b, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        // Two digits and the NUL fill the array; the zero padding turns byte 0x0a into "0a", so
        // the text has 2 * n characters.
        snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

TEST(CryptoService, Md5KnownVectors) {
    Started started;
    ASSERT_TRUE(started.ok);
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
    // A null pointer with a length above 0 is refused and not read.
    EXPECT_EQ(hashMd5FromBuffer(nullptr, 3, d), -1);
}

// There is no guard here, so the test also relies on the guards of earlier tests having shut the
// service down.
TEST(CryptoService, DigestsNeedTheStartedService) {
    unsigned char d[MD5_DIGEST_SIZE];
    EXPECT_EQ(hashMd5FromBuffer(reinterpret_cast<const unsigned char*>("abc"), 3, d),
              CRYPTO_FAILED);
    EXPECT_EQ(getSignatureLength(), 0u);
}

// File digests read to the end of data, whatever the chunk size, and refuse a chunk of 0
// or less (which would never reach the end).
TEST(CryptoService, Md5OfFilesAndDescriptors) {
    Started started;
    ASSERT_TRUE(started.ok);
    char name[] = "/tmp/md5XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The length is no multiple of the chunk of 700 used below: 2 * 700 leaves 100 bytes, and a
    // digest that lost or padded this tail would not match.
    std::string big(1500, 'x'); // more than the largest chunk
    struct {
        std::string content;
        int32_t chunk;
        CryptoResult result;
        const char* digest;
    } const cases[] = {
        {"", 64, CRYPTO_OK, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", 1, CRYPTO_OK, "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", 2, CRYPTO_OK, "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", 4096, CRYPTO_OK, "900150983cd24fb0d6963f7d28e17f72"},
        {big, 700, CRYPTO_OK, "fae20da2fa865c572238d397a9b8dffc"},
        {"abc", 0, CRYPTO_FAILED, ""},
        {"abc", -1, CRYPTO_FAILED, ""},
    };
    for (const auto& c : cases) {
        // One file serves all cases, so it is emptied first; otherwise a short content after a
        // long one would keep the old tail. The write gives its offset explicitly and so does not
        // depend on the position of fd.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, c.content.data(), c.content.size(), 0),
                  static_cast<ssize_t>(c.content.size()));
        unsigned char d[MD5_DIGEST_SIZE];
        FILE* f = fopen(name, "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(hashMd5(c.chunk, f, d), c.result) << c.chunk;
        if (c.result == CRYPTO_OK) {
            EXPECT_EQ(hex(d, sizeof d), c.digest) << c.chunk;
        }
        fclose(f);
        // The descriptor variant opens the file anew, so it starts at byte 0 whatever the stream
        // variant has read.
        int in = open(name, O_RDONLY);
        EXPECT_EQ(hashMd5LL(c.chunk, in, d), c.result) << c.chunk;
        if (c.result == CRYPTO_OK) {
            EXPECT_EQ(hex(d, sizeof d), c.digest) << c.chunk;
        }
        close(in);
    }
    close(fd);
    unlink(name);
    // A pipe delivers short reads before its end.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread writer([&] {
        EXPECT_EQ(write(p[1], "a", 1), 1);
        // The pause lets the reader get "a" alone. An implementation that took one byte out of 512
        // for the end of data would return the digest of "a" and not of "abc".
        usleep(50000);
        EXPECT_EQ(write(p[1], "bc", 2), 2);
        // Closing the write end is what gives the reader its end of data; without it the digest
        // call would wait forever.
        close(p[1]);
    });
    unsigned char d[MD5_DIGEST_SIZE];
    EXPECT_EQ(hashMd5LL(512, p[0], d), CRYPTO_OK);
    writer.join();
    close(p[0]);
    EXPECT_EQ(hex(d, sizeof d), "900150983cd24fb0d6963f7d28e17f72");
    // A read error must be reported and not be mistaken for empty input, which has a valid digest
    // of its own.
    EXPECT_EQ(hashMd5LL(512, -1, d), CRYPTO_FAILED);
}

// Every group of up to 3 bytes becomes 4 characters: "foobar" has 6 bytes and needs 8, while "a"
// needs 4 with two "=" as padding. The needed length leaves out the NUL, so a size of 5 holds
// "YWJj" and its end.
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
        {"\xff", 5, 0, 4, "/w=="},       {"abc", 3, 2, 4, "...."}, // too small: nothing written
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, '.', sizeof out);
        // The 99 is a marker that no case expects: the needed length has to be set even when the
        // room is too small, so a caller can learn the right size from a refusal.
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
    // The '#' lies one byte past the stated room of 4 and must survive. The null pointer shows
    // that the needed length is optional.
    EXPECT_EQ(encodeBase64(reinterpret_cast<const unsigned char*>("abc"), 3, 4, exact, nullptr), 0);
    EXPECT_EQ(std::string(exact, 5), "YWJj#");
}

// A leading "+ " is dropped before the text is split into groups, although '+' belongs to the
// Base64 alphabet; alone it leaves nothing, which is as invalid as empty text. The room is counted
// with the NUL: "YWJj" gives 3 bytes and needs 4.
TEST(CryptoService, Base64DecodingIsLenientButChecksItsAlphabetAndRoom) {
    struct {
        const char* text;
        size_t outSize;
        Base64Result result;
        std::string bytes;
    } const cases[] = {
        {"+ YWJj", 16, BASE64_OK, "abc"},    {"YWJj", 16, BASE64_OK, "abc"},
        {"YQ==", 16, BASE64_OK, "a"},        {"YWI=", 16, BASE64_OK, "ab"},
        {"YQ==YWJj", 16, BASE64_OK, "aabc"}, // "=" in any group
        {"YQ=x", 16, BASE64_OK, "a"},        // "=" third: one byte
        {"YWJjY", 16, BASE64_OK, "abc"},     // only whole groups
        {"YW*j", 16, BASE64_INVALID, ""},    {"=WJj", 16, BASE64_INVALID, ""},
        {"", 16, BASE64_INVALID, ""},        {"+ ", 16, BASE64_INVALID, ""},
        {"YWJj", 4, BASE64_OK, "abc"},   // bytes and the NUL
        {"YWJj", 3, BASE64_NO_ROOM, ""}, // no room for the NUL
    };
    for (const auto& c : cases) {
        unsigned char out[16];
        memset(out, '.', sizeof out);
        size_t count = 99;
        EXPECT_EQ(decodeBase64(c.text, strlen(c.text), out, c.outSize, &count), c.result) << c.text;
        if (c.result == BASE64_OK) {
            EXPECT_EQ(count, c.bytes.size()) << c.text;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), c.bytes) << c.text;
            EXPECT_EQ(out[count], '\0') << c.text;
        } else {
            EXPECT_EQ(out[0], '.') << c.text; // nothing written
        }
    }
}

// The library's decoder (line feeds allowed), into a given or an allocated buffer.
TEST(CryptoService, LibraryBase64Decoder) {
    Started started;
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(vetra_do_b64decode_string(nullptr, "YWJj", 4, nullptr), -1);
    PyraStatus st{};
    // The decoder takes its context as an argument, so the test makes one of its own and has to
    // clean it up at the end.
    PYRA_CTX* ctx = pyraEntryPoints.PYRA_Init(KESTRUN_VASKIT_DIR, &st);
    ASSERT_NE(ctx, nullptr);
    unsigned char* out = nullptr;
    // A null out pointer asks the decoder to allocate, and the caller must free the result. The
    // length of 10 includes two line feeds; the other 8 characters give 6 bytes.
    EXPECT_EQ(vetra_do_b64decode_string(ctx, "YWJj\nZGVm\n", 10, &out), 6);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
    free(out);
    unsigned char given[8];
    unsigned char* p = given;
    // A pointer that is already set makes the decoder use that buffer. The '*' yields 0 here,
    // while the missing context above yields -1.
    EXPECT_EQ(vetra_do_b64decode_string(ctx, "Y*Jj", 4, &p), 0);
    pyraEntryPoints.PYRA_Cleanup(ctx, &st);
}

// A file signed with the build's test key, checked against the built-in key.
struct SignedFile {
    SignedFile() {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a literal.
        char name[] = "/tmp/sigXXXXXX";
        dir = mkdtemp(name);
        file = dir + "/installagent";
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before openssl reads it.
        std::ofstream(file) << "#!/bin/sh\necho installing\n" << std::string(3000, 'z');
    }
    ~SignedFile() { fs::remove_all(dir); }
    // The signature of `path` made with `key`.
    std::vector<unsigned char> sign(const std::string& path, const std::string& key) {
        // Each call overwrites the same signature file, so the bytes are returned to the caller; a
        // failed command gives an empty vector.
        std::string sig = dir + "/sig";
        std::string command = std::string("openssl dgst -") + KESTRUN_SIGNING_DIGEST + " -sign '" +
                              key + "' -out '" + sig + "' '" + path + "'";
        if (system(command.c_str()) != 0)
            return {};
        return bytesOf(readWholeFile(sig));
    }
    CryptoResult check(const std::vector<unsigned char>& signature) {
        // Opening the file for each check starts the verification at byte 0 and picks up changes
        // made in between.
        FILE* f = fopen(file.c_str(), "r");
        if (f == nullptr)
            return CRYPTO_FAILED;
        CryptoResult r = verifySignature(f, signature.data(), signature.size());
        fclose(f);
        return r;
    }
    std::string dir, file;
};

TEST(CryptoService, SignatureCheck) {
    // Without a test key, nothing here could make a signature that matches the built-in key.
    if (std::string(KESTRUN_TEST_SIGNING_KEY).empty())
        GTEST_SKIP() << "built with a release signing key";
    Started started;
    ASSERT_TRUE(started.ok);
    SignedFile s;
    std::vector<unsigned char> good = s.sign(s.file, KESTRUN_TEST_SIGNING_KEY);
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(getSignatureLength(), good.size());

    std::string other = s.dir + "/other.pem";
    // An RSA signature is as long as the modulus, so 256 bytes would ask for 8 * 256 = 2048 bits.
    // With equal lengths the foreign signature is refused for its key and not for its size.
    ASSERT_EQ(system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                      std::to_string(8 * good.size()) + " -out '" + other + "' 2>/dev/null")
                         .c_str()),
              0);
    std::vector<unsigned char> foreign = s.sign(s.file, other);
    std::vector<unsigned char> trailing = good;
    // Only the leading bytes up to the signature length count, so ten more after them do not
    // matter.
    trailing.insert(trailing.end(), 10, 0x5a);
    std::vector<unsigned char> shortSig(good.begin(), good.end() - 1);
    std::vector<unsigned char> flipped = good;
    // One changed bit in the middle keeps the length, so the refusal must come from the
    // verification itself.
    flipped[good.size() / 2] ^= 0x01;

    struct {
        const char* name;
        const std::vector<unsigned char>& signature;
        CryptoResult result;
    } const cases[] = {
        {"valid", good, CRYPTO_OK},
        {"valid with trailing bytes", trailing, CRYPTO_OK},
        {"one byte short", shortSig, CRYPTO_FAILED},
        {"signature byte flipped", flipped, CRYPTO_FAILED},
        {"made with another key", foreign, CRYPTO_FAILED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.check(c.signature), c.result) << c.name;

    // One byte of the file changed.
    std::string content = readWholeFile(s.file);
    // The first line with its line feed takes offsets 0 to 9, so offset 10 is the 'e' of "echo",
    // which becomes 'E'. The file keeps its size, and only the digest can reveal the change.
    content[10] ^= 0x20;
    std::ofstream(s.file, std::ios::trunc) << content;
    EXPECT_EQ(s.check(good), CRYPTO_FAILED);
}

// In FIPS mode the library's self test must pass; outside it the self test never runs.
TEST(CryptoService, SelfTestOnlyInFipsMode) {
    std::string set = std::string(KESTRUN_VASKIT_DOUBLES) + "/scripted/vaskit";
    // The third case forces a failing self test outside FIPS mode: a service that ran it anyway
    // would show it in the result and in the call log.
    struct {
        const char* fips;
        const char* forcedMajor;
        const char* output;
        bool selfTestCalled;
    } const cases[] = {
        {"1", "1", "rc=-1", true},
        {"1", "0", "rc=0", true},
        {"0", "1", "rc=0", false},
    };
    for (const auto& c : cases) {
        char name[] = "/tmp/pycXXXXXX";
        int fd = mkstemp(name);
        // Only the name is needed; it is handed over through the environment as the place for the
        // call log.
        close(fd);
        ProbeRun run = runProbe(set + "/lib", {"crypto", set, c.fips},
                                {std::string("VASKIT_DOUBLE_SELFTEST_MAJOR=") + c.forcedMajor,
                                 std::string("VASKIT_DOUBLE_CALLS=") + name});
        std::string calls = readWholeFile(name);
        unlink(name);
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.fips << run.output;
        EXPECT_EQ(calls.find("PYRA_SelfTest") != std::string::npos, c.selfTestCalled)
            << c.fips << calls;
        // The clean-up is expected in the failing case as well, so a start that is refused must
        // still give back its library context.
        EXPECT_NE(calls.find("PYRA_Cleanup"), std::string::npos) << c.fips << calls;
        if (std::string(c.output) == "rc=-1") {
            EXPECT_NE(run.traces.find("Self Test Function Failed"), std::string::npos)
                << run.traces;
        }
    }
}

} // namespace
