// The positional printf engine behind the orl_printf family.
//
// A call parses the format into segments (literal runs and directives), types every argument
// position from the directives, fetches the arguments in position order, and renders the
// segments into a sink: a caller's buffer (bounded or not) or a stream through a 496-byte
// block buffer.
#include "orl/orl_printf.h"

#include <bit>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orl/orl_format_impl.h"
#include "orl/orl_mbstring.h"
#include "orl/orl_number_text.h"
#include "orl/orl_types.h"
#include "orl/orl_uint128.h"

namespace {

// Format flags.
enum : uint8_t {
    F_MINUS = 1,
    F_PLUS = 2,
    F_SPACE = 4,
    F_ALT = 8,
    F_ZERO = 16,
    F_GROUP = 32,
};

// Argument types by position.
enum : uint8_t {
    T_NONE = 0,
    T_INT = 1,      // d, i, c, "*"
    T_SHORT = 2,    // hd
    T_LONG = 3,     // ld (32-bit long)
    T_UINT = 4,     // o u x X
    T_USHORT = 5,   // ho hu hx hX
    T_ULONG = 6,    // lo lu lx lX
    T_DOUBLE = 7,   // e f g E G
    T_LDOUBLE = 8,  // Le Lf ...
    T_WCHAR = 10,   // C, lc
    T_STRING = 11,  // s
    T_POINTER = 12, // p
    T_PINT = 13,    // n
    T_PSHORT = 14,  // hn
    T_PLONG = 15,   // ln
    T_WSTRING = 16, // S, ls
    T_INT64 = 17,   // lld, Ld
    T_UINT64 = 18,  // llu, Lu ...
    T_PINT64 = 19,  // lln, Ln
};

constexpr int NO_ARG = -1;
constexpr int NO_PRECISION = -1;
// Segments kept on the stack before the array moves to the heap (and its growth step).
constexpr size_t SEGMENT_STEP = 20;

struct Segment {
    const char* text; // literal run, or the directive from its "%"
    int length;
    char conv;      // 0 for a literal run
    char lengthMod; // 0, 'h', 'l' or 'L'
    uint8_t flags;
    int width;     // 0: none
    int widthArg;  // 0-based argument index, or NO_ARG
    int precision; // NO_PRECISION: none
    int precisionArg;
    int valueArg;
};

union ArgValue {
    int64_t i;
    uint64_t u;
    double d;
    long double ld;
    const void* p;
};

struct Arg {
    uint8_t type;  // the type fetched: that of the first directive using the position
    uint32_t uses; // one bit per type of the directives using the position
    ArgValue value;
};

// Growable array with room for `Inline` elements before it allocates.
template <typename T, size_t Inline> class SmallArray {
  public:
    T* data() { return heap_.empty() ? local_ : heap_.data(); }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data()[i]; }
    T& push() {
        if (size_ == Inline && heap_.empty()) {
            heap_.reserve(Inline + SEGMENT_STEP);
            heap_.assign(local_, local_ + Inline);
        }
        if (!heap_.empty()) {
            if (heap_.size() == heap_.capacity())
                heap_.reserve(heap_.size() + SEGMENT_STEP);
            heap_.emplace_back();
            ++size_;
            return heap_.back();
        }
        return local_[size_++];
    }
    void resizeZeroed(size_t n) {
        if (n > Inline) {
            heap_.assign(n, T{});
        } else {
            memset(static_cast<void*>(local_), 0, n * sizeof(T));
        }
        size_ = n;
    }

  private:
    T local_[Inline];
    std::vector<T> heap_;
    size_t size_ = 0;
};

// Where the bytes go.
class Sink {
  public:
    explicit Sink(FILE* stream) : stream_(stream), out_(block_), room_(sizeof(block_)) {}
    // Unbounded when bounded is false; otherwise keeps one byte of size for the NUL. A null
    // buffer (size 0) writes into the unused block, never past it.
    Sink(char* buffer, size_t size, bool bounded)
        : out_(buffer != nullptr ? buffer : block_),
          room_(!bounded ? SIZE_MAX : (size > 0 ? size - 1 : 0)),
          hasBuffer_(bounded ? size > 0 : true) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void write(const char* bytes, size_t n) {
        total_ += static_cast<int64_t>(n);
        if (n <= room_) {
            memcpy(out_, bytes, n);
            out_ += n;
            room_ -= n;
            return;
        }
        writeSlow(bytes, n);
    }
    void put(char c) { write(&c, 1); }
    void pad(char c, int64_t n) {
        char run[64];
        memset(run, c, sizeof(run));
        while (n > 0) {
            size_t step =
                n > static_cast<int64_t>(sizeof(run)) ? sizeof(run) : static_cast<size_t>(n);
            write(run, step);
            n -= static_cast<int64_t>(step);
            if (failed_)
                return;
        }
    }
    int64_t total() const { return total_; }
    bool failed() const { return failed_; }

