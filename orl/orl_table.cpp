// Conversion-table files: search, alias files, loading and the checks of the file format.
#include "orl/orl_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "orl/orl_codeset_impl.h"

namespace {

// loadTable adds 2 to the path length before comparing, so the longest path it opens has 253
// bytes.
constexpr size_t ORL_PATH_MAX = 255;
// Counts the bytes of content looked at, not those kept: skipped blanks use up the limit too.
constexpr size_t ORL_ALIAS_MAX = 32;

// The size test comes first, so memcmp never reads past the end of a short file.
bool isTableFile(const uint8_t* data, size_t size) {
    return size >= ORL_TABLE_MIN_SIZE && memcmp(data + ORL_OFF_MAGIC, "ucv", 3) == 0;
}

// Reads a whole regular file. False when it cannot be opened, is not a regular file, is too
// large or cannot be read whole.
bool readWholeFile(const std::string& path, std::string* data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // fstat works on the open descriptor, so the checks apply to the very file that is read. The
    // size limit is tested before resize allocates anything.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size <= static_cast<off_t>(ORL_TABLE_MAX_SIZE);
    if (ok) {
        data->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < data->size()) {
            // read may deliver less than asked, hence the loop. An error or an end of file before
            // st_size bytes fails the whole read.
            ssize_t n = read(fd, &(*data)[done], data->size() - done);
            if (n <= 0) {
                ok = false;
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    close(fd);
    return ok;
}

// The name an alias file points to: its first bytes without white space and control
// characters. Empty when the content names a path.
std::string aliasTarget(const std::string& content) {
    // "ab c\n" gives "abc". Refusing both kinds of slash keeps the target in the alias file's own
    // directory.
    std::string target;
    for (size_t i = 0; i < content.size() && i < ORL_ALIAS_MAX; ++i) {
        unsigned char c = static_cast<unsigned char>(content[i]);
        if (c <= 0x20 || c == 0x7F)
            continue;
        if (c == '/' || c == '\\')
            return std::string();
        target += static_cast<char>(c);
    }
    return target;
}

// Loads dir + name, following alias files in the same directory.
uint8_t* loadTable(const std::string& dir, const std::string& name, uint32_t* size) {
    std::string path = dir + name;
    // Each pass opens one file. The limit ends alias cycles, such as a file that names itself.
    for (int opened = 0; opened < ORL_ALIAS_OPEN_LIMIT; ++opened) {
        if (path.size() + 2 > ORL_PATH_MAX)
            return nullptr;
        std::string data;
        if (!readWholeFile(path, &data))
            return nullptr;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
        if (isTableFile(bytes, data.size())) {
            if (!orlCheckTable(bytes, static_cast<uint32_t>(data.size())))
                return nullptr;
            // The copy comes from malloc and passes to the caller, who must release it with free.
            uint8_t* table = static_cast<uint8_t*>(malloc(data.size()));
            if (table == nullptr)
                return nullptr;
            memcpy(table, data.data(), data.size());
            *size = static_cast<uint32_t>(data.size());
            return table;
        }
        std::string target = aliasTarget(data);
        if (target.empty())
            return nullptr;
        size_t slash = path.find_last_of('/');
        // Only the last path component is replaced: "/d/a" holding "b" leads to "/d/b".
        path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    return nullptr;
}

// Candidate directories: only absolute ones, never the current directory.
void candidateDirs(std::string* dirs, int* count) {
    *count = 0;
    // ORLDIR adds up to two entries and BINDIR one, so dirs needs room for three.
    const char* orlDir = getenv("ORLDIR");
    if (orlDir != nullptr && orlDir[0] == '/') {
        size_t n = strlen(orlDir);
        // The 10 is the nine characters of "/codeset/" plus a terminator. An ORLDIR of 245
        // characters fails here but still passes the shorter test below.
        if (n + 10 <= 254)
            dirs[(*count)++] = std::string(orlDir) + "/codeset/";
        if (n + 2 <= 254)
            dirs[(*count)++] = std::string(orlDir) + "/";
    }
    const char* binDir = getenv("BINDIR");
    if (binDir != nullptr && binDir[0] == '/' && strlen(binDir) + 21 <= 254) {
        dirs[(*count)++] = std::string(binDir) + "/../generic/codeset/";
    }
}

// --- checks of the file format ---

struct Checker {
    const uint8_t* table;
    uint32_t size;
    // Byte offset from the start of the table; page and node indexes count from here.
    uint32_t area;

    // True when [area + unit * index, + bytes) lies inside the file.
    bool fits(uint32_t unit, uint32_t index, uint32_t bytes) const {
        // In 64 bits the sum cannot wrap. With area 1000, unit 4, index 10 and 512 bytes, the end
        // is 1552, which must not exceed size.
        uint64_t start = static_cast<uint64_t>(area) + static_cast<uint64_t>(unit) * index;
        return start + bytes <= size;
    }

    // Checks the page of each high byte. Unlike in the byte map, 0xFFFF gets no exemption here and
    // must fit like any other index.
    bool fromPagesFit(uint32_t pageBytes) const {
        for (int hi = 0; hi < 256; ++hi) {
            if (!fits(4, orlU16(table + ORL_OFF_FROM_INDEX + 2 * hi), pageBytes))
                return false;
        }
        return true;
    }

    uint16_t byteMap(int b) const { return orlU16(table + ORL_OFF_BYTE_MAP + 2 * b); }

    // Double-byte: every page named in the byte map, 0xFFFF being unmapped.
    bool dbcs() const {
        if (!fromPagesFit(512))
            return false;
        for (int b = 0; b < 256; ++b) {
            uint16_t page = byteMap(b);
            if (page != 0xFFFF && !fits(4, page, 512))
                return false;
        }
        // Byte 0 must have a page, though other bytes may be unmapped.
        return byteMap(0) != 0xFFFF;
    }

    // Checks a node and, above depth 1, its children; depth falls on each call, so recursion ends.
    // The key includes depth because the same node may be a leaf on one path and hold child
    // indexes on another. A repeated pair can return true, since a failure would already have
    // ended the whole check.
    bool node(uint16_t v, int depth, std::set<std::pair<uint16_t, int>>* seen) const {
        if (v == 0xFFFF || !seen->insert({v, depth}).second)
            return true;
        // The four header bytes must fit before the count in them is read. A count of 3 then needs
        // 4 + 6 = 10 bytes.
        if (!fits(4, v, 4))
            return false;
        const uint8_t* p = table + area + 4u * v;
        uint16_t count = orlU16(p);
        if (!fits(4, v, 4u + 2u * count))
            return false;
        if (depth == 1)
            return true; // entries are Unicode values
        for (uint16_t i = 0; i < count; ++i) {
            if (!node(orlU16(p + 4 + 2 * i), depth - 1, seen))
                return false;
        }
        return true;
    }

    bool mbcs() const {
        // High bytes may share a page; the set has each one checked once.
        std::set<uint16_t> pages;
        for (int hi = 0; hi < 256; ++hi)
            pages.insert(orlU16(table + ORL_OFF_FROM_INDEX + 2 * hi));
        for (uint16_t q : pages) {
            if (!fits(4, q, 1024))
                return false;
            const uint8_t* page = table + area + 4u * q;
            for (int lo = 0; lo < 256; ++lo) {
                uint16_t prefix = orlU16(page + 4 * lo);
                uint16_t last = orlU16(page + 4 * lo + 2);
                // Such entries refer to no prefix block, so there is nothing to check.
                if (prefix == 0xFFFF || last <= 255)
                    continue;
                if (!fits(16, prefix, 16))
                    return false;
                // Prefix blocks are 16 bytes long, and the value at offset 14 may not exceed the
                // 14 bytes before it.
                if (orlU16(table + area + 16u * prefix + 14) > 14)
                    return false;
            }
        }
        std::set<std::pair<uint16_t, int>> seen;
        for (int b = 0x80; b < 256; ++b) {
            uint8_t length = table[ORL_OFF_BYTE_CLASS + b];
            if (length < 2 || length == 255)
                continue;
            if (length > ORL_MBCS_MAX_LENGTH)
                return false;
            // The length includes the lead byte, so length 3 means depth 2: one inner node, then a
            // leaf. Sharing seen across lead bytes avoids repeated walks.
            if (!node(byteMap(b), length - 1, &seen))
                return false;
        }
        return true;
    }

    // GB18030: the extension header, the four lists and every range reachable from a bucket.
    bool gb18030() const {
        uint32_t ext = orlU16(table + ORL_OFF_GBEXT);
        if (static_cast<uint64_t>(ext) + 32 > size)
            return false;
        // Positions below count 16-bit units after the 32-byte header. The test above keeps this
        // subtraction from wrapping.
        uint32_t units = (size - ext - 32) / 2;
        const uint8_t* unitArea = table + ext + 32;
        for (int list = 0; list < 2; ++list) {
            uint32_t ranges = orlU32(table + ext + 16 * list);
            uint32_t buckets = orlU32(table + ext + 16 * list + 4);
            uint32_t values = orlU32(table + ext + 16 * list + 8);
            // Testing buckets > units first keeps units - buckets from wrapping; 128 bucket
            // entries must follow.
            if (ranges >= units || buckets > units || units - buckets < 128 || values > units)
                return false;
            // Walk the list to its end mark, checking each range.
            uint32_t count = 0;
            // A list without an end mark runs into the bound and is rejected. The count excludes
            // the end entry.
            for (;; ++count) {
                uint64_t at = static_cast<uint64_t>(ranges) + 4ull * count;
                if (at + 4 > units)
                    return false;
                const uint8_t* r = unitArea + 2 * at;
                uint16_t start = orlU16(r), end = orlU16(r + 2), type = orlU16(r + 4),
                         value = orlU16(r + 6);
                if (type == ORL_GB_END)
                    break;
                if (end < start)
                    return false;
                // With values 100, value 5 and a range of ten codes, the last unit read is 100 + 5
                // + 9 = 114, so units must be at least 115.
                if (type == ORL_GB_TABLE &&
                    static_cast<uint64_t>(values) + value + (end - start) >= units)
                    return false;
            }
            for (int k = 0; k < 128; ++k) {
                // A bucket equal to count is allowed: it points at the end entry.
                if (orlU16(unitArea + 2 * (buckets + k)) > count)
                    return false;
            }
        }
        return true;
    }
};

} // namespace

bool orlCheckTable(const uint8_t* table, uint32_t size) {
    if (table == nullptr || !isTableFile(table, size))
        return false;
    int32_t area;
    memcpy(&area, table + ORL_OFF_AREA, sizeof(area));
    // The offset is read as signed, so negative values are refused before the cast.
    if (area < 0 || static_cast<uint32_t>(area) > size)
        return false;
    Checker check{table, size, static_cast<uint32_t>(area)};
    switch (orlTableType(table)) {
    case ORL_CS_SBCS:
    case ORL_CS_EBCDIC_SBCS:
        return check.fromPagesFit(256);
    case ORL_CS_DBCS:
    case ORL_CS_EBCDIC_DBCS:
        return check.dbcs();
    case ORL_CS_MBCS:
        return check.mbcs();
    case ORL_CS_GB18030:
        return check.gb18030();
    default:
        return true; // UTF-8 and pass-through read nothing from the table
    }
}

// The first directory with a valid table wins; a missing or rejected file just moves the search
// on. An absolute name is also tried under the directories before it is used alone.
uint8_t* orlGetTable(const char* name, uint32_t* size) {
    *size = 0;
    std::string dirs[3];
    int count = 0;
    candidateDirs(dirs, &count);
    for (int i = 0; i < count; ++i) {
        uint8_t* table = loadTable(dirs[i], name, size);
        if (table != nullptr)
            return table;
    }
    if (name[0] == '/')
        return loadTable(std::string(), name, size);
    return nullptr;
}

uint16_t orlTableType(const uint8_t* table) {
    // The mark overrides whatever the type field says.
    return orlU16(table + ORL_OFF_EBCDIC_MARK) == 0x1100 ? static_cast<uint16_t>(ORL_CS_EBCDIC_SBCS)
                                                         : orlU16(table + ORL_OFF_TYPE);
}

void orlTableName(const uint8_t* table, char* out, size_t size) {
    if (size == 0)
        return;
    size_t n = 0;
    // Leaves room for the terminator: size 4 gives at most three characters, and a large buffer at
    // most 31.
    while (n < 31 && n + 1 < size && table[ORL_OFF_NAME + n] != '\0') {
        out[n] = static_cast<char>(table[ORL_OFF_NAME + n]);
        ++n;
    }
    out[n] = '\0';
}

// Needs table, tableSize and type set beforehand, and relies on orlCheckTable for the bounds. The
// pointers lead into the table and last only as long as it does.
void orlTableLayout(orl_cs* cs) {
    cs->area = cs->table + orlU32(cs->table + ORL_OFF_AREA);
    if (cs->type != ORL_CS_GB18030)
        return;
    uint32_t ext = orlU16(cs->table + ORL_OFF_GBEXT);
    cs->gbUnits = cs->table + ext + 32;
    cs->gbUnitCount = (cs->tableSize - ext - 32) / 2;
    // Four words per list: the second list's bucket position is gbIndex[5].
    for (int i = 0; i < 8; ++i)
        cs->gbIndex[i] = orlU32(cs->table + ext + 4 * i);
}
