// Parser of the message ids at the start of message texts.
#include "quill/src/util/mek_msg_id.h"

#include <cstring>

namespace {

struct IdForm {
    int32_t letters;
    int32_t digits;
    const char* label;
    int32_t code;
};

// Tried in this order; the first match wins.
const IdForm idForms[] = {
    {3, 4, "CORVANE3.4.1", 341}, {3, 3, "CORVANE3.3.1", 331}, {3, 5, "CORVANE3.5.1", 351},
    {3, 6, "CORVANE3.6.1", 361}, {4, 4, "CORVANE4.4.1", 441}, {4, 3, "CORVANE4.3.1", 431},
    {4, 5, "CORVANE4.5.1", 451}, {5, 4, "CORVANE5.4.1", 541}, {5, 3, "CORVANE5.3.1", 531},
    {5, 2, "CORVANE5.2.1", 521}, {6, 3, "CORVANE6.3.1", 631},
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeverity(char c) { return c == 'I' || c == 'W' || c == 'E'; }

} // namespace

MekRMQID MekParseRMQID(const char* text) {
    MekRMQID result{};
    if (text == nullptr)
        return result;
    int32_t letters = 0;
    while (letters < 6 && isLetter(text[letters]))
        ++letters;
    // Every form has digits right after its letters: most texts end the search here.
    if (letters < 3 || !isDigit(text[letters]))
        return result;
    for (const IdForm& form : idForms) {
        if (form.letters != letters)
            continue;
        int32_t i = letters;
        while (i < letters + form.digits && isDigit(text[i]))
            ++i;
        if (i != letters + form.digits || !isSeverity(text[i]))
            continue;
        result.format = form.label;
        result.formatCode = form.code;
        result.length = i + 1;
        memcpy(result.id, text, static_cast<size_t>(result.length));
        result.id[result.length] = '\0';
        result.severity = text[i];
        return result;
    }
    return result;
}