    // Writes what is left (stream) or the terminator (buffer). Returns false on a failed write.
    bool finish() {
        if (stream_ != nullptr) {
            if (!failed_ && out_ != block_)
                flushBlock();
            return !failed_;
        }
        if (hasBuffer_)
            *out_ = '\0';
        return true;
    }

  private:
    void flushBlock() {
        size_t n = static_cast<size_t>(out_ - block_);
        if (fwrite(block_, 1, n, stream_) == 0)
            failed_ = true;
        out_ = block_;
        room_ = sizeof(block_);
    }
    void writeSlow(const char* bytes, size_t n) {
        if (stream_ == nullptr) {
            // A bounded buffer that is full: copy what fits and count the rest.
            memcpy(out_, bytes, room_);
            out_ += room_;
            room_ = 0;
            return;
        }
        while (n > 0 && !failed_) {
            size_t step = n < room_ ? n : room_;
            memcpy(out_, bytes, step);
            out_ += step;
            room_ -= step;
            bytes += step;
            n -= step;
            if (room_ == 0)
                flushBlock();
        }
    }

    FILE* stream_ = nullptr;
    char* out_ = nullptr;
    size_t room_ = 0;
    bool hasBuffer_ = false;
    bool failed_ = false;
    int64_t total_ = 0;
    char block_[ORL_PRINTF_STREAM_BUFFER];
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number (get_fmt_num), saturating far below INT_MAX.
int getFmtNum(const char*& p) {
    int n = 0;
    while (isDigit(*p)) {
        if (n < INT_MAX / 10 - 10)
            n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

uint8_t typeOf(char conv, char lengthMod) {
    switch (conv) {
    case 'd':
        return lengthMod == 'h'   ? T_SHORT
               : lengthMod == 'l' ? T_LONG
               : lengthMod == 'L' ? T_INT64
                                  : T_INT;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return lengthMod == 'h'   ? T_USHORT
               : lengthMod == 'l' ? T_ULONG
               : lengthMod == 'L' ? T_UINT64
                                  : T_UINT;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        return lengthMod == 'L' ? T_LDOUBLE : T_DOUBLE;
    case 'c':
        return T_INT;
    case 'C':
        return T_WCHAR;
    case 's':
        return T_STRING;
    case 'S':
        return T_WSTRING;
    case 'p':
        return T_POINTER;
    case 'n':
        return lengthMod == 'h'   ? T_PSHORT
               : lengthMod == 'l' ? T_PLONG
               : lengthMod == 'L' ? T_PINT64
                                  : T_PINT;
    default:
        return T_NONE;
    }
}

struct Parsed {
    SmallArray<Segment, SEGMENT_STEP> segments;
    int argCount = 0; // the larger of the sequential count and the highest position
};

// Reads "*" or "*n$" at p (p at the "*"); returns the 0-based argument index.
int starArg(const char*& p, int& sequential, int& highest) {
    ++p;
    if (isDigit(*p) && *p != '0') {
        const char* q = p;
        int n = getFmtNum(q);
        if (*q == '$') {
            p = q + 1;
            if (n > highest)
                highest = n;
            return n - 1;
        }
    }
    return sequential++;
}

// Parses the format into segments (process_fmt).
void processFmt(const char* format, Parsed& out) {
    int sequential = 0; // next sequential argument (0-based)
    int highest = 0;    // highest explicit position (1-based)
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* start = p;
            while (*p != '\0' && *p != '%')
                ++p;
            Segment& s = out.segments.push();
            s = Segment{
                start, static_cast<int>(p - start), 0, 0, 0, 0, NO_ARG, NO_PRECISION, NO_ARG,
                NO_ARG};
            continue;
        }
        const char* start = p++;
        const int savedSequential = sequential;
        const int savedHighest = highest;
        Segment seg{start, 0, 0, 0, 0, 0, NO_ARG, NO_PRECISION, NO_ARG, NO_ARG};
        int position = 0;
        if (isDigit(*p) && *p != '0') {
            const char* q = p;
            int n = getFmtNum(q);
            if (*q == '$') {
                position = n;
                p = q + 1;
            } else {
                seg.width = n;
                p = q;
            }
        }
        if (seg.width == 0) {
            for (;; ++p) {
                if (*p == '-')
                    seg.flags |= F_MINUS;
                else if (*p == '+')
                    seg.flags |= F_PLUS;
                else if (*p == ' ')
                    seg.flags |= F_SPACE;
                else if (*p == '#')
                    seg.flags |= F_ALT;
                else if (*p == '0')
                    seg.flags |= F_ZERO;
                else if (*p == '\'')
                    seg.flags |= F_GROUP;
                else
                    break;
            }
            if (*p == '*') {
                seg.widthArg = starArg(p, sequential, highest);
            } else {
                seg.width = getFmtNum(p);
            }
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                seg.precisionArg = starArg(p, sequential, highest);
            } else if (*p == '-') {
                ++p;
                getFmtNum(p); // a negative precision means none
            } else {
                seg.precision = getFmtNum(p);
            }
        }
        if (*p == 'h') {
            seg.lengthMod = 'h';
            ++p;
        } else if (*p == 'l') {
            ++p;
            if (*p == 'l') {
                seg.lengthMod = 'L';
                ++p;
            } else {
                seg.lengthMod = 'l';
            }
        } else if (*p == 'L') {
            seg.lengthMod = 'L';
            ++p;
        }
        char conv = *p;
        if (conv == '\0') {
            // A directive cut by the end of the format is output as it stands.
            sequential = savedSequential;
            highest = savedHighest;
            Segment& s = out.segments.push();
            s = Segment{
                start, static_cast<int>(p - start), 0, 0, 0, 0, NO_ARG, NO_PRECISION, NO_ARG,
                NO_ARG};
            break;
        }
        ++p;
        if (conv == 'i')
            conv = 'd';
        if (seg.lengthMod == 'l' && conv == 'c')
            conv = 'C';
        if (seg.lengthMod == 'l' && conv == 's')
            conv = 'S';
        if (conv != '%' && typeOf(conv, seg.lengthMod) == T_NONE) {
            // Unknown conversion: the directive is literal text and uses no argument.
            sequential = savedSequential;
            highest = savedHighest;
            Segment& s = out.segments.push();
            s = Segment{
                start, static_cast<int>(p - start), 0, 0, 0, 0, NO_ARG, NO_PRECISION, NO_ARG,
                NO_ARG};
            continue;
        }
        seg.conv = conv;
        seg.length = static_cast<int>(p - start);
        if (conv != '%') {
            if (position > 0) {
                seg.valueArg = position - 1;
                if (position > highest)
                    highest = position;
            } else {
                seg.valueArg = sequential++;
            }
        }
        out.segments.push() = seg;
    }
    out.argCount = sequential > highest ? sequential : highest;
}

