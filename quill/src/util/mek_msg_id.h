// Message ids of the logging library's portable layer: the id at the very start of a message
// text, three to six letters, digits and a severity letter I, W or E ("QULFF0061E").
#pragma once

#include <cstdint>

// Longest id, in characters.
constexpr int32_t MEK_MSG_ID_MAX = 10;

struct MekRMQID {
    const char* format;            // label of the matched form, none when no id
    int32_t formatCode;            // letters, digits and severity count as three digits, or 0
    int32_t length;                // characters of the id, 0 when none
    char id[MEK_MSG_ID_MAX + 1];   // the id text
    char severity;                 // 'I', 'W', 'E', or 0
};

// The id at the start of text. The letter run (up to six) picks the row group; its digit
// patterns are tried in their fixed order and the first that is followed by a severity
// letter wins. Nothing is required after the id. No id: code 0, length 0.
MekRMQID MekParseRMQID(const char* text);
