// The key-database library of the toolkit stand-in: PKCS#12 database files, entries by
// label, chains, private keys and the results the agent tells apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

namespace fs = std::filesystem;
using vaskit_test::readFile;
using vaskit_test::Toolkit;

// The client certificate has this label in each of the client databases opened below, and the
// import test keeps it while giving the CA certificates new labels.
const char CLIENT_LABEL[] = "vetra agent certificate";

// Copies the labels into strings in list order before the list is freed, so the result does not
// depend on the library's memory. An empty database gives an empty vector.
std::vector<std::string> labelsOf(const Toolkit& t, VaskkmDbHandle db) {
    VaskkmLabelList* list = nullptr;
    std::vector<std::string> labels;
    EXPECT_EQ(t.km.VASKKM_GetKeyDbLabelList(db, &list), VASKKM_OK);
    for (VaskkmLabelList* l = list; l != nullptr; l = l->next)
        labels.push_back(l->label);
    t.km.VASKKM_FreeLabelList(list);
    return labels;
}

// DER of a PEM certificate file.
std::vector<unsigned char> derOf(const Toolkit& t, const std::string& file) {
    unsigned char* der = nullptr;
    int32_t length = 0;
    EXPECT_EQ(t.km.VASKKM_Base64DecodeFileToBuf(file.c_str(), &der, &length), VASKKM_OK) << file;
    // The bytes are copied before the library's buffer is released with its own free function.
    std::vector<unsigned char> bytes(der, der + length);
    t.km.VASKKM_Free(der);
    return bytes;
}

// An independent check of the file format: openssl has to parse the database and accept the
// password. Both arguments stand between single quotes in a shell command, so neither may contain
// one.
bool opensslReads(const std::string& db, const std::string& password) {
    std::string command = "openssl pkcs12 -in '" + db + "' -passin 'pass:" + password +
                          "' -nodes -out /dev/null 2>/dev/null";
    return system(command.c_str()) == 0;
}

