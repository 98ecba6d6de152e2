// Unsigned 128-bit integers for the exact float digits of the printf engine: the compiler's
// type where it has one, else a pair of 64-bit limbs with the same modulo-2^128 arithmetic, so
// that 32-bit and 64-bit builds give the same digits.
#pragma once

#include <cstdint>
#include <type_traits>

// hi x 2^64 + lo. Behaves like the built-in unsigned 128-bit type for the operations below:
// results are taken modulo 2^128, shift counts must lie in 0..127 and divisors must not be 0
// (as for the built-in type). A value is made from an unsigned 64-bit number, and cut back to
// an integer type by static_cast (its low bits).
struct OrlUint128 {
    uint64_t hi;
    uint64_t lo;

    constexpr OrlUint128() : hi(0), lo(0) {}
    constexpr OrlUint128(uint64_t value) : hi(0), lo(value) {}
    constexpr OrlUint128(uint64_t high, uint64_t low) : hi(high), lo(low) {}

    template <typename T>
        requires std::is_integral_v<T>
    explicit constexpr operator T() const {
        return static_cast<T>(lo);
    }

    friend constexpr bool operator==(OrlUint128 a, OrlUint128 b) {
        return a.hi == b.hi && a.lo == b.lo;
    }
    friend constexpr bool operator<(OrlUint128 a, OrlUint128 b) {
        return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
    }

    friend constexpr OrlUint128 operator&(OrlUint128 a, OrlUint128 b) {
        return {a.hi & b.hi, a.lo & b.lo};
    }
    friend constexpr OrlUint128 operator|(OrlUint128 a, OrlUint128 b) {
        return {a.hi | b.hi, a.lo | b.lo};
    }
    friend constexpr OrlUint128 operator<<(OrlUint128 a, int n) {
        if (n == 0)
            return a;
        if (n >= 64)
            return {a.lo << (n - 64), 0};
        return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
    }
    friend constexpr OrlUint128 operator>>(OrlUint128 a, int n) {
        if (n == 0)
            return a;
        if (n >= 64)
            return {0, a.hi >> (n - 64)};
        return {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
    }

    friend constexpr OrlUint128 operator+(OrlUint128 a, OrlUint128 b) {
        const uint64_t lo = a.lo + b.lo;
        return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
    }
    friend constexpr OrlUint128 operator-(OrlUint128 a, OrlUint128 b) {
        return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo};
    }
    friend constexpr OrlUint128 operator*(OrlUint128 a, OrlUint128 b) {
        OrlUint128 r = product(a.lo, b.lo);
        r.hi += a.hi * b.lo + a.lo * b.hi;
        return r;
    }
    friend constexpr OrlUint128 operator/(OrlUint128 a, OrlUint128 b) {
        OrlUint128 q, r;
        divide(a, b, q, r);
        return q;
    }
    friend constexpr OrlUint128 operator%(OrlUint128 a, OrlUint128 b) {
        OrlUint128 q, r;
        divide(a, b, q, r);
        return r;
    }

    constexpr OrlUint128& operator&=(OrlUint128 b) { return *this = *this & b; }
    constexpr OrlUint128& operator*=(OrlUint128 b) { return *this = *this * b; }
    constexpr OrlUint128& operator/=(OrlUint128 b) { return *this = *this / b; }

private:
    // The full 128-bit product of two 64-bit numbers, from their 32-bit halves.
    static constexpr OrlUint128 product(uint64_t a, uint64_t b) {
        const uint64_t half = 0xFFFFFFFFu;
        const uint64_t p00 = (a & half) * (b & half);
        const uint64_t p01 = (a & half) * (b >> 32);
        const uint64_t p10 = (a >> 32) * (b & half);
        const uint64_t p11 = (a >> 32) * (b >> 32);
        const uint64_t middle = (p00 >> 32) + (p01 & half) + (p10 & half);
        return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & half)};
    }

    // Quotient and remainder. A divisor below 2^32 goes by four 32-bit steps (each partial
    // dividend is below divisor x 2^32, so it fits 64 bits); a larger one bit by bit.
    static constexpr void divide(OrlUint128 n, OrlUint128 d, OrlUint128& q, OrlUint128& r) {
        const uint64_t half = 0xFFFFFFFFu;
        if (d.hi == 0 && d.lo <= half) {
            const uint64_t parts[4] = {n.hi >> 32, n.hi & half, n.lo >> 32, n.lo & half};
            uint64_t quotients[4] = {0, 0, 0, 0};
            uint64_t rest = 0;
            for (int i = 0; i < 4; ++i) {
                const uint64_t partial = (rest << 32) | parts[i];
                quotients[i] = partial / d.lo;
                rest = partial % d.lo;
            }
            q = {(quotients[0] << 32) | quotients[1], (quotients[2] << 32) | quotients[3]};
            r = rest;
            return;
        }
        q = 0;
        r = 0;
        for (int i = 127; i >= 0; --i) {
            r = (r << 1) | ((n >> i) & 1);
            if (!(r < d)) {
                r = r - d;
                q = q | (OrlUint128(1) << i);
            }
        }
    }
};

// The type the digit routine computes with. ORL_PORTABLE_UINT128 forces the limb form where
// the compiler has the built-in type (the tests build it both ways).
#if defined(__SIZEOF_INT128__) && !defined(ORL_PORTABLE_UINT128)
typedef unsigned __int128 orl_uint128;
#else
typedef OrlUint128 orl_uint128;
#endif
