// System queries of the logging library's portable layer.
#include "quill/src/util/mek_system.h"

#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int64_t MekSystemGetTimestamp() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    // Both divisions truncate, so 1,999,999 ns counts as 1 ms.
    return static_cast<int64_t>(t.tv_sec) * 1000 + (t.tv_nsec / 1000) / 1000;
}

MekStatus MekSystemGetFQHostname(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return mekError(MEK_CODE_INVALID);
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return mekError(MEK_CODE_NO_HOST);
    // A name cut to fit may come back without its NUL.
    name[sizeof name - 1] = '\0';
    // Stored before the lookup, so the short name stays in the buffer when the official name has
    // no dot, and also when the lookup fails and an error is returned.
    snprintf(buffer, size, "%s", name);
    if (strchr(name, '.') != nullptr)
        return mekOk();
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Without this flag ai_canonname is not filled in.
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return mekError(MEK_CODE_NO_HOST);
    if (found->ai_canonname != nullptr && strchr(found->ai_canonname, '.') != nullptr)
        snprintf(buffer, size, "%s", found->ai_canonname);
    freeaddrinfo(found);
    return mekOk();
}