// A new database is a PKCS#12 file with no entries, mode 0600, that openssl reads with its
// password; create over an existing file reports it, and open tells the password apart.
TEST(KeyDatabase, CreateOpenAndRemove) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    std::string db = t.dir + "/key.kdb";
    VaskkmDbHandle h = nullptr;
    ASSERT_EQ(t.km.VASKKM_Init(), VASKKM_OK);
    ASSERT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &h), VASKKM_OK);
    ASSERT_NE(h, nullptr);
    // Starts as a pointer that is not null, so the check below proves that the call itself stores
    // null for an empty database.
    VaskkmLabelList* list = reinterpret_cast<VaskkmLabelList*>(&t);
    EXPECT_EQ(t.km.VASKKM_GetKeyDbLabelList(h, &list), VASKKM_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(fs::status(db).permissions(), fs::perms(0600));
    EXPECT_TRUE(opensslReads(db, "quabnix"));
    EXPECT_FALSE(opensslReads(db, "other"));

    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before it is opened as a database.
    std::ofstream(t.dir + "/garbage.kdb") << "not a database";
    struct {
        const char* file;
        const char* password;
        int rc;
    } const opens[] = {
        {"key.kdb", "quabnix", VASKKM_OK},        {"key.kdb", "quabnix!", VASKKM_ERR_PASSWORD},
        {"key.kdb", "", VASKKM_ERR_PASSWORD},     {"garbage.kdb", "quabnix", VASKKM_ERR_FORMAT},
        {"absent.kdb", "quabnix", VASKKM_ERR_IO},
    };
    // Separates four kinds of failure: a wrong or empty password, a file that is no database, and
    // a file that is absent each have their own result, and a handle comes back only with
    // VASKKM_OK.
    for (const auto& o : opens) {
        EXPECT_EQ(t.km.VASKKM_OpenKeyDb((t.dir + "/" + o.file).c_str(), o.password, &h), o.rc)
            << o.file << " " << o.password;
        EXPECT_EQ(h != nullptr, o.rc == VASKKM_OK);
        // After a failed open the handle is null, and closing it must still succeed.
        EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    }
    // The file of the earlier create is still there, so this call must refuse it and leave the
    // handle null.
    EXPECT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &h), VASKKM_ERR_DB_EXISTS);
    EXPECT_EQ(h, nullptr);
    // One character more than VASKKM_PASSWORD_MAX is refused.
    EXPECT_EQ(t.km.VASKKM_CreateNewKeyDb((t.dir + "/x.kdb").c_str(),
                                         std::string(VASKKM_PASSWORD_MAX + 1, 'p').c_str(), 0, &h),
              VASKKM_ERR_PASSWORD_TOO_LONG);
    // Puts key.sth beside the database, so that the removal below has a file it must leave alone.
    ASSERT_EQ(t.km.VASKKM_StashKeyDbPwd(db.c_str(), "quabnix"), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_RemoveKeyDb(db.c_str()), VASKKM_OK);
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(fs::exists(t.dir + "/key.sth")); // the stash is not the database's to remove
    // Succeeds only because the removal freed the name; the same call was refused above.
    EXPECT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &h), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    // No name containing ".tmp" may remain after all these calls, including the ones that failed.
    for (const auto& entry : fs::directory_iterator(t.dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

// CA certificates: one entry per certificate DER, one certificate per label; every change is
// in the file at once, and a second handle's change made meanwhile is kept.
TEST(KeyDatabase, StoreExportAndDeleteCertificates) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    std::string db = t.dir + "/key.kdb";
    VaskkmDbHandle h = nullptr;
    ASSERT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &h), VASKKM_OK);
    std::vector<unsigned char> ca = derOf(t, t.path("ca.pem"));
    std::vector<unsigned char> other = derOf(t, t.path("other.pem"));
    std::vector<unsigned char> inter = derOf(t, t.path("int.pem"));
    // The order of the rows matters, since each result depends on what the earlier rows stored.
    // The first certificate is refused under a second label, and another certificate is refused
    // under the label already taken; with a free label that one is stored.
    struct {
        const std::vector<unsigned char>* der;
        const char* label;
        int rc;
    } const stores[] = {
        {&ca, "VETRA_Certificate_20260101000000", VASKKM_OK},
        {&ca, "VETRA_Certificate_20260101000001", VASKKM_ERR_DUPLICATE},
        {&other, "VETRA_Certificate_20260101000000", VASKKM_ERR_LABEL_EXISTS},
        {&other, "VETRA_Certificate_20260101000002", VASKKM_OK},
    };
    for (const auto& s : stores)
        EXPECT_EQ(
            t.km.VASKKM_StoreCACert(h, s.der->data(), static_cast<int32_t>(s.der->size()), s.label),
            s.rc)
            << s.label;
    // One byte is cut off the end, so the DER is incomplete and must be refused even though its
    // label is free.
    EXPECT_EQ(t.km.VASKKM_StoreCACert(h, ca.data(), static_cast<int32_t>(ca.size()) - 1, "x"),
              VASKKM_ERR_FORMAT);

    // A second handle on the same file stores while the first one is open.
    VaskkmDbHandle second = nullptr;
    ASSERT_EQ(t.km.VASKKM_OpenKeyDb(db.c_str(), "quabnix", &second), VASKKM_OK);
    EXPECT_EQ(
        t.km.VASKKM_StoreCACert(second, inter.data(), static_cast<int32_t>(inter.size()), "second"),
        VASKKM_OK);
    // The first handle was opened before "second" was stored. If it wrote back only the entries it
    // knew, this deletion would drop the other handle's certificate.
    EXPECT_EQ(t.km.VASKKM_DeleteKey(h, "VETRA_Certificate_20260101000002"), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_DeleteKey(h, "VETRA_Certificate_20260101000002"),
              VASKKM_ERR_LABEL_ABSENT);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&second), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);

    // Reopened so that the labels come from the file and not from what the earlier handle held in
    // memory.
    ASSERT_EQ(t.km.VASKKM_OpenKeyDb(db.c_str(), "quabnix", &h), VASKKM_OK);
    EXPECT_EQ(labelsOf(t, h),
              (std::vector<std::string>{"VETRA_Certificate_20260101000000", "second"}));
    std::string out = t.dir + "/cert.arm";
    // Existing content shows that the export replaces the file; appending would break the
    // comparison with ca.pem.
    std::ofstream(out) << "old content";
    ASSERT_EQ(t.km.VASKKM_ExportCert(h, "VETRA_Certificate_20260101000000", out.c_str(),
                                     VASKKM_FORMAT_BASE64),
              VASKKM_OK);
    EXPECT_EQ(readFile(out), readFile(t.path("ca.pem")));
    EXPECT_EQ(t.km.VASKKM_ExportCert(h, "absent", out.c_str(), VASKKM_FORMAT_BASE64),
              VASKKM_ERR_LABEL_ABSENT);
    VaskkmKeyItem* item = nullptr;
    EXPECT_EQ(t.km.VASKKM_GetKeyItemByLabel(h, "absent", &item), VASKKM_ERR_LABEL_ABSENT);
    ASSERT_EQ(t.km.VASKKM_GetKeyItemByLabel(h, "second", &item), VASKKM_OK);
    // A CA certificate is stored without a key, so its item is not private and has no encrypted
    // key.
    EXPECT_EQ(item->is_private, 0);
    EXPECT_EQ(item->epki, nullptr);
    EXPECT_STREQ(item->cert->subject->common_name, "Test Intermediate CA");
    t.km.VASKKM_FreeKeyItem(item);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    EXPECT_TRUE(opensslReads(db, "quabnix"));
}

