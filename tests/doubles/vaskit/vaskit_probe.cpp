// Runs one toolkit-loader or crypto-service step in a fresh process and prints its outcome,
// with the agent's logging configured from the given properties file (traces go to the
// current directory).
//   vaskit_probe <marllog.properties> load <toolkit dir>
//   vaskit_probe <marllog.properties> pyra <toolkit dir>
//   vaskit_probe <marllog.properties> crypto <toolkit dir> <fips flag>
//   vaskit_probe <marllog.properties> doubles <toolkit dir>   (results a scripted double gives)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/security/crypto_service.h"
#include "agent/security/vaskit_loader.h"

namespace {

int readNothing(int, void*, int, char*) {
    return 0;
}
int writeNothing(int, void*, int len, char*) {
    return len;
}

// One handshake and one key-database open through the loaded toolkit.
void runDoubles(const char* toolkitDir) {
    char version[256] = "";
    if (loadVaskit(toolkitDir, version, sizeof version) != TOOLKIT_LOAD_OK) {
        printf("load failed\n");
        return;
    }
    const VaskSslEntryPoints& ssl = sslEntryPoints;
    vask_iocallback callbacks = {readNothing, writeNothing, nullptr, nullptr};
    vask_handle env = nullptr;
    vask_handle conn = nullptr;
    int init = ssl.vask_environment_open(&env);
    if (init == VASK_OK)
        init = ssl.vask_attribute_set_buffer(env, VASK_KEYRING_FILE, "key.kdb", 0) |
               ssl.vask_attribute_set_buffer(env, VASK_KEYRING_STASH_FILE, "key.sth", 0) |
               ssl.vask_attribute_set_callback(env, VASK_IO_CALLBACK, &callbacks);
    if (init == VASK_OK)
        init = ssl.vask_environment_init(env);
    int handshake = -1;
    if (init == VASK_OK && ssl.vask_secure_soc_open(env, &conn) == VASK_OK &&
        ssl.vask_attribute_set_numeric_value(conn, VASK_FD, 0) == VASK_OK)
        handshake = ssl.vask_secure_soc_init(conn);
    // The environment is closed first: its connection keeps it until it is closed too.
    int closed = env != nullptr ? ssl.vask_environment_close(&env) : -1;
    if (conn != nullptr)
        closed |= ssl.vask_secure_soc_close(&conn);
    VaskkmDbHandle db = nullptr;
    int open = kmEntryPoints.VASKKM_OpenKeyDb("key.kdb", "pw", &db);
    if (db != nullptr)
        kmEntryPoints.VASKKM_CloseKeyDb(&db);
    printf("init=%d handshake=%d open=%d closed=%d\n", init, handshake, open, closed);
    unloadVaskit();
}

bool mapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || loggerConfiguration(argv[1], LOGGER_MODE_CLI) != 0) {
        fprintf(stderr, "usage: vaskit_probe <properties> load|pyra|crypto|doubles <dir> [fips]\n");
        return 2;
    }
    const char* fips = getenv("PYRA_IGNORE_FIPS");
    std::string step = argv[2];
    int rc = 99;
    if (step == "load") {
        char version[256] = "";
        rc = loadVaskit(argv[3], version, sizeof version);
        fips = getenv("PYRA_IGNORE_FIPS");
        printf("rc=%d version=%s ssl=%d km=%d\n", rc, version, mapped(VASK_SSL_LIBRARY),
               mapped(VASK_KM_LIBRARY));
    } else if (step == "pyra") {
        rc = loadPYRA(argv[3]);
        fips = getenv("PYRA_IGNORE_FIPS");
        printf("rc=%d pyra=%d\n", rc, mapped(PYRA_LIBRARY));
    } else if (step == "doubles") {
        runDoubles(argv[3]);
    } else if (step == "crypto" && argc > 4) {
        rc = initBrelRSAContext(argv[3], atoi(argv[4]));
        printf("rc=%d\n", rc);
        disposeBrelRSAContext();
    }
    printf("PYRA_IGNORE_FIPS=%s\n", fips != nullptr ? fips : "<unset>");
    shutDownLogger();
    return 0;
}
