// Fuzz target of the internationalisation library's printf family: orl_snprintf with a
// fuzzed format and arguments of the types the format asks for.
//
// Input: one mode byte (bits 0-1 the buffer size, bit 2 the UTF-8 handle instead of the
// default one), four 64-bit integers, two 64-bit floating patterns, a narrow text argument
// (NUL-ended), a wide text argument as 16-bit units (NUL-ended bytes), then the format.
// The argument types come from orlFormatArgTypes, so every call passes what the engine
// fetches; formats with up to four positions take any mix of types, longer ones (up to 24
// positions) one C type for all positions. Fields are kept small so that runs stay fast:
// formats with a number above FIELD_MAX are skipped, and with a "*" in the format the
// integer arguments are taken modulo FIELD_MAX + 1.
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "orl/orl_codeset.h"
#include "orl/orl_format_impl.h"
#include "orl/orl_printf.h"
#include "orl/orl_types.h"

namespace {

// The C type the engine fetches for each position type code of orlFormatArgTypes.
enum Fetch { F_UNKNOWN, F_INT, F_LLONG, F_DOUBLE, F_LDOUBLE, F_POINTER };
enum Target { P_NONE, P_TEXT, P_WTEXT, P_COUNT };

struct TypeRow {
    Fetch fetch;
    Target target;
};
// Index: the position type code (1 int, 2 short, 3 long, 4 unsigned, 5 unsigned short,
// 6 unsigned long, 7 double, 8 long double, 10 wide character, 11 text, 12 pointer,
// 13-15 and 19 counts, 16 wide text, 17 long long, 18 unsigned long long).
const TypeRow TYPES[] = {
    {F_UNKNOWN, P_NONE}, {F_INT, P_NONE},     {F_INT, P_NONE},        {F_INT, P_NONE},
    {F_INT, P_NONE},     {F_INT, P_NONE},     {F_INT, P_NONE},        {F_DOUBLE, P_NONE},
    {F_LDOUBLE, P_NONE}, {F_UNKNOWN, P_NONE}, {F_INT, P_NONE},        {F_POINTER, P_TEXT},
    {F_POINTER, P_TEXT}, {F_POINTER, P_COUNT}, {F_POINTER, P_COUNT},  {F_POINTER, P_COUNT},
    {F_POINTER, P_WTEXT}, {F_LLONG, P_NONE},  {F_LLONG, P_NONE},      {F_POINTER, P_COUNT},
};
constexpr size_t TYPE_COUNT = sizeof TYPES / sizeof TYPES[0];

constexpr size_t MIXED_MAX = 4;
constexpr uint64_t FIELD_MAX = 4096;

// True when a run of digits in the format stands for more than FIELD_MAX.
bool hasLargeNumber(const std::string& format) {
    uint64_t n = 0;
    for (char c : format) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > FIELD_MAX)
                return true;
        } else {
            n = 0;
        }
    }
    return false;
}
constexpr size_t UNIFORM_MAX = 24;

struct Value {
    int i;
    long long ll;
    double d;
    long double ld;
    const void* p;
};

struct Call {
    orl_cs* cs;
    char* buffer;
    size_t size;
    const char* format;
    std::vector<Fetch> fetch;
    std::vector<Value> values;
};

template <class T>
T pick(const Value& v);
template <>
int pick<int>(const Value& v) { return v.i; }
template <>
long long pick<long long>(const Value& v) { return v.ll; }
template <>
double pick<double>(const Value& v) { return v.d; }
template <>
long double pick<long double>(const Value& v) { return v.ld; }
template <>
const void* pick<const void*>(const Value& v) { return v.p; }

