// Fuzz target of the logging library's message binding: a message whose catalogue holds a
// fuzzed text for a fuzzed default text, bound with fuzzed typed parameters; and the same
// parameters formatted directly with the default text.
//
// Input: the default text (NUL-ended), the catalogue text (NUL-ended), then per parameter
// one type byte (bool, char, int, long, float, double, string) and four value bytes; a
// string parameter takes one of a few texts by its value.
#include <arpa/inet.h>

#include <vector>

#include "fuzz_support.h"
#include "orl/orl_catalog.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/util/ferm_string.h"

namespace {

constexpr int MAX_PARMS = 8;

// A catalogue file of one set (1) with one message (1) holding text: big-endian int32
// fields as the reader expects them.
std::vector<uint8_t> catalogueOf(const std::string& text) {
    std::vector<uint8_t> file;
    auto put = [&](int32_t v) {
        uint32_t be = htonl(static_cast<uint32_t>(v));
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&be);
        file.insert(file.end(), b, b + 4);
    };
    const char magic[] = "*nazgul*";
    file.insert(file.end(), magic, magic + 8);
    put(1);  // major
    put(0);  // minor
    put(0);  // flags
    put(1);  // sets
    put(28); // first set record
    const int32_t messages = 28 + 28;
    const int32_t area = messages + 12;
    put(1);                                       // set id
    put(0);                                       // next set
    put(messages);                                // message records
    put(area);                                    // text area
    put(static_cast<int32_t>(text.size() + 1));   // area length
    put(1);                                       // message count
    put(0);                                       // valid
    put(1);                                       // message id
    put(0);                                       // text offset
    put(0);                                       // valid
    file.insert(file.end(), text.begin(), text.end());
    file.push_back(0);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::workDir();
    qulI18InitOrl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const TEXTS[] = {"", "a", "caf\xC3\xA9", "%s%d%n",
                                        "0123456789012345678901234567890123456789"};
    fuzz::Input in{data, size};
    const std::string defaultText = in.text();
    const std::string catalogueText = in.text();
    static const std::string path = fuzz::workPath("fuzz.cat");
    std::vector<uint8_t> file = catalogueOf(catalogueText);
    fuzz::writeFile(path, file.data(), file.size());

    QulI18Msg* msg = qulIntlAllocI18Msg(path.c_str(), 1, 1, defaultText.c_str());
    if (msg == nullptr)
        return 0;
    for (int i = 0; i < MAX_PARMS && in.left > 0; ++i) {
        uint8_t type = in.byte() % 7;
        uint32_t v = in.u32();
        float f;
        memcpy(&f, &v, sizeof f);
        switch (type) {
        case 0:
            qulIntlAddI18MsgParmBool(msg, static_cast<int>(v & 1));
            break;
        case 1:
            qulIntlAddI18MsgParmChar(msg, static_cast<int8_t>(v));
            break;
        case 2:
            qulIntlAddI18MsgParmInt(msg, static_cast<int32_t>(v));
            break;
        case 3:
            qulIntlAddI18MsgParmLong(msg, static_cast<int32_t>(v));
            break;
        case 4:
            qulIntlAddI18MsgParmFloat(msg, f);
            break;
        case 5:
            qulIntlAddI18MsgParmDouble(msg, static_cast<double>(f) * 1e10);
            break;
        default:
            qulIntlAddI18MsgParmString(msg, TEXTS[v % (sizeof TEXTS / sizeof TEXTS[0])]);
            break;
        }
    }
    char* bound = qulIntlBindI18Msg(msg);
    if (bound == nullptr)
        abort(); // binding gives at least the default text
    FermMemoryFree(bound);
    FermMemoryFree(QulAprintf(defaultText.c_str(), msg->parms));
    qulIntlFreeI18Msg(msg);
    // Empties the catalogue cache, so that the next input is read anew.
    orl_catclose_fully(orl_catopen(path.c_str(), 0, nullptr));
    return 0;
}
