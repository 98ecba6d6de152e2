/*
 * Checks how 64-bit agent identifiers are built and how templates naming them are expanded. Fixed
 * addresses, host names and times go through nodeIDFromAddress, hostMixBytes and composeAgentID,
 * so the exact bits can be compared; createID takes only a mode, so its generated results are
 * checked by range. decodeAgentID is driven by a table of templates and buffer sizes, with
 * isGeneratedId used where the digits cannot be known beforehand. The tests share no variables and
 * need no order.
 */
#include "agent/install/lib/agent_identifier.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace {

// Generated values lie from 2^62 = 4611686018427387904 to 2^63 - 1 = 9223372036854775807, and both
// ends have 19 digits. The length and digit checks come before std::stoll, which throws on text
// without a number.
bool isGeneratedId(const std::string& text) {
    if (text.size() != 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int64_t id = std::stoll(text);
    return (id >> 62) == 1;
}

TEST(AgentIdentifier, GeneratedIdHasBit62SetOrIsZeroAtLevelTwo) {
    EXPECT_EQ(createID(2), 0);
    for (int mode : {0, 1}) {
        int64_t id = createID(mode);
        EXPECT_GE(id, int64_t{1} << 62) << mode;
        EXPECT_EQ(id >> 62, 1) << mode;
    }
}

TEST(AgentIdentifier, FormulaOfNodeTimeAndHostName) {
    struct sockaddr_in in4 = {};
    in4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.0.7", &in4.sin_addr);
    uint8_t node[4] = {};
    ASSERT_EQ(nodeIDFromAddress(reinterpret_cast<sockaddr*>(&in4), node), 0);
    // The length 4 is given because the third byte, 0, would end a C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(node), 4), std::string("\xc0\xa8\x00\x07", 4));

    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "102:304:506:708:90a:b0c:d0e:f10", &in6.sin6_addr);
    uint8_t folded[4] = {};
    ASSERT_EQ(nodeIDFromAddress(reinterpret_cast<sockaddr*>(&in6), folded), 0);
    // Bytes 1..16: folded[k] = (k+1) + (k+5) + (k+9) + (k+13).
    EXPECT_EQ(folded[0], 28);
    EXPECT_EQ(folded[3], 40);
    struct sockaddr other = {};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(nodeIDFromAddress(&other, folded), -1);

    struct {
        const char* host;
        uint8_t mix[4];
    } const mixes[] = {
        {"abc", {0, 0, 0, 0}},
        {"abcd", {'a', 'b', 'c', 'd'}},
        {"abcdefghij", {'a' + 'e', 'b' + 'f', 'c' + 'g', 'd' + 'h'}}, // "ij" do not count
        {"\xff\xff\xff\xff\x02\x02\x02\x02", {1, 1, 1, 1}},           // modulo 256
    };
    for (const auto& m : mixes) {
        uint8_t mix[4];
        hostMixBytes(m.host, mix);
        EXPECT_EQ(memcmp(mix, m.mix, 4), 0) << m.host;
    }

    uint8_t mix[4] = {0x11, 0x22, 0x33, 0x44};
    // Worked through: the low word is 0x2511A8C0, with node bytes c0 a8 in its lower half and 07 ^
    // 22, 00 ^ 11 above them. The high word is 0xFFFFFFFF ^ 0x4433 = 0xFFFFBBCC, then 0x7FFFBBCC
    // once its top bit is cleared, which keeps the identifier positive.
    int64_t id = composeAgentID(node, 0xFFFFFFFFu, mix);
    uint32_t low = static_cast<uint32_t>(id);
    EXPECT_EQ(low & 0xFFFF, 168u * 256 + 192);
    EXPECT_EQ(low >> 16, (uint32_t{0x07 ^ 0x22} << 8) | (0x00 ^ 0x11));
    EXPECT_EQ(static_cast<uint32_t>(id >> 32),
              ((0xFFFFFFFFu ^ 0x4433u) & 0x7FFFFFFFu) | 0x40000000u);
    uint8_t none[4] = {};
    EXPECT_EQ(composeAgentID(none, 0, none), int64_t{1} << 62);
}

TEST(AgentIdentifier, TemplateExpansion) {
    struct {
        const char* templ;
        size_t size;
        int mode;
        int result;
        const char* out; // "<id>": a generated identifier
    } const cases[] = {
        {"%AGENT_ID", 64, 0, 1, "<id>"},
        {"%AGENT_ID", 20, 0, 1, "<id>"},
        {"%AGENT_ID", 19, 0, 0, ""}, // no room for the NUL
        {"%AGENT_ID", 64, 2, 1, "0"},
        {"1%%2", 64, 0, 1, "1%2"},
        {"1%%2", 4, 0, 1, "1%2"},
        {"1%%2", 3, 0, 0, "1%"},
        {"12345", 64, 0, 1, "12345"},
        {"12345", 5, 0, 0, "1234"},
        {"", 64, 0, 1, ""},
        {"%agent_id", 64, 0, 0, ""},
        {"%X", 64, 0, 0, ""},
        {"7%", 64, 0, 0, "7"},
        {"<AGENT_ID>", 64, 0, 0, ""},
        {"<1>", 64, 0, 1, "1>"},
        {"x<AGENT_ID>y", 64, 0, 1, "xAGENT_ID>y"},
        {"%AGENT_ID", 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        char buf[64];
        // The fill makes sure that an expected "" was really written and not there from the start.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(decodeAgentID(c.templ, buf, c.size, c.mode), c.result)
            << c.templ << " " << c.size;
        if (c.out == nullptr)
            continue;
        if (std::string(c.out) == "<id>") {
            EXPECT_TRUE(isGeneratedId(buf)) << buf;
        } else {
            EXPECT_STREQ(buf, c.out) << c.templ << " " << c.size;
        }
    }
}

} // namespace
