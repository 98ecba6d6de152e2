// The protocol and cipher policy of an environment's TLS context: TLS 1.2 and 1.3 only; the
// V3 and TLS suite-code lists mapped through a fixed list of accepted suites (every other
// code is ignored, so no setting can enable a weak suite); or, in FIPS mode, a fixed
// AES-GCM policy at security level 2. This is a policy, not a validated module.
#pragma once

#include <string>

#include <openssl/ssl.h>

namespace vaskit_ssl {

// The OpenSSL cipher list (TLS 1.2 suites) of the suite-code lists, in their order; empty
// when no code is accepted. `useV3` false leaves the V3 list out.
std::string cipherListOf(const std::string& v3Specs, bool useV3, const std::string& tlsSpecs);

// Applies the policy to a client context. False when OpenSSL refuses it.
[[nodiscard]] bool applyCipherPolicy(SSL_CTX* ctx, bool fips, const std::string& v3Specs,
                                     bool useV3, const std::string& tlsSpecs);

} // namespace vaskit_ssl
