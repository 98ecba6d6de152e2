// Speed of orl_snprintf against the C library's snprintf on one mix of formats: integers with
// flags and widths, strings, positional arguments and floating values. Prints the time per
// call of each and the ratio (C library time / library time; 1.0 means as fast).
//
// usage: orl_printf_bench [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "orl/orl_printf.h"

namespace {

volatile int sink;

// Runs the mix `iterations` times through F (a snprintf-shaped call); seconds taken.
template <typename F> double timeMix(long iterations, F format) {
    char buffer[256];
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        int v = static_cast<int>(i);
        int n = 0;
        n += format(buffer, sizeof(buffer), "%d", v);
        n += format(buffer, sizeof(buffer), "[%-8d|%+6d|%08x|%#o]", v, -v, v, v & 0777);
        n += format(buffer, sizeof(buffer), "%s: %.3s %10s", "agent", "version", "ok");
        n += format(buffer, sizeof(buffer), "\n%1$s version %2$s - Build %3$s\n\n", "kestrun",
                    "7.2.0.4", "20261221-1500");
        n += format(buffer, sizeof(buffer), "%2$s=%1$d (%3$s)", v, "count", "done");
        n += format(buffer, sizeof(buffer), "%lld bytes, %u files", 1234567890123LL,
                    static_cast<unsigned>(v));
        n += format(buffer, sizeof(buffer), "%.2f%% %e", v / 7.0, v * 1.5e10);
        sink = n;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? atol(argv[1]) : 200000;
    if (iterations <= 0)
        iterations = 200000;
    const int callsPerMix = 7;
    auto orl = [](char* b, size_t n, const char* f, auto... a) {
        return orl_snprintf(nullptr, nullptr, b, n, f, a...);
    };
    auto libc = [](char* b, size_t n, const char* f, auto... a) { return snprintf(b, n, f, a...); };
    timeMix(iterations / 10, orl); // warm up
    double orlTime = timeMix(iterations, orl);
    double libcTime = timeMix(iterations, libc);
    double calls = static_cast<double>(iterations) * callsPerMix;
    printf("orl_snprintf %.1f ns/call, snprintf %.1f ns/call, ratio %.2f\n", orlTime / calls * 1e9,
           libcTime / calls * 1e9, libcTime / orlTime);
    return 0;
}