// Two processes storing into one database at the same time lose none of each other's
// entries: each change reads and rewrites the file under the directory lock.
TEST(KeyDatabase, ConcurrentWritersKeepEveryEntry) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    std::string db = t.dir + "/key.kdb";
    VaskkmDbHandle h = nullptr;
    ASSERT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &h), VASKKM_OK);
    ASSERT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    const std::vector<std::vector<std::string>> sets = {
        {"ca", "other", "int", "int_old"},
        {"server", "other_server", "client", "client_oldint", "client_expired"}};
    // All certificates are decoded before the fork, so that the children have only the open and
    // the stores left to do and their writes are likely to overlap.
    std::vector<std::vector<std::vector<unsigned char>>> ders(sets.size());
    for (size_t s = 0; s < sets.size(); s++)
        for (const std::string& name : sets[s])
            ders[s].push_back(derOf(t, t.path(name + ".pem")));
    std::vector<pid_t> children;
    for (size_t s = 0; s < sets.size(); s++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens a handle of its own, so the two share nothing but the file.
            VaskkmDbHandle mine = nullptr;
            // A failed open counts as 1 and each failed store adds 1. The larger set can reach 6,
            // which fits in an exit status.
            int failures = t.km.VASKKM_OpenKeyDb(db.c_str(), "quabnix", &mine) != VASKKM_OK;
            for (size_t i = 0; i < ders[s].size(); i++)
                failures += t.km.VASKKM_StoreCACert(mine, ders[s][i].data(),
                                                    static_cast<int32_t>(ders[s][i].size()),
                                                    sets[s][i].c_str()) != VASKKM_OK;
            // Leaves without running destructors or the rest of the test program, which belong to
            // the parent.
            _exit(failures);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the database is opened for the count.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(t.km.VASKKM_OpenKeyDb(db.c_str(), "quabnix", &h), VASKKM_OK);
    // Just the number is checked, 4 + 5 = 9, because the order of the labels depends on how the
    // two processes took turns.
    EXPECT_EQ(labelsOf(t, h).size(), sets[0].size() + sets[1].size());
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
}

