// The agent identifier: generation and expansion of the "%AGENT_ID" placeholder.
#include "agent/install/lib/agent_identifier.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"

namespace {

// Builds a 64-bit agent identifier from the host's address, the clock and the host name, and
// expands templates that ask for one. decodeAgentID calls createID for each placeholder it meets;
// createID gets the node bytes from getNodeID, reads the clock, derives mixing bytes from the host
// name and lets composeAgentID pack the three. A failed name or address lookup does not stop this:
// time and generator values stand in. That fallback reseeds the C generator, which the whole
// process shares.
void timeOfDay(uint32_t* seconds, uint32_t* microseconds) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *seconds = static_cast<uint32_t>(tv.tv_sec);
    *microseconds = static_cast<uint32_t>(tv.tv_usec);
}

// Mixing bytes from the C generator when the host name cannot be read.
void randomMixBytes(uint8_t mix[4]) {
    uint32_t sec, usec;
    timeOfDay(&sec, &usec);
    srand(sec | usec);
    // Between 0 and 255 values are thrown away first, so the position of the four bytes in the
    // sequence depends on the seed too.
    int skip = rand() & 255;
    for (int i = 0; i < skip; i++)
        rand();
    for (int k = 0; k < 4; k++)
        mix[k] = static_cast<uint8_t>(rand() & 255);
}

} // namespace

NodeIdResult nodeIDFromAddress(const struct sockaddr* address, uint8_t node[4]) {
    if (address == nullptr)
        return NODE_ID_OTHER_FAMILY;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
        // The address is already stored in network order, so node[0] is the first number of the
        // dotted form on any machine.
        memcpy(node, &in->sin_addr.s_addr, 4);
        return NODE_ID_OK;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
        const uint8_t* b = in6->sin6_addr.s6_addr;
        // The sum is formed as int and the cast keeps its low 8 bits: 0xFE + 0x00 + 0x02 + 0x01 =
        // 0x101 gives 0x01.
        for (int k = 0; k < 4; k++)
            node[k] = static_cast<uint8_t>(b[k] + b[k + 4] + b[k + 8] + b[k + 12]);
        return NODE_ID_OK;
    }
    return NODE_ID_OTHER_FAMILY;
}

void hostMixBytes(const char* hostName, uint8_t mix[4]) {
    memset(mix, 0, 4);
    // The division drops up to three trailing characters: a name of 7 characters gives m = 1, so
    // only its first four count.
    size_t m = strlen(hostName) / 4;
    for (int k = 0; k < 4; k++)
        for (size_t i = 0; i < m; i++)
            mix[k] = static_cast<uint8_t>(mix[k] + static_cast<uint8_t>(hostName[k + 4 * i]));
}

int64_t composeAgentID(const uint8_t node[4], uint32_t milliseconds, const uint8_t mix[4]) {
    // Each byte is widened to unsigned before its shift, because a byte of 0x80 or more, promoted
    // to int, would reach the sign bit at 24. Node 10,0,0,5 with mix[0] = 1 and mix[1] = 2 gives
    // 0x0701000A.
    uint32_t low = uint32_t{node[0]} | uint32_t{node[1]} << 8 |
                   uint32_t{static_cast<uint8_t>(node[2] ^ mix[0])} << 16 |
                   uint32_t{static_cast<uint8_t>(node[3] ^ mix[1])} << 24;
    // The mask clears bit 31, which becomes the sign of the 64-bit result, and the OR sets bit 30,
    // which becomes bit 62. The result is therefore positive and has 19 digits whatever the inputs
    // are. The mixing bytes reach only the low 16 bits of the time.
    uint32_t high =
        ((milliseconds ^ (uint32_t{mix[2]} | uint32_t{mix[3]} << 8)) & 0x7FFFFFFFu) | 0x40000000u;
    return static_cast<int64_t>(uint64_t{high} << 32 | low);
}

void fillRandomData(RandomData* data) {
    memset(data, 0, sizeof *data);
    timeOfDay(&data->seconds, &data->microseconds);
    // The last byte is withheld from the call and stays zero from the memset, so the name is
    // terminated. A failure is ignored, since the time still supplies material.
    gethostname(data->hostName, sizeof data->hostName - 1);
}

void createRandomID(uint8_t node[4]) {
    RandomData data;
    fillRandomData(&data);
    unsigned char bytes[sizeof data];
    memcpy(bytes, &data, sizeof data);
    memset(node, 0, 4);
    // Each node byte gathers 66 of the 264 bytes, among them one of the seconds and one of the
    // microseconds.
    for (size_t i = 0; i < sizeof bytes; i++)
        node[i % 4] ^= bytes[i];
}

