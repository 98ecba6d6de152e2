// Fuzz target of the configuration store: the input is kestrun.ini. It is loaded at release
// levels 3 and 9, every value is read, one key (chosen by the input's length) is set, which
// rewrites the file, and the file is reloaded.
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (brel_conf_init(fuzz::workPath("tmp").c_str()) != CONF_OK)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("kestrun.ini");
    static const char* const VALUES[] = {"value", "", "9988", "/opt/x", "Y"};
    for (int32_t level : {3, 9}) {
        fuzz::writeFile(path, data, size);
        int loaded = loadConfFile(path.c_str(), 0, level);
        char value[1024];
        for (int key = 0; key < CONF_AGENT_KEY_COUNT; ++key)
            (void)getConfigurationValue(key, value, sizeof value);
        if (loaded != CONF_NO_FILE) {
            const int key = static_cast<int>(size % CONF_AGENT_KEY_COUNT);
            const char* v = VALUES[size % (sizeof VALUES / sizeof VALUES[0])];
            if (acceptReloadableVal(v, key) == 1 &&
                setConfigurationValue(key, v) == CONF_OK) {
                char readBack[1024];
                if (getConfigurationValue(key, readBack, sizeof readBack) != CONF_OK ||
                    strcmp(readBack, v) != 0)
                    abort(); // a value set is the value held
                (void)loadConfFile(path.c_str(), 1, level);
            }
            (void)agentUseProxy();
        }
        deleteConfigurationVariables();
    }
    return 0;
}
