// Runs one toolkit-loader or crypto-service step in a fresh process and prints its outcome,
// with the agent's logging configured from the given properties file (traces go to the
// current directory).
//   vaskit_probe <marllog.properties> load <toolkit dir>
//   vaskit_probe <marllog.properties> pyra <toolkit dir>
//   vaskit_probe <marllog.properties> crypto <toolkit dir> <fips flag>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/security/crypto_service.h"
#include "agent/security/vaskit_loader.h"

namespace {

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
        fprintf(stderr, "usage: vaskit_probe <properties> load|pyra|crypto <dir> [fips]\n");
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
    } else if (step == "crypto" && argc > 4) {
        rc = initBrelRSAContext(argv[3], atoi(argv[4]));
        printf("rc=%d\n", rc);
        disposeBrelRSAContext();
    }
    printf("PYRA_IGNORE_FIPS=%s\n", fips != nullptr ? fips : "<unset>");
    shutDownLogger();
    return 0;
}
