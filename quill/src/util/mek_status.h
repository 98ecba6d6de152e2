// The status pair that every fallible operation of the portable layer returns.
#pragma once

#include <cstdint>

// kind '-' success, 'p' platform error with the system error number in code.
struct MekStatus {
    char kind;
    int32_t code;
};

// Code given for a missing or unusable argument (invalid argument).
constexpr int32_t MEK_CODE_INVALID = 22;
// Code given when a bounded wait gave up (timer expired).
constexpr int32_t MEK_CODE_TIMEOUT = 62;
// Code given when the host name cannot be obtained.
constexpr int32_t MEK_CODE_NO_HOST = 89;

inline MekStatus mekOk() { return MekStatus{'-', 0}; }
inline MekStatus mekError(int32_t code) { return MekStatus{'p', code}; }
inline bool mekIsOk(MekStatus s) { return s.kind == '-'; }
