// The agent identifier: generation and expansion of the "%AGENT_ID" placeholder.
//
// A generated identifier is a positive 64-bit number with bit 62 set (19 decimal digits):
// bits 32-61 carry the low 30 bits of the time in milliseconds mixed with the host name, bits
// 0-31 the host's node id (first address of its name) with its two high bytes mixed with the
// host name. Security level 2 has no identifier of its own: 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

// Results of nodeIDFromAddress.
enum NodeIdResult : int32_t {
    NODE_ID_OK = 0,
    NODE_ID_OTHER_FAMILY = -1, // neither IPv4 nor IPv6: the node is left untouched
};

// Results of decodeAgentID (success is 1 here).
enum AgentIdDecodeResult : int32_t {
    AGENT_ID_REFUSED = 0,
    AGENT_ID_DECODED = 1,
};

// Security level whose agents take their identity from the client certificate.
constexpr int AGENT_ID_CERTIFICATE_MODE = 2;

// Random material of a node id made without an address: the time of day, then the host name.
struct RandomData {
    uint32_t seconds;
    uint32_t microseconds;
    char hostName[256];
};
static_assert(sizeof(RandomData) == 264, "random material is 264 bytes");

// A new identifier for the security level `mode`: 0 for mode 2, else a value in
// [2^62, 2^63 - 1].
int64_t createID(int mode);

// The host's node id: the four bytes of the first address the host name resolves to (an IPv6
// address folded to four bytes), or a random node id when that fails.
void getNodeID(uint8_t node[4]);

// A random node id: the bytes of a fresh RandomData folded by XOR into four bytes.
void createRandomID(uint8_t node[4]);

// Fills `data` (cleared first) with the time of day and the host name.
void fillRandomData(RandomData* data);

// The steps of createID, given their inputs.
// The node id of `address`: IPv4 bytes in network order; IPv6 bytes k, k+4, k+8, k+12
// summed modulo 256.
[[nodiscard]] NodeIdResult nodeIDFromAddress(const struct sockaddr* address, uint8_t node[4]);
// The host-name mixing bytes: with m = length / 4, mix[k] is the sum modulo 256 of
// name[k + 4i] for i < m (four zeros for a name shorter than 4 characters).
void hostMixBytes(const char* hostName, uint8_t mix[4]);
// The identifier of a node id, the low 32 bits of the time in milliseconds and the mixing bytes.
int64_t composeAgentID(const uint8_t node[4], uint32_t milliseconds, const uint8_t mix[4]);

// Expands an upper-cased identifier template into `buffer` (`size` bytes, cleared first):
// "%AGENT_ID" becomes createID(`mode`) in decimal, "%%" one "%", "<" is dropped, anything else
// is copied. Returns AGENT_ID_DECODED (also for an empty template), or AGENT_ID_REFUSED for a
// size of 0, any other "%", a "<" followed by exactly "AGENT_ID>", or a result without room
// for its NUL (the buffer then holds what was written so far).
[[nodiscard]] AgentIdDecodeResult decodeAgentID(const char* templ, char* buffer, size_t size,
                                                int mode);