// A database as a certificate import receives it (openssl pkcs12 -export, encrypted
// certificate safe): the client certificate with its key and chain, copied into the agent's
// database as the agent does it, with the key re-encrypted when the passwords differ.
TEST(KeyDatabase, ImportPrivateCertificateWithItsChain) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    VaskkmDbHandle src = nullptr;
    ASSERT_EQ(t.km.VASKKM_OpenKeyDb(t.path("client_other.kdb").c_str(), "other", &src), VASKKM_OK);
    EXPECT_EQ(labelsOf(t, src), (std::vector<std::string>{CLIENT_LABEL, "int", "root"}));
    VaskkmKeyItemList* chain = nullptr;
    ASSERT_EQ(t.km.VASKKM_GetKeyItemListByLabel(src, CLIENT_LABEL, &chain), VASKKM_OK);
    std::vector<std::string> chainLabels;
    // The list starts with the labelled certificate and goes on through its issuers to the root.
    for (VaskkmKeyItemList* c = chain; c != nullptr; c = c->next)
        chainLabels.push_back(c->item->label);
    EXPECT_EQ(chainLabels, (std::vector<std::string>{CLIENT_LABEL, "int", "root"}));

    std::string db = t.dir + "/key.kdb";
    VaskkmDbHandle dst = nullptr;
    ASSERT_EQ(t.km.VASKKM_CreateNewKeyDb(db.c_str(), "quabnix", 0, &dst), VASKKM_OK);
    const char* caLabels[] = {"VETRA_Certificate_1", "VETRA_Intermediate_1_1"};
    int n = 0;
    // Starts after the client certificate, which needs its key re-encrypted and is inserted
    // further down. With n counting from 0, "int" gets the first new label and "root" the second.
    for (VaskkmKeyItemList* c = chain->next; c != nullptr; c = c->next, n++) {
        char* own = c->item->label;
        c->item->label = const_cast<char*>(caLabels[n % 2]);
        EXPECT_EQ(t.km.VASKKM_InsertKeyItem(dst, c->item), VASKKM_OK);
        EXPECT_EQ(t.km.VASKKM_InsertKeyItem(dst, c->item), VASKKM_ERR_DUPLICATE);
        // The new label is a string literal that the list does not own, so the item gets its own
        // pointer back before the list is freed.
        c->item->label = own;
    }
    t.km.VASKKM_FreeKeyItemList(chain);

    VaskkmKeyItem* item = nullptr;
    ASSERT_EQ(t.km.VASKKM_GetKeyItemByLabel(src, CLIENT_LABEL, &item), VASKKM_OK);
    ASSERT_EQ(item->is_private, 1);
    EXPECT_STREQ(item->cert->subject->common_name, "4611686018427387905");
    EXPECT_STREQ(item->cert->subject->org_unit, "VETRA AGENT");
    EXPECT_STREQ(item->cert->subject->organization, "Test Org");
    EXPECT_STREQ(item->cert->subject->country, "IT");
    // Its key is under the source password: refused as it is.
    EXPECT_EQ(t.km.VASKKM_InsertKeyItem(dst, item), VASKKM_ERR_PASSWORD_EXPIRED);
    VaskkmPrivKeyInfoItem* pki = nullptr;
    // The key is still encrypted under the source password, so the destination's password fails
    // and no key comes back.
    EXPECT_EQ(t.km.VASKKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, "quabnix", &pki),
              VASKKM_ERR_PASSWORD);
    EXPECT_EQ(pki, nullptr);
    ASSERT_EQ(t.km.VASKKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, "other", &pki), VASKKM_OK);
    VaskkmEpkiItem* epki = nullptr;
    // The key goes from the source password to plain form and then under the destination's
    // password, the form in which dst accepts it.
    ASSERT_EQ(t.km.VASKKM_GetEPKIItemFromPrivateKey(pki, "quabnix", &epki), VASKKM_OK);
    t.km.VASKKM_FreePrivKeyInfoItem(pki);
    VaskkmEpkiItem* old = item->epki;
    item->epki = epki;
    EXPECT_EQ(t.km.VASKKM_InsertKeyItem(dst, item), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_InsertKeyItem(dst, item), VASKKM_ERR_DUPLICATE);
    // Gives the item its original key back, so that the two frees below each release a different
    // object. With the new key left in the item, it would be handed to both and the old one lost.
    item->epki = old;
    t.km.VASKKM_FreeEPKIItem(epki);
    t.km.VASKKM_FreeKeyItem(item);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&src), VASKKM_OK);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&dst), VASKKM_OK);

    // The copy opens with its own password and openssl finds the key with its certificate.
    ASSERT_EQ(t.km.VASKKM_OpenKeyDb(db.c_str(), "quabnix", &dst), VASKKM_OK);
    EXPECT_EQ(labelsOf(t, dst), (std::vector<std::string>{"VETRA_Certificate_1",
                                                          "VETRA_Intermediate_1_1", CLIENT_LABEL}));
    ASSERT_EQ(t.km.VASKKM_GetKeyItemListByLabel(dst, CLIENT_LABEL, &chain), VASKKM_OK);
    n = 0;
    // The CA certificates were given new labels, yet the chain still has three members, so it is
    // built from the certificates and not from their labels.
    for (VaskkmKeyItemList* c = chain; c != nullptr; c = c->next)
        n++;
    EXPECT_EQ(n, 3);
    t.km.VASKKM_FreeKeyItemList(chain);
    EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&dst), VASKKM_OK);
    std::string keys = t.dir + "/keys.pem";
    ASSERT_EQ(system(("openssl pkcs12 -in '" + db +
                      "' -passin pass:quabnix -nodes -nocerts -out '" + keys + "' 2>/dev/null")
                         .c_str()),
              0);
    // localKeyID is the PKCS#12 attribute that ties a key to its certificate, so both it and the
    // label must have been written with the key.
    EXPECT_NE(readFile(keys).find("localKeyID"), std::string::npos);
    EXPECT_NE(readFile(keys).find(CLIENT_LABEL), std::string::npos);
}

