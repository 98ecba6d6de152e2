// Fuzz target of the catalogue reader: the input is a catalogue file. Its texts are looked up
// for sets 0 to 3 and messages 0 to 12 with built-in default texts, in the default and the
// UTF-8 code set, and every text given out is formatted with the arguments of its default
// text, as a program using the catalogue does.
#include "fuzz_support.h"
#include "orl/orl_catalog.h"
#include "orl/orl_codeset.h"
#include "orl/orl_printf.h"
#include "orl/orl_types.h"

namespace {

enum Args { A_NONE, A_TEXT, A_THREE_TEXTS, A_INT, A_TWO_INTS, A_TEXT_INT, A_WIDE, A_DOUBLE };
struct DefaultText {
    const char* text;
    Args args;
};
const DefaultText DEFAULTS[] = {
    {"Hello", A_NONE},         {"Bye %1$s", A_TEXT},  {"%s|%s|%s", A_THREE_TEXTS},
    {"%d", A_INT},             {"%d %d", A_TWO_INTS}, {"%1$s %2$d", A_TEXT_INT},
    {"%S", A_WIDE},            {"%.2f%%", A_DOUBLE},  {"count%n", A_INT},
    {"caf\xC3\xA9 %1$d", A_INT},
};
constexpr int DEFAULT_COUNT = sizeof DEFAULTS / sizeof DEFAULTS[0];

void format(const char* text, Args args) {
    static const orl_wchar wide[] = {'w', 0x00E9, 0x4E2D, 0};
    char out[256];
    switch (args) {
    case A_NONE:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text);
        break;
    case A_TEXT:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, "one");
        break;
    case A_THREE_TEXTS:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, "a", "bb", "ccc");
        break;
    case A_INT:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, 42);
        break;
    case A_TWO_INTS:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, -1, 7);
        break;
    case A_TEXT_INT:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, "x", 5);
        break;
    case A_WIDE:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, wide);
        break;
    case A_DOUBLE:
        orl_snprintf(nullptr, nullptr, out, sizeof out, text, 0.125);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOrl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("fuzz.cat");
    fuzz::writeFile(path, data, size);
    orl_cat* cat = orl_catopen(path.c_str(), 0, nullptr);
    if (cat == nullptr)
        return 0;
    orl_cs* utf8 = orl_cs_new("utf-8");
    for (int set = 0; set <= 3; ++set) {
        for (int msg = 0; msg <= 12; ++msg) {
            const DefaultText& d = DEFAULTS[(set * 13 + msg) % DEFAULT_COUNT];
            for (orl_cs* cs : {static_cast<orl_cs*>(nullptr), utf8}) {
                const char* text = orl_catgets(cat, set, msg, d.text, cs);
                if (text == nullptr)
                    abort(); // a default text is always given
                format(text, d.args);
            }
        }
    }
    orl_catclose(cat);
    // Empties the cache, so that the next input is read anew.
    orl_catclose_fully(cat);
    return 0;
}