// How an argument of the type is fetched; types of one class read the same bytes.
enum FetchClass : uint8_t { C_NONE, C_INT32, C_INT64, C_DOUBLE, C_LDOUBLE, C_POINTER };

FetchClass fetchClass(uint8_t type) {
    switch (type) {
    case T_INT:
    case T_SHORT:
    case T_LONG:
    case T_UINT:
    case T_USHORT:
    case T_ULONG:
    case T_WCHAR:
        return C_INT32;
    case T_INT64:
    case T_UINT64:
        return C_INT64;
    case T_DOUBLE:
        return C_DOUBLE;
    case T_LDOUBLE:
        return C_LDOUBLE;
    case T_NONE:
        return C_NONE;
    default:
        return C_POINTER;
    }
}

// True when one argument can serve directives of both types: fetched alike, and a pointer
// only for directives of its own type (a narrow text is no wide text, and a plain pointer or a
// count is neither, so none is ever read as another).
bool compatibleTypes(uint8_t a, uint8_t b) {
    if (fetchClass(a) != fetchClass(b))
        return false;
    return fetchClass(a) != C_POINTER || a == b;
}

// Types each argument position from the directives that use it ("*" positions are int): the
// fetched type is the first directive's, and every type used is kept in `uses`. False when
// one position is used with two incompatible types.
bool typePositions(Parsed& parsed, SmallArray<Arg, 16>& args) {
    auto use = [&](int index, uint8_t type) {
        Arg& a = args[static_cast<size_t>(index)];
        for (uint8_t t = 1; t < 32; ++t) {
            if ((a.uses & (1u << t)) != 0 && !compatibleTypes(t, type))
                return false;
        }
        if (a.type == T_NONE)
            a.type = type;
        a.uses |= 1u << type;
        return true;
    };
    for (size_t i = 0; i < parsed.segments.size(); ++i) {
        const Segment& s = parsed.segments[i];
        if (s.conv == 0)
            continue;
        if (s.widthArg != NO_ARG && !use(s.widthArg, T_INT))
            return false;
        if (s.precisionArg != NO_ARG && !use(s.precisionArg, T_INT))
            return false;
        if (s.valueArg != NO_ARG && !use(s.valueArg, typeOf(s.conv, s.lengthMod)))
            return false;
    }
    return true;
}

