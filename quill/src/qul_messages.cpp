// Look-ups in the default-text tables of the logging library's own catalogues.
#include "quill/src/qul_messages.h"

const char* qulMsgText(int32_t number) {
    return number >= 0 && number < qulmsgCount ? qulmsgTable[number] : nullptr;
}

const char* qffdcMsgText(int32_t number) {
    return number >= 0 && number < qffdcmsgCount ? qffdcmsgTable[number] : nullptr;
}
