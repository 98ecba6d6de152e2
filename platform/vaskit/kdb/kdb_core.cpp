// The key-database core: stash files, armoured certificate files and certificate parsing.
#include "platform/vaskit/kdb/kdb_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vaskit_kdb {

namespace {

char* copyText(const char* text) {
    return text != nullptr ? strdup(text) : strdup("");
}

// One subject field as text, or the empty text.
char* subjectField(X509_NAME* name, int nid) {
    char text[256] = "";
    if (name != nullptr)
        X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
    return copyText(text);
}

int32_t epochOf(const ASN1_TIME* time) {
    struct tm tm;
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    int64_t seconds = timegm(&tm);
    return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

} // namespace

std::string stashFileFor(const char* dbFile) {
    std::string path = dbFile;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.resize(dot);
    return path + ".sth";
}

VaskkmResult writeStash(const char* dbFile, const char* password) {
    if (dbFile == nullptr || password == nullptr || strlen(password) >= VASKKM_STASH_SIZE)
        return VASKKM_ERR_BAD_ARGUMENT;
    unsigned char area[VASKKM_STASH_SIZE] = {};
    memcpy(area, password, strlen(password));
    for (unsigned char& b : area)
        b ^= VASKKM_STASH_MASK;
    std::string path = stashFileFor(dbFile);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return VASKKM_ERR_IO;
    bool ok = write(fd, area, sizeof area) == static_cast<ssize_t>(sizeof area);
    ok = close(fd) == 0 && ok;
    return ok ? VASKKM_OK : VASKKM_ERR_IO;
}

VaskkmResult readStash(const char* stashFile, char* password, size_t size) {
    if (stashFile == nullptr || password == nullptr || size == 0)
        return VASKKM_ERR_BAD_ARGUMENT;
    int fd = open(stashFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return VASKKM_ERR_IO;
    unsigned char area[VASKKM_STASH_SIZE];
    ssize_t n = read(fd, area, sizeof area);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof area))
        return VASKKM_ERR_FORMAT;
    size_t i = 0;
    for (; i + 1 < size && i < sizeof area && (area[i] ^ VASKKM_STASH_MASK) != 0; i++)
        password[i] = static_cast<char>(area[i] ^ VASKKM_STASH_MASK);
    password[i] = '\0';
    OPENSSL_cleanse(area, sizeof area);
    return VASKKM_OK;
}

VaskkmResult decodeBase64File(const char* file, unsigned char** buf, int32_t* length) {
    if (file == nullptr || buf == nullptr || length == nullptr)
        return VASKKM_ERR_BAD_ARGUMENT;
    FILE* f = fopen(file, "re");
    if (f == nullptr)
        return VASKKM_ERR_IO;
    std::string text;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "-----", 5) != 0)
            text += line;
    }
    fclose(f);
    unsigned char* out = static_cast<unsigned char*>(malloc(text.size() + 3));
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    int n = 0;
    int last = 0;
    bool ok = out != nullptr && ctx != nullptr && text.size() < INT32_MAX;
    if (ok) {
        EVP_DecodeInit(ctx);
        ok = EVP_DecodeUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) >= 0 &&
             EVP_DecodeFinal(ctx, out + n, &last) == 1 && n + last > 0;
    }
    EVP_ENCODE_CTX_free(ctx);
    if (!ok) {
        free(out);
        return VASKKM_ERR_FORMAT;
    }
    *buf = out;
    *length = n + last;
    return VASKKM_OK;
}

VaskkmResult parseCertificate(const unsigned char* der, int32_t length, VaskkmCertItem* item) {
    if (der == nullptr || length <= 0 || item == nullptr)
        return VASKKM_ERR_BAD_ARGUMENT;
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, length);
    if (cert == nullptr)
        return VASKKM_ERR_FORMAT;
    freeCertItem(item);
    item->der = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    item->subject = static_cast<VaskkmSubject*>(calloc(1, sizeof(VaskkmSubject)));
    if (item->der == nullptr || item->subject == nullptr) {
        X509_free(cert);
        freeCertItem(item);
        return VASKKM_ERR_NO_MEMORY;
    }
    memcpy(item->der, der, static_cast<size_t>(length));
    item->der_length = length;
    X509_NAME* name = X509_get_subject_name(cert);
    item->subject->common_name = subjectField(name, NID_commonName);
    item->subject->org_unit = subjectField(name, NID_organizationalUnitName);
    item->subject->organization = subjectField(name, NID_organizationName);
    item->subject->country = subjectField(name, NID_countryName);
    item->not_before = epochOf(X509_get0_notBefore(cert));
    item->not_after = epochOf(X509_get0_notAfter(cert));
    X509_free(cert);
    return VASKKM_OK;
}

void freeCertItem(VaskkmCertItem* item) {
    if (item == nullptr)
        return;
    free(item->der);
    if (item->subject != nullptr) {
        free(item->subject->common_name);
        free(item->subject->org_unit);
        free(item->subject->organization);
        free(item->subject->country);
        free(item->subject);
    }
    *item = VaskkmCertItem{};
}

} // namespace vaskit_kdb