// Parses the format and types its positions into args. False for a format no call can
// use: more positions than its directives can fill, or a position of two incompatible types.
bool typeFormat(const char* format, Parsed& parsed, SmallArray<Arg, 16>& args) {
    processFmt(format, parsed);
    const size_t count = static_cast<size_t>(parsed.argCount);
    // Each directive types at most three positions: more positions than that leave a gap.
    if (count > 3 * parsed.segments.size())
        return false;
    args.resizeZeroed(count);
    return typePositions(parsed, args);
}

// Fetches the typed arguments in position order (process_args). False on a gap.
bool processArgs(SmallArray<Arg, 16>& args, va_list ap) {
    for (size_t i = 0; i < args.size(); ++i) {
        Arg& a = args[i];
        switch (a.type) {
        case T_INT:
        case T_SHORT:
        case T_LONG:
            a.value.i = va_arg(ap, int);
            break;
        case T_UINT:
        case T_USHORT:
        case T_ULONG:
        case T_WCHAR:
            a.value.u = va_arg(ap, unsigned int);
            break;
        case T_DOUBLE:
            a.value.d = va_arg(ap, double);
            break;
        case T_LDOUBLE:
            a.value.ld = va_arg(ap, long double);
            break;
        case T_INT64:
            a.value.i = va_arg(ap, long long);
            break;
        case T_UINT64:
            a.value.u = va_arg(ap, unsigned long long);
            break;
        case T_STRING:
        case T_POINTER:
        case T_PINT:
        case T_PSHORT:
        case T_PLONG:
        case T_WSTRING:
        case T_PINT64:
            a.value.p = va_arg(ap, const void*);
            break;
        default:
            return false; // the list cannot be walked past an untyped position
        }
    }
    return true;
}

// Writes a field: the padding of `length` bytes of content to the width, around the content
// that write() puts out, with `zeros` given the zeros of a "0" flag (sign or prefix first).
template <typename Content>
void writeField(Sink& out, const Segment& s, int64_t length, bool zeroFill, Content write) {
    const OrlFieldPadding pad = orlFieldPadding(length, s.width, (s.flags & F_MINUS) != 0,
                                                zeroFill && (s.flags & F_ZERO) != 0);
    out.pad(' ', pad.left);
    write(pad.zeros);
    out.pad(' ', pad.right);
}

// Text padded with blanks to the width.
void writePadded(Sink& out, const Segment& s, const char* text, size_t len) {
    writeField(out, s, static_cast<int64_t>(len), false, [&](int64_t) { out.write(text, len); });
}

void formatInteger(Sink& out, const Segment& s, int precision, const Arg& arg) {
    const char conv = s.conv;
    OrlIntegerForm form{};
    uint64_t magnitude;
    if (conv == 'd') {
        int64_t v = arg.value.i;
        form.negative = v < 0;
        magnitude = form.negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        form.positiveSign = (s.flags & F_PLUS) ? '+' : (s.flags & F_SPACE) ? ' ' : 0;
    } else if (conv == 'p') {
        magnitude = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg.value.p));
    } else {
        magnitude = arg.value.u;
    }
    form.base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    form.upper = conv == 'X' || conv == 'p';
    form.group = (s.flags & F_GROUP) && (conv == 'd' || conv == 'u');
    form.alternate = (s.flags & F_ALT) && (conv == 'o' || conv == 'x' || conv == 'X');
    form.precision = precision;
    OrlIntegerText text;
    if (!orlIntegerText(magnitude, form, text))
        return; // nothing at all, not even padding
    writeField(out, s, text.length(), precision == NO_PRECISION, [&](int64_t zeros) {
        out.write(text.prefix, text.prefixLength);
        out.pad('0', text.zeros + zeros);
        out.write(text.digits(), text.digitCount());
    });
}

