// The toolkit stand-in as the agent sees it through the loader's tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/security/vaskit_loader.h"

namespace {

namespace fs = std::filesystem;

// Holds the loaded toolkit and a private directory for the length of one test. A constructor
// cannot report failure by a result, so the outcome of the load goes into ok, and each test that
// uses this struct asserts it before calling through the tables. The two references name the
// loader's global tables, which the constructor's load fills and the destructor's unload gives up,
// so they serve just while the object lives.
struct Toolkit {
    Toolkit() {
        char version[256];
        ok = loadVaskit(KESTRUN_VASKIT_DIR, version, sizeof version) == TOOLKIT_LOAD_OK;
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/vkdXXXXXX";
        dir = mkdtemp(name);
    }
    ~Toolkit() {
        unloadVaskit();
        fs::remove_all(dir);
    }
    bool ok;
    std::string dir;
    const VaskSslEntryPoints& ssl = sslEntryPoints;
    const VaskKmEntryPoints& km = kmEntryPoints;
};

// These two callbacks fill the structure that initialisation asks for. No connection gets as far
// as moving data in these tests, so a read that fails and a write that claims the full length are
// enough.
int readCallback(int, void*, int, char*) {
    return -1;
}
int writeCallback(int, void*, int len, char*) {
    return len;
}

TEST(VaskitStandIn, EnvironmentAttributesByNumberAndKind) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    vask_handle env = nullptr;
    ASSERT_EQ(t.ssl.vask_environment_open(&env), VASK_OK);
    struct {
        int id;
        int value;
    } const defaults[] = {{VASK_CIPHER_V2, VASK_V2_OFF},        {VASK_CIPHER_V3, VASK_V3_ON},
                          {VASK_PROTOCOL_TLSV1, VASK_TLSV1_ON}, {VASK_V2_SESSION_TIMEOUT, 100},
                          {VASK_V3_SESSION_TIMEOUT, 86400},     {VASK_V3_SIDCACHE_SIZE, 8}};
    // The id picks the getter: from 400 up the attribute is read as an enum, below that as a
    // number. Starting v at -1 keeps a getter that stores nothing from matching a numeric default
    // such as 100 or 86400.
    for (const auto& d : defaults) {
        int v = -1;
        int rc = d.id >= 400 ? t.ssl.vask_attribute_get_enum(env, d.id, &v)
                             : t.ssl.vask_attribute_get_numeric_value(env, d.id, &v);
        EXPECT_EQ(rc, VASK_OK) << d.id;
        EXPECT_EQ(v, d.value) << d.id;
    }
    // The calls run while this array is being initialised, from top to bottom, and rc keeps each
    // result. The array named expected is matched to it by position, so a row added, removed or
    // moved here needs the same change there.
    struct {
        const char* name;
        int rc;
    } const sets[] = {
        {"numeric set", t.ssl.vask_attribute_set_numeric_value(env, VASK_V2_SIDCACHE_SIZE, 8)},
        {"enum set", t.ssl.vask_attribute_set_enum(env, VASK_CLOSE_OPTION, VASK_CLOSE_DELAYED)},
        {"enum out of range", t.ssl.vask_attribute_set_enum(env, VASK_FIPS_MODE, 512)},
        {"read-only numeric",
         t.ssl.vask_attribute_set_numeric_value(env, VASK_V2_SESSION_TIMEOUT, 5)},
        {"enum through numeric", t.ssl.vask_attribute_set_numeric_value(env, VASK_CIPHER_V3, 512)},
        {"connection attribute", t.ssl.vask_attribute_set_numeric_value(env, VASK_FD, 3)},
        {"unknown id", t.ssl.vask_attribute_set_buffer(env, 999, "x", 0)},
        {"callback id", t.ssl.vask_attribute_set_callback(env, VASK_KEYRING_FILE, nullptr)},
        {"null handle", t.ssl.vask_attribute_set_enum(nullptr, VASK_FIPS_MODE, VASK_FIPS_ON)},
    };
    const int expected[] = {VASK_OK,
                            VASK_OK,
                            VASK_ERR_BAD_VALUE,
                            VASK_ERR_BAD_ATTRIBUTE,
                            VASK_ERR_BAD_ATTRIBUTE,
                            VASK_ERR_BAD_ATTRIBUTE,
                            VASK_ERR_BAD_ATTRIBUTE,
                            VASK_ERR_BAD_ATTRIBUTE,
                            VASK_ERR_BAD_HANDLE};
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; i++)
        EXPECT_EQ(sets[i].rc, expected[i]) << sets[i].name;

    // Buffers: length 0 takes a text, otherwise the bytes as given (zero bytes included).
    char* buf = nullptr;
    // The text is rebuilt from pointer and length, so the comparison also covers the reported
    // length and does not rely on a closing NUL.
    int len = 0;
    ASSERT_EQ(t.ssl.vask_attribute_get_buffer(env, VASK_V3_CIPHER_SPECS, &buf, &len), VASK_OK);
    EXPECT_EQ(std::string(buf, len), VASK_DEFAULT_V3_CIPHER_SPECS);
    ASSERT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_V3_CIPHER_SPECS, "352F", 0), VASK_OK);
    ASSERT_EQ(t.ssl.vask_attribute_get_buffer(env, VASK_V3_CIPHER_SPECS, &buf, &len), VASK_OK);
    EXPECT_EQ(std::string(buf, len), "352F");
    EXPECT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_SESSION_ID, "ab", 2),
              VASK_ERR_BAD_ATTRIBUTE); // a connection's, and read only

    // Close takes the address of the handle so that it can set it to null. The second close
    // therefore passes a null handle and gets the bad handle result.
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_ERR_BAD_HANDLE);
}

