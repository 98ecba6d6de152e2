// Locale names: canonical forms, the alias tables and the system-name fallback search.
#include "orl/orl_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orl/orl_locale_impl.h"

namespace {

// One table row. The tables given to map_string must end with a row whose name is null; to_os_loc
// has no such row and is bounded by its row count instead.
struct NamePair {
    const char* name;
    const char* value;
};

// Matching is case-sensitive, which is why ar_AA and Ar_AA both have a row.
const NamePair to_canonical_loc[] = {
    {"C", "C"},         {"american", "C"}, {"ar_AA", "ar"},
    {"Ar_AA", "ar"},    {"cz", "cs"},      {"japanese", "ja_JP"},
    {"Jp_JP", "ja_JP"}, {"su", "fi"},      {nullptr, nullptr},
};

// Searched with the full canonical name first and then with its language alone. The zh_TW row thus
// keeps zh_TW from falling to zh, which gives zh_CN.
const NamePair to_canonical_lang[] = {
    {"C", "C"},         {"en", "C"},     {"fr", "fr_FR"},    {"ja", "ja_JP"},    {"pt", "pt_BR"},
    {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}, {nullptr, nullptr},
};

// Canonical name -> system locale name; sorted by the first two characters.
const NamePair to_os_loc[] = {
    {"cs", "cz"},
    {"da", "da"},
    {"de", "de"},
    {"de_AT", "de_AT"},
    {"de_CH", "de_CH"},
    {"el", "el"},
    {"en", "C"},
    {"en_AU", "en_AU"},
    {"en_CA", "en_CA"},
    {"en_IE", "en_IE"},
    {"en_NZ", "en_NZ"},
    {"en_UK", "en_UK"},
    {"en_US", "en_US"},
    {"en_US", "en_US.UTF-8"},
    {"es", "es"},
    {"es_AR", "es_AR"},
    {"es_BO", "es_BO"},
    {"es_CL", "es_CL"},
    {"es_CO", "es_CO"},
    {"es_CR", "es_CR"},
    {"es_EC", "es_EC"},
    {"es_GT", "es_GT"},
    {"es_MX", "es_MX"},
    {"es_NI", "es_NI"},
    {"es_PA", "es_PA"},
    {"es_PE", "es_PE"},
    {"es_PY", "es_PY"},
    {"es_SV", "es_SV"},
    {"es_UY", "es_UY"},
    {"es_VE", "es_VE"},
    {"et", "et"},
    {"fi", "su"},
    {"fr", "fr"},
    {"fr_BE", "fr_BE"},
    {"fr_CA", "fr_CA"},
    {"fr_CH", "fr_CH"},
    {"hu", "hu"},
    {"it", "it"},
    {"ja", "ja"},
    {"ja", "ja_JP.PCK"},
    {"ja", "ja_JP.SJIS"},
    {"ko", "ko"},
    {"ko", "ko.UTF-8"},
    {"lt", "lt"},
    {"lv", "lv"},
    {"nl", "nl"},
    {"nl_BE", "nl_BE"},
    {"no", "no"},
    {"pl", "pl"},
    {"pt", "pt"},
    {"pt_BR", "pt_BR"},
    {"ru", "ru"},
    {"sv", "sv"},
    {"tr", "tr"},
    {"zh", "zh"},
    {"zh", "zh_CN"},
    {"zh_TW", "zh_TW"},
    {"zh_TW", "zh_TW.big5"},
    {"zh_TW", "zh_TW.BIG5"},
};
constexpr size_t TO_OS_LOC_ROWS = sizeof(to_os_loc) / sizeof(to_os_loc[0]);
// A row added to or removed from to_os_loc stops the build until this number is changed too.
static_assert(TO_OS_LOC_ROWS == 59);

// setlocale tests and sets in one call: a name it accepts is already in force for the process when
// this returns true.
bool systemAccepts(int category, const char* name) {
    return setlocale(category, name) != nullptr;
}

// Each attempt of orl_setlocale to set a name goes through this pointer, while its null-name query
// calls setlocale directly. It is shared by the whole process and has no lock.
bool (*acceptor)(int, const char*) = systemAccepts;

// The value of the first row whose name equals name exactly, or null.
const char* map_string(const NamePair* table, const char* name) {
    for (; table->name != nullptr; ++table) {
        if (strcmp(table->name, name) == 0)
            return table->value;
    }
    return nullptr;
}

// These helpers compare plain ASCII ranges, so their answers do not change with the locale being
// set, as those of isalpha or toupper may.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void copyOut(const char* text, char* out, size_t size) {
    if (size == 0)
        return;
    // snprintf cuts the text to size - 1 characters and always terminates it. The "%s" keeps a
    // percent sign in a name from being read as a directive.
    snprintf(out, size, "%s", text);
}

