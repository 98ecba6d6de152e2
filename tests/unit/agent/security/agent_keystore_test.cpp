// The agent keystore: set-up at TLS start, the stash file and password, the CA and client
// certificate reads, import, removal, backup and restore.
#include "agent/security/agent_keystore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "agent/security/key_database.h"
#include "tests/unit/agent/security/tls_fixture.h"
#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

namespace fs = std::filesystem;
using tls_test::cert;
using tls_test::DataDir;
using tls_test::readFile;
using tls_test::writeFile;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> labelsOf(const std::string& file, const char* password) {
    Tormand* t = newTormand(file.c_str(), password);
    std::vector<std::string> out;
    if (t->init(t->trm) == TRM_OK && t->openDb(t->trm) == TRM_OK) {
        VaskkmLabelList* list = nullptr;
        EXPECT_EQ(kmEntryPoints.VASKKM_GetKeyDbLabelList(t->trm->db, &list), VASKKM_OK);
        for (VaskkmLabelList* l = list; l != nullptr; l = l->next)
            out.push_back(l->label);
        kmEntryPoints.VASKKM_FreeLabelList(list);
    }
    closeTormand(t);
    return out;
}

// The validity of a certificate file as the toolkit reads it.
std::pair<int32_t, int32_t> validityOf(const std::string& file) {
    int32_t start = 0, end = 0;
    EXPECT_EQ(extractCertTime(file.c_str(), &start, &end), TRM_OK);
    return {start, end};
}

// A stash file of `size` bytes for `password`, with the mask of the toolkit.
std::string stashOf(const std::string& password, size_t size) {
    std::string area(size, 'z');
    memcpy(area.data(), password.c_str(), password.size() + 1);
    for (char& c : area)
        c = static_cast<char>(c ^ VASKKM_STASH_MASK);
    return area;
}

struct KeystoreTest : ::testing::Test {
    vaskit_test::Toolkit toolkit;
    DataDir data;
    void SetUp() override {
        ASSERT_TRUE(toolkit.ok);
        ASSERT_FALSE(tls_test::pki().empty());
    }
};

// First start with an empty keydb and the dropped cert.arm: the database made with the
// default password, its stash written, the CA certificate stored under a time-stamped label
// and the drop file deleted; the files private to root; the CA validity read back without a
// cert.arm left behind.
TEST_F(KeystoreTest, FirstStartWithDroppedCaCertificate) {
    data.drop("ca.pem", "cert.arm");
    fs::permissions(data.keydb, fs::perms(0755));
    ASSERT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
    EXPECT_EQ(std::string(getKeyRingFileName()), data.key("key.kdb"));
    EXPECT_EQ(std::string(getStashFileName()), data.key("key.sth"));
    EXPECT_FALSE(fs::exists(data.key("cert.arm")));
    std::string stash = readFile(data.key("key.sth"));
    ASSERT_EQ(stash.size(), 129u);
    std::string clear;
    for (char c : stash.substr(0, 8))
        clear += static_cast<char>(c ^ VASKKM_STASH_MASK);
    EXPECT_EQ(clear, std::string("quabnix\0", 8));
    std::vector<std::string> labels = labelsOf(data.key("key.kdb"), "quabnix");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(std::regex_match(labels[0], std::regex("VETRA_Certificate_[0-9]{14}")));
    EXPECT_EQ(modeOf(data.keydb), 0700u);
    EXPECT_EQ(modeOf(data.key("key.kdb")), 0600u);
    EXPECT_EQ(modeOf(data.key("key.sth")), 0600u);

    int32_t present = 0, start = 0, end = 0;
    ASSERT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(std::make_pair(start, end), validityOf(cert("ca.pem")));
    EXPECT_FALSE(fs::exists(data.key("cert.arm")));
    // A second start opens the database with the stashed password; nothing is added.
    ASSERT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
    EXPECT_EQ(labelsOf(data.key("key.kdb"), "quabnix").size(), 1u);
    // No client certificate yet.
    int64_t id = -1;
    char org[256] = "x";
    EXPECT_EQ(extractClientCertificateInfo(&present, &id, org, sizeof org, &start, &end),
              KEYSTORE_OK);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(removeClientCertificate(), KEYSTORE_ERROR);
}

