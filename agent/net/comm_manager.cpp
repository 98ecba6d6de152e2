// The communication manager. The server exchanges are not built yet: no key database
// exists, so at security level 2 the client certificate is always missing and polling is
// asked for. Start, stop and close drive the socket layer's stop pipe.
#include "agent/net/comm_manager.h"

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/net/socket_stream.h"

int initCommunication(int* poll) {
    if (poll == nullptr)
        return 2;
    if (initSocketIF() != SOCKET_IF_OK) {
        TRACE_ERROR(NETWORK, "Error - Init communication unable to init socket IF");
        return 2;
    }
    char level[64] = "";
    *poll = 0;
    if (getConfigurationValue(CONF_KEY_SECURITY_LEVEL, level, sizeof level) == CONF_OK &&
        aToBrelInt64(level) == 2)
        *poll = 1;
    TRACE_MIN(NETWORK, "initCommunication - server communication is not available, poll %d", *poll);
    return 0;
}

int stopCommunication() {
    if (stopSocketIF() != SOCKET_IF_OK) {
        TRACE_ERROR(NETWORK, "Error - stopService unable to stop socket IF");
        return -1;
    }
    return 0;
}

int closeCommunication() {
    closeSocketIF();
    return 0;
}

CommResult ctrlCommService(const void*, int32_t serviceId, void* input, void*, int16_t) {
    if (serviceId == 1 && input != nullptr && *static_cast<int32_t*>(input) == 0)
        return COMM_PING_NOT_NEEDED;
    TRACE_MIN(NETWORK, "ctrlCommService - server communication is not available");
    return COMM_CONNECTION_ERROR;
}
