// Service initialisation: Certificate Polling is queued when the communication layer asks
// for it and removed from the queue otherwise.
#include "agent/main/agent_service.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/main/agent_paths.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_queue.h"

namespace {

const char* const iniLines =
    "agent_version = 7.2.0.4\nagentid = 1234\nscan_group = g\norganization = o\n"
    "server = s\nport = 9988\npath = /p\nsecurity_level = %s\nsecure_port = 9999\n"
    "client_auth_secure_port = 9977\nproxy = none\nproxy_port = 3128\nfips_enabled = n\n"
    "use_proxy = n\ntrace_level = MIN\ntrace_size = 1048576\ntrace_files = 6\n"
    "msglog_size = 1048576\nmsglog_files = 6\nagent_base_dir = /opt/a\n"
    "agent_base_data_dir = /opt/a\nhalvard_common_dir = /var/c\nagent_temp_dir = /tmp/t\n";

} // namespace

TEST(ServiceInitialization, QueuesOrRemovesCertificatePolling) {
    struct Case {
        const char* securityLevel;
        bool queued;
    };
    const Case cases[] = {{"2", true}, {"0", false}, {"1", false}};
    char dir[] = "/tmp/krsvcXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/kestrun.ini";
    agentPathCopy(cacheDir, sizeof cacheDir, dir);
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    for (const Case& c : cases) {
        // Start from a queue that holds the command, as a rebuilt queue does.
        CommandDescriptor old{brelCertificatePollingCommand, 1, 0, 60};
        ASSERT_EQ(pushCommand(&old, 0), 0);
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, iniLines, c.securityLevel);
        fclose(f);
        ASSERT_EQ(loadConfFile(path.c_str(), 0, 3), CONF_OK) << c.securityLevel;

        EXPECT_EQ(serviceInitialization(), 0) << c.securityLevel;
        int32_t period = 0;
        EXPECT_EQ(getCommandPeriod(brelCertificatePollingCommand, &period) == 0, c.queued)
            << c.securityLevel;
        if (c.queued) {
            EXPECT_EQ(period, 3600);
        }
        EXPECT_EQ(serviceFinalization(), 0);
        EXPECT_EQ(stopping_agent.load(), 1);
        stopping_agent = 0;
        dequeueCommand(brelCertificatePollingCommand, nullptr);
        deleteConfigurationVariables();
    }
    unlink(path.c_str());
    unlink((std::string(dir) + "/agent.properties").c_str());
    unlink((std::string(dir) + "/cmds.properties").c_str());
    cacheDir[0] = '\0';
    rmdir(dir);
}