// The stash file decides the password: shorter than 129 bytes fails the set-up, bytes after
// the 129th are ignored, a password that does not open the database fails it; without a
// stash the default password setting is used.
TEST_F(KeystoreTest, StashFileAndDefaultPassword) {
    struct Case {
        const char* name;
        std::string stash; // none: no stash file
        const char* dbPassword;
        KeystoreResult result;
    } const cases[] = {
        {"129 bytes", stashOf("other", 129), "other", KEYSTORE_OK},
        {"200 bytes", stashOf("other", 200), "other", KEYSTORE_OK},
        {"128 bytes", stashOf("other", 128), "other", KEYSTORE_ERROR},
        {"empty", "", "other", KEYSTORE_ERROR},
        {"wrong password", stashOf("quabnix", 129), "other", KEYSTORE_ERROR},
        {"19 characters", stashOf("1234567890123456789", 129), "1234567890123456789", KEYSTORE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir d;
        Tormand* t = newTormand(d.key("key.kdb").c_str(), c.dbPassword);
        ASSERT_EQ(t->init(t->trm), TRM_OK);
        ASSERT_EQ(t->createDb(t->trm), TRM_OK);
        closeTormand(t);
        writeFile(d.key("key.sth"), c.stash);
        EXPECT_EQ(setupKeystore(d.path().c_str()), c.result);
    }
    // No stash: the default password, which is a setting of at most 19 characters.
    EXPECT_EQ(setKeystoreDefaultPassword("12345678901234567890"), KEYSTORE_ERROR);
    char buffer[32];
    getKeystoreDefaultPassword(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, KEYSTORE_DEFAULT_PASSWORD);
    ASSERT_EQ(setKeystoreDefaultPassword("other"), KEYSTORE_OK);
    data.drop("client_other.kdb", "key.kdb");
    EXPECT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
    int32_t present = 0, start = 0, end = 0;
    int64_t id = 0;
    char org[256];
    EXPECT_EQ(extractClientCertificateInfo(&present, &id, org, sizeof org, &start, &end),
              KEYSTORE_OK);
    EXPECT_EQ(present, 1);
    ASSERT_EQ(setKeystoreDefaultPassword(KEYSTORE_DEFAULT_PASSWORD), KEYSTORE_OK);
}

// The agent's format of a client certificate: an OU that is a leading part of "VETRA AGENT"
// (the empty OU included) and a CN that reads as a 64-bit number; the results of a wrong
// password and an expired chain.
TEST_F(KeystoreTest, ClientCertificateFormat) {
    struct Case {
        const char* db;
        const char* password;
        KeystoreResult result;
        int32_t present;
        int64_t agentId;
    } const cases[] = {
        {"client.kdb", "quabnix", KEYSTORE_OK, 1, 4611686018427387905},
        {"client_lapsed.kdb", "quabnix", KEYSTORE_OK, 1, 4611686018427387908},
        {"client_cn_0.kdb", "quabnix", KEYSTORE_OK, 1, 0},
        {"client_ou_v.kdb", "quabnix", KEYSTORE_OK, 1, 43},
        {"client_no_ou.kdb", "quabnix", KEYSTORE_OK, 1, 44},
        {"client_ou_agents.kdb", "quabnix", KEYSTORE_OK, 0, -1},
        {"client_cn_abc.kdb", "quabnix", KEYSTORE_OK, 0, -1},
        {"client_cn_123abc.kdb", "quabnix", KEYSTORE_OK, 0, -1},
        {"client_nokeys.kdb", "quabnix", KEYSTORE_OK, 0, -1},
        {"client_oldint.kdb", "quabnix", KEYSTORE_CHAIN_EXPIRED, 0, -1},
        {"client_other.kdb", "quabnix", KEYSTORE_WRONG_PASSWORD, 0, -1},
        {"client.kdb", "other", KEYSTORE_WRONG_PASSWORD, 0, -1},
        {"ca.pem", "quabnix", KEYSTORE_ERROR, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        int32_t present = -1, start = 0, end = 0;
        int64_t id = -1;
        char org[256] = "";
        EXPECT_EQ(extractClientCertificateInfoFromFile(cert(c.db).c_str(), c.password, &present,
                                                       &id, org, sizeof org, &start, &end),
                  c.result);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(id, c.agentId);
        if (c.present == 1) {
            EXPECT_STREQ(org, "Test Org");
            EXPECT_LT(start, end);
        }
    }
    // The organisation is cut to its buffer.
    int32_t present = 0, start = 0, end = 0;
    int64_t id = 0;
    char org[5];
    ASSERT_EQ(extractClientCertificateInfoFromFile(cert("client.kdb").c_str(), "quabnix", &present,
                                                   &id, org, sizeof org, &start, &end),
              KEYSTORE_OK);
    EXPECT_STREQ(org, "Test");
}

// The import sequence of a client certificate: backup over an older, longer backup, import
// from a database of another password, removal, restore of the backup in one step.
TEST_F(KeystoreTest, ImportBackupRestore) {
    data.drop("ca.pem", "cert.arm");
    ASSERT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
    std::string before = readFile(data.key("key.kdb"));
    writeFile(data.key("key.kdb.bck"), std::string(before.size() * 3, 'x'));
    ASSERT_EQ(backupKeystore(), KEYSTORE_OK);
    EXPECT_EQ(readFile(data.key("key.kdb.bck")), before);
    EXPECT_EQ(modeOf(data.key("key.kdb.bck")), 0600u);

    EXPECT_EQ(importClientCertificate(cert("client_other.kdb").c_str(), "quabnix"), KEYSTORE_ERROR);
    ASSERT_EQ(importClientCertificate(cert("client_other.kdb").c_str(), "other"), KEYSTORE_OK);
    int32_t present = 0, start = 0, end = 0;
    int64_t id = 0;
    char org[256];
    ASSERT_EQ(extractClientCertificateInfo(&present, &id, org, sizeof org, &start, &end),
              KEYSTORE_OK);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(id, 4611686018427387905);
    EXPECT_EQ(system(("openssl pkcs12 -in '" + data.key("key.kdb") +
                      "' -passin pass:quabnix -nocerts -nodes >/dev/null 2>&1")
                         .c_str()),
              0);
    // The CA label is now the newest: the chain's issuing CA.
    ASSERT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_EQ(std::make_pair(start, end), validityOf(cert("int.pem")));

    ASSERT_EQ(removeClientCertificate(), KEYSTORE_OK);
    ASSERT_EQ(extractClientCertificateInfo(&present, &id, org, sizeof org, &start, &end),
              KEYSTORE_OK);
    EXPECT_EQ(present, 0);

    restoreKeystore();
    EXPECT_EQ(readFile(data.key("key.kdb")), before);
    EXPECT_FALSE(fs::exists(data.key("key.kdb.bck")));
    ASSERT_EQ(backupKeystore(), KEYSTORE_OK);
    removeBackup();
    EXPECT_FALSE(fs::exists(data.key("key.kdb.bck")));
    // Nothing to restore: the database stays.
    restoreKeystore();
    EXPECT_EQ(readFile(data.key("key.kdb")), before);
}

// The newest CA certificate of databases without one: labels without the CA prefix give
// none (no cert.arm left), a database without any label an error; a set-up without cert.arm
// on an empty keydb still makes the database.
TEST_F(KeystoreTest, ServerCertificateAbsent) {
    data.drop("client.kdb", "key.kdb");
    ASSERT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
    int32_t present = -1, start = -1, end = -1;
    EXPECT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    EXPECT_FALSE(fs::exists(data.key("cert.arm")));

    DataDir empty;
    ASSERT_EQ(setupKeystore(empty.path().c_str()), KEYSTORE_OK);
    EXPECT_TRUE(fs::exists(empty.key("key.kdb")));
    EXPECT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_ERROR);
    EXPECT_FALSE(fs::exists(empty.key("cert.arm")));
    // Paths that do not fit.
    EXPECT_EQ(setupKeystore(std::string(1100, 'a').c_str()), KEYSTORE_ERROR);
    EXPECT_EQ(initKeystoreManager(std::string(1100, 'a').c_str()), KEYSTORE_ERROR);
    EXPECT_EQ(initKeystoreManager(data.path().c_str()), KEYSTORE_OK);
    EXPECT_EQ(std::string(getKeyRingFileName()), data.key("key.kdb"));
}

} // namespace
