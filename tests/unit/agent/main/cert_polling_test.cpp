// Certificate polling over the agent keystore: which dropped files are read, the import's and
// the reload's results as the command's, and the dropped files removed after their import.
#include "agent/main/cert_polling.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "agent/main/agent_paths.h"
#include "agent/main/cert_config_commands.h"
#include "agent/security/agent_keystore.h"
#include "tests/unit/agent/security/tls_fixture.h"
#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

namespace fs = std::filesystem;
using tls_test::cert;
using tls_test::DataDir;
using tls_test::readFile;
using tls_test::writeFile;

struct CertPolling : ::testing::Test {
    vaskit_test::Toolkit toolkit;
    DataDir data;
    std::string privateDir;
    void SetUp() override {
        ASSERT_TRUE(toolkit.ok);
        ASSERT_FALSE(tls_test::pki().empty());
        ASSERT_EQ(brel_conf_init(nullptr), CONF_OK);
        // Plain communication: a successful import ends in the reload's refusal (21).
        writeFile(data.path() + "/kestrun.ini",
                  readFile(std::string(KESTRUN_FIXTURES) + "/conf/kestrun.ini") +
                      "organization = Test Org\nagentid = 4611686018427387905\n"
                      "security_level = 0\n");
        deleteConfigurationVariables();
        ASSERT_NE(loadConfFile((data.path() + "/kestrun.ini").c_str(), 0, 3), CONF_FAILED);
        data.drop("ca.pem", "cert.arm");
        ASSERT_EQ(setupKeystore(data.path().c_str()), KEYSTORE_OK);
        agentPathCopy(keyDir, sizeof keyDir, data.keydb.c_str(), "/");
        privateDir = data.keydb + "/private";
    }
    void TearDown() override {
        closeKeystore();
        deleteConfigurationVariables();
        keyDir[0] = '\0';
    }
    std::string dropped(const std::string& from, const std::string& name, mode_t mode = 0600) {
        fs::create_directories(privateDir);
        std::string to = privateDir + "/" + name;
        fs::copy_file(cert(from), to, fs::copy_options::overwrite_existing);
        chmod(to.c_str(), mode);
        return to;
    }
    bool hasClientCertificate() {
        int32_t present = 0, start = 0, end = 0;
        int64_t id = 0;
        char organization[512];
        EXPECT_EQ(extractClientCertificateInfo(&present, &id, organization, sizeof organization,
                                               &start, &end),
                  KEYSTORE_OK);
        return present != 0;
    }
};

TEST_F(CertPolling, OnlyPrivateRegularKdbFilesOfRootAreRead) {
    // No drop folder, an empty one, and files that are never read: all give 1.
    EXPECT_EQ(brelCertificatePollingCommand(nullptr, nullptr), CMD_RESULT_OK);
    fs::create_directories(privateDir + "/d.kdb");
    std::string backup = dropped("client.kdb", "x.kdb.bck");
    std::string loose = dropped("client.kdb", "loose.kdb", 0620);
    fs::create_symlink(cert("client.kdb"), privateDir + "/link.kdb");
    EXPECT_EQ(brelCertificatePollingCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_TRUE(fs::exists(loose));
    EXPECT_TRUE(fs::is_symlink(privateDir + "/link.kdb"));
    EXPECT_FALSE(hasClientCertificate());
}

TEST_F(CertPolling, ImportResultsStopOrGoOnAndTheFileIsRemovedEitherWay) {
    struct Case {
        const char* file;
        CommandResult result;
        bool imported;
    } cases[] = {
        {"client_other.kdb", CMD_RESULT_OK, false},     // wrong password: next file, 1
        {"client_nokeys.kdb", CMD_RESULT_OK, false},    // no private certificate: next file
        {"client_expired.kdb", CMD_RESULT_OK, false},   // outside its validity: next file
        {"client_oldint.kdb", CMD_RESULT_FAILED, false}, // expired chain: stop
        {"client.kdb", CMD_RESULT_FAILED, true},        // imported; the reload refuses level 0
        // Nothing dropped, but an imported certificate not in force: its activation is tried
        // again (and refused again).
        {nullptr, CMD_RESULT_FAILED, true},
    };
    for (const Case& c : cases) {
        const char* name = c.file != nullptr ? c.file : "none";
        std::string file = c.file != nullptr ? dropped(c.file, "agent.kdb") : "";
        EXPECT_EQ(brelCertificatePollingCommand(nullptr, nullptr), c.result) << name;
        EXPECT_FALSE(!file.empty() && fs::exists(file)) << name;
        EXPECT_EQ(hasClientCertificate(), c.imported) << name;
    }
}

} // namespace