void getNodeID(uint8_t node[4]) {
    char hostName[128] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) {
        TRACE_MIN(INSTALL, "Unable to getting hostname - go on");
    } else {
        hostName[sizeof hostName - 1] = '\0';
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_UNSPEC;
        // Without a socket type the resolver may list an address once per type; only the first
        // entry is used here.
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* found = nullptr;
        int rc = getaddrinfo(hostName, nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            TRACE_MIN(INSTALL, "Unable to getting address info: %s (%d) - errno %d  - go on",
                      gai_strerror(rc), rc, errno);
        } else {
            char text[NI_MAXHOST] = "";
            char service[NI_MAXSERV] = "";
            getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, service,
                        sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
            TRACE_MAX(INSTALL, "The address is [%s]:%s with %s protocol ...", text, service,
                      found->ai_family == AF_INET6 ? "IPv6" : "IPv4");
            // The node bytes must be taken before freeaddrinfo, because ai_addr points into the
            // list being freed.
            NodeIdResult known = nodeIDFromAddress(found->ai_addr, node);
            freeaddrinfo(found);
            if (known == NODE_ID_OK)
                return;
        }
    }
    TRACE_MIN(INSTALL, "For some reason we couldn't get the host id. Get a random id now");
    createRandomID(node);
}

int64_t createID(int mode) {
    if (mode == AGENT_ID_CERTIFICATE_MODE)
        return 0;
    uint8_t node[4] = {};
    getNodeID(node);
    TRACE_MID(INSTALL, "Node id retrieved=%d.%d.%d.%d", node[0], node[1], node[2], node[3]);
    uint32_t sec, usec;
    timeOfDay(&sec, &usec);
    // The product is formed in 64 bits, since present-day seconds times 1000 exceed 32 bits; the
    // cast then keeps the low 32.
    uint32_t milliseconds = static_cast<uint32_t>(uint64_t{sec} * 1000 + usec / 1000);
    char hostName[257] = {};
    uint8_t mix[4];
    if (gethostname(hostName, 256) == 0) {
        hostName[256] = '\0';
        hostMixBytes(hostName, mix);
    } else {
        randomMixBytes(mix);
    }
    return composeAgentID(node, milliseconds, mix);
}

AgentIdDecodeResult decodeAgentID(const char* templ, char* buffer, size_t size, int mode) {
    if (buffer == nullptr || size == 0)
        return AGENT_ID_REFUSED;
    // The clearing also terminates the result, as put never writes a NUL; a null template thus
    // leaves an empty string.
    memset(buffer, 0, size);
    if (templ == nullptr)
        return AGENT_ID_REFUSED;
    static const char placeholder[] = "AGENT_ID";
    const size_t placeholderLength = sizeof placeholder - 1;
    size_t used = 0;
    // Appends `n` bytes, keeping room for the NUL.
    auto put = [&](const char* text, size_t n) {
        // With size 4 and 2 bytes used, one more byte fits, but two would take the place of the
        // NUL and are refused.
        if (used + n >= size)
            return false;
        memcpy(buffer + used, text, n);
        used += n;
        return true;
    };
    // In mode 2 the template "A%%B-%AGENT_ID" gives "A%B-0": the doubled sign is tested before the
    // placeholder.
    for (const char* p = templ; *p != '\0';) {
        if (*p == '%') {
            if (p[1] == '%') {
                if (!put("%", 1))
                    return AGENT_ID_REFUSED;
                p += 2;
            } else if (strncmp(p + 1, placeholder, placeholderLength) == 0) {
                char id[BREL_INT64_TEXT_SIZE];
                brelInt64toA(id, createID(mode));
                if (!put(id, strlen(id)))
                    return AGENT_ID_REFUSED;
                p += 1 + placeholderLength;
            } else {
                TRACE_ERROR(INSTALL, "invalid agentid value error: %s", p);
                return AGENT_ID_REFUSED;
            }
        } else if (*p == '<') {
            if (strcmp(p + 1, "AGENT_ID>") == 0) {
                TRACE_ERROR(INSTALL, "invalid agentid value error: %s", p);
                return AGENT_ID_REFUSED;
            }
            p++;
        } else {
            if (!put(p, 1))
                return AGENT_ID_REFUSED;
            p++;
        }
    }
    return AGENT_ID_DECODED;
}
