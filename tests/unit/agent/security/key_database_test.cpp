// The key database object: creating, labelling, exporting, reading and importing private
// certificates over the toolkit's key-database library, and its results.
#include "agent/security/key_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/unit/agent/security/tls_fixture.h"
#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

using tls_test::cert;
using tls_test::TempDir;

const char CLIENT_LABEL[] = "vetra agent certificate";

struct Db {
    Tormand* t;
    Db(const std::string& file, const char* password) : t(newTormand(file.c_str(), password)) {
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(t->init(t->trm), TRM_OK);
    }
    ~Db() { closeTormand(t); }
    std::vector<std::string> labels() const {
        VaskkmLabelList* list = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ(kmEntryPoints.VASKKM_GetKeyDbLabelList(t->trm->db, &list), VASKKM_OK);
        for (VaskkmLabelList* l = list; l != nullptr; l = l->next)
            out.push_back(l->label);
        kmEntryPoints.VASKKM_FreeLabelList(list);
        return out;
    }
};

// The DER of a PEM certificate file.
std::string derOf(const std::string& file) {
    unsigned char* der = nullptr;
    int32_t length = 0;
    EXPECT_EQ(kmEntryPoints.VASKKM_Base64DecodeFileToBuf(file.c_str(), &der, &length), VASKKM_OK);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    kmEntryPoints.VASKKM_Free(der);
    return bytes;
}

const std::regex CA_LABEL("VETRA_Certificate_[0-9]{14}(_[0-9])?");

// A new database replaces an existing file and holds nothing; the same CA certificate added
// twice is stored once; certificates added in the same second get distinct labels, and the
// export picks the one added last.
TEST(KeyDatabaseObject, CreateAddAndExportTheNewest) {
    vaskit_test::Toolkit toolkit;
    ASSERT_TRUE(toolkit.ok);
    ASSERT_FALSE(tls_test::pki().empty());
    TempDir dir("kdo");
    std::string file = dir.file("key.kdb");
    {
        Db db(file, "quabnix");
        ASSERT_EQ(db.t->createDb(db.t->trm), TRM_OK);
        ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("ca.pem").c_str()), TRM_OK);
        ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("ca.pem").c_str()), TRM_OK);
        std::vector<std::string> labels = db.labels();
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_TRUE(std::regex_match(labels[0], CA_LABEL)) << labels[0];
    }
    {
        Db db(file, "quabnix");
        ASSERT_EQ(db.t->createDb(db.t->trm), TRM_OK);
        EXPECT_TRUE(db.labels().empty());
        char label[TRM_LABEL_BUFFER_SIZE];
        EXPECT_EQ(brel_trmGetMostRecentLabel(db.t->trm->db, label), TRM_ERROR);
        EXPECT_EQ(db.t->extractCACertificate(db.t->trm, dir.file("out.arm").c_str()), TRM_ERROR);

        ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("other.pem").c_str()), TRM_OK);
        ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("ca.pem").c_str()), TRM_OK);
        sleep(1);
        ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("int.pem").c_str()), TRM_OK);
        std::vector<std::string> labels = db.labels();
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), 3u);
        for (const std::string& l : labels)
            EXPECT_TRUE(std::regex_match(l, CA_LABEL)) << l;
        ASSERT_EQ(db.t->extractCACertificate(db.t->trm, dir.file("out.arm").c_str()), TRM_OK);
        EXPECT_EQ(derOf(dir.file("out.arm")), derOf(cert("int.pem")));
        // The export replaces an existing file.
        ASSERT_EQ(db.t->extractCACertificate(db.t->trm, dir.file("out.arm").c_str()), TRM_OK);
        EXPECT_EQ(derOf(dir.file("out.arm")), derOf(cert("int.pem")));
        int32_t start = 0, end = 0;
        ASSERT_EQ(extractCertTime(dir.file("out.arm").c_str(), &start, &end), TRM_OK);
        EXPECT_LT(start, end);
        EXPECT_EQ(extractCertTime(dir.file("absent.arm").c_str(), &start, &end), TRM_ERROR);
        // Dates outside 32 bits are clamped to its range.
        ASSERT_EQ(extractCertTime(cert("wide.pem").c_str(), &start, &end), TRM_OK);
        EXPECT_EQ(start, INT32_MIN);
        EXPECT_EQ(end, INT32_MAX);
    }
}

