// Library start-up, code-set name normalisation and code-set handles.
#include "orl/orl_codeset.h"

#include <langinfo.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_table.h"

// Opens, shares and releases code-set handles, and keeps two process-wide ones: the default and
// that of the system's locale. A name goes through orlNormaliseName before csNew picks a built-in
// handle or loads a table; a path goes to csNew as it stands. orl_init fills both roles and sets
// initialised last, and orlResolve calls it for a null handle while the library is not started.
// The roles are never null, because the built-in OS handle fills them whenever no other handle
// does.
const char* const ORL_VERSION_TEXT = "ORL Version 2.3";

thread_local uint32_t orlThreadSubs = 0;

namespace {

orl_cs builtinUtf8{nullptr, ORL_CS_UTF8, "UTF8", {0}, 0, 0, 0, 0, nullptr, nullptr, 0, {}};
orl_cs builtinOs{nullptr, ORL_CS_OS, "OS", {0}, 0, 0, 0, 0, nullptr, nullptr, 0, {}};

// Held for the whole of orl_init and orl_uninit. It is not recursive, so code run under it must
// not resolve a null handle while initialised is false: orlResolve would enter orl_init again and
// deadlock.
std::mutex stateLock;
std::atomic<bool> initialised{false};
std::atomic<orl_cs*> defaultCs{&builtinOs};
std::atomic<orl_cs*> osLocaleCs{&builtinOs};

// The operating system's code-set name, read once (setlocale is not safe once threads run).
std::mutex osNameLock;
bool osNameKnown = false;
char osName[64];

bool isBuiltin(const orl_cs* cs) {
    return cs == &builtinUtf8 || cs == &builtinOs;
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isAlnumAscii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The raw code-set name of the process locale, upper-cased; "ISO88591" when it has none.
void osCodesetName(char* out, size_t size) {
    std::lock_guard<std::mutex> guard(osNameLock);
    if (!osNameKnown) {
        // Only the categories the system uses are loaded from the environment: the code set
        // (character classes), the number texts (decimal point and grouping), the time
        // texts and the system's error texts.
        for (int category : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_MESSAGES})
            setlocale(category, "");
        const char* name = nl_langinfo(CODESET);
        snprintf(osName, sizeof(osName), "%s",
                 (name != nullptr && name[0] != '\0') ? name : "ISO88591");
        osNameKnown = true;
    }
    // A longer name is cut to size - 1 characters. The size must be at least 1, since the
    // terminator is written in every case.
    size_t i = 0;
    for (; osName[i] != '\0' && i + 1 < size; ++i)
        out[i] = upperAscii(osName[i]);
    out[i] = '\0';
}

bool isPath(const char* text) {
    return strchr(text, '/') != nullptr || strchr(text, '\\') != nullptr;
}

// Makes a handle from a normalised name or a path.
orl_cs* csNew(const char* name, bool path) {
    if (!path && strcmp(name, "UTF8") == 0)
        return &builtinUtf8;
    orl_cs* cs =
        new (std::nothrow) orl_cs{nullptr, 0, "", {0}, 0, 0, 0, 0, nullptr, nullptr, 0, {}};
    if (cs == nullptr)
        return nullptr;
    // This name needs no table. The handle has the pass-through type of the built-in OS one, but
    // it is allocated and so has to be freed.
    if (!path && strcmp(name, "INTERNAL37") == 0) {
        cs->type = ORL_CS_OS;
        snprintf(cs->name, sizeof(cs->name), "%s", name);
        return cs;
    }
    uint32_t size = 0;
    uint8_t* table = orlGetTable(name, &size);
    if (table == nullptr) {
        delete cs;
        return nullptr;
    }
    // From here the handle owns the table, and releaseHandle frees it. orlTableLayout is given
    // only the handle, so the table, size and type are set before it runs.
    cs->table = table;
    cs->tableSize = size;
    cs->type = orlTableType(table);
    orlTableName(table, cs->name, sizeof(cs->name));
    orlTableLayout(cs);
    return cs;
}

orl_cs* openNamed(const char* name) {
    char normal[128];
    orlNormaliseName(name, normal, sizeof(normal));
    return csNew(normal, false);
}

void releaseHandle(orl_cs* cs) {
    if (cs == nullptr || isBuiltin(cs))
        return;
    // A copy made by orl_dup_handle borrows its table and must leave it alone. The run tables and
    // pair values belong to the handle itself and are deleted either way.
    if (!cs->notOwned)
        free(const_cast<uint8_t*>(cs->table));
    delete cs->sbcsRuns.load();
    delete[] cs->pairValues.load();
    delete cs;
}

} // namespace