// Initialisation needs the key database, the stash file and the callbacks; without a usable
// key database nothing is connected, and every call answers with a result, never a crash.
TEST(VaskitStandIn, EnvironmentInitialisationResults) {
    // Each step supplies one more thing that initialisation needs, and the result moves on to the
    // next one lacking: wrong state without the file names, wrong state without callbacks, a
    // password error without the stash file, then a key database error. The order of the steps is
    // what the test checks, so they cannot be rearranged freely. Both paths are just names at
    // first; neither file exists yet.
    Toolkit t;
    ASSERT_TRUE(t.ok);
    std::string db = t.dir + "/key.kdb";
    std::string stash = t.dir + "/key.sth";
    vask_iocallback callbacks = {readCallback, writeCallback, nullptr, nullptr};
    vask_handle env = nullptr;
    ASSERT_EQ(t.ssl.vask_environment_open(&env), VASK_OK);
    EXPECT_EQ(t.ssl.vask_environment_init(env), VASK_ERR_WRONG_STATE);
    ASSERT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_FILE, db.c_str(), 0), VASK_OK);
    ASSERT_EQ(t.ssl.vask_attribute_set_buffer(env, VASK_KEYRING_STASH_FILE, stash.c_str(), 0),
              VASK_OK);
    EXPECT_EQ(t.ssl.vask_environment_init(env), VASK_ERR_WRONG_STATE); // no callbacks
    ASSERT_EQ(t.ssl.vask_attribute_set_callback(env, VASK_IO_CALLBACK, &callbacks), VASK_OK);
    EXPECT_EQ(t.ssl.vask_environment_init(env), VASK_ERR_PASSWORD); // no stash file
    // This writes key.sth, the file already named as the stash, though there is no key.kdb beside
    // it. The password can now be had, which leaves the absent database as the reason for the next
    // failure.
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), "quabnix"), VASKKM_OK);
    EXPECT_EQ(t.ssl.vask_environment_init(env), VASK_ERR_KEYDB);

    // The handle starts as the address of an ordinary structure, not null. Whatever the refused
    // open leaves in it, the init that follows must recognise that it is no connection.
    vask_handle conn = reinterpret_cast<vask_handle>(&callbacks);
    EXPECT_EQ(t.ssl.vask_secure_soc_open(env, &conn), VASK_ERR_WRONG_STATE);
    EXPECT_EQ(t.ssl.vask_secure_soc_init(conn), VASK_ERR_BAD_HANDLE); // not a handle
    int count = -1;
    char data[8];
    EXPECT_EQ(t.ssl.vask_secure_soc_read(nullptr, data, sizeof data, &count), VASK_ERR_BAD_HANDLE);
    vask_cert_data_elem* elems = nullptr;
    int n = 0;
    EXPECT_EQ(t.ssl.vask_attribute_get_cert_info(env, VASK_CLIENT_CERT_INFO, &elems, &n),
              VASK_ERR_WRONG_STATE);
    // The last value stands for a code without a meaning of its own; it too must give a text that
    // is neither null nor empty. The null check is an ASSERT because the next line reads the first
    // character.
    for (int rc : {0, 407, 413, 414, 417, 420, 421, 12345}) {
        ASSERT_NE(t.ssl.vask_strerror(rc), nullptr);
        EXPECT_NE(t.ssl.vask_strerror(rc)[0], '\0') << rc;
    }
    EXPECT_EQ(t.ssl.vask_environment_close(&env), VASK_OK);
}

