// The library's printf family, for now over the C library's formatter (which accepts the
// positional form too).
#include "orl/orl_printf.h"

int orl_vfprintf(orl_cs*, orl_loc*, FILE* stream, const char* format, va_list args) {
    if (stream == nullptr || format == nullptr)
        return -1;
    int n = vfprintf(stream, format, args);
    return n < 0 ? -1 : n;
}

int orl_vprintf(orl_cs* cs, orl_loc* loc, const char* format, va_list args) {
    return orl_vfprintf(cs, loc, stdout, format, args);
}

int orl_vsprintf(orl_cs*, orl_loc*, char* buffer, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr)
        return -1;
    int n = vsprintf(buffer, format, args);
    return n < 0 ? -1 : n;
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