orl_cs* orlBuiltinUtf8() {
    return &builtinUtf8;
}
orl_cs* orlBuiltinOs() {
    return &builtinOs;
}

void orlSetOsCodesetName(const char* rawName) {
    std::lock_guard<std::mutex> guard(osNameLock);
    osNameKnown = rawName != nullptr;
    snprintf(osName, sizeof(osName), "%s",
             (rawName != nullptr && rawName[0] != '\0') ? rawName : "ISO88591");
}

int orlNormaliseName(const char* name, char* out, size_t size) {
    if (size == 0)
        return 1;
    char work[128];
    size_t n = 0;
    for (; name != nullptr && name[n] != '\0' && n < 127; ++n)
        work[n] = upperAscii(name[n]);
    work[n] = '\0';
    // The whole upper-cased name is compared before any character is dropped: "os" is replaced by
    // the locale's code set, while "o-s" merely ends up as the name OS.
    if (strcmp(work, "DOS") == 0 || strcmp(work, "WIN") == 0 || strcmp(work, "OS") == 0) {
        osCodesetName(work, sizeof(work));
    }
    const char* from = work;
    if (strncmp(from, "CORVANE", 7) == 0)
        from += 7;
    size_t k = 0;
    for (; *from != '\0'; ++from) {
        // Punctuation is dropped, so "utf-8" gives UTF8 and "iso-8859-1" gives ISO88591.
        // Characters beyond size - 1 are cut.
        if (isAlnumAscii(*from) && k + 1 < size)
            out[k++] = *from;
    }
    out[k] = '\0';
    return 0;
}

orl_cs* orlResolve(orl_cs* cs) {
    if (cs != nullptr)
        return cs;
    if (!initialised.load(std::memory_order_acquire))
        orl_init();
    return defaultCs.load(std::memory_order_acquire);
}

int orl_init() {
    std::lock_guard<std::mutex> guard(stateLock);
    if (initialised.load())
        return 0;
    const char* wanted = getenv("ORL_CODESET");
    if (wanted == nullptr || wanted[0] == '\0')
        wanted = "OS";
    // Normalising turns "OS" into the locale's code-set name, so this opens that code set; the
    // pass-through handle is used only when "DEFAULT" cannot be opened either.
    orl_cs* def = openNamed(wanted);
    if (def == nullptr)
        def = openNamed("DEFAULT");
    defaultCs.store(def != nullptr ? def : &builtinOs);
    char osCs[128];
    orl_os_cs_name(osCs, sizeof(osCs));
    orl_cs* osLoc = csNew(osCs, false);
    if (osLoc == nullptr)
        osLoc = openNamed("OSDEFAULT");
    osLocaleCs.store(osLoc != nullptr ? osLoc : &builtinOs);
    initialised.store(true, std::memory_order_release);
    return 0;
}

int orl_uninit() {
    std::lock_guard<std::mutex> guard(stateLock);
    if (!initialised.load())
        return 0;
    initialised.store(false);
    // The built-in takes over each role before the old handle is freed, so the role does not keep
    // a dangling pointer. Other threads must have finished with the old handles by now.
    orl_cs* def = defaultCs.exchange(&builtinOs);
    orl_cs* osLoc = osLocaleCs.exchange(&builtinOs);
    releaseHandle(def);
    if (osLoc != def)
        releaseHandle(osLoc);
    return 0;
}