// Decimal digits of a floating value: 0.D x 10^exponent, D holding `count` digits.
constexpr int MAX_DIGITS = 19;

struct Decimal {
    char digits[MAX_DIGITS + 2];
    int count;    // significant digits held (1 for zero)
    int exponent; // position of the decimal point
    bool negative;
};

// Sets dec to zero.
void zeroDecimal(Decimal& dec) {
    dec.digits[0] = '0';
    dec.count = 1;
    dec.exponent = 1;
}

// Drops trailing zeros, which carry nothing.
void trimDecimal(Decimal& dec, int count, int exponent) {
    while (count > 1 && dec.digits[count - 1] == '0')
        --count;
    dec.count = count;
    dec.exponent = exponent;
}

// |v| as fraction x 2^exp2 with the fraction in [0.5, 1) (0 for zero), the fraction given
// as its 64 bits m (m / 2^64): what frexpl gives. The 80-bit format is read as it is (its
// significand has 64 bits with the leading one), which needs no maths library.
uint64_t significand(long double v, int* exp2) {
    if constexpr (std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384 &&
                  std::endian::native == std::endian::little) {
        unsigned char bytes[sizeof(long double)];
        memcpy(bytes, &v, sizeof bytes);
        uint64_t m = 0;
        memcpy(&m, bytes, 8);
        int biased = (bytes[9] & 0x7F) << 8 | bytes[8];
        *exp2 = 0;
        if (m == 0)
            return 0;
        int e = (biased == 0 ? 1 : biased) - 16383 + 1;
        while ((m >> 63) == 0) { // below the normal range
            m <<= 1;
            --e;
        }
        *exp2 = e;
        return m;
    } else {
        long double fraction = frexpl(fabsl(v), exp2);
        return static_cast<uint64_t>(ldexpl(fraction, 64));
    }
}

// The first 19 significant digits by exact integer arithmetic: |v| = m x 2^e with a 64-bit m.
// Covers 2^-124 .. 2^127 (false outside). Rounds to nearest, ties to even, like the C library.
bool exactDigits(long double v, Decimal& dec) {
    typedef orl_uint128 u128;
    int exp2 = 0;
    const uint64_t m = significand(v, &exp2);
    const int e = exp2 - 64;
    if (e > 63 || e < -124)
        return false;
    // Integer digits (most significant first) and the fraction f / 2^k.
    char integer[40];
    int intCount = 0;
    u128 whole = e >= 0 ? static_cast<u128>(m) << e : (e <= -64 ? 0 : m >> -e);
    const int k = e >= 0 ? 0 : -e;
    const u128 mask = k == 0 ? 0 : ((static_cast<u128>(1) << k) - 1);
    u128 f = e >= 0 ? 0 : (static_cast<u128>(m) & mask);
    char reversed[40];
    while (whole != 0) {
        reversed[intCount++] = static_cast<char>('0' + static_cast<int>(whole % 10));
        whole /= 10;
    }
    for (int i = 0; i < intCount; ++i)
        integer[i] = reversed[intCount - 1 - i];

    int exponent = intCount;
    int used = 0; // integer digits taken
    auto nextDigit = [&]() -> int {
        if (used < intCount)
            return integer[used++] - '0';
        f *= 10;
        int d = static_cast<int>(f >> k);
        f &= mask;
        return d;
    };
    int count = 0;
    while (count < MAX_DIGITS) {
        int d = nextDigit();
        if (count == 0 && d == 0) {
            --exponent; // a leading zero of the fraction
            continue;
        }
        dec.digits[count++] = static_cast<char>('0' + d);
    }
    const int next = nextDigit();
    bool sticky = f != 0;
    for (int i = used; i < intCount && !sticky; ++i)
        sticky = integer[i] != '0';
    const bool odd = (dec.digits[MAX_DIGITS - 1] - '0') % 2 != 0;
    if (next > 5 || (next == 5 && (sticky || odd))) {
        int i = MAX_DIGITS - 1;
        while (i >= 0 && dec.digits[i] == '9')
            dec.digits[i--] = '0';
        if (i >= 0) {
            ++dec.digits[i];
        } else {
            dec.digits[0] = '1';
            ++exponent;
        }
    }
    trimDecimal(dec, MAX_DIGITS, exponent);
    return true;
}