// Canonical name, at most limit - 1 characters, into out.
void canonical(const char* name, char* out, size_t limit) {
    // Aliases go before the shape rules, which would otherwise keep "su" as "su" instead of giving
    // "fi".
    const char* alias = map_string(to_canonical_loc, name);
    if (alias != nullptr) {
        copyOut(alias, out, limit);
        return;
    }
    // Six characters and a terminator. The zero fill lets the tests below read any index of a
    // short name, since zero is neither a letter nor a digit.
    char w[7] = {0};
    size_t n = strnlen(name, 6);
    memcpy(w, name, n);
    if (w[2] == '-')
        w[2] = '_';
    // ENUS437 arrives here as "ENUS43" and becomes "EN_US", which the ll_CC test below then
    // accepts.
    if (n >= 5 && isLetter(w[0]) && isLetter(w[1]) && isLetter(w[2]) && isLetter(w[3]) &&
        isDigit(w[4])) {
        char rewritten[7] = {w[0], w[1], '_', w[2], w[3], 0, 0};
        memcpy(w, rewritten, sizeof(w));
    }
    char c2 = w[2];
    // Two letters followed by the end or by a separator other than '_' give the language alone:
    // "en.UTF-8" becomes "en".
    if (isLetter(w[0]) && isLetter(w[1]) && !isLetter(c2) && !isDigit(c2) && c2 != '_') {
        char result[3] = {lower(w[0]), lower(w[1]), 0};
        copyOut(result, out, limit);
        return;
    }
    // The sixth character must end the country code: "en_US.UTF-8" gives "en_US", but "en_USA"
    // does not match and is copied unchanged.
    if (isLetter(w[0]) && isLetter(w[1]) && c2 == '_' && isLetter(w[3]) && isLetter(w[4]) &&
        !isLetter(w[5]) && !isDigit(w[5])) {
        char result[6] = {lower(w[0]), lower(w[1]), '_', upper(w[3]), upper(w[4]), 0};
        copyOut(result, out, limit);
        return;
    }
    // Copies name and not w, so the text keeps its own case and hyphen and may exceed six
    // characters, up to the limit.
    copyOut(name, out, limit);
}

} // namespace

void orlSetLocaleAcceptor(bool (*accept)(int, const char*)) {
    acceptor = accept != nullptr ? accept : systemAccepts;
}

int orl_canonical_loc(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0)
        return 0;
    canonical(name != nullptr ? name : "", out, size);
    return 0;
}

int orl_canonical_lang(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0)
        return 0;
    // Five characters and a terminator, just enough for "ll_CC"; longer canonical names are cut.
    char canon[6];
    canonical(name != nullptr ? name : "", canon, sizeof(canon));
    const char* value = map_string(to_canonical_lang, canon);
    // Without a row for the full name the language decides: fr_CA finds fr and gives fr_FR, while
    // de_AT finds nothing and gives plain de.
    if (value == nullptr && isLetter(canon[0]) && isLetter(canon[1]) && canon[2] == '_') {
        char language[3] = {canon[0], canon[1], 0};
        value = map_string(to_canonical_lang, language);
        if (value == nullptr) {
            copyOut(language, out, size);
            return 0;
        }
    }
    copyOut(value != nullptr ? value : canon, out, size);
    return 0;
}

const char* orl_setlocale(int category, const char* name) {
    if (name == nullptr)
        return setlocale(category, nullptr);
    // The result is the caller's own pointer here, valid only as long as the caller's string; the
    // later returns give static strings.
    if (acceptor(category, name))
        return name;
    char canon[6];
    canonical(name, canon, sizeof(canon));
    size_t row = 0;
    // Only two characters are compared, so the rows of one language must stay adjacent and in
    // strncmp order. Otherwise the range from first to end would miss some of them.
    while (row < TO_OS_LOC_ROWS && strncmp(to_os_loc[row].name, canon, 2) < 0)
        ++row;
    size_t first = row;
    size_t end = row;
    while (end < TO_OS_LOC_ROWS && strncmp(to_os_loc[end].name, canon, 2) == 0)
        ++end;
    // Rows for the exact canonical name go first, in table order: en_US tries "en_US" and then
    // "en_US.UTF-8".
    for (size_t r = first; r < end; ++r) {
        if (strcmp(to_os_loc[r].name, canon) == 0 && acceptor(category, to_os_loc[r].value))
            return to_os_loc[r].value;
    }
    // Then the language's other rows: en_GB has no row, so the en row's "C" is tried before en_AU.
    for (size_t r = first; r < end; ++r) {
        if (strcmp(to_os_loc[r].name, canon) != 0 && acceptor(category, to_os_loc[r].value))
            return to_os_loc[r].value;
    }
    acceptor(category, "C");
    return "C";
}

orl_loc* orl_loc_new(const char* name) {
    orl_loc* loc = new (std::nothrow) orl_loc{};
    // A null name is stored as an empty string, and a long one is cut to 31 characters.
    if (loc != nullptr)
        orl_canonical_loc(name, loc->name, sizeof(loc->name));
    return loc;
}

int orl_loc_free(orl_loc* loc) {
    // Deleting null does nothing, so the result of a failed orl_loc_new may be passed.
    delete loc;
    return 0;
}

int orl_os_lang_name(char* out, size_t size) {
    if (out == nullptr || size == 0)
        return 0;
    const char* lang = getenv("LANG");
    // The value is copied as it stands, without the canonical form: "en_US.UTF-8" keeps its
    // suffix. Copying also matters because a later change of the environment may invalidate
    // getenv's pointer.
    copyOut(lang != nullptr && lang[0] != '\0' ? lang : "C", out, size);
    return 0;
}
