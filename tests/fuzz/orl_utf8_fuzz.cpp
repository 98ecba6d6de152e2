// Fuzz target of the UTF-8 reader: the input is UTF-8 text, converted by the built-in UTF-8
// handle and into the table code sets of the build, and trimmed by the configuration store.
//
// Invalid sequences must never take in the bytes after them: every ASCII byte of the input
// other than NUL and "?" comes out of the conversion to UCS-2 as itself, in order.
#include <string>
#include <vector>

#include "agent/common/configuration/configuration_store.h"
#include "fuzz_support.h"
#include "orl/orl_codeset.h"
#include "orl/orl_convert.h"
#include "orl/orl_mbstring.h"
#include "orl/orl_types.h"

namespace {

// Handles kept for the whole run (plain static storage, so that they stay reachable).
const char* const TABLES[] = {"ISO88591", "939", "GB18030", "SHIFTJIS", "EUCJP", "1047"};
constexpr size_t TABLE_COUNT = sizeof TABLES / sizeof TABLES[0];
orl_cs* tables[TABLE_COUNT];
orl_cs* utf8 = nullptr;

bool kept(uint32_t c) { return c != 0 && c != '?' && c < 0x80; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::workDir();
    orl_set_dir(KESTRUN_CODESET_DIR);
    orl_init();
    utf8 = orl_cs_new("utf-8");
    for (size_t i = 0; i < TABLE_COUNT; ++i) {
        tables[i] = orl_cs_new(TABLES[i]);
        if (tables[i] == nullptr) {
            fprintf(stderr, "fuzz: no table %s under %s\n", TABLES[i], KESTRUN_CODESET_DIR);
            abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    std::vector<orl_wchar> units(size + 1);
    int n = orl_to_ucs2(utf8, text, length, units.data(), static_cast<int>(units.size()));
    if (n < 0 || static_cast<size_t>(n) > units.size())
        abort();
    std::string in, out;
    for (size_t i = 0; i < size; ++i)
        if (kept(data[i]))
            in.push_back(static_cast<char>(data[i]));
    for (int i = 0; i < n; ++i)
        if (kept(units[static_cast<size_t>(i)]))
            out.push_back(static_cast<char>(units[static_cast<size_t>(i)]));
    if (in != out)
        abort(); // an invalid sequence took in the ASCII bytes after it

    std::vector<char> bytes(4 * size + 8);
    const int bytesSize = static_cast<int>(bytes.size());
    (void)orl_to_utf8(utf8, text, length, bytes.data(), bytesSize);
    for (orl_cs* cs : tables) {
        (void)orl_from_utf8(cs, text, length, bytes.data(), bytesSize);
        (void)orl_from_utf8(cs, text, length, bytes.data(), 5);
    }
    std::string terminated(text, strnlen(text, size));
    (void)orl_mbstowcs(utf8, units.data(), terminated.c_str(), units.size());
    for (size_t i = 0; i < terminated.size();) {
        int len = orl_mblen(utf8, terminated.c_str() + i, terminated.size() - i);
        i += len > 0 ? static_cast<size_t>(len) : 1;
    }
    char* local = orl_fromu_alloc(tables[0], terminated.c_str(), -1, nullptr);
    orl_free(local);
    trimString(terminated.data());
    return 0;
}
