// Validation of installation parameters (response-file values) by parameter name.
#include "agent/install/lib/install_validation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "agent/common/trace/trace.h"
#include "orl/orl_mbstring.h"

namespace {

// Names and yes/no words compare without regard to case, in the default code set.
bool sameText(const char* a, const char* b) {
    return orl_stricmp(nullptr, nullptr, a, b) == 0;
}

// Kinds of check, shared by several parameter names. Each kind has its case in check, so a new
// kind needs both.
enum class Rule {
    Port,
    SecurityLevel,
    YesNoShort,
    YesNoLong,
    NoBlanks,
    CertificatePath,
    ScanGroup,
    Decodable
};

struct ParamRule {
    const char* name;
    Rule rule;
};

// ruleOf takes the first row whose name matches, so a second row for the same name would have no
// effect. A new parameter of an existing kind needs only a row here.
const ParamRule PARAM_RULES[] = {
    {"port", Rule::Port},
    {"secure_port", Rule::Port},
    {"client_auth_secure_port", Rule::Port},
    {"proxyPort", Rule::Port},
    {"security_level", Rule::SecurityLevel},
    {"useProxy", Rule::YesNoShort},
    {"fips_enabled", Rule::YesNoShort},
    {"dsd", Rule::YesNoShort},
    {"installCertificate", Rule::YesNoLong},
    {"agt_install_path", Rule::NoBlanks},
    {"agt_tmp_path", Rule::NoBlanks},
    {"FENN_DestinationDirectory", Rule::NoBlanks},
    {"certificate_path", Rule::CertificatePath},
    {"scanGroup", Rule::ScanGroup},
    {"server", Rule::Decodable},
    {"serverAddress", Rule::Decodable},
    {"proxyName", Rule::Decodable},
};

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A whole decimal text within [0, highest]; the empty text counts as 0.
bool numberInRange(const char* text, long highest) {
    if (text[0] == '\0')
        return true;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // errno catches a number too large for long, end == text a text without digits, and *end
    // whatever follows the number: "80a" stops at "a" and is refused, and "65536" as a port fails
    // the range test.
    return errno == 0 && end != text && *end == '\0' && v >= 0 && v <= highest;
}

const ParamRule* ruleOf(const char* name) {
    for (const ParamRule& r : PARAM_RULES)
        if (sameText(r.name, name))
            return &r;
    return nullptr;
}

// Validity of `value` for `name`, with the normal form of a yes/no value in `normal` ("" when
// there is none).
int check(const char* name, const char* value, char normal[4]) {
    // Cleared first, so that an empty normal tells both callers that there is nothing to rewrite.
    normal[0] = '\0';
    const ParamRule* r = ruleOf(name);
    // A name without a row is accepted with any value, so a misspelt name passes as well.
    if (r == nullptr)
        return 1;
    switch (r->rule) {
    case Rule::Port:
        return numberInRange(value, 65535) ? 1 : 0;
    case Rule::SecurityLevel:
        return numberInRange(value, 2) ? 1 : 0;
    case Rule::YesNoShort:
        return get_bool_value(normal, value, "y", "n") == BOOL_WORD_OK ? 1 : 0;
    case Rule::YesNoLong:
        // "yes" is the longest word written here; with its terminator it fills the four bytes of
        // normal exactly.
        return get_bool_value(normal, value, "yes", "no") == BOOL_WORD_OK ? 1 : 0;
    case Rule::NoBlanks:
        return strpbrk(value, " \t") == nullptr ? 1 : 0;
    case Rule::CertificatePath: {
        struct stat st;
        // stat follows a symbolic link, so a link whose target is gone is refused, while "none"
        // and the empty text are accepted without touching the file system.
        return value[0] == '\0' || strcmp(value, "none") == 0 || stat(value, &st) == 0 ? 1 : 0;
    }
    case Rule::ScanGroup:
        return isValidScanGroup(value);
    case Rule::Decodable:
        return decodable(value);
    }
    return 1;
}

} // namespace

