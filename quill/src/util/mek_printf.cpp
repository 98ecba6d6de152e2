// The logging library's printf engine: parse the format into segments and typed argument
// positions, fetch the arguments, then emit segment by segment into a MekStringBuff.
#include "quill/src/util/mek_printf.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "orl/orl_mbstring.h"
#include "orl/orl_number_text.h"
#include "orl/orl_types.h"
#include "quill/src/util/mek_bytes.h"
#include "quill/src/util/mek_string_buff.h"

namespace {

// Significant digits a floating value carries; later digits print as "0".
constexpr int FLOAT_DIGITS = 19;

// How a type code is fetched from a va_list (at this platform's widths).
enum Fetch {
    // Signed and unsigned classes stay apart because values widen to 64 bits when fetched: -1
    // passed to "%x" has to print as ffffffff, not as sixteen f digits. Directives may share a
    // position when their classes are equal, so splitting or merging classes changes which formats
    // are valid.
    F_INT,
    F_UINT,
    F_LONG,
    F_ULONG,
    F_LLONG,
    F_ULLONG,
    F_SIZE,
    F_USIZE,
    F_PTRDIFF,
    F_DOUBLE,
    F_LDOUBLE,
    F_POINTER
};

// Decides both how mekPrintfCollectArgs reads the va_list and which types mekPrintfArgListHasIndex
// accepts together. A new type code needs a case here unless it is passed as int.
Fetch fetchOf(int32_t type) {
    switch (type) {
    case MEK_ARG_UINT:
    case MEK_ARG_USHORT:
    case MEK_ARG_UCHAR:
    case MEK_ARG_WCHAR:
        return F_UINT;
    case MEK_ARG_LONG:
        return F_LONG;
    case MEK_ARG_ULONG:
        return F_ULONG;
    case MEK_ARG_LLONG:
    case MEK_ARG_INTMAX:
        return F_LLONG;
    case MEK_ARG_ULLONG:
    case MEK_ARG_UINTMAX:
        return F_ULLONG;
    case MEK_ARG_SIZE:
        return F_SIZE;
    case MEK_ARG_USIZE:
        return F_USIZE;
    case MEK_ARG_PTRDIFF:
        return F_PTRDIFF;
    case MEK_ARG_DOUBLE:
        return F_DOUBLE;
    case MEK_ARG_LDOUBLE:
        return F_LDOUBLE;
    case MEK_ARG_POINTER:
    // Count targets and both kinds of text are fetched alike; that narrow and wide text do not
    // share a position is checked later, in MekPrintfProcessFmts.
    case MEK_ARG_COUNT:
    case MEK_ARG_HCOUNT:
    case MEK_ARG_LCOUNT:
    case MEK_ARG_LLCOUNT:
    case MEK_ARG_TEXT:
    case MEK_ARG_WTEXT:
        return F_POINTER;
    // Short and signed char end here too, since a variadic call promotes them to int.
    default:
        return F_INT;
    }
}

// The coarse kind that a caller's value record has to carry: MekStringBuffPrintfParsed compares it
// with the record before using the value.
int32_t kindOf(int32_t type) {
    Fetch f = fetchOf(type);
    return f == F_DOUBLE || f == F_LDOUBLE ? MEK_VALUE_FLOATING
           : f == F_POINTER                ? MEK_VALUE_POINTER
                                           : MEK_VALUE_INTEGER;
}

// The record's integer cut to the width the directive names for value records.
int64_t recordInteger(int32_t type, int64_t v) {
    // The unsigned cast zero-extends and the signed one sign-extends: a record of -1 becomes
    // 4294967295 for "%u" and stays -1 for "%d".
    switch (type) {
    case MEK_ARG_LLONG:
    case MEK_ARG_INTMAX:
    case MEK_ARG_ULLONG:
    case MEK_ARG_UINTMAX:
        return v;
    case MEK_ARG_UINT:
    case MEK_ARG_USHORT:
    case MEK_ARG_ULONG:
    case MEK_ARG_UCHAR:
    case MEK_ARG_USIZE:
    case MEK_ARG_WCHAR:
        return static_cast<uint32_t>(v);
    default:
        return static_cast<int32_t>(v);
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a number starting with 1 to 9 at *p; -1 when there is none or it is too large.
int32_t mekPrintfParseDigits(const char** p) {
    // Working on a copy leaves *p where it was when the number is refused.
    const char* q = *p;
    if (*q < '1' || *q > '9')
        return -1;
    int64_t n = 0;
    for (; isDigit(*q); q++) {
        // The 64-bit sum cannot overflow, because n is at most INT32_MAX before each step.
        n = n * 10 + (*q - '0');
        if (n > INT32_MAX)
            return -1;
    }
    *p = q;
    return static_cast<int32_t>(n);
}

// Reads "n$" at *p: the position n - 1, -1 when absent (p unchanged), -2 when out of range.
int32_t parsePosition(const char** p) {
    const char* q = *p;
    if (*q < '1' || *q > '9')
        return -1;
    // The digits are scanned for a "$" before they are read: "12$d" names position 11, while "12d"
    // has a width of 12 that starOrDigits must still find.
    while (isDigit(*q))
        q++;
    if (*q != '$')
        return -1; // a width
    q = *p;
    // A number beyond 32 bits gives -1 here and ends as -2, not as absent, because the "$" has
    // already shown that a position was meant.
    int32_t n = mekPrintfParseDigits(&q);
    if (n < 0 || n > MEK_PRINTF_MAX_ARGS)
        return -2;
    *p = q + 1;
    return n - 1;
}

// Walks one format and appends to the caller's two lists. The sequential counter numbers arguments
// taken without "n$"; explicit positions do not advance it, so in "%2$d %d" the second directive
// reads position 0. A false from a parsing step rejects the whole format and leaves the lists
// partly filled.
struct Parser {
    MekPrintfSegList* segs;
    MekPrintfArgList* args;
    int32_t sequential = 0;

    bool mekPrintfFmtListHasRoom() {
        // The list helper works on a void pointer, so the item pointer goes through a local and is
        // stored back whether or not the call succeeded.
        void* items = segs->items;
        bool ok = MekListEnsureCapacity(&items, &segs->capacity, segs->count + 1,
                                        static_cast<int32_t>(sizeof(MekPrintfSeg))) != 0;
        segs->items = static_cast<MekPrintfSeg*>(items);
        return ok;
    }

    // Both pointers lead into the format itself, with last included in the run, so the format has
    // to outlive the segments.
    bool mekPrintfFmtListNewText(const char* first, const char* last) {
        if (!mekPrintfFmtListHasRoom())
            return false;
        segs->items[segs->count++] = MekPrintfSeg{MEK_SEG_TEXT, -1, MEK_ARG_NONE, 0,   -1,    -1,
                                                  -1,           -1, MEK_LEN_NONE, '?', first, last};
        return true;
    }

    // Gives position index the type; false on a conflict, a position too large or no memory.
    bool mekPrintfArgListHasIndex(int32_t index, int32_t type) {
        // Bounds the sequential numbers; explicit positions were already limited by parsePosition.
        if (index < 0 || index >= MEK_PRINTF_MAX_ARGS)
            return false;
        if (index >= args->count) {
            void* items = args->items;
            bool ok = MekListEnsureCapacity(&items, &args->capacity, index + 1,
                                            static_cast<int32_t>(sizeof(MekPrintfArg))) != 0;
            args->items = static_cast<MekPrintfArg*>(items);
            if (!ok)
                return false;
            // Positions that were skipped stay MEK_ARG_NONE until a directive names them: after
            // "%3$d" positions 0 and 1 are still open.
            for (int32_t i = args->count; i <= index; i++)
                args->items[i] = MekPrintfArg{MEK_ARG_NONE, MekPrintfValue{0, 0, 0.0L, nullptr}};
            args->count = index + 1;
        }
        MekPrintfArg& a = args->items[index];
        // Classes are compared, not types: "%1$d %1$hd" shares one int, while "%1$d %1$ld" would
        // need two different reads of one argument and is refused. The first type given stays.
        if (a.type != MEK_ARG_NONE && fetchOf(a.type) != fetchOf(type))
            return false;
        if (a.type == MEK_ARG_NONE)
            a.type = type;
        return true;
    }

    int32_t mekPrintfParseFlags(const char** p) {
        int32_t flags = 0;
        // Flags may repeat and come in whatever order. A "0" is consumed here, which is why a
        // width starts with 1 to 9.
        for (;; (*p)++) {
            switch (**p) {
            case '-':
                flags |= MEK_PRINTF_LEFT;
                break;
            case '0':
                flags |= MEK_PRINTF_ZERO;
                break;
            case '+':
                flags |= MEK_PRINTF_SIGN;
                break;
            case ' ':
                flags |= MEK_PRINTF_SPACE;
                break;
            case '#':
                flags |= MEK_PRINTF_ALT;
                break;
            case '\'':
                flags |= MEK_PRINTF_GROUP;
                break;
            default:
                return flags;
            }
        }
    }

    // "*", "*n$" or digits into (index, value); false for an invalid form.
    bool starOrDigits(const char** p, int32_t* index, int32_t* value) {
        if (**p == '*') {
            (*p)++;
            // A star takes its sequential number before the directive's own value does: "%*d"
            // reads the width at position 0 and the number at position 1.
            int32_t position = parsePosition(p);
            if (position == -2)
                return false;
            *index = position >= 0 ? position : sequential++;
            return mekPrintfArgListHasIndex(*index, MEK_ARG_INT);
        }
        // Digits too large for 32 bits make the directive invalid. With no number, index and value
        // keep the -1 set by mekPrintfParseConversion.
        if (**p >= '1' && **p <= '9')
            return (*value = mekPrintfParseDigits(p)) >= 0;
        return true;
    }

    bool mekPrintfParseWidth(const char** p, MekPrintfSeg* seg) {
        return starOrDigits(p, &seg->widthIndex, &seg->width);
    }

    bool mekPrintfParsePrecision(const char** p, MekPrintfSeg* seg) {
        if (**p != '.')
            return true;
        (*p)++;
        if (**p == '0')
            return false;
        return starOrDigits(p, &seg->precisionIndex, &seg->precision);
    }

    int32_t mekPrintfParseLength(const char** p) {
        const char* q = *p;
        int32_t code = MEK_LEN_NONE;
        // The longer forms are tried before the single letters, or "ll" would be read as "l"
        // followed by an unknown conversion. An "I" without "64" stays in place and then fails as
        // a conversion.
        if (q[0] == 'h' && q[1] == 'h') {
            code = MEK_LEN_HH;
            q += 2;
        } else if (q[0] == 'l' && q[1] == 'l') {
            code = MEK_LEN_LL;
            q += 2;
        } else if (q[0] == 'I' && q[1] == '6' && q[2] == '4') {
            code = MEK_LEN_I64;
            q += 3;
        } else if (*q == 'h') {
            code = MEK_LEN_H;
            q++;
        } else if (*q == 'l') {
            code = MEK_LEN_L;
            q++;
        } else if (*q == 'L') {
            code = MEK_LEN_BIG_L;
            q++;
        } else if (*q == 'j') {
            code = MEK_LEN_J;
            q++;
        } else if (*q == 'q') {
            code = MEK_LEN_Q;
            q++;
        } else if (*q == 't') {
            code = MEK_LEN_T;
            q++;
        } else if (*q == 'z' || *q == 'Z') {
            code = MEK_LEN_Z;
            q++;
        }
        *p = q;
        return code;
    }

    // The type code of a conversion with its length; MEK_ARG_NONE for an unknown conversion.
    static int32_t mekPrintfSetArgListTypes(char conv, int32_t len) {
        // A length that means nothing for the conversion falls to that conversion's default, so
        // "%hs" is plain narrow text.
        switch (conv) {
        case 'd':
        case 'i':
            switch (len) {
            case MEK_LEN_H:
                return MEK_ARG_SHORT;
            case MEK_LEN_HH:
                return MEK_ARG_SCHAR;
            case MEK_LEN_L:
                return MEK_ARG_LONG;
            // With integer conversions "q", "I64" and "L" mean the same as "ll".
            case MEK_LEN_LL:
            case MEK_LEN_I64:
            case MEK_LEN_Q:
            case MEK_LEN_BIG_L:
                return MEK_ARG_LLONG;
            case MEK_LEN_J:
                return MEK_ARG_INTMAX;
            case MEK_LEN_Z:
                return MEK_ARG_SIZE;
            case MEK_LEN_T:
                return MEK_ARG_PTRDIFF;
            default:
                return MEK_ARG_INT;
            }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (len) {
            case MEK_LEN_H:
                return MEK_ARG_USHORT;
            case MEK_LEN_HH:
                return MEK_ARG_UCHAR;
            case MEK_LEN_L:
                return MEK_ARG_ULONG;
            case MEK_LEN_LL:
            case MEK_LEN_I64:
            case MEK_LEN_Q:
            case MEK_LEN_BIG_L:
                return MEK_ARG_ULLONG;
            case MEK_LEN_J:
                return MEK_ARG_UINTMAX;
            case MEK_LEN_Z:
                return MEK_ARG_USIZE;
            // Fetched as signed, but the emitter treats the bits as unsigned for these
            // conversions.
            case MEK_LEN_T:
                return MEK_ARG_PTRDIFF;
            default:
                return MEK_ARG_UINT;
            }
        case 'c':
            return len == MEK_LEN_L ? MEK_ARG_WCHAR : MEK_ARG_INT;
        case 'C':
            return MEK_ARG_WCHAR;
        case 's':
            return len == MEK_LEN_L ? MEK_ARG_WTEXT : MEK_ARG_TEXT;
        case 'S':
            return MEK_ARG_WTEXT;
        case 'p':
            return MEK_ARG_POINTER;
        // The pointer argument is claimed like a value, so that the va_list stays aligned for the
        // positions after it.
        case 'n':
            switch (len) {
            case MEK_LEN_H:
                return MEK_ARG_HCOUNT;
            case MEK_LEN_L:
            case MEK_LEN_Q:
                return MEK_ARG_LCOUNT;
            case MEK_LEN_LL:
            case MEK_LEN_I64:
                return MEK_ARG_LLCOUNT;
            case MEK_LEN_HH:
                return MEK_ARG_TEXT;
            default:
                return MEK_ARG_COUNT;
            }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return len == MEK_LEN_BIG_L ? MEK_ARG_LDOUBLE : MEK_ARG_DOUBLE;
        default:
            return MEK_ARG_NONE;
        }
    }

    // One directive after its "%"; false makes the whole format invalid.
    bool mekPrintfParseConversion(const char** p) {
        MekPrintfSeg seg{MEK_SEG_CONV, -1, MEK_ARG_NONE, 0,   -1,      -1,
                         -1,           -1, MEK_LEN_NONE, '?', nullptr, nullptr};
        int32_t position = parsePosition(p);
        if (position == -2)
            return false;
        seg.flags = mekPrintfParseFlags(p);
        if (!mekPrintfParseWidth(p, &seg) || !mekPrintfParsePrecision(p, &seg))
            return false;
        seg.length = mekPrintfParseLength(p);
        seg.conversion = **p;
        seg.argType = mekPrintfSetArgListTypes(seg.conversion, seg.length);
        // Also catches a format that ends inside a directive: its terminator is no known
        // conversion, and p is not moved past it.
        if (seg.argType == MEK_ARG_NONE)
            return false;
        (*p)++;
        // The value is numbered after width and precision, in the order a printf caller passes
        // them: "%*.*f" reads positions 0, 1 and 2.
        seg.valueIndex = position >= 0 ? position : sequential++;
        if (!mekPrintfArgListHasIndex(seg.valueIndex, seg.argType) || !mekPrintfFmtListHasRoom())
            return false;
        segs->items[segs->count++] = seg;
        return true;
    }

    // Literal runs up to the next directive; "%%" is a literal "%".
    bool mekPrintfParsePlaintext(const char** p) {
        // "a%%b" becomes three text segments, "a", "%" and "b". On success *p is left at the "%"
        // of a directive or at the terminator.
        while (true) {
            const char* start = *p;
            while (**p != '\0' && **p != '%')
                (*p)++;
            if (*p > start && !mekPrintfFmtListNewText(start, *p - 1))
                return false;
            if (**p != '%' || (*p)[1] != '%')
                return true;
            if (!mekPrintfFmtListNewText(*p, *p))
                return false;
            *p += 2;
        }
    }
};

// ---- Emission ----

struct Emitter {
    // Handed on to the conversions of wide characters and wide text.
    orl_cs* cs;
    MekStringBuff* buff;
    const MekPrintfArgList* args;
    // Buffer length before the first segment: text already there is kept and left out of the
    // returned count.
    int32_t start;
    // Once set it stays set and further output is dropped, so a caller can put several pieces and
    // look at it once at the end.
    bool failed = false;

    // Exactly n bytes, none of them a NUL; straight into the buffer when they fit.
    bool put(const char* text, size_t n) {
        if (n == 0 || failed)
            return !failed;
        // The strict comparison keeps a byte for the terminator: with capacity 16 and length 10,
        // up to 5 bytes are copied directly and 6 take the appending path.
        if (buff->text != nullptr && n < static_cast<size_t>(buff->capacity - buff->length)) {
            MekCopyBytes(buff->text + buff->length, text, n);
            buff->length += static_cast<int32_t>(n);
            buff->text[buff->length] = '\0';
            return true;
        }
        if (n > INT32_MAX || MekStringBuffAppendBytes(buff, text, static_cast<int32_t>(n)) == 0)
            failed = true;
        return !failed;
    }
    bool put(std::string_view s) { return put(s.data(), s.size()); }
    // n copies of c.
    bool fill(char c, int64_t n) {
        // Copies go out in blocks, so 150 of them take three calls with 64, 64 and 22; a zero or
        // negative n writes nothing.
        char block[64];
        memset(block, c, sizeof block);
        for (; n > 0 && !failed; n -= static_cast<int64_t>(sizeof block))
            put(block, static_cast<size_t>(std::min<int64_t>(n, sizeof block)));
        return !failed;
    }
};

// Puts body (after prefix: sign or "0x", and `zeros` zeros of precision) padded to width by
// the flags; the pieces go straight into the buffer.
// A body of bodyWidth characters (by default its size) is padded for that width.
bool putPadded(Emitter& e, std::string_view prefix, int64_t zeros, std::string_view body,
               int32_t width, int32_t flags, bool zeroAllowed, int64_t bodyWidth = -1) {
    int64_t bodyChars = bodyWidth >= 0 ? bodyWidth : static_cast<int64_t>(body.size());
    const OrlFieldPadding pad = orlFieldPadding(
        static_cast<int64_t>(prefix.size()) + bodyChars + zeros, width,
        (flags & MEK_PRINTF_LEFT) != 0, zeroAllowed && (flags & MEK_PRINTF_ZERO) != 0);
    e.fill(' ', pad.left);
    e.put(prefix);
    // Zeros go between prefix and body to keep a sign or "0x" in front, as in "-0042" rather than
    // "00-42". Those of the precision and those filling the field are written together.
    e.fill('0', pad.zeros + zeros);
    e.put(body);
    e.fill(' ', pad.right);
    return !e.failed;
}

// Whether the directive is plain decimal (%d, %i or %u without flags, width or precision),
// the usual case: the digits and the sign alone.
inline bool plainDecimal(const MekPrintfSeg& s, int32_t width, int32_t precision) {
    // The flags looked at are those of the emission copy, so a negative star width, which sets
    // MEK_PRINTF_LEFT, is not plain. A precision of 0 counts as given.
    char conv = s.conversion;
    return (conv == 'd' || conv == 'i' || conv == 'u') && s.flags == 0 && width <= 0 &&
           precision < 0;
}

inline bool putPlainDecimal(Emitter& e, char conv, uint64_t bits) {
    bool negative = conv != 'u' && static_cast<int64_t>(bits) < 0;
    // Unsigned subtraction also covers the lowest 64-bit value, whose magnitude
    // 9223372036854775808 has no signed counterpart.
    uint64_t magnitude = negative ? 0 - bits : bits;
    // Room for the 20 digits of the largest unsigned value, or for 19 digits and a sign. They are
    // filled in from the end, and the loop runs at least once so that 0 prints as "0".
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    return e.put(p, static_cast<size_t>(digits + sizeof digits - p));
}

// Every other integer directive (plain decimal is put by putPlainDecimal).
bool mekPrintfEmitInteger(Emitter& e, const MekPrintfSeg& s, uint64_t bits, int32_t width,
                          int32_t precision) {
    char conv = s.conversion;
    bool isSigned = conv == 'd' || conv == 'i';
    OrlIntegerForm form{};
    form.negative = isSigned && static_cast<int64_t>(bits) < 0;
    // Plus wins over blank when both flags are given; unsigned conversions get neither.
    form.positiveSign = !isSigned                      ? 0
                        : (s.flags & MEK_PRINTF_SIGN)  ? '+'
                        : (s.flags & MEK_PRINTF_SPACE) ? ' '
                                                       : 0;
    form.base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    form.upper = conv == 'X';
    form.group = (s.flags & MEK_PRINTF_GROUP) && (isSigned || conv == 'u');
    form.alternate = (s.flags & MEK_PRINTF_ALT) && (conv == 'o' || conv == 'x' || conv == 'X');
    form.precision = precision;
    OrlIntegerText text;
    if (!orlIntegerText(form.negative ? 0 - bits : bits, form, text))
        return true;
    // A given precision switches the 0 flag off, as in standard printf: "%08.3d" is filled with
    // blanks.
    return putPadded(e, std::string_view(text.prefix, text.prefixLength), text.zeros,
                     std::string_view(text.digits(), text.digitCount()), width, s.flags,
                     precision < 0);
}

// The value's first FLOAT_DIGITS significant digits and the power of ten of the first one.
void floatDigits(long double v, std::string* digits, int* exponent) {
    if (v == 0) {
        *digits = std::string(FLOAT_DIGITS, '0');
        *exponent = 0;
        return;
    }
    char text[64];
    // 1234.5 gives "1.234500000000000000e+03": the digits 12345 followed by 14 zeros, and the
    // exponent 3. The caller has already taken off the sign and dealt with infinity and NaN.
    snprintf(text, sizeof text, "%.*Le", FLOAT_DIGITS - 1, v);
    digits->assign(1, text[0]);
    const char* p = text + 2;
    for (; isDigit(*p); p++)
        digits->push_back(*p);
    *exponent = *p == 'e' ? atoi(p + 1) : 0;
}

// The first n significant digits, rounded half up on the digit string; a carry out of the
// first digit raises the exponent.
std::string roundDigits(const std::string& digits, int n, int* exponent) {
    // Past the digits carried there is nothing to round, so zeros fill the string up to n.
    if (n >= FLOAT_DIGITS)
        return digits + std::string(static_cast<size_t>(n - FLOAT_DIGITS), '0');
    // n can be zero or negative in the fixed form: 0.0004 with two decimals asks for -4 + 1 + 2 =
    // -1 digits, because the value starts below the last decimal shown.
    std::string s = digits;
    bool carry = false;
    s.resize(static_cast<size_t>(orlRoundHalfUp(s.data(), FLOAT_DIGITS, n, &carry)));
    if (carry)
        (*exponent)++;
    return s;
}

std::string exponentText(char letter, int exponent) {
    char text[ORL_EXPONENT_TEXT_MAX];
    return std::string(text, orlExponentText(letter, exponent, text));
}

// Fixed form of the digits d (first digit at power exponent) with `precision` decimals.
void fixedForm(const std::string& d, int exponent, int precision, std::string* integer,
               std::string* fraction) {
    // Finds the digit for a power of ten: with d "1234" and exponent 1, powers 1 and 0 give "12"
    // and powers -1 to -3 give "340". Powers outside d read as 0, which also supplies the zeros
    // after the point of a small value.
    auto digitAt = [&](int power) {
        int i = exponent - power;
        return i >= 0 && i < static_cast<int>(d.size()) ? d[static_cast<size_t>(i)] : '0';
    };
    integer->clear();
    if (exponent < 0)
        *integer = "0";
    for (int power = exponent; power >= 0; power--)
        integer->push_back(digitAt(power));
    fraction->clear();
    for (int power = -1; power >= -precision; power--)
        fraction->push_back(digitAt(power));
}

bool mekPrintfEmitDouble(Emitter& e, const MekPrintfSeg& s, long double v, int32_t width,
                         int32_t precision) {
    char conv = s.conversion;
    bool upper = conv == 'E' || conv == 'G' || conv == 'A';
    // The sign bit is read before fabs removes it, and it covers negative zero, which prints with
    // its minus.
    std::string prefix = std::signbit(v)                ? "-"
                         : (s.flags & MEK_PRINTF_SIGN)  ? "+"
                         : (s.flags & MEK_PRINTF_SPACE) ? " "
                                                        : "";
    v = std::fabs(v);
    // These have no digits to extend, so the 0 flag is not honoured and the field is filled with
    // blanks.
    if (std::isinf(v) || std::isnan(v)) {
        std::string body = std::isinf(v) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
        return putPadded(e, prefix, 0, body, width, s.flags, false);
    }
    // The decimal point follows the current C locale, with "." when the locale names none.
    const lconv* lc = localeconv();
    std::string point = lc != nullptr && lc->decimal_point != nullptr && *lc->decimal_point
                            ? lc->decimal_point
                            : ".";
    if (precision < 0)
        precision = 6;
    std::string digits;
    int exponent = 0;
    floatDigits(v, &digits, &exponent);
    bool alt = (s.flags & MEK_PRINTF_ALT) != 0;
    bool exponential = conv == 'e' || conv == 'E' || conv == 'a' || conv == 'A';
    bool general = conv == 'g' || conv == 'G';
    bool trim = false;
    char letter = conv == 'a' || conv == 'A' ? conv : upper ? 'E' : 'e';
    if (general) {
        if (precision == 0)
            precision = 1;
        // The form depends on the exponent after rounding: 999999.5 with precision 6 carries into
        // a seventh digit, x goes from 5 to 6, and the exponential form is taken. The rounded
        // digits are dropped, since the branches below round again from the full string.
        int x = exponent;
        roundDigits(digits, precision, &x);
        if (v == 0)
            x = 0;
        exponential = x < -4 || x >= precision;
        // Up to here precision counts significant digits, from here on decimals: 1234.5 with
        // precision 6 has x = 3, which leaves 2 decimals, and trimming turns "1234.50" into
        // "1234.5".
        precision = exponential ? precision - 1 : precision - 1 - x;
        trim = !alt;
    }
    std::string integer, fraction, tail;
    if (exponential) {
        int x = exponent;
        // One digit stands before the point, hence one more than the decimals.
        std::string d = roundDigits(digits, precision + 1, &x);
        if (v == 0)
            x = 0;
        integer = d.substr(0, 1);
        fraction = d.substr(1, static_cast<size_t>(precision));
        tail = exponentText(letter, x);
    } else {
        int x = exponent;
        // Counts the digits before the point and the decimals: 9.996 with two decimals is rounded
        // to 0 + 1 + 2 = 3 digits, the carry raises x to 1, and fixedForm gives "10" and "00".
        std::string d = roundDigits(digits, exponent + 1 + precision, &x);
        if (v == 0)
            x = 0;
        fixedForm(d, x, precision, &integer, &fraction);
        if (s.flags & MEK_PRINTF_GROUP)
            integer = orlGroupDigits(integer.data(), integer.size());
    }
    // Done before the exponent is joined on, so the zeros of an exponent such as 10 are not
    // touched.
    if (trim) {
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
    }
    std::string body = integer;
    // The # flag keeps the point even when no decimals follow.
    if (!fraction.empty() || alt)
        body += point + fraction;
    body += tail;
    return putPadded(e, prefix, 0, body, width, s.flags, true);
}

// Characters and strings: padded with blanks only.
bool emitPadded(Emitter& e, const MekPrintfSeg& s, std::string_view body, int32_t width) {
    return putPadded(e, "", 0, body, width, s.flags & ~MEK_PRINTF_ZERO, false);
}

// A NUL character ends the text: it takes its place in the field and writes nothing.
bool emitNulChar(Emitter& e, const MekPrintfSeg& s, int32_t width) {
    // The last argument counts the character that is not written: "%5c" with a NUL puts four
    // blanks.
    return putPadded(e, "", 0, {}, width, s.flags & ~MEK_PRINTF_ZERO, false, 1);
}

bool mekPrintfEmitUChars(Emitter& e, const MekPrintfSeg& s, const MekPrintfValue& v, int32_t width,
                         int32_t precision) {
    if (s.conversion == 'c')
    {
        char c = static_cast<char>(v.integer);
        if (c == '\0')
            return emitNulChar(e, s, width);
        return emitPadded(e, s, std::string_view(&c, 1), width);
    }
    const char* text = static_cast<const char*>(v.pointer);
    // A missing text prints as an empty one and is still padded to the width.
    if (text == nullptr)
        text = "";
    // strnlen looks at no more than precision bytes, so a text printed with a precision may lack a
    // terminator.
    size_t n = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
    return emitPadded(e, s, std::string_view(text, n), width);
}

// False stops the emission (a unit that cannot be converted).
bool mekPrintfEmitWChars(Emitter& e, const MekPrintfSeg& s, const MekPrintfValue& v, int32_t width,
                         int32_t precision) {
    std::string body;
    // The type decides, not the letter, so "%lc" and "%C" share one path, as do "%ls" and "%S".
    if (s.argType == MEK_ARG_WCHAR) {
        char bytes[ORL_MB_LEN_MAX];
        int n = orl_wctomb(e.cs, bytes, static_cast<orl_wchar>(v.integer));
        if (n < 0)
            return false;
        if (n == 1 && bytes[0] == '\0')
            return emitNulChar(e, s, width);
        body.assign(bytes, static_cast<size_t>(n));
    } else if (v.pointer != nullptr) {
        // The text is converted into a buffer of its own because left padding goes out first and
        // depends on the converted byte count.
        MekStringBuff converted{0, 0, nullptr};
        int ok =
            MekStringBuffAppendWStrN(&converted, e.cs, static_cast<const orl_wchar*>(v.pointer),
                                     precision >= 0 ? precision : -1);
        if (converted.text != nullptr)
            body.assign(converted.text, static_cast<size_t>(converted.length));
        MekStringBuffDiscard(&converted);
        // What was converted before the failure is still put, without padding, and the false then
        // ends the output.
        if (ok == 0) {
            e.put(body);
            return false;
        }
    }
    return emitPadded(e, s, body, width);
}

// Reads a star width or precision. Narrowing to 32 bits loses nothing, because the parser lets
// such a position hold just types fetched as int.
bool argumentAt(const MekPrintfArgList* args, int32_t index, int32_t* value) {
    if (index < 0 || index >= args->count)
        return false;
    *value = static_cast<int32_t>(args->items[index].value.integer);
    return true;
}

int32_t mekPrintfEmitAll(orl_cs* cs, MekStringBuff* buff, const MekPrintfSegList* segs,
                         const MekPrintfArgList* args) {
    Emitter e{cs, buff, args, buff->length};
    for (int32_t i = 0; i < segs->count && !e.failed; i++) {
        const MekPrintfSeg& s = segs->items[i];
        if (s.kind == MEK_SEG_TEXT) {
            e.put(s.first, static_cast<size_t>(s.last - s.first + 1));
            continue;
        }
        // The flags may change below, while the parsed list is const and can serve further calls.
        MekPrintfSeg seg = s;
        int32_t width = s.width;
        int32_t precision = s.precision;
        if (s.widthIndex >= 0) {
            if (!argumentAt(args, s.widthIndex, &width))
                break;
            // As in standard printf, a negative star width asks for left alignment: -8 becomes the
            // flag and width 8. INT32_MIN cannot be negated in 32 bits and becomes INT32_MAX.
            if (width < 0) {
                seg.flags |= MEK_PRINTF_LEFT;
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
        }
        if (s.precisionIndex >= 0) {
            if (!argumentAt(args, s.precisionIndex, &precision))
                break;
            // A negative star precision counts as not given.
            if (precision < 0)
                precision = -1;
        }
        // A field this wide is no text a record needs: it stops the output.
        if (width > MEK_PRINTF_MAX_FIELD || precision > MEK_PRINTF_MAX_FIELD)
            break;
        // The index is not checked here: the parser created the position along with the segment,
        // so segs and args have to come from the same parse.
        const MekPrintfValue& v = args->items[s.valueIndex].value;
        bool go = true;
        switch (s.conversion) {
        case 'n':
            // Output ends at a "%n", and nothing is stored through its pointer.
            go = false;
            break;
        case 'p':
            seg.flags &= ~(MEK_PRINTF_SIGN | MEK_PRINTF_SPACE);
            go = mekPrintfEmitInteger(e, seg, reinterpret_cast<uintptr_t>(v.pointer), width,
                                      precision);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            go = plainDecimal(seg, width, precision)
                     ? putPlainDecimal(e, s.conversion, static_cast<uint64_t>(v.integer))
                     : mekPrintfEmitInteger(e, seg, static_cast<uint64_t>(v.integer), width,
                                            precision);
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            go = mekPrintfEmitDouble(e, seg, v.floating, width, precision);
            break;
        case 'c':
        case 's':
            // Both letters also occur with the "l" length, so the argument type picks the wide or
            // the narrow route.
            go = s.argType == MEK_ARG_WCHAR || s.argType == MEK_ARG_WTEXT
                     ? mekPrintfEmitWChars(e, seg, v, width, precision)
                     : mekPrintfEmitUChars(e, seg, v, width, precision);
            break;
        default: // C, S
            go = mekPrintfEmitWChars(e, seg, v, width, precision);
            break;
        }
        if (!go)
            break;
    }
    // The count covers what was put before a stop too; a stop is not reported separately.
    return buff->length - e.start;
}

// Fills every position from the va_list in position order, at this platform's widths.
void mekPrintfCollectArgs(MekPrintfArgList* args, va_list list) {
    // va_arg moves forward one argument at a time and needs the right type for it, so positions
    // are read in turn, including those that serve as a width or precision. No position is
    // MEK_ARG_NONE here, since MekPrintfProcessFmts rejects formats with gaps.
    for (int32_t i = 0; i < args->count; i++) {
        MekPrintfArg& a = args->items[i];
        MekPrintfValue& v = a.value;
        v.kind = kindOf(a.type);
        switch (fetchOf(a.type)) {
        case F_INT:
            v.integer = va_arg(list, int);
            break;
        case F_UINT:
            v.integer = va_arg(list, unsigned int);
            break;
        case F_LONG:
            v.integer = va_arg(list, long);
            break;
        case F_ULONG:
            // The field is signed, but the bits survive; the emitter casts them back to unsigned.
            v.integer = static_cast<int64_t>(va_arg(list, unsigned long));
            break;
        case F_LLONG:
            v.integer = va_arg(list, long long);
            break;
        case F_ULLONG:
            v.integer = static_cast<int64_t>(va_arg(list, unsigned long long));
            break;
        case F_SIZE:
            v.integer = static_cast<int64_t>(va_arg(list, ssize_t));
            break;
        case F_USIZE:
            v.integer = static_cast<int64_t>(va_arg(list, size_t));
            break;
        case F_PTRDIFF:
            v.integer = va_arg(list, ptrdiff_t);
            break;
        case F_DOUBLE:
            v.floating = va_arg(list, double);
            break;
        case F_LDOUBLE:
            v.floating = va_arg(list, long double);
            break;
        case F_POINTER:
            v.pointer = va_arg(list, const void*);
            break;
        }
    }
}

// Parses format; false for an invalid format (the lists are then discarded).
bool parse(const char* format, MekPrintfSegList* segs, MekPrintfArgList* args) {
    // 0 means success there, so the sense is turned round here.
    if (MekPrintfProcessFmts(format, segs, args) == 0)
        return true;
    MekPrintfDiscardLists(segs, args);
    return false;
}

} // namespace

int MekPrintfProcessFmts(const char* format, MekPrintfSegList* segs, MekPrintfArgList* args) {
    if (format == nullptr || segs == nullptr || args == nullptr)
        return 1;
    // Segments and arguments are added to the lists as they stand, so the caller hands them in
    // empty and discards them afterwards, also when the result is 1.
    Parser parser{segs, args};
    const char* p = format;
    while (true) {
        if (!parser.mekPrintfParsePlaintext(&p))
            return 1;
        if (*p == '\0')
            break;
        p++; // the "%"
        if (!parser.mekPrintfParseConversion(&p))
            return 1;
    }
    // "%2$d" alone leaves position 0 without a type. A va_list cannot be stepped past an argument
    // of unknown type, so the format is invalid.
    for (int32_t i = 0; i < args->count; i++)
        if (args->items[i].type == MEK_ARG_NONE)
            return 1;
    // One pointer cannot be both narrow and wide text: the fetch agrees, the reading not.
    bool wide = false;
    for (int32_t i = 0; i < segs->count && !wide; i++)
        wide = segs->items[i].kind == MEK_SEG_CONV && segs->items[i].argType == MEK_ARG_WTEXT;
    // Without wide text there is nothing to mix, and the table below need not be allocated.
    if (!wide)
        return 0;
    std::vector<uint8_t> textUse(static_cast<size_t>(args->count), 0);
    for (int32_t i = 0; i < segs->count; i++) {
        const MekPrintfSeg& s = segs->items[i];
        if (s.kind != MEK_SEG_CONV || (s.argType != MEK_ARG_TEXT && s.argType != MEK_ARG_WTEXT))
            continue;
        uint8_t& use = textUse[static_cast<size_t>(s.valueIndex)];
        // 1 marks narrow use and 2 wide use, so "%1$s %1$ls" brings position 0 to 3.
        use |= s.argType == MEK_ARG_TEXT ? 1 : 2;
        if (use == 3)
            return 1;
    }
    return 0;
}

void MekPrintfDiscardLists(MekPrintfSegList* segs, MekPrintfArgList* args) {
    if (segs != nullptr) {
        // The helper gets a local pointer, so the list's own one has to be cleared by hand or it
        // would still hold the old address.
        void* items = segs->items;
        MekListDiscard(&items, &segs->capacity, &segs->count);
        segs->items = nullptr;
    }
    if (args != nullptr) {
        void* items = args->items;
        MekListDiscard(&items, &args->capacity, &args->count);
        args->items = nullptr;
    }
}

int MekStringBuffPrintf(orl_cs* cs, MekStringBuff* buff, const char* format, ...) {
    va_list list;
    va_start(list, format);
    int n = MekStringBuffPrintfV(cs, buff, format, list);
    va_end(list);
    return n;
}

int MekStringBuffPrintfV(orl_cs* cs, MekStringBuff* buff, const char* format, va_list list) {
    if (buff == nullptr || format == nullptr)
        return 0;
    MekPrintfSegList segs{0, 0, nullptr};
    MekPrintfArgList args{0, 0, nullptr};
    // An invalid format writes nothing and returns 0, the same as a format with empty output.
    if (!parse(format, &segs, &args))
        return 0;
    // Reading from a copy leaves the caller's list where it was, even on platforms where va_list
    // is an array type that a called function would advance.
    va_list copy;
    va_copy(copy, list);
    mekPrintfCollectArgs(&args, copy);
    va_end(copy);
    int n = mekPrintfEmitAll(cs, buff, &segs, &args);
    MekPrintfDiscardLists(&segs, &args);
    return n;
}

int MekStringBuffPrintfParsed(orl_cs* cs, MekStringBuff* buff, const MekPrintfSegList* segs,
                              MekPrintfArgList* args, const MekPrintfValue* values, int32_t count) {
    if (buff == nullptr || segs == nullptr || args == nullptr || count < 0 ||
        (values == nullptr && count > 0))
        return 0;
    // Surplus values are ignored; with too few, nothing is written.
    bool ok = args->count <= count;
    for (int32_t i = 0; ok && i < args->count; i++) {
        MekPrintfArg& a = args->items[i];
        // The kinds of the needed values are checked before emission starts, so a mismatch leaves
        // the buffer untouched. The values are stored in args itself, so calls that share one
        // parsed list must not run at the same time.
        ok = values[i].kind == kindOf(a.type);
        a.value = values[i];
        if (a.value.kind == MEK_VALUE_INTEGER)
            a.value.integer = recordInteger(a.type, a.value.integer);
    }
    return ok ? mekPrintfEmitAll(cs, buff, segs, args) : 0;
}

int MekStringBuffPrintfA(orl_cs* cs, MekStringBuff* buff, const char* format,
                         const MekPrintfValue* values, int32_t count) {
    if (buff == nullptr || format == nullptr || count < 0 || (values == nullptr && count > 0))
        return 0;
    MekPrintfSegList segs{0, 0, nullptr};
    MekPrintfArgList args{0, 0, nullptr};
    if (!parse(format, &segs, &args))
        return 0;
    // Unlike the va_list route, the values can be checked against the format here, because each
    // record carries its kind.
    int n = MekStringBuffPrintfParsed(cs, buff, &segs, &args, values, count);
    MekPrintfDiscardLists(&segs, &args);
    return n;
}