bool orl_initialised() {
    return initialised.load(std::memory_order_acquire);
}

int orl_os_cs_name(char* buffer, size_t size) {
    if (buffer == nullptr)
        return 0;
    orlNormaliseName("OS", buffer, size);
    return 0;
}

int orl_set_nlspath(const char* templ) {
    if (templ == nullptr)
        return -1;
    return setenv("NLSPATH", templ, 1) == 0 ? 0 : -1;
}

int orl_prepend_nlspath(const char* element) {
    if (element == nullptr)
        return -1;
    const char* old = getenv("NLSPATH");
    // Room for the element, the colon, the old value and the terminator: "/a/%N" before "/b/%N"
    // takes 5 + 1 + 5 + 1 = 12 bytes.
    size_t size = strlen(element) + 1 + (old != nullptr ? strlen(old) : 0) + 1;
    char* value = static_cast<char*>(malloc(size));
    if (value == nullptr)
        return -1;
    snprintf(value, size, "%s:%s", element, old != nullptr ? old : "");
    int rc = setenv("NLSPATH", value, 1);
    free(value);
    return rc == 0 ? 0 : -1;
}

int orl_set_dir(const char* dir) {
    if (dir == nullptr)
        return -1;
    return setenv("ORLDIR", dir, 1) == 0 ? 0 : -1;
}

const char* orl_get_dir() {
    const char* dir = getenv("ORLDIR");
    return dir != nullptr ? dir : "";
}

const char* orl_get_nlspath() {
    const char* path = getenv("NLSPATH");
    return path != nullptr ? path : "";
}

orl_cs* orl_cs_new(const char* nameOrPath) {
    if (nameOrPath == nullptr)
        return nullptr;
    if (isPath(nameOrPath))
        return csNew(nameOrPath, true);
    return openNamed(nameOrPath);
}

int orl_cs_free(orl_cs* cs) {
    if (cs == nullptr || isBuiltin(cs))
        return 0;
    orl_cs* expected = cs;
    defaultCs.compare_exchange_strong(expected, &builtinOs);
    // A failed exchange stores the current default in expected, so it is set again before the
    // second comparison.
    expected = cs;
    osLocaleCs.compare_exchange_strong(expected, &builtinOs);
    releaseHandle(cs);
    return 0;
}

orl_cs* orl_dup_handle(orl_cs* cs) {
    cs = orlResolve(cs);
    // The copy borrows the table, so the original must outlive it. Its run tables and pair values
    // start empty and are its own.
    orl_cs* copy = new (std::nothrow)
        orl_cs{cs->table,   cs->type,        "", {0}, 1, 0, 0, cs->tableSize, cs->area,
               cs->gbUnits, cs->gbUnitCount, {}};
    if (copy == nullptr)
        return nullptr;
    memcpy(copy->gbIndex, cs->gbIndex, sizeof(copy->gbIndex));
    memcpy(copy->name, cs->name, sizeof(copy->name));
    return copy;
}

const void* orl_cs_table(orl_cs* cs, uint32_t* size) {
    cs = orlResolve(cs);
    if (size != nullptr)
        *size = cs->table != nullptr ? cs->tableSize : 0;
    return cs->table;
}

int orl_set_def_cs(orl_cs* cs) {
    if (!initialised.load(std::memory_order_acquire))
        orl_init();
    // Starting the library first keeps a later orl_init from overwriting this choice. orl_uninit
    // releases whichever handle is the default, so the caller must not free it after that.
    defaultCs.store(cs != nullptr ? cs : &builtinOs, std::memory_order_release);
    return 0;
}

orl_cs* orl_get_def_cs() {
    return orlResolve(nullptr);
}

const char* orl_get_cs_name(orl_cs* cs) {
    return orlResolve(cs)->name;
}
