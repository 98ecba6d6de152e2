// The key-database core shared by the ssl and km libraries: stash files, armoured
// certificate files and certificate parsing. Linked as a static part into both libraries
// with hidden symbols, so the two copies never interpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vaskit/include/vaskkm.h"
#include "platform/vaskit/kdb/kdb_store.h"

namespace vaskit_kdb {

// The stash file of a key-database file: the same path with ".sth" in place of ".kdb".
std::string stashFileFor(const char* dbFile);
// Writes the masked password into the stash file of `dbFile`. VASKKM_OK, or a failure result.
VaskkmResult writeStash(const char* dbFile, const char* password);
// Reads the password of a stash file into `password` (`size` bytes, NUL-terminated).
VaskkmResult readStash(const char* stashFile, char* password, size_t size);
// Decodes a base64 file (armour lines "-----..." skipped) into a malloc'd buffer.
VaskkmResult decodeBase64File(const char* file, unsigned char** buf, int32_t* length);
// Fills `item` from a DER certificate; the item owns copies (free with freeCertItem).
VaskkmResult parseCertificate(const unsigned char* der, int32_t length, VaskkmCertItem* item);
void freeCertItem(VaskkmCertItem* item);

// The chain of entries[first] as indexes: first, then each time the entry whose certificate
// issued (and signed) the previous one, stopping at a self-signed certificate, a missing
// issuer or VASKKM_CHAIN_DEPTH_MAX elements.
std::vector<size_t> issuerChain(const std::vector<KeyEntry>& entries, size_t first);
// True when the DER certificate is past its notAfter (or cannot be read).
bool certificateExpired(const Bytes& der);

} // namespace vaskit_kdb
