// The key database object: one key database file of the security toolkit with its password,
// as a record of operations over the toolkit's key-database calls (they must be loaded).
//
// An object is made for one keystore operation, used by one thread and closed at once. Its
// password copy is a secret: it is never traced and is wiped when the object is closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vaskit/include/vaskkm.h"

// Results of the operations.
enum TormandResult : int32_t {
    TRM_OK = 0,
    TRM_ERROR = -1,
    TRM_NO_CA_LABEL = -2,  // no label with the CA prefix in the database
    TRM_LABEL_ABSENT = -3, // label absent, or no usable private certificate under it
    TRM_WRONG_PASSWORD = -4,
    TRM_CHAIN_EXPIRED = -5, // a certificate of the chain after the first has expired
};

// Label prefixes of the CA and intermediate CA certificates the object stores; a time stamp
// of TRM_TIME_STAMP_LENGTH digits (UTC, year to second) follows, so that the greatest label in
// byte order is the newest.
inline constexpr char TRM_CA_LABEL_PREFIX[] = "VETRA_Certificate_";
inline constexpr char TRM_INTERMEDIATE_LABEL_PREFIX[] = "VETRA_Intermediate_";
constexpr size_t TRM_TIME_STAMP_LENGTH = 14;
// Bytes of the buffer of brel_trmGetMostRecentLabel, with the NUL.
constexpr size_t TRM_LABEL_BUFFER_SIZE = 80;

// The database of one object.
struct BrelTrm {
    VaskkmDbHandle db; // none while closed
    char* file;        // owned copy
    char* password;    // owned copy; wiped when freed
};

// The object: the database record and its operations, each taking the record first.
struct Tormand {
    BrelTrm* trm;
    // Starts the toolkit's key-database layer; the handle is set to none first. 0 or -1.
    TormandResult (*init)(BrelTrm* trm);
    // Creates the database without entries (a file of that name is replaced). 0 or -1.
    TormandResult (*createDb)(BrelTrm* trm);
    // Opens the database. 0, -4 wrong password, -1 any other failure.
    TormandResult (*openDb)(BrelTrm* trm);
    // Stores the base64 certificate file under a new CA label (a certificate already present
    // counts as stored). 0 or -1.
    TormandResult (*addCACertificate)(BrelTrm* trm, const char* certFile);
    // Exports the newest CA certificate as base64 text into `outFile`. 0, -2 none, -1.
    TormandResult (*extractCACertificate)(BrelTrm* trm, const char* outFile);
    // Removes the entry of a label. 0 or -1.
    TormandResult (*deleteKey)(BrelTrm* trm, const char* label);
    // Writes the stash file of the database for `password`. 0 or -1.
    TormandResult (*createStash)(BrelTrm* trm, const char* password);
    // Copies the private certificate of `label` with its CA chain into the database of
    // `dest` (the first chain element after the certificate gets a CA label, the further ones
    // intermediate labels numbered from 1), re-encrypting its key when the passwords differ.
    // 0 or -1; a failure leaves what was already inserted.
    TormandResult (*importPrivateCertificate)(BrelTrm* trm, const char* label, BrelTrm* dest);
    // Copies the subject fields of the private certificate of `label` (each bounded to `size`
    // and terminated) and its validity, then checks its chain. 0, -3 no usable private
    // certificate, -5 the chain has expired (the fields are filled), -1.
    TormandResult (*extractPrivateCertificateInfo)(BrelTrm* trm, const char* label, char* cn,
                                                   char* ou, char* o, char* country, size_t size,
                                                   int32_t* start, int32_t* end);
};

// A new object for `file` and `password` with the database closed; none when memory fails.
Tormand* newTormand(const char* file, const char* password);
// Closes the database when it is open, wipes the password and frees the object (none is
// ignored).
void closeTormand(Tormand* tormand);
// The newest label with the CA prefix into `label` (TRM_LABEL_BUFFER_SIZE bytes, cut to 79
// characters). 0; -1 when the list cannot be read or is empty; -2 when no label has the prefix.
[[nodiscard]] TormandResult brel_trmGetMostRecentLabel(VaskkmDbHandle db, char* label);
// The validity of the certificate in a base64 file. 0 or -1.
[[nodiscard]] TormandResult extractCertTime(const char* certFile, int32_t* start, int32_t* end);
