// Typed reading and writing of property texts over a text-to-text map.
#include "quill/src/qul_map_prop.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quill/src/qul_containers.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Reads the stored text with a scanf conversion; found 1 when one item was read.
template <class T>
T scanValue(QulStringToStringMap* map, const char* name, int* found, const char* conversion) {
    // On a miss nothing is scanned and T's zero comes back. Text after the number is ignored:
    // "2.5s" reads as 2.5. sscanf gives 0 for "abc" and EOF for an empty text, so only an exact 1
    // counts as read.
    int ok = 0;
    char* text = QulGetMapProp(map, name, &ok);
    T value{};
    int read = ok != 0 ? sscanf(text, conversion, &value) : 0;
    FermMemoryFree(text);
    if (found != nullptr)
        *found = read == 1 ? 1 : 0;
    return read == 1 ? value : T{};
}

// Reads a leading decimal integer (blanks skipped, optional sign) clamped to 64 bits; found 1
// when digits were read.
int64_t leadingInteger(QulStringToStringMap* map, const char* name, int* found) {
    int ok = 0;
    char* text = QulGetMapProp(map, name, &ok);
    int64_t value = 0;
    bool read = false;
    if (ok != 0) {
        char* end = text;
        // The end pointer tells a real 0 from no number at all: "0" moves it and counts as read,
        // "abc" leaves it at the start. "12 MB" gives 12, and digits beyond 64 bits are clamped by
        // strtoll itself.
        long long v = strtoll(text, &end, 10);
        read = end != text;
        value = read ? v : 0;
    }
    FermMemoryFree(text);
    if (found != nullptr)
        *found = read ? 1 : 0;
    return value;
}

// Stores the parameter in the default text form of its type.
int setParm(QulStringToStringMap** map, const char* name, const QulParm& parm) {
    char* text = qulParmToUTF8Str(nullptr, &parm);
    int r = text != nullptr ? QulSetMapProp(map, name, text) : 0;
    FermMemoryFree(text);
    return r;
}

} // namespace

char* QulGetMapProp(QulStringToStringMap* map, const char* name, int* found) {
    // An empty stored text counts as found, since only a null result means absent. The text
    // belongs to the caller, as the typed readers show by freeing it.
    char* value = qulIntlStringToStringMapGet(map, name);
    if (found != nullptr)
        *found = value != nullptr ? 1 : 0;
    return value;
}

int QulGetMapPropBool(QulStringToStringMap* map, const char* name, int* found) {
    int ok = 0;
    char* text = QulGetMapProp(map, name, &ok);
    int value = 0;
    // ok starts as "present" and ends as "readable": "TRUE" gives 1 and found, "False" gives 0 and
    // found, "yes" gives 0 and not found. Testing ok first keeps a missing text away from
    // strcasecmp.
    if (ok != 0 && strcasecmp(text, "true") == 0)
        value = 1;
    else if (ok == 0 || strcasecmp(text, "false") != 0)
        ok = 0;
    FermMemoryFree(text);
    if (found != nullptr)
        *found = ok;
    return value;
}

char QulGetMapPropChar(QulStringToStringMap* map, const char* name, int* found) {
    char* text = QulGetMapProp(map, name, found);
    char c = text != nullptr ? text[0] : '\0';
    FermMemoryFree(text);
    return c;
}

int32_t QulGetMapPropInt(QulStringToStringMap* map, const char* name, int* found) {
    int64_t v = leadingInteger(map, name, found);
    // Clamped while still 64 bits wide, before the cast: "3000000000" gives 2147483647, with found
    // still 1.
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

int32_t QulGetMapPropLong(QulStringToStringMap* map, const char* name, int* found) {
    // Unlike the int reader this keeps the low 32 bits: "4294967297" gives 1.
    return static_cast<int32_t>(leadingInteger(map, name, found));
}

float QulGetMapPropFloat(QulStringToStringMap* map, const char* name, int* found) {
    return scanValue<float>(map, name, found, "%f");
}

double QulGetMapPropDouble(QulStringToStringMap* map, const char* name, int* found) {
    return scanValue<double>(map, name, found, "%lf");
}

int QulSetMapProp(QulStringToStringMap** map, const char* name, const char* value) {
    // Arguments are checked before the map is made, so a call refused for a missing one leaves no
    // empty map behind.
    if (map == nullptr || name == nullptr || value == nullptr)
        return 0;
    if (*map == nullptr && (*map = qulIntlAllocStringToStringMap()) == nullptr)
        return 0;
    return qulIntlStringToStringMapPut(*map, name, value);
}

int QulSetMapPropBool(QulStringToStringMap** map, const char* name, int value) {
    return QulSetMapProp(map, name, value != 0 ? "true" : "false");
}

int QulSetMapPropChar(QulStringToStringMap** map, const char* name, char value) {
    return setParm(map, name, QulParm{QUL_PARM_CHAR, value, 0.0f, 0.0, nullptr});
}

std::string_view qulIntText(int32_t value, char (&text)[QUL_INT_TEXT_SIZE]) {
    // Digits come out lowest first, so they are written backwards from the terminator and the view
    // starts inside the buffer: -42 occupies text[8] to text[10].
    char* end = text + QUL_INT_TEXT_SIZE - 1;
    char* p = end;
    *p = '\0';
    // Negated as unsigned because -INT32_MIN does not fit an int32_t. Its magnitude 2147483648 has
    // ten digits, which with sign and terminator fill all 12 characters.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return {p, static_cast<size_t>(end - p)};
}

// Int and long are "%d", written here without a text of their own.
int QulSetMapPropInt(QulStringToStringMap** map, const char* name, int32_t value) {
    char text[QUL_INT_TEXT_SIZE];
    // data() serves as a C string only because qulIntText puts the terminator right behind the
    // view.
    return QulSetMapProp(map, name, qulIntText(value, text).data());
}

int QulSetMapPropLong(QulStringToStringMap** map, const char* name, int32_t value) {
    return QulSetMapPropInt(map, name, value);
}

int QulSetMapPropFloat(QulStringToStringMap** map, const char* name, float value) {
    return setParm(map, name, QulParm{QUL_PARM_FLOAT, 0, value, 0.0, nullptr});
}

int QulSetMapPropDouble(QulStringToStringMap** map, const char* name, double value) {
    return setParm(map, name, QulParm{QUL_PARM_DOUBLE, 0, 0.0f, value, nullptr});
}