// The results of opening and of reading the private certificate, by database and label.
TEST(KeyDatabaseObject, PrivateCertificateResults) {
    vaskit_test::Toolkit toolkit;
    ASSERT_TRUE(toolkit.ok);
    ASSERT_FALSE(tls_test::pki().empty());
    struct Case {
        const char* db;
        const char* password;
        const char* label;
        TormandResult open;
        TormandResult read;
        const char* cn;
    } const cases[] = {
        {"client.kdb", "quabnix", CLIENT_LABEL, TRM_OK, TRM_OK, "4611686018427387905"},
        {"client.kdb", "quabnix", "nope", TRM_OK, TRM_LABEL_ABSENT, ""},
        {"client.kdb", "quabnix", "root", TRM_OK, TRM_LABEL_ABSENT, ""}, // no private key
        {"client_nokeys.kdb", "quabnix", CLIENT_LABEL, TRM_OK, TRM_LABEL_ABSENT, ""},
        // The chain has expired: the fields are read all the same.
        {"client_oldint.kdb", "quabnix", CLIENT_LABEL, TRM_OK, TRM_CHAIN_EXPIRED,
         "4611686018427387906"},
        // The certificate itself has expired: its chain has not.
        {"client_lapsed.kdb", "quabnix", CLIENT_LABEL, TRM_OK, TRM_OK, "4611686018427387908"},
        {"client.kdb", "other", CLIENT_LABEL, TRM_WRONG_PASSWORD, TRM_OK, ""},
        {"client_other.kdb", "quabnix", CLIENT_LABEL, TRM_WRONG_PASSWORD, TRM_OK, ""},
        {"ca.pem", "quabnix", CLIENT_LABEL, TRM_ERROR, TRM_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.db) + " " + c.label);
        Db db(cert(c.db), c.password);
        ASSERT_EQ(db.t->openDb(db.t->trm), c.open);
        if (c.open != TRM_OK) {
            EXPECT_EQ(db.t->trm->db, nullptr);
            continue;
        }
        char cn[256] = "x", ou[256] = "x", o[256] = "x", country[256] = "x";
        int32_t start = 0, end = 0;
        EXPECT_EQ(db.t->extractPrivateCertificateInfo(db.t->trm, c.label, cn, ou, o, country,
                                                      sizeof cn, &start, &end),
                  c.read);
        if (c.cn[0] != '\0') {
            EXPECT_STREQ(cn, c.cn);
            EXPECT_STREQ(ou, "VETRA AGENT");
            EXPECT_STREQ(o, "Test Org");
            EXPECT_STREQ(country, "IT");
            EXPECT_LT(start, end);
        }
        // A database whose labels all lack the CA prefix.
        char label[TRM_LABEL_BUFFER_SIZE];
        EXPECT_EQ(brel_trmGetMostRecentLabel(db.t->trm->db, label), TRM_NO_CA_LABEL);
    }
    // Fields are cut to their size and terminated.
    Db db(cert("client.kdb"), "quabnix");
    ASSERT_EQ(db.t->openDb(db.t->trm), TRM_OK);
    char cn[5], ou[5], o[5], country[5];
    int32_t start = 0, end = 0;
    ASSERT_EQ(db.t->extractPrivateCertificateInfo(db.t->trm, CLIENT_LABEL, cn, ou, o, country, 5,
                                                  &start, &end),
              TRM_OK);
    EXPECT_STREQ(cn, "4611");
    EXPECT_STREQ(ou, "VETR");
}

