// Conversion entry points: dispatch to the converter of the handle's type, the one-shot and
// the allocating calls.
#include "orl/orl_convert.h"

#include <cstdlib>
#include <cstring>

#include "orl/orl_converters.h"

namespace {

// Each set lists its functions in the member order of OrlConverterSet: toUtf8, fromUtf8, toUcs2,
// fromUcs2. The first two share one signature, so swapping them still compiles and reverses the
// direction.
const OrlConverterSet utf8Set{utf8_to_utf8_r, utf8_to_utf8_r, utf8_to_ucs2_r, utf8_from_ucs2_r};
const OrlConverterSet osSet{os_to_utf8_r, os_from_utf8_r, os_to_ucs2_r, os_from_ucs2_r};
const OrlConverterSet sbcsSet{ascii_sbcs_to_utf8_r, ascii_sbcs_from_utf8_r, ascii_sbcs_to_ucs2_r,
                              ascii_sbcs_from_ucs2_r};
const OrlConverterSet dbcsSet{ascii_dbcs_to_utf8_r, ascii_dbcs_from_utf8_r, ascii_dbcs_to_ucs2_r,
                              ascii_dbcs_from_ucs2_r};
const OrlConverterSet mbcsSet{ascii_mbcs_to_utf8_r, ascii_mbcs_from_utf8_r, ascii_mbcs_to_ucs2_r,
                              ascii_mbcs_from_ucs2_r};
const OrlConverterSet ebcdicDbcsSet{ebcdic_dbcs_to_utf8_r, ebcdic_dbcs_from_utf8_r,
                                    ebcdic_dbcs_to_ucs2_r, ebcdic_dbcs_from_ucs2_r};
const OrlConverterSet ebcdicSbcsSet{ebcdic_sbcs_to_utf8_r, ebcdic_sbcs_from_utf8_r,
                                    ebcdic_sbcs_to_ucs2_r, ebcdic_sbcs_from_ucs2_r};
const OrlConverterSet gb18030Set{ascii_gb18030_to_utf8_r, ascii_gb18030_from_utf8_r,
                                 ascii_gb18030_to_ucs2_r, ascii_gb18030_from_ucs2_r};

const OrlConverterSet& convertersFor(const orl_cs* cs) {
    // A table type without its table (a corrupt handle) falls back to pass-through.
    if (cs->table == nullptr && cs->type != ORL_CS_UTF8)
        return osSet;
    // UTF-8 is the one type that gets here without a table. A type with no case of its own takes
    // the same set as a handle whose table is null.
    switch (cs->type) {
    case ORL_CS_SBCS:
        return sbcsSet;
    case ORL_CS_DBCS:
        return dbcsSet;
    case ORL_CS_MBCS:
        return mbcsSet;
    case ORL_CS_EBCDIC_DBCS:
        return ebcdicDbcsSet;
    case ORL_CS_UTF8:
        return utf8Set;
    case ORL_CS_EBCDIC_SBCS:
        return ebcdicSbcsSet;
    case ORL_CS_GB18030:
        return gb18030Set;
    default:
        return osSet;
    }
}

// Flush of a conversion into local text: ends the double-byte mode of the output.
int flushOut(orl_cs* cs, char** out, size_t* outLeft) {
    // Only EBCDIC double-byte output with an open run owes a byte; for other handles out and
    // outLeft are not read and may be null. Without room, outShift stays set, so the caller can
    // flush again with more space.
    if (cs->type == ORL_CS_EBCDIC_DBCS && cs->outShift) {
        if (out == nullptr || *out == nullptr || outLeft == nullptr || *outLeft == 0)
            return ORL_CONV_FULL;
        **out = 0x0F;
        ++*out;
        --*outLeft;
    }
    cs->outShift = 0;
    return ORL_CONV_DONE;
}

// Turns the caller's positions and counts into the begin and end pointers the converters take,
// then turns the advanced pointers back into counts. Nothing is tested for null here, so callers
// must handle the flush call first. Pointer differences count elements, which keeps UCS-2 counts
// in units: with 5 units given and 3 taken, inLeft becomes 2.
template <typename In, typename Out, typename F>
int runConverter(orl_cs* cs, F f, const In** in, size_t* inLeft, Out** out, size_t* outLeft) {
    using InByte = std::conditional_t<sizeof(In) == 1, const uint8_t, const orl_wchar>;
    using OutByte = std::conditional_t<sizeof(Out) == 1, uint8_t, orl_wchar>;
    // Bytes are read as uint8_t because char may be signed, and a test such as *p < 0x80 would
    // then hold for every byte.
    InByte* p = reinterpret_cast<InByte*>(*in);
    InByte* inEnd = p + *inLeft;
    OutByte* q = reinterpret_cast<OutByte*>(*out);
    OutByte* outEnd = q + *outLeft;
    // Positions and counts are written back whatever the result, so after a full output or a
    // partial character the caller can resume from where the converter stopped.
    int rc = f(cs, &p, inEnd, &q, outEnd);
    *inLeft -= static_cast<size_t>(p - reinterpret_cast<InByte*>(*in));
    *outLeft -= static_cast<size_t>(q - reinterpret_cast<OutByte*>(*out));
    *in = reinterpret_cast<const In*>(p);
    *out = reinterpret_cast<Out*>(q);
    return rc;
}

size_t unitLength(const orl_wchar* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

} // namespace

int orl_to_utf8_r(orl_cs* cs, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
    cs = orlResolve(cs);
    // This test comes before any use of inLeft, out or outLeft, so a flush call may pass null for
    // them.
    if (in == nullptr || *in == nullptr) {
        cs->inShift = 0;
        return ORL_CONV_DONE;
    }
    return runConverter(cs, convertersFor(cs).toUtf8, in, inLeft, out, outLeft);
}

int orl_from_utf8_r(orl_cs* cs, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
    cs = orlResolve(cs);
    // Unlike the flush of the calls that read local text, this one may have to write a byte, so
    // its result can be ORL_CONV_FULL.
    if (in == nullptr || *in == nullptr)
        return flushOut(cs, out, outLeft);
    return runConverter(cs, convertersFor(cs).fromUtf8, in, inLeft, out, outLeft);
}

int orl_to_ucs2_r(orl_cs* cs, const char** in, size_t* inLeft, orl_wchar** out, size_t* outLeft) {
    cs = orlResolve(cs);
    if (in == nullptr || *in == nullptr) {
        cs->inShift = 0;
        return ORL_CONV_DONE;
    }
    return runConverter(cs, convertersFor(cs).toUcs2, in, inLeft, out, outLeft);
}

int orl_from_ucs2_r(orl_cs* cs, const orl_wchar** in, size_t* inLeft, char** out, size_t* outLeft) {
    cs = orlResolve(cs);
    if (in == nullptr || *in == nullptr)
        return flushOut(cs, out, outLeft);
    return runConverter(cs, convertersFor(cs).fromUcs2, in, inLeft, out, outLeft);
}

namespace {

// One-shot shape shared by the four calls: fromLocal says whether the source is local text
// (input shift reset around it) or the destination is (output shift reset, then flushed).
template <typename In, typename Out, typename Conv>
int oneShot(orl_cs* cs, Conv conv, bool fromLocal, const In* src, int srcLen, Out* dst,
            int dstSize) {
    // Returns before the handle is touched, so its shift states stay as they were.
    if (dst == nullptr || dstSize <= 0)
        return 0;
    cs = orlResolve(cs);
    bool terminate = srcLen < 0;
    size_t inLeft = 0;
    if (src != nullptr) {
        if (terminate) {
            // The branch is chosen at compile time because strlen does not accept a pointer to
            // orl_wchar.
            if constexpr (sizeof(In) == 1) {
                inLeft = strlen(src);
            } else {
                inLeft = unitLength(src);
            }
        } else {
            inLeft = static_cast<size_t>(srcLen);
        }
    }
    // dstSize is at least 1 here, so taking off the terminator cannot wrap; a dstSize of 1 leaves
    // room 0 and yields the terminator alone.
    size_t room = static_cast<size_t>(dstSize) - (terminate ? 1 : 0);
    size_t outLeft = room;
    Out* out = dst;
    const In* in = src;
    if (fromLocal) {
        cs->inShift = 0;
    } else {
        cs->outShift = 0;
    }
    // Into EBCDIC double byte an open double-byte run keeps room for the SI that ends it.
    if (!fromLocal)
        cs->keepShiftIn = 1;
    // A null source must not reach conv, which would take it for a flush call. The result is
    // dropped: when the output fills up or the input ends inside a character, the text converted
    // so far stands.
    if (in != nullptr && inLeft > 0)
        conv(cs, &in, &inLeft, &out, &outLeft);
    cs->keepShiftIn = 0;
    if (fromLocal) {
        cs->inShift = 0;
    } else {
        // The test also keeps the UCS-2 instantiation compiling, since flushOut takes a char
        // output. It runs before the length is computed, so a shift-in it writes is counted.
        if constexpr (sizeof(Out) == 1)
            flushOut(cs, &out, &outLeft);
    }
    // For "abc" with srcLen -1 and dstSize 10, room is 9 and outLeft ends at 6 when each letter
    // gives one byte; the terminator goes to dst[3] and the result is 4.
    int written = static_cast<int>(room - outLeft);
    if (terminate) {
        dst[written] = 0;
        ++written;
    }
    return written;
}

} // namespace

int orl_to_utf8(orl_cs* cs, const char* src, int srcLen, char* dst, int dstSize) {
    return oneShot(cs, orl_to_utf8_r, true, src, srcLen, dst, dstSize);
}

int orl_from_utf8(orl_cs* cs, const char* src, int srcLen, char* dst, int dstSize) {
    return oneShot(cs, orl_from_utf8_r, false, src, srcLen, dst, dstSize);
}

int orl_to_ucs2(orl_cs* cs, const char* src, int srcLen, orl_wchar* dst, int dstSize) {
    return oneShot(cs, orl_to_ucs2_r, true, src, srcLen, dst, dstSize);
}

// srcLen counts units here, while dstSize counts bytes.
int orl_from_ucs2(orl_cs* cs, const orl_wchar* src, int srcLen, char* dst, int dstSize) {
    return oneShot(cs, orl_from_ucs2_r, false, src, srcLen, dst, dstSize);
}

namespace {

// Sizes the buffer at factor bytes for each source byte plus one for the terminator; a longer
// result would be cut by the one-shot call. *outLen is zeroed first, so it also reads 0 when null
// is returned. A null src gives an empty string, not a null result.
char* allocConvert(orl_cs* cs, bool fromLocal, const char* src, int srcLen, int* outLen,
                   int factor) {
    if (outLen != nullptr)
        *outLen = 0;
    size_t n = src == nullptr ? 0 : srcLen < 0 ? strlen(src) : static_cast<size_t>(srcLen);
    size_t size = factor * n + 1;
    // Keeps size within an int, as the one-shot calls take int sizes: with factor 2, n may reach
    // 1073741823, which gives a size of 2147483647.
    if (n > (0x7FFFFFFF - 1) / static_cast<size_t>(factor))
        return nullptr;
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr)
        return nullptr;
    // Passing the measured n instead of a negative srcLen stops the one-shot call from adding and
    // counting a terminator of its own. With size - 1 as its limit, buffer[written] stays inside
    // the buffer even when the output is full.
    int written =
        fromLocal ? orl_to_utf8(cs, src, static_cast<int>(n), buffer, static_cast<int>(size - 1))
                  : orl_from_utf8(cs, src, static_cast<int>(n), buffer, static_cast<int>(size - 1));
    buffer[written] = '\0';
    if (outLen != nullptr)
        *outLen = written;
    return buffer;
}

} // namespace

char* orl_fromu_alloc(orl_cs* cs, const char* utf8, int srcLen, int* outLen) {
    return allocConvert(cs, false, utf8, srcLen, outLen, 2);
}

char* orl_tou_alloc(orl_cs* cs, const char* local, int srcLen, int* outLen) {
    return allocConvert(cs, true, local, srcLen, outLen, 3);
}

// Matches the malloc in allocConvert. Null is accepted, so a failed result may be passed too.
void orl_free(void* buffer) {
    free(buffer);
}