template <class... A>
int callMixed(const Call& c, size_t i, A... a) {
    if (i == c.fetch.size())
        return orl_snprintf(c.cs, nullptr, c.buffer, c.size, c.format, a...);
    if constexpr (sizeof...(A) < MIXED_MAX) {
        const Value& v = c.values[i];
        switch (c.fetch[i]) {
        case F_INT:
            return callMixed(c, i + 1, a..., v.i);
        case F_LLONG:
            return callMixed(c, i + 1, a..., v.ll);
        case F_DOUBLE:
            return callMixed(c, i + 1, a..., v.d);
        case F_LDOUBLE:
            return callMixed(c, i + 1, a..., v.ld);
        case F_POINTER:
            return callMixed(c, i + 1, a..., v.p);
        default:
            break;
        }
    }
    return -2;
}

// Extra arguments after the last position are passed and not fetched.
template <class T, size_t... I>
int callUniform(const Call& c, std::index_sequence<I...>) {
    return orl_snprintf(c.cs, nullptr, c.buffer, c.size, c.format,
                        pick<T>(c.values[I < c.values.size() ? I : 0])...);
}

int callAny(const Call& c) {
    if (c.fetch.size() <= MIXED_MAX)
        return callMixed(c, 0);
    if (c.fetch.size() > UNIFORM_MAX)
        return -2;
    for (Fetch f : c.fetch)
        if (f != c.fetch[0])
            return -2;
    auto all = std::make_index_sequence<UNIFORM_MAX>();
    switch (c.fetch[0]) {
    case F_INT:
        return callUniform<int>(c, all);
    case F_LLONG:
        return callUniform<long long>(c, all);
    case F_DOUBLE:
        return callUniform<double>(c, all);
    case F_LDOUBLE:
        return callUniform<long double>(c, all);
    case F_POINTER:
        return callUniform<const void*>(c, all);
    default:
        return -2;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOrl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    static const size_t SIZES[] = {0, 1, 16, 4096};
    const uint8_t mode = in.byte();
    uint64_t integers[4];
    for (uint64_t& v : integers)
        v = in.u64();
    double floating[2];
    for (double& d : floating) {
        uint64_t bits = in.u64();
        memcpy(&d, &bits, sizeof d);
    }
    const std::string text = in.text();
    const std::string wideBytes = in.text();
    const std::string format = in.rest();
    const fuzz::TextArgs texts(text, wideBytes);
    if (hasLargeNumber(format))
        return 0;
    if (format.find('*') != std::string::npos)
        for (uint64_t& v : integers)
            v = static_cast<uint64_t>(static_cast<int64_t>(v) %
                                      static_cast<int64_t>(FIELD_MAX + 1));
    std::vector<uint8_t> types;
    if (!orlFormatArgTypes(format.c_str(), types) || types.size() > UNIFORM_MAX)
        return 0;
    long long counts[UNIFORM_MAX] = {};
    Call c;
    c.cs = (mode & 4) != 0 ? orl_cs_new("utf-8") : nullptr;
    c.size = SIZES[mode & 3];
    c.format = format.c_str();
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] >= TYPE_COUNT || TYPES[types[i]].fetch == F_UNKNOWN)
            return 0; // a gap or a type this target does not know
        const TypeRow& row = TYPES[types[i]];
        uint64_t n = integers[i % 4];
        Value v{static_cast<int>(static_cast<uint32_t>(n)), static_cast<long long>(n),
                floating[i % 2], static_cast<long double>(floating[(i + 1) % 2]), nullptr};
        v.p = row.target == P_WTEXT   ? static_cast<const void*>(texts.wide.data())
              : row.target == P_COUNT ? static_cast<const void*>(&counts[i])
                                      : static_cast<const void*>(texts.narrow.data());
        c.fetch.push_back(row.fetch);
        c.values.push_back(v);
    }
    // The exact size on the heap, so that a write past it is caught.
    std::vector<char> buffer(c.size);
    c.buffer = c.size > 0 ? buffer.data() : nullptr;
    int r = callAny(c);
    if (r >= 0 && c.size > 0 && memchr(c.buffer, 0, c.size) == nullptr)
        abort(); // a result without its terminator
    // The measuring call without a buffer gives the same length.
    if (r >= 0) {
        Call measure = c;
        measure.buffer = nullptr;
        measure.size = 0;
        if (callAny(measure) != r)
            abort();
    }
    return 0;
}