BoolWordResult get_bool_value(char* out, const char* text, const char* yesWord,
                              const char* noWord) {
    if (out == nullptr || text == nullptr || yesWord == nullptr || noWord == nullptr) {
        TRACE_MIN(INSTALL, "null passed as an argument");
        return BOOL_WORD_UNKNOWN;
    }
    static const char* const noTexts[] = {"false", "no", "n"};
    static const char* const yesTexts[] = {"true", "yes", "y"};
    for (const char* t : noTexts)
        if (sameText(text, t)) {
            strcpy(out, noWord);
            return BOOL_WORD_OK;
        }
    for (const char* t : yesTexts)
        if (sameText(text, t)) {
            strcpy(out, yesWord);
            return BOOL_WORD_OK;
        }
    TRACE_MIN(INSTALL, "value not recognized as a boolean: '%s'", text);
    return BOOL_WORD_UNKNOWN;
}

int decodable(const char* text) {
    if (text == nullptr)
        return 0;
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E)
            return 0;
        if (c == '%') {
            // The tests stop at the first failure: for a "%" at the end of the text p[1] is the
            // terminator, and p[2] beyond it is not read.
            if (!isUpperHex(p[1]) || !isUpperHex(p[2]))
                return 0;
            // Moves to the second digit, and the loop's p++ then goes past it: in "%41b" the next
            // character looked at is "b".
            p += 2;
        }
    }
    return 1;
}

int isValidScanGroup(const char* text) {
    if (text == nullptr) {
        TRACE_MIN(INSTALL, "null passed as an argument");
        return 0;
    }
    if (text[0] == '\0') {
        TRACE_MIN(INSTALL, "Empty scan group name");
        return 0;
    }
    if (strlen(text) > SCAN_GROUP_MAX_LENGTH) {
        TRACE_MIN(INSTALL, "Scan group name too long (more than 120 chars)");
        return 0;
    }
    if (strpbrk(text, "#&;<>") != nullptr) {
        TRACE_MIN(INSTALL, "Scan group contain invalid character (#&;<>)");
        return 0;
    }
    return 1;
}

int validateProp(const char* name, char* value) {
    if (name == nullptr) {
        TRACE_MIN(INSTALL, "null passed as an argument");
        return 0;
    }
    if (value == nullptr)
        return 1;
    char normal[4];
    int valid = check(name, value, normal);
    // The room behind value is known only from its text, so a longer normal form is not written:
    // "Y" for installCertificate stays "Y" and is still valid, while "true" becomes "yes".
    if (valid == 1 && normal[0] != '\0' && strlen(normal) <= strlen(value))
        strcpy(value, normal);
    return valid;
}

char* getAndValidatePropValue(PropList* list, const char* name, int* valid) {
    if (name == nullptr || valid == nullptr) {
        TRACE_MIN(INSTALL, "null passed as an argument");
        return nullptr;
    }
    char* value = getPropValue(list, name);
    if (value == nullptr) {
        *valid = validateProp(name, value);
        return nullptr;
    }
    char normal[4];
    *valid = check(name, value, normal);
    if (*valid != 1 || normal[0] == '\0' || strcmp(normal, value) == 0)
        return value;
    if (strlen(normal) <= strlen(value)) {
        strcpy(value, normal);
        return value;
    }
    // The normal form is longer than the text ("Y" becomes "yes"): the pair gets a new copy.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* e = static_cast<PropEntry*>(p);
        // Compares the pointers, not the texts, so that the very pair getPropValue found is
        // changed even when another pair holds the same text.
        if (e->value != value)
            continue;
        char* copy = static_cast<char*>(malloc(strlen(normal) + 1));
        // Without memory the original text stays in the list, and *valid remains 1.
        if (copy == nullptr)
            return value;
        strcpy(copy, normal);
        // The old text is released only once its replacement exists. A pointer to it taken earlier
        // is dangling from here on, so callers must go on with the returned one.
        free(e->value);
        e->value = copy;
        return copy;
    }
    return value;
}