// A private certificate with a three-element chain imported from a database of another
// password: one CA label and one intermediate label numbered 1 of the same time stamp, the
// key re-encrypted so that the destination and openssl read it with the destination's
// password; with equal passwords the key is copied as it is.
TEST(KeyDatabaseObject, ImportPrivateCertificateWithChain) {
    vaskit_test::Toolkit toolkit;
    ASSERT_TRUE(toolkit.ok);
    ASSERT_FALSE(tls_test::pki().empty());
    TempDir dir("kdi");
    for (const char* source : {"client_other.kdb", "client.kdb"}) {
        SCOPED_TRACE(source);
        const char* sourcePassword = strcmp(source, "client.kdb") == 0 ? "quabnix" : "other";
        std::string file = dir.file(std::string("dest_") + source);
        {
            Db from(cert(source), sourcePassword);
            Db to(file, "quabnix");
            ASSERT_EQ(from.t->openDb(from.t->trm), TRM_OK);
            ASSERT_EQ(to.t->createDb(to.t->trm), TRM_OK);
            ASSERT_EQ(from.t->importPrivateCertificate(from.t->trm, CLIENT_LABEL, to.t->trm),
                      TRM_OK);
            std::vector<std::string> labels = to.labels();
            std::set<std::string> set(labels.begin(), labels.end());
            ASSERT_EQ(set.size(), 3u);
            ASSERT_EQ(set.count(CLIENT_LABEL), 1u);
            std::smatch m;
            std::string ca = *set.begin(); // upper case sorts before "vetra"
            std::string intermediate = *std::next(set.begin());
            ASSERT_TRUE(std::regex_match(ca, m, std::regex("VETRA_Certificate_([0-9]{14})"))) << ca;
            EXPECT_EQ(intermediate, "VETRA_Intermediate_" + m[1].str() + "_1");
            // The chain runs upward from the certificate: the issuing CA gets the CA label.
            ASSERT_EQ(to.t->extractCACertificate(to.t->trm, dir.file("ca.arm").c_str()), TRM_OK);
            EXPECT_EQ(derOf(dir.file("ca.arm")), derOf(cert("int.pem")));
            // A second import finds the chain present and the certificate label taken.
            EXPECT_EQ(from.t->importPrivateCertificate(from.t->trm, CLIENT_LABEL, to.t->trm),
                      TRM_ERROR);
            EXPECT_EQ(to.labels().size(), 3u);
            // Not a private certificate.
            EXPECT_EQ(from.t->importPrivateCertificate(from.t->trm, "nope", to.t->trm), TRM_ERROR);
        }
        Db check(file, "quabnix");
        ASSERT_EQ(check.t->openDb(check.t->trm), TRM_OK);
        char cn[256], ou[256], o[256], country[256];
        int32_t start = 0, end = 0;
        EXPECT_EQ(check.t->extractPrivateCertificateInfo(check.t->trm, CLIENT_LABEL, cn, ou, o,
                                                         country, 256, &start, &end),
                  TRM_OK);
        std::string command = "openssl pkcs12 -in '" + file +
                              "' -passin pass:quabnix -nocerts -nodes 2>/dev/null | "
                              "openssl pkey -pubout > '" +
                              dir.file("pub1") + "' && openssl x509 -in '" + cert("client.pem") +
                              "' -pubkey -noout > '" + dir.file("pub2") + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        EXPECT_EQ(tls_test::readFile(dir.file("pub1")), tls_test::readFile(dir.file("pub2")));
        EXPECT_NE(system(("openssl pkcs12 -in '" + file +
                          "' -passin pass:other -nocerts -nodes >/dev/null 2>&1")
                             .c_str()),
                  0);
    }
}

// Removing keys, and the stash call's refusal of an over-long password.
TEST(KeyDatabaseObject, DeleteKeyAndStash) {
    vaskit_test::Toolkit toolkit;
    ASSERT_TRUE(toolkit.ok);
    ASSERT_FALSE(tls_test::pki().empty());
    TempDir dir("kds");
    Db db(dir.file("key.kdb"), "quabnix");
    ASSERT_EQ(db.t->createDb(db.t->trm), TRM_OK);
    ASSERT_EQ(db.t->addCACertificate(db.t->trm, cert("ca.pem").c_str()), TRM_OK);
    std::string label = db.labels().at(0);
    EXPECT_EQ(db.t->deleteKey(db.t->trm, label.c_str()), TRM_OK);
    EXPECT_EQ(db.t->deleteKey(db.t->trm, label.c_str()), TRM_ERROR);
    EXPECT_TRUE(db.labels().empty());
    EXPECT_EQ(db.t->createStash(db.t->trm, "quabnix"), TRM_OK);
    EXPECT_EQ(tls_test::readFile(dir.file("key.sth")).size(), 129u);
    EXPECT_EQ(db.t->createStash(db.t->trm, "12345678901234567890"), TRM_ERROR);
    EXPECT_EQ(db.t->createStash(db.t->trm, "1234567890123456789"), TRM_OK);
    closeTormand(nullptr);
}

} // namespace