// The first 19 significant digits, correctly rounded from the binary value; outside the exact
// integer range from the C library's conversion (the digits before "e", whatever the locale's
// decimal point).
Decimal toDecimal(long double v) {
    Decimal dec{};
    dec.negative = std::signbit(v);
    if (v == 0) {
        zeroDecimal(dec);
        return dec;
    }
    if (exactDigits(v, dec))
        return dec;
    char text[64];
    int n = snprintf(text, sizeof(text), "%.*Le", MAX_DIGITS - 1, v);
    if (n <= 0 || n >= static_cast<int>(sizeof(text))) {
        zeroDecimal(dec);
        return dec;
    }
    const char* p = text;
    int count = 0;
    for (; *p != '\0' && *p != 'e'; ++p) {
        if (isDigit(*p) && count < MAX_DIGITS)
            dec.digits[count++] = *p;
    }
    trimDecimal(dec, count, (*p == 'e' ? atoi(p + 1) : 0) + 1);
    return dec;
}

// Keeps `keep` significant digits, rounding half up on the digit string.
void roundTo(Decimal& dec, int keep) {
    if (dec.digits[0] == '0')
        return; // zero
    bool carry = false;
    int count = orlRoundHalfUp(dec.digits, dec.count, keep, &carry);
    if (carry) {
        // The value becomes 1 x 10^exponent.
        count = 1;
        ++dec.exponent;
    }
    while (count > 1 && dec.digits[count - 1] == '0')
        --count;
    if (count == 0)
        zeroDecimal(dec);
    else
        dec.count = count;
}

// The digit at decimal position i (0 = first significant digit); beyond the held digits 0.
char digitAt(const Decimal& dec, int64_t i) {
    return (i >= 0 && i < dec.count) ? dec.digits[i] : '0';
}

void formatFloat(Sink& out, const Segment& s, int precision, const Arg& arg) {
    long double v = arg.type == T_LDOUBLE ? arg.value.ld : static_cast<long double>(arg.value.d);
    const char conv = s.conv;
    const bool upper = conv == 'E' || conv == 'G';
    char sign = 0;
    if (std::signbit(v))
        sign = '-';
    else if (s.flags & F_PLUS)
        sign = '+';
    else if (s.flags & F_SPACE)
        sign = ' ';

    if (std::isinf(v) || std::isnan(v)) {
        char text[4];
        size_t n = 0;
        if (sign != 0)
            text[n++] = sign;
        const char* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        memcpy(text + n, word, 3);
        writePadded(out, s, text, n + 3);
        return;
    }

    if (precision == NO_PRECISION)
        precision = 6;
    Decimal dec = toDecimal(v);
    bool exponentForm = conv == 'e' || conv == 'E';
    bool stripZeros = false;
    if (conv == 'g' || conv == 'G') {
        int p = precision == 0 ? 1 : precision;
        roundTo(dec, p);
        int x = dec.digits[0] == '0' ? 0 : dec.exponent - 1;
        if (x < -4 || x >= p) {
            exponentForm = true;
            precision = p - 1;
        } else {
            precision = p - 1 - x;
        }
        stripZeros = !(s.flags & F_ALT);
    }
    if (exponentForm) {
        roundTo(dec, precision + 1);
    } else {
        int64_t keep = static_cast<int64_t>(dec.exponent) + precision;
        roundTo(dec, keep > INT_MAX ? INT_MAX : static_cast<int>(keep));
    }
    const bool zero = dec.digits[0] == '0';

    // Integer part (f) or the one leading digit (e).
    std::string intPart;
    int64_t fractionStart; // digit index of the first fraction digit
    int exp10 = 0;
    if (exponentForm) {
        intPart.assign(1, dec.digits[0]);
        fractionStart = 1;
        exp10 = zero ? 0 : dec.exponent - 1;
    } else if (dec.exponent > 0 && !zero) {
        intPart.reserve(static_cast<size_t>(dec.exponent));
        for (int i = 0; i < dec.exponent; ++i)
            intPart.push_back(digitAt(dec, i));
        fractionStart = dec.exponent;
    } else {
        intPart.assign(1, '0');
        fractionStart = zero ? 1 : dec.exponent; // exponent <= 0: leading fraction zeros
    }
    int64_t fractionLength = precision;
    if (stripZeros) {
        // Drop trailing zeros of the fraction: only held digits can be nonzero.
        int64_t lastNonZero = -1;
        for (int64_t i = 0; i < fractionLength; ++i) {
            int64_t idx = zero ? -1 : fractionStart + i;
            if (idx >= dec.count)
                break;
            if (digitAt(dec, idx) != '0')
                lastNonZero = i;
        }
        fractionLength = lastNonZero + 1;
    }
    if ((s.flags & F_GROUP) && !exponentForm)
        intPart = orlGroupDigits(intPart.data(), intPart.size());
    const struct lconv* lc = localeconv();
    const char* point =
        (lc != nullptr && lc->decimal_point != nullptr && lc->decimal_point[0] != '\0')
            ? lc->decimal_point
            : ".";
    const size_t pointLength = (fractionLength > 0 || (s.flags & F_ALT)) ? strlen(point) : 0;

    char expText[ORL_EXPONENT_TEXT_MAX];
    const size_t expLength = exponentForm ? orlExponentText(upper ? 'E' : 'e', exp10, expText) : 0;

    const int64_t len = (sign != 0 ? 1 : 0) +
                        static_cast<int64_t>(intPart.size() + pointLength + expLength) +
                        fractionLength;
    writeField(out, s, len, true, [&](int64_t zeros) {
        if (sign != 0)
            out.put(sign);
        out.pad('0', zeros);
        out.write(intPart.data(), intPart.size());
        out.write(point, pointLength);
        // Fraction: held digits, then zeros.
        int64_t i = 0;
        char chunk[64];
        while (i < fractionLength && !out.failed()) {
            size_t n = 0;
            while (n < sizeof(chunk) && i < fractionLength) {
                int64_t idx = fractionStart + i;
                chunk[n++] = zero ? '0' : digitAt(dec, idx);
                ++i;
            }
            out.write(chunk, n);
        }
        out.write(expText, expLength);
    });
}

