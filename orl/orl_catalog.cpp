// Message catalogues: the template search, the file reader and the process-wide cache.
//
// The reader trusts nothing in the file: every count, offset and length is checked against
// the file size in 64 bits before it is used, a text must end inside its set's text area, and
// the set chain is followed for at most file size / 28 records. A set that fails any check
// stays not loaded, so its lookups give the default texts.
#include "orl/orl_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"
#include "orl/orl_format_impl.h"
#include "orl/orl_locale.h"
#include "orl/orl_textconv.h"

namespace {

constexpr char MC_MAGIC[8] = {'*', 'n', 'a', 'z', 'g', 'u', 'l', '*'};
constexpr int32_t MC_MAJOR = 1;
constexpr int64_t HEADER_SIZE = 28;
constexpr int64_t SET_RECORD_SIZE = 28;
constexpr int64_t MSG_RECORD_SIZE = 12;
// Largest block one set may take in memory (text area, copies and conversion buffers).
constexpr int64_t MAX_SET_BLOCK = 64 * 1024 * 1024;
// First size of the cache; it doubles when full.
constexpr size_t CACHE_FIRST_SIZE = 10;

struct MCHeaderT {
    char magic[8];
    int32_t majorVer;
    int32_t minorVer;
    int32_t flags;
    int32_t numSets;
    int32_t firstSet;
};

struct MCSetTDisk {
    int32_t setId;
    int32_t nextSet;
    int32_t msgArray;
    int32_t dataOffset;
    int32_t dataLen;
    int32_t numMsgs;
    int32_t invalid;
};

struct MCMsgTDisk {
    int32_t msgId;
    int32_t offset;
    int32_t invalid;
};

int32_t beInt(const uint8_t* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

void ntoh_MCHeaderT(const uint8_t* raw, MCHeaderT& h) {
    memcpy(h.magic, raw, sizeof(h.magic));
    h.majorVer = beInt(raw + 8);
    h.minorVer = beInt(raw + 12);
    h.flags = beInt(raw + 16);
    h.numSets = beInt(raw + 20);
    h.firstSet = beInt(raw + 24);
}

void ntoh_MCSetTDisk(const uint8_t* raw, MCSetTDisk& s) {
    s.setId = beInt(raw);
    s.nextSet = beInt(raw + 4);
    s.msgArray = beInt(raw + 8);
    s.dataOffset = beInt(raw + 12);
    s.dataLen = beInt(raw + 16);
    s.numMsgs = beInt(raw + 20);
    s.invalid = beInt(raw + 24);
}

void ntoh_MCMsgTDisk(const uint8_t* raw, MCMsgTDisk& m) {
    m.msgId = beInt(raw);
    m.offset = beInt(raw + 4);
    m.invalid = beInt(raw + 8);
}

struct MsgEntry {
    int32_t msgId;
    const char* text; // UTF-8, inside the set's text area
    char* localCopy;  // in the default code set, 2 * m + 1 bytes, made at first use
    char* convBuffer; // for other code sets; 2 * m + 1 bytes, right after the copy
    int32_t offset;
    int32_t invalid;
    // The default text the directives were last checked against, and the outcome.
    const char* checkedDefault;
    bool agrees;
    bool converted; // the copy is made
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

struct CatSet {
    int32_t setId;
    int32_t nextSet;
    int32_t msgArray;
    int32_t dataOffset;
    std::unique_ptr<char, FreeDeleter> block; // the text area
    std::unique_ptr<char, FreeDeleter> rooms; // the copies and conversion buffers
    std::vector<MsgEntry> messages;
    int32_t dataLen;
    int32_t numMsgs;
    bool notLoaded;
};

} // namespace

struct orl_cat {
    int32_t flags;
    int fd;
    int64_t fileSize;
    std::vector<CatSet> sets;
};

namespace {

struct CacheEntry {
    std::string path;
    orl_cat* cat; // null: empty slot
    uint64_t ticker;
    int uses; // open uses; only an entry without uses may be evicted
};

std::mutex cacheLock;
// Never destroyed: threads may still look up messages while the process exits.
std::vector<CacheEntry>& catCache = *new std::vector<CacheEntry>();
uint64_t lookTicker = 0;

// Reads exactly n bytes at the offset, which the caller has checked against the file size.
bool readAt(int fd, int64_t offset, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        p += got;
        offset += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// True when [offset, offset + length) lies inside the file.
bool inFile(const orl_cat* cat, int64_t offset, int64_t length) {
    return offset >= 0 && length >= 0 && offset <= cat->fileSize &&
           length <= cat->fileSize - offset;
}

void realCatclose(orl_cat* cat) {
    if (cat == nullptr)
        return;
    if (cat->fd >= 0)
        close(cat->fd);
    delete cat;
}

// Reads the header and the set chain (loadCat without the cache). Null on any failure.
orl_cat* readCatalogue(const char* path, int flags) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    orl_cat* cat = new (std::nothrow) orl_cat{flags, fd, 0, {}};
    if (cat == nullptr) {
        close(fd);
        return nullptr;
    }
    struct stat st;
    uint8_t raw[HEADER_SIZE];
    MCHeaderT header;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < HEADER_SIZE) {
        realCatclose(cat);
        return nullptr;
    }
    cat->fileSize = static_cast<int64_t>(st.st_size);
    if (!readAt(fd, 0, raw, sizeof(raw))) {
        realCatclose(cat);
        return nullptr;
    }
    ntoh_MCHeaderT(raw, header);
    // The chain holds at most file size / 28 records, so no more sets than that.
    const int64_t maxRecords = cat->fileSize / SET_RECORD_SIZE;
    if (memcmp(header.magic, MC_MAGIC, sizeof(MC_MAGIC)) != 0 || header.majorVer != MC_MAJOR ||
        header.numSets <= 0 || header.numSets > maxRecords) {
        realCatclose(cat);
        return nullptr;
    }
    cat->sets.reserve(static_cast<size_t>(header.numSets));
    int64_t offset = header.firstSet;
    for (int64_t visited = 0; static_cast<int64_t>(cat->sets.size()) < header.numSets; ++visited) {
        MCSetTDisk disk;
        if (visited >= maxRecords || !inFile(cat, offset, SET_RECORD_SIZE) ||
            !readAt(fd, offset, raw, SET_RECORD_SIZE)) {
            realCatclose(cat);
            return nullptr;
        }
        ntoh_MCSetTDisk(raw, disk);
        if (disk.invalid == 0) {
            cat->sets.push_back(CatSet{disk.setId,
                                       disk.nextSet,
                                       disk.msgArray,
                                       disk.dataOffset,
                                       nullptr,
                                       nullptr,
                                       {},
                                       disk.dataLen,
                                       disk.numMsgs,
                                       true});
        }
        offset = disk.nextSet;
    }
    return cat;
}

// Reads a set's text area and message records and reserves each message's copy and
// conversion rooms (loadSet). A message's default-code-set copy is made when it is first
// asked for: a command uses a few messages of a set, and rooms never written cost no memory
// pages. On any failure the set stays not loaded.
void loadSet(orl_cat* cat, CatSet& set) {
    const int64_t length = set.dataLen;
    const int64_t count = set.numMsgs;
    if (length <= 0 || count < 0 || !inFile(cat, set.dataOffset, length) ||
        count > cat->fileSize / MSG_RECORD_SIZE ||
        !inFile(cat, set.msgArray, count * MSG_RECORD_SIZE)) {
        return;
    }
    std::vector<uint8_t> records(static_cast<size_t>(count * MSG_RECORD_SIZE));
    std::unique_ptr<char, FreeDeleter> area(
        static_cast<char*>(malloc(static_cast<size_t>(length))));
    if (area == nullptr ||
        !readAt(cat->fd, set.dataOffset, area.get(), static_cast<size_t>(length)) ||
        (count > 0 && !readAt(cat->fd, set.msgArray, records.data(), records.size()))) {
        return;
    }
    // Every text must start inside the area and end there; the copy and conversion rooms are
    // sized from the texts' actual lengths (offsets may overlap).
    std::vector<MCMsgTDisk> disk(static_cast<size_t>(count));
    std::vector<int64_t> textLength(static_cast<size_t>(count));
    int64_t roomsSize = 0;
    for (int64_t i = 0; i < count; ++i) {
        ntoh_MCMsgTDisk(records.data() + i * MSG_RECORD_SIZE, disk[i]);
        const int64_t at = disk[i].offset;
        if (at < 0 || at >= length)
            return;
        const void* end = memchr(area.get() + at, '\0', static_cast<size_t>(length - at));
        if (end == nullptr)
            return;
        textLength[i] = static_cast<const char*>(end) - (area.get() + at);
        roomsSize += 2 * (2 * textLength[i] + 1);
        if (length + roomsSize > MAX_SET_BLOCK)
            return;
    }
    std::unique_ptr<char, FreeDeleter> rooms(
        static_cast<char*>(malloc(static_cast<size_t>(std::max<int64_t>(roomsSize, 1)))));
    if (rooms == nullptr)
        return;
    std::vector<MsgEntry> messages(static_cast<size_t>(count));
    char* next = rooms.get();
    for (int64_t i = 0; i < count; ++i) {
        const int64_t room = 2 * textLength[i] + 1;
        messages[i] = MsgEntry{disk[i].msgId,  area.get() + disk[i].offset,
                               next,           next + room,
                               disk[i].offset, disk[i].invalid,
                               nullptr,        false,
                               false};
        next += 2 * room;
    }
    set.block = std::move(area);
    set.rooms = std::move(rooms);
    set.messages = std::move(messages);
    set.notLoaded = false;
}

// The set of the id, loaded on first use (MCGetSet). Null when missing or not loadable.
CatSet* mcGetSet(orl_cat* cat, int setId) {
    if (setId < 0)
        return nullptr;
    auto it = std::lower_bound(cat->sets.begin(), cat->sets.end(), setId,
                               [](const CatSet& s, int id) { return s.setId < id; });
    if (it == cat->sets.end() || it->setId != setId)
        return nullptr;
    if (it->notLoaded)
        loadSet(cat, *it);
    return it->notLoaded ? nullptr : &*it;
}

// The message of the id in a loaded set (MCGetMsg).
MsgEntry* mcGetMsg(CatSet* set, int msgId) {
    if (set == nullptr || set->notLoaded || msgId <= 0)
        return nullptr;
    auto it = std::lower_bound(set->messages.begin(), set->messages.end(), msgId,
                               [](const MsgEntry& m, int id) { return m.msgId < id; });
    return (it == set->messages.end() || it->msgId != msgId) ? nullptr : &*it;
}

// True when every directive of the catalogue text takes an argument the default text
// takes at that position, so the default's arguments serve it.
bool directivesAgree(const char* text, const char* defaultText) {
    return orlFormatsAgree(text, defaultText != nullptr ? defaultText : "");
}

int cacheIndex(const orl_cat* cat) {
    for (size_t i = 0; i < catCache.size(); ++i) {
        if (catCache[i].cat != nullptr && catCache[i].cat == cat)
            return static_cast<int>(i);
    }
    return -1;
}

int lookupCat(const std::string& path) {
    for (size_t i = 0; i < catCache.size(); ++i) {
        if (catCache[i].cat != nullptr && catCache[i].path == path)
            return static_cast<int>(i);
    }
    return -1;
}

void addCat(const std::string& path, orl_cat* cat) {
    int slot = -1;
    for (size_t i = 0; i < catCache.size() && slot < 0; ++i) {
        if (catCache[i].cat == nullptr)
            slot = static_cast<int>(i);
    }
    if (slot < 0) {
        // Evict the least recently used entry that has no open use.
        for (size_t i = 0; i < catCache.size(); ++i) {
            if (catCache[i].uses == 0 && (slot < 0 || catCache[i].ticker < catCache[slot].ticker)) {
                slot = static_cast<int>(i);
            }
        }
        if (slot >= 0) {
            realCatclose(catCache[slot].cat);
            catCache[slot].cat = nullptr;
        }
    }
    if (slot < 0) {
        slot = static_cast<int>(catCache.size());
        catCache.resize(catCache.empty() ? CACHE_FIRST_SIZE : 2 * catCache.size(),
                        CacheEntry{"", nullptr, 0, 0});
    }
    catCache[slot] = CacheEntry{path, cat, ++lookTicker, 1};
}

// The cached handle of the path, or the catalogue read and cached now (loadCat).
orl_cat* loadCat(const std::string& path, int flags) {
    int index = lookupCat(path);
    if (index >= 0) {
        CacheEntry& e = catCache[index];
        e.ticker = ++lookTicker;
        ++e.uses;
        return e.cat;
    }
    orl_cat* cat = readCatalogue(path.c_str(), flags);
    if (cat == nullptr)
        return nullptr;
    addCat(path, cat);
    return cat;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The parts of a locale text: language, territory and code set.
std::string copyLanguage(const std::string& loc) {
    size_t end = loc.find('_');
    if (end == std::string::npos)
        end = loc.find('.');
    return loc.substr(0, end);
}

std::string copyTerritory(const std::string& loc) {
    size_t start = loc.find('_');
    if (start == std::string::npos)
        return "";
    size_t end = loc.find('.', start + 1);
    return loc.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string copyCodeset(const std::string& loc) {
    size_t start = loc.find('.');
    return start == std::string::npos ? "" : loc.substr(start + 1);
}

// Expands one template element for one locale text; the path when it is cached or exists.
bool tryPath(const std::string& element, const char* name, const std::string& loc,
             std::string& path) {
    path.clear();
    for (size_t i = 0; i < element.size(); ++i) {
        char c = element[i];
        if (c != '%' || i + 1 >= element.size()) {
            path.push_back(c);
            continue;
        }
        switch (element[i + 1]) {
        case 'N':
            path += name;
            break;
        case 'L':
            path += loc;
            break;
        case 'l':
            path += copyLanguage(loc);
            break;
        case 't':
            path += copyTerritory(loc);
            break;
        case 'c':
            path += copyCodeset(loc);
            break;
        default:
            path.push_back(c); // "%x" stays as it is; x is copied next
            continue;
        }
        ++i;
    }
    // Relative paths would search the current directory.
    if (path.size() > static_cast<size_t>(ORL_CAT_PATH_MAX) || path.empty() || path[0] != '/')
        return false;
    return lookupCat(path) >= 0 || fileExists(path);
}

// Splits the template at ";" and at ":" unless it is the second character of its element.
std::vector<std::string> templateElements(const std::string& templ) {
    std::vector<std::string> elements;
    std::string current;
    for (char c : templ + ":") {
        if (c == ';' || (c == ':' && current.size() != 1)) {
            if (!current.empty())
                elements.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return elements;
}

// The template search (catopen2): the first element that gives a path ends it.
orl_cat* catopen2(const char* name, int flags, const char* locale, const char* templ) {
    char canonical[32];
    char language[32];
    orl_canonical_loc(locale, canonical, sizeof(canonical));
    orl_canonical_lang(locale, language, sizeof(language));
    std::string twoLetter = strlen(canonical) > 2 ? std::string(canonical, 2) : "";
    std::string canonLang = strcmp(language, canonical) == 0 ? "" : language;
    std::vector<std::string> steps{canonical};
    if (!twoLetter.empty() && !(flags & ORL_CAT_NO_TWO_LETTER))
        steps.push_back(twoLetter);
    if (!canonLang.empty() && !(flags & ORL_CAT_NO_CANON_LANG))
        steps.push_back(canonLang);
    if (!(flags & ORL_CAT_NO_C))
        steps.push_back("C");
    std::string path;
    for (const std::string& element : templateElements(templ)) {
        for (const std::string& step : steps) {
            if (tryPath(element, name, step, path))
                return loadCat(path, flags);
        }
    }
    return nullptr;
}

// The locale to search for: the caller's, else the environment's (at most 31 characters).
std::string chooseLocale(int flags, const char* locale) {
    const char* value = locale;
    if (value == nullptr && (flags & ORL_CAT_LOCALE_FROM_ENV)) {
        value = getenv("LC_ALL");
        if (value == nullptr)
            value = getenv("LC_MESSAGES");
    }
    if (value == nullptr) {
        value = getenv("LANG");
        if (value == nullptr || value[0] == '\0')
            value = "C";
    }
    return std::string(value, strnlen(value, ORL_CAT_LOCALE_MAX));
}

} // namespace

orl_cat* orl_catopen(const char* name, int flags, const char* locale) {
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    std::lock_guard<std::mutex> guard(cacheLock);
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) {
        std::string path(name);
        return (lookupCat(path) >= 0 || fileExists(path)) ? loadCat(path, flags) : nullptr;
    }
    const char* templ = getenv("NLSPATH");
    if (templ == nullptr || templ[0] == '\0')
        return nullptr; // no template: nothing is searched
    std::string loc = chooseLocale(flags, locale);
    return catopen2(name, flags, loc.c_str(), templ);
}

const char* orl_catgets(orl_cat* cat, int setId, int msgId, const char* defaultText, orl_cs* cs) {
    if (cat == nullptr)
        return defaultText;
    std::lock_guard<std::mutex> guard(cacheLock);
    if (cacheIndex(cat) < 0)
        return defaultText; // closed for good
    MsgEntry* m = mcGetMsg(mcGetSet(cat, setId), msgId);
    if (m == nullptr)
        return defaultText;
    if (m->checkedDefault != defaultText || m->checkedDefault == nullptr) {
        m->agrees = directivesAgree(m->text, defaultText);
        m->checkedDefault = defaultText;
    }
    if (!m->agrees)
        return defaultText;
    if (cs == nullptr) {
        if (!m->converted) {
            orl_from_utf8(orl_get_def_cs(), m->text, -1, m->localCopy,
                          static_cast<int>(m->convBuffer - m->localCopy));
            m->converted = true;
        }
        return m->localCopy;
    }
    if (cs == orlBuiltinUtf8())
        return m->text;
    char* holder = m->convBuffer;
    orl_u2s(cs, m->text, &holder);
    return m->convBuffer;
}

int orl_catclose(orl_cat* cat) {
    if (cat == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(cacheLock);
    int index = cacheIndex(cat);
    if (index < 0 || catCache[index].uses == 0)
        return -1;
    --catCache[index].uses;
    return 0;
}

int orl_catclose_fully(orl_cat* cat) {
    if (cat == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(cacheLock);
    for (CacheEntry& e : catCache)
        realCatclose(e.cat);
    catCache.clear();
    return 0;
}
