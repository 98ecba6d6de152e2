// The protocol and cipher policy of an environment's TLS context.
#include "platform/vaskit/ssl/cipher_policy.h"

#include <cstring>

namespace vaskit_ssl {

namespace {

// One row of a fixed table; a code without a row is passed over by appendAccepted.
struct AcceptedSuite {
    const char* code; // as written in a suite-code list
    const char* name; // OpenSSL's name
};

// V3 codes: the low byte of a 0x00XX suite.
const AcceptedSuite V3_SUITES[] = {
    {"2F", "AES128-SHA"},    {"35", "AES256-SHA"},        {"3C", "AES128-SHA256"},
    {"3D", "AES256-SHA256"}, {"9C", "AES128-GCM-SHA256"}, {"9D", "AES256-GCM-SHA384"},
};
// TLS codes: four digits of an ECDHE suite.
const AcceptedSuite TLS_SUITES[] = {
    {"C02F", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"C030", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"C02B", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"C02C", "ECDHE-ECDSA-AES256-GCM-SHA384"},
};

// Forward-secret AES-GCM suites come first, then the remaining AES-GCM ones; suites without
// authentication or encryption are struck out.
const char FIPS_CIPHERS[] = "ECDHE+AESGCM:AESGCM:!aNULL:!eNULL";
const char FIPS_TLS13_SUITES[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// OpenSSL's level 2 asks for at least 112 bits of security, so RSA keys shorter than 2048 bits are
// refused.
const int FIPS_SECURITY_LEVEL = 2;

template <size_t N>
void appendAccepted(const std::string& specs, size_t width, const AcceptedSuite (&suites)[N],
                    std::string* list) {
    // Cuts the list into fixed-width codes and ignores an incomplete tail: with width 4, "c02fC0"
    // gives C02F, whatever its letter case, and the last two characters are dropped.
    for (size_t i = 0; i + width <= specs.size(); i += width)
        for (const AcceptedSuite& suite : suites)
            if (strncasecmp(specs.c_str() + i, suite.code, width) == 0) {
                if (list->find(suite.name) == std::string::npos) {
                    if (!list->empty())
                        *list += ':';
                    *list += suite.name;
                }
                break;
            }
}

} // namespace

std::string cipherListOf(const std::string& v3Specs, bool useV3, const std::string& tlsSpecs) {
    std::string list;
    // The TLS codes go in first, which places the ECDHE suites ahead of the V3 ones in the
    // client's offer.
    appendAccepted(tlsSpecs, 4, TLS_SUITES, &list);
    if (useV3)
        appendAccepted(v3Specs, 2, V3_SUITES, &list);
    return list;
}

bool applyCipherPolicy(SSL_CTX* ctx, bool fips, const std::string& v3Specs, bool useV3,
                       const std::string& tlsSpecs) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return false;
    if (fips) {
        // In FIPS mode both suite-code lists are ignored. TLS 1.2 and TLS 1.3 suites are set by
        // separate OpenSSL calls, so each needs its own fixed list.
        SSL_CTX_set_security_level(ctx, FIPS_SECURITY_LEVEL);
        return SSL_CTX_set_cipher_list(ctx, FIPS_CIPHERS) == 1 &&
               SSL_CTX_set_ciphersuites(ctx, FIPS_TLS13_SUITES) == 1;
    }
    std::string list = cipherListOf(v3Specs, useV3, tlsSpecs);
    if (list.empty()) // no TLS 1.2 suite accepted: TLS 1.3 alone
        return SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1;
    // This list governs TLS 1.2 only; the TLS 1.3 suites keep OpenSSL's defaults.
    return SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1;
}

} // namespace vaskit_ssl
