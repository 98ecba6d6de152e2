// Fuzz target of the logging library's printf engine: a fuzzed format filled with value
// records of the kinds its positions take (or, with mode bit 2, of fuzzed kinds).
//
// Input: one mode byte (bit 0 the UTF-8 handle instead of the default code set, bit 1 the
// one-call form MekStringBuffPrintfA, bit 2 kinds taken from the input), four 64-bit
// integers, two 64-bit floating patterns, a narrow text argument (NUL-ended), a wide text
// argument as 16-bit units (NUL-ended bytes), then the format.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "orl/orl_codeset.h"
#include "orl/orl_types.h"
#include "quill/src/util/mek_printf.h"
#include "quill/src/util/mek_string_buff.h"

namespace {

struct Arguments {
    uint64_t integers[4];
    double floating[2];
    const char* text;
    const orl_wchar* wide;
    int64_t counts[MEK_PRINTF_MAX_ARGS];
};

// The value record that fits a position of the type.
MekPrintfValue fitting(int32_t type, int32_t index, Arguments& a) {
    MekPrintfValue v{MEK_VALUE_INTEGER, static_cast<int64_t>(a.integers[index % 4]),
                     a.floating[index % 2], nullptr};
    switch (type) {
    case MEK_ARG_DOUBLE:
    case MEK_ARG_LDOUBLE:
        v.kind = MEK_VALUE_FLOATING;
        break;
    case MEK_ARG_TEXT:
        v.kind = MEK_VALUE_POINTER;
        v.pointer = a.text;
        break;
    case MEK_ARG_WTEXT:
        v.kind = MEK_VALUE_POINTER;
        v.pointer = a.wide;
        break;
    case MEK_ARG_POINTER:
        v.kind = MEK_VALUE_POINTER;
        v.pointer = &a;
        break;
    case MEK_ARG_COUNT:
    case MEK_ARG_HCOUNT:
    case MEK_ARG_LCOUNT:
    case MEK_ARG_LLCOUNT:
        v.kind = MEK_VALUE_POINTER;
        v.pointer = &a.counts[index];
        break;
    default:
        break;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOrl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t mode = in.byte();
    static Arguments a;
    for (uint64_t& v : a.integers)
        v = in.u64();
    for (double& d : a.floating) {
        uint64_t bits = in.u64();
        memcpy(&d, &bits, sizeof d);
    }
    const std::string text = in.text();
    const std::string wideBytes = in.text();
    const fuzz::TextArgs texts(text, wideBytes);
    a.text = texts.narrow.data();
    a.wide = texts.wide.data();
    const std::string format = in.rest();
    orl_cs* cs = (mode & 1) != 0 ? orl_cs_new("utf-8") : nullptr;

    MekPrintfSegList segs{0, 0, nullptr};
    MekPrintfArgList args{0, 0, nullptr};
    int invalid = MekPrintfProcessFmts(format.c_str(), &segs, &args);
    std::vector<MekPrintfValue> values;
    if (invalid == 0) {
        for (int32_t i = 0; i < args.count && i < MEK_PRINTF_MAX_ARGS; ++i) {
            MekPrintfValue v = fitting(args.items[i].type, i, a);
            if ((mode & 4) != 0)
                v.kind = 1 + static_cast<int32_t>(a.integers[i % 4] % 3);
            values.push_back(v);
        }
    }
    MekStringBuff out{0, 0, nullptr};
    int n;
    if ((mode & 2) != 0)
        n = MekStringBuffPrintfA(cs, &out, format.c_str(), values.data(),
                                 static_cast<int32_t>(values.size()));
    else
        n = invalid == 0 ? MekStringBuffPrintfParsed(cs, &out, &segs, &args, values.data(),
                                                     static_cast<int32_t>(values.size()))
                         : 0;
    MekPrintfDiscardLists(&segs, &args);
    // The count is what was appended.
    if (n != (out.text != nullptr ? out.length : 0))
        abort();
    MekStringBuffDiscard(&out);
    return 0;
}