// Chains: an expired certificate after the first fails the chain; the labelled
// certificate's own dates are not checked; a database without keys has no private item.
TEST(KeyDatabase, ChainResults) {
    Toolkit t;
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.makePki());
    // chainRc and expired are separate because they concern different certificates: with
    // client_expired.kdb the chain succeeds although the client certificate is past its end date,
    // while an expired intermediate gives VASKKM_ERR_CHAIN_EXPIRED.
    struct {
        const char* file;
        int chainRc;
        int isPrivate;
        bool expired;
    } const cases[] = {
        {"client.kdb", VASKKM_OK, 1, false},
        {"client_oldint.kdb", VASKKM_ERR_CHAIN_EXPIRED, 1, false},
        {"client_expired.kdb", VASKKM_OK, 1, true},
        {"client_nokeys.kdb", VASKKM_OK, 0, false},
    };
    for (const auto& c : cases) {
        VaskkmDbHandle h = nullptr;
        ASSERT_EQ(t.km.VASKKM_OpenKeyDb(t.path(c.file).c_str(), "quabnix", &h), VASKKM_OK)
            << c.file;
        // Not null beforehand, so that a failing call has to store null itself to pass the check
        // below.
        VaskkmKeyItemList* chain = reinterpret_cast<VaskkmKeyItemList*>(&t);
        EXPECT_EQ(t.km.VASKKM_GetKeyItemListByLabel(h, CLIENT_LABEL, &chain), c.chainRc) << c.file;
        EXPECT_EQ(chain == nullptr, c.chainRc != VASKKM_OK);
        // In the expired-intermediate case the list passed here is null.
        t.km.VASKKM_FreeKeyItemList(chain);
        VaskkmKeyItem* item = nullptr;
        // Looking up the single item must succeed in every case, even where the chain of the same
        // label has just failed.
        ASSERT_EQ(t.km.VASKKM_GetKeyItemByLabel(h, CLIENT_LABEL, &item), VASKKM_OK) << c.file;
        EXPECT_EQ(item->is_private, c.isPrivate) << c.file;
        // not_after is compared with the current time, so true means that the certificate's
        // validity has ended.
        EXPECT_EQ(item->cert->not_after < time(nullptr), c.expired) << c.file;
        t.km.VASKKM_FreeKeyItem(item);
        EXPECT_EQ(t.km.VASKKM_GetKeyItemListByLabel(h, "absent", &chain), VASKKM_ERR_LABEL_ABSENT);
        EXPECT_EQ(t.km.VASKKM_CloseKeyDb(&h), VASKKM_OK);
    }
    VaskkmDbHandle h = nullptr;
    EXPECT_EQ(t.km.VASKKM_OpenKeyDb(t.path("client.kdb").c_str(), "other", &h),
              VASKKM_ERR_PASSWORD);
    // The handle is only the address of the fixture and no real database, so the call has to
    // return its result without using it.
    EXPECT_EQ(t.km.VASKKM_ImportKeys(reinterpret_cast<VaskkmDbHandle>(&t), "f", "p"),
              VASKKM_ERR_NOT_SUPPORTED);
}

} // namespace
