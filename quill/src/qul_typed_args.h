// Builds the typed argument lists of the log calls from ordinary C++ arguments.
//
// qulCallTyped(f, args...) calls f(marker1, value1, marker2, value2, ..., 0). Integers of at
// most 32 bits, enums, bool, char, float, double, C strings and std::string are accepted.
// 64-bit integers travel as their decimal text (marker string): format them with "%s".
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>

#include "quill/src/qul_log.h"

namespace qul {

struct Int64Text {
    char text[24];
};

inline std::tuple<int, int> typedItem(bool v) { return {QUL_PARM_BOOL, v ? 1 : 0}; }
inline std::tuple<int, int> typedItem(char v) {
    return {QUL_PARM_CHAR, static_cast<int>(static_cast<unsigned char>(v))};
}
template <class T>
    requires((std::is_integral_v<T> && sizeof(T) <= 4 && !std::is_same_v<T, bool> &&
              !std::is_same_v<T, char>) ||
             std::is_enum_v<T>)
inline std::tuple<int, int32_t> typedItem(T v) {
    return {QUL_PARM_INT, static_cast<int32_t>(v)};
}
template <class T>
    requires(std::is_integral_v<T> && sizeof(T) == 8)
inline std::tuple<int, Int64Text> typedItem(T v) {
    Int64Text t;
    if constexpr (std::is_signed_v<T>)
        snprintf(t.text, sizeof t.text, "%" PRId64, static_cast<int64_t>(v));
    else
        snprintf(t.text, sizeof t.text, "%" PRIu64, static_cast<uint64_t>(v));
    return {QUL_PARM_STRING, t};
}
inline std::tuple<int, double> typedItem(float v) { return {QUL_PARM_FLOAT, v}; }
inline std::tuple<int, double> typedItem(double v) { return {QUL_PARM_DOUBLE, v}; }
inline std::tuple<int, const char*> typedItem(const char* v) {
    return {QUL_PARM_STRING, v != nullptr ? v : "(null)"};
}
inline std::tuple<int, const char*> typedItem(const std::string& v) {
    return {QUL_PARM_STRING, v.c_str()};
}

inline int passItem(int v) { return v; }
inline double passItem(double v) { return v; }
inline const char* passItem(const char* v) { return v; }
inline const char* passItem(const Int64Text& v) { return v.text; }

template <class F, class... A>
auto qulCallTyped(F&& f, const A&... args) {
    auto items = std::tuple_cat(typedItem(args)...);
    return std::apply([&](const auto&... x) { return f(passItem(x)..., 0); }, items);
}

} // namespace qul
