// Fuzz target of the conversion-table reader: the input is a table file, opened by its path.
// A table that is accepted converts sample texts (and the input's first bytes as local text)
// both ways through every conversion family.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orl/orl_codeset.h"
#include "orl/orl_convert.h"
#include "orl/orl_mbstring.h"
#include "orl/orl_types.h"

namespace {

// Runs one handle through the length-based calls first, then the NUL-terminated ones. Results are
// dropped except where a later step needs a length.
void convert(orl_cs* cs, const std::string& local, const std::string& utf8) {
    const int localLen = static_cast<int>(local.size());
    const int utf8Len = static_cast<int>(utf8.size());
    // Both buffers are sized from the two inputs together: 255 local bytes and 31 UTF-8 bytes give
    // 1152 bytes and 294 units.
    std::vector<char> bytes(4 * (local.size() + utf8.size()) + 8);
    std::vector<orl_wchar> units(local.size() + utf8.size() + 8);
    const int bytesSize = static_cast<int>(bytes.size());
    const int unitsSize = static_cast<int>(units.size());

    (void)orl_to_utf8(cs, local.data(), localLen, bytes.data(), bytesSize);
    (void)orl_to_utf8(cs, local.data(), localLen, bytes.data(), 3);
    (void)orl_from_utf8(cs, utf8.data(), utf8Len, bytes.data(), bytesSize);
    (void)orl_from_utf8(cs, utf8.data(), utf8Len, bytes.data(), 2);
    int n = orl_to_ucs2(cs, local.data(), localLen, units.data(), unitsSize);
    // The terminator needs a free unit after the n converted ones, and orl_wcstombs relies on it
    // because it gets no source length.
    if (n >= 0 && n < unitsSize) {
        units[static_cast<size_t>(n)] = 0;
        (void)orl_from_ucs2(cs, units.data(), n, bytes.data(), bytesSize);
        (void)orl_wcstombs(cs, bytes.data(), units.data(), bytes.size());
    }
    // Local text may hold NUL bytes, so the calls without a length see only the part before the
    // first one.
    std::string terminated = local.substr(0, strnlen(local.c_str(), local.size()));
    (void)orl_mbstowcs(cs, units.data(), terminated.c_str(), units.size());
    // A zero or negative length still advances one byte, otherwise the loop would never end.
    for (size_t i = 0; i < terminated.size();) {
        int len = orl_mblen(cs, terminated.c_str() + i, terminated.size() - i);
        i += len > 0 ? static_cast<size_t>(len) : 1;
    }
    // A writable copy leaves terminated unchanged for the calls below.
    std::string lower = terminated;
    (void)orl_strlower(cs, nullptr, lower.data());
    std::vector<char> copy(terminated.size() + 1);
    (void)orl_strncpy(cs, copy.data(), terminated.c_str(), terminated.size() / 2);
    (void)orl_strstr(cs, terminated.c_str(), "A");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOrl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("TABLE");
    fuzz::writeFile(path, data, size);
    orl_cs* cs = orl_cs_new(path.c_str());
    if (cs == nullptr)
        return 0;
    static const std::string SAMPLE =
        "ASCII caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xEF\xBD\xB1 \xF0\x9F\x98\x80 \xE2\x82\xAC";
    std::string everyByte;
    // Starts at 1 because a leading NUL would leave the terminated text empty.
    for (int b = 1; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    const std::string head(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    convert(cs, everyByte, SAMPLE);
    convert(cs, head, head);
    orl_cs* dup = orl_dup_handle(cs);
    if (dup != nullptr) {
        // The roles are swapped here, so the bytes 1 to 255 are read as largely malformed UTF-8.
        convert(dup, SAMPLE, everyByte);
        orl_cs_free(dup);
    }
    orl_cs_free(cs);
    return 0;
}
