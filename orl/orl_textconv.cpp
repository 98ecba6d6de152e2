// Whole-text conversions between code sets with buffer management, and the substitution count.
#include "orl/orl_textconv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"
#include "orl/orl_types.h"

namespace {

// The buffer to write into: the holder's, or a new one of `size` bytes (stored in an empty
// holder). Null when no memory.
char* targetBuffer(char** holder, size_t size) {
    if (holder != nullptr && *holder != nullptr)
        return *holder;
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer != nullptr && holder != nullptr)
        *holder = buffer;
    return buffer;
}

// Sizes beyond what the one-shot conversions take in an int are refused.
bool fits(size_t factor, size_t n) {
    return n < (static_cast<size_t>(INT_MAX) - 1) / factor;
}

} // namespace

char* orl_s2u(orl_cs* cs, const char* text, char** holder) {
    if (text == nullptr)
        text = "";
    size_t n = strlen(text);
    if (!fits(3, n))
        return nullptr;
    char* out = targetBuffer(holder, 3 * n + 1);
    if (out == nullptr)
        return nullptr;
    orl_to_utf8(cs, text, -1, out, static_cast<int>(3 * n + 1));
    return out;
}

char* orl_u2s(orl_cs* cs, const char* utf8, char** holder) {
    if (utf8 == nullptr)
        utf8 = "";
    size_t n = strlen(utf8);
    if (!fits(2, n))
        return nullptr;
    char* out = targetBuffer(holder, 2 * n + 1);
    if (out == nullptr)
        return nullptr;
    orl_from_utf8(cs, utf8, -1, out, static_cast<int>(2 * n + 1));
    return out;
}

char* orl_strconv(orl_cs* from, orl_cs* to, const char* text, char** holder) {
    if (text == nullptr)
        text = "";
    size_t n = strlen(text);
    if (!fits(4, n))
        return nullptr;
    // A local character gives at least one byte, so n + 1 units hold the text and its end.
    std::vector<orl_wchar> units(n + 1);
    orl_to_ucs2(from, text, -1, units.data(), static_cast<int>(n + 1));
    char* out = targetBuffer(holder, 4 * n + 1);
    if (out == nullptr)
        return nullptr;
    orl_from_ucs2(to, units.data(), -1, out, static_cast<int>(4 * n + 1));
    return out;
}

int orl_check_subs(orl_cs* cs) {
    cs = orlResolve(cs);
    return cs->subsCount.exchange(0);
}