// The stash file is the masked password, VASKKM_STASH_SIZE bytes beside the database.
TEST(VaskitStandIn, StashFileFormat) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    std::string db = t.dir + "/key.kdb";
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), "quabnix"), VASKKM_OK);
    std::ifstream in(t.dir + "/key.sth", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), static_cast<size_t>(VASKKM_STASH_SIZE));
    // The mask is applied with XOR, which undoes itself, so applying it again to every byte gives
    // back the clear password and its fill.
    std::string clear;
    for (char b : bytes)
        clear += static_cast<char>(static_cast<unsigned char>(b) ^ VASKKM_STASH_MASK);
    // The password has seven letters, so the explicit length of 8 takes the closing NUL into the
    // comparison. Without it the string would end before the NUL.
    EXPECT_EQ(clear.substr(0, 8), std::string("quabnix", 8)); // the text and its NUL
    EXPECT_EQ(fs::status(t.dir + "/key.sth").permissions(), fs::perms(0600));
    // The fill after the NUL is random: a second stash of the same password differs.
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), "quabnix"), VASKKM_OK);
    std::ifstream again(t.dir + "/key.sth", std::ios::binary);
    EXPECT_NE(
        std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
        bytes);
    // The limit is inclusive: a password of exactly VASKKM_PASSWORD_MAX characters is stashed, and
    // one more is refused instead of being cut short.
    struct {
        size_t length;
        int rc;
    } const lengths[] = {{VASKKM_PASSWORD_MAX, VASKKM_OK},
                         {VASKKM_PASSWORD_MAX + 1, VASKKM_ERR_PASSWORD_TOO_LONG},
                         {200, VASKKM_ERR_PASSWORD_TOO_LONG}};
    for (const auto& l : lengths)
        EXPECT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), std::string(l.length, 'p').c_str()), l.rc)
            << l.length;
}

// A certificate file read back as a certificate item.
TEST(VaskitStandIn, CertificateItemFromAnArmouredFile) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    std::string cert = t.dir + "/cert.arm";
    // Makes a self-signed certificate whose subject fields and lifetime are known, so the item
    // read back can be compared with fixed values. The key is left unencrypted so that openssl
    // does not ask for a passphrase.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + t.dir +
                          "/k.pem' -out '" + cert +
                          "' -days 30 -subj '/C=DE/O=Vetra Test/OU=VETRA AGENT/CN=4711' "
                          "2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    unsigned char* der = nullptr;
    int32_t length = 0;
    // The decoded bytes come back in a buffer that the caller gives back with VASKKM_Free. That
    // happens after the last extraction, since both extractions read from it.
    ASSERT_EQ(t.km.VASKKM_Base64DecodeFileToBuf(cert.c_str(), &der, &length), VASKKM_OK);
    VaskkmCertItem item;
    // The item is an uninitialised local, so it has to be initialised before the extraction fills
    // it.
    ASSERT_EQ(t.km.VASKKM_InitCertItem(&item), VASKKM_OK);
    ASSERT_EQ(t.km.VASKKM_ExtractCertItem(der, length, &item), VASKKM_OK);
    ASSERT_NE(item.subject, nullptr);
    EXPECT_STREQ(item.subject->common_name, "4711");
    EXPECT_STREQ(item.subject->org_unit, "VETRA AGENT");
    EXPECT_STREQ(item.subject->organization, "Vetra Test");
    EXPECT_STREQ(item.subject->country, "DE");
    // The times are in seconds: 30 days of 86400 make 2592000.
    EXPECT_EQ(item.not_after - item.not_before, 30 * 86400);
    EXPECT_LE(item.not_before, time(nullptr));
    t.km.VASKKM_FreeCertItem(&item);
    // Starting one byte in drops the outer tag of the certificate, so what is left no longer
    // parses and must be refused. The length shrinks by one as well, to stay inside the buffer.
    EXPECT_NE(t.km.VASKKM_ExtractCertItem(der + 1, length - 1, &item), VASKKM_OK);
    t.km.VASKKM_Free(der);
    EXPECT_NE(t.km.VASKKM_Base64DecodeFileToBuf((t.dir + "/none").c_str(), &der, &length),
              VASKKM_OK);
}

// The script's exit status is the verdict: zero for the installation as it stands, nonzero for
// each of the two damaged states. The damage is done to a copy, so the installation the other
// tests load stays as it was.
TEST(VaskitStandIn, PrerequisiteScript) {
    std::string script = std::string(KESTRUN_VASKIT_DIR) + "/private_checkinstall";
    EXPECT_EQ(system(("'" + script + "' 2>/dev/null").c_str()), 0);
    // A copy whose library directory group members can write is refused.
    char name[] = "/tmp/vkcXXXXXX";
    fs::path copy = mkdtemp(name);
    fs::copy(KESTRUN_VASKIT_DIR, copy, fs::copy_options::recursive);
    chmod((copy / "lib").c_str(), 0775);
    EXPECT_NE(system(("'" + (copy / "private_checkinstall").string() + "' 2>/dev/null").c_str()),
              0);
    // The accepted mode is put back first, so the missing library is the one thing left for the
    // script to refuse.
    chmod((copy / "lib").c_str(), 0755);
    fs::remove(copy / "lib" / VASK_KM_LIBRARY);
    EXPECT_NE(system(("'" + (copy / "private_checkinstall").string() + "' 2>/dev/null").c_str()),
              0);
    fs::remove_all(copy);
}

} // namespace