// A UCS-2 unit (C) in the code set; no output when it cannot be converted.
void formatWideChar(Sink& out, const Segment& s, orl_cs* cs, const Arg& arg) {
    char bytes[ORL_MB_LEN_MAX];
    int n = orl_wctomb(cs, bytes, static_cast<orl_wchar>(arg.value.u & 0xFFFF));
    if (n < 0)
        return;
    writePadded(out, s, bytes, static_cast<size_t>(n));
}

// A UCS-2 text (S) in the code set: four bytes of room per unit, or the precision in bytes.
void formatWideString(Sink& out, const Segment& s, orl_cs* cs, int precision, const Arg& arg) {
    const orl_wchar* text = static_cast<const orl_wchar*>(arg.value.p);
    if (text == nullptr || text[0] == 0 || precision == 0) {
        writePadded(out, s, "", 0);
        return;
    }
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    size_t room = precision != NO_PRECISION ? static_cast<size_t>(precision) : 4 * units;
    std::string bytes(room + 1, '\0');
    int n = orl_wcstombs(cs, bytes.data(), text, room);
    if (n < 0)
        n = 0;
    writePadded(out, s, bytes.data(), static_cast<size_t>(n));
}

// Renders the segments (print_all).
void printAll(Sink& out, Parsed& parsed, SmallArray<Arg, 16>& args, orl_cs* cs) {
    for (size_t i = 0; i < parsed.segments.size() && !out.failed(); ++i) {
        Segment s = parsed.segments[i];
        if (s.conv == 0) {
            out.write(s.text, static_cast<size_t>(s.length));
            continue;
        }
        if (s.widthArg != NO_ARG) {
            int64_t w = args[s.widthArg].value.i;
            if (w < 0) {
                s.flags |= F_MINUS;
                w = -w;
            }
            s.width = w > INT_MAX ? INT_MAX : static_cast<int>(w);
        }
        int precision = s.precision;
        if (s.precisionArg != NO_ARG) {
            int64_t p = args[s.precisionArg].value.i;
            precision = p < 0 ? NO_PRECISION : static_cast<int>(p);
        }
        const Arg* arg = s.valueArg != NO_ARG ? &args[s.valueArg] : nullptr;
        switch (s.conv) {
        case '%':
            writePadded(out, s, "%", 1);
            break;
        case 'c': {
            char c = static_cast<char>(arg->value.i & 0xFF);
            writePadded(out, s, &c, 1);
            break;
        }
        case 'C':
            formatWideChar(out, s, cs, *arg);
            break;
        case 's': {
            const char* text = static_cast<const char*>(arg->value.p);
            if (text == nullptr)
                text = "";
            size_t n = precision != NO_PRECISION ? strnlen(text, static_cast<size_t>(precision))
                                                 : strlen(text);
            writePadded(out, s, text, n);
            break;
        }
        case 'S':
            formatWideString(out, s, cs, precision, *arg);
            break;
        case 'd':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            formatInteger(out, s, precision, *arg);
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            formatFloat(out, s, precision, *arg);
            break;
        default: // 'n' writes nothing
            break;
        }
    }
}

