// Byte copies for the short pieces of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies n bytes, sizeof(W) <= n <= 2 * sizeof(W), as a head and a tail word that may overlap.
template <class W>
[[gnu::always_inline]] inline void mekCopyHeadTail(char* to, const char* from, size_t n) {
    W head, tail;
    memcpy(&head, from, sizeof(W));
    memcpy(&tail, from + n - sizeof(W), sizeof(W));
    memcpy(to, &head, sizeof(W));
    memcpy(to + n - sizeof(W), &tail, sizeof(W));
}

// Copies n bytes; pieces of up to 16 bytes are copied inline, in at most four moves.
[[gnu::always_inline]] inline void MekCopyBytes(char* to, const char* from, size_t n) {
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        mekCopyHeadTail<uint64_t>(to, from, n);
    } else if (n >= 4) {
        mekCopyHeadTail<uint32_t>(to, from, n);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