// The common engine (dofmt).
int dofmt(orl_cs* cs, Sink& out, const char* format, va_list ap) {
    Parsed parsed;
    SmallArray<Arg, 16> args;
    bool ok = typeFormat(format, parsed, args);
    if (ok) {
        va_list copy;
        va_copy(copy, ap);
        ok = processArgs(args, copy);
        va_end(copy);
    }
    if (!ok) {
        out.finish();
        return -1;
    }
    printAll(out, parsed, args, cs);
    if (!out.finish() || out.failed())
        return -1;
    return out.total() > INT_MAX ? -1 : static_cast<int>(out.total());
}

} // namespace

bool orlFormatArgTypes(const char* format, std::vector<uint8_t>& types) {
    if (format == nullptr)
        return false;
    Parsed parsed;
    SmallArray<Arg, 16> args;
    if (!typeFormat(format, parsed, args))
        return false;
    types.assign(args.size(), T_NONE);
    for (size_t i = 0; i < args.size(); ++i)
        types[i] = args[i].type;
    return true;
}

bool orlFormatsAgree(const char* text, const char* reference) {
    if (text == nullptr || reference == nullptr)
        return false;
    Parsed textParsed;
    SmallArray<Arg, 16> textArgs;
    Parsed referenceParsed;
    SmallArray<Arg, 16> referenceArgs;
    if (!typeFormat(text, textParsed, textArgs) ||
        !typeFormat(reference, referenceParsed, referenceArgs))
        return false;
    if (textArgs.size() != referenceArgs.size())
        return false;
    for (size_t i = 0; i < textArgs.size(); ++i) {
        const uint32_t mine = textArgs[i].uses;
        const uint32_t theirs = referenceArgs[i].uses;
        if ((mine & ~theirs) != 0 || (mine == 0) != (theirs == 0))
            return false;
    }
    return true;
}

int orl_vfprintf(orl_cs* cs, orl_loc*, FILE* stream, const char* format, va_list args) {
    if (stream == nullptr || format == nullptr)
        return -1;
    Sink out(stream);
    return dofmt(cs, out, format, args);
}

int orl_vprintf(orl_cs* cs, orl_loc* loc, const char* format, va_list args) {
    return orl_vfprintf(cs, loc, stdout, format, args);
}

int orl_vsprintf(orl_cs* cs, orl_loc*, char* buffer, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr)
        return -1;
    Sink out(buffer, 0, false);
    return dofmt(cs, out, format, args);
}

int orl_vsnprintf(orl_cs* cs, orl_loc*, char* buffer, size_t size, const char* format,
                  va_list args) {
    if ((buffer == nullptr && size > 0) || format == nullptr)
        return -1;
    Sink out(buffer, size, true);
    return dofmt(cs, out, format, args);
}

int orl_printf(orl_cs* cs, orl_loc* loc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = orl_vprintf(cs, loc, format, args);
    va_end(args);
    return n;
}

int orl_fprintf(orl_cs* cs, orl_loc* loc, FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = orl_vfprintf(cs, loc, stream, format, args);
    va_end(args);
    return n;
}

int orl_sprintf(orl_cs* cs, orl_loc* loc, char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = orl_vsprintf(cs, loc, buffer, format, args);
    va_end(args);
    return n;
}

int orl_snprintf(orl_cs* cs, orl_loc* loc, char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = orl_vsnprintf(cs, loc, buffer, size, format, args);
    va_end(args);
    return n;
}
