// Throughput of the library's conversions against the C library's iconv on the same 16 MiB
// inputs. Built by hand-run target orl_benchmark; prints each pair's throughput and, at the
// end, the ratio of the library's throughput to iconv's, from runs of both in turns.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orl/orl_codeset.h"
#include "orl/orl_convert.h"

namespace {

constexpr size_t INPUT_SIZE = 16u << 20;

struct Pair {
    const char* label;
    const char* orlName;   // code set of the input (utf8 for UTF-8 -> UCS-2)
    const char* iconvFrom; // iconv's name of the input
    const char* iconvTo;
    bool toUcs2;
    const char16_t* sample; // text repeated to make the input
};

const Pair kPairs[] = {
    {"UTF-8 to UCS-2", "utf8", "UTF-8", "UTF-16LE", true,
     u"Inventory scan \u00e9t\u00e9 \u4e2d\u6587 \u3042\u3044 ok. "},
    {"ISO-8859-1 to UTF-8", "ISO88591", "ISO-8859-1", "UTF-8", false,
     u"Caf\u00e9 cr\u00e8me, na\u00efve r\u00e9sum\u00e9. "},
    {"EUC-JP to UTF-8", "EUCJP", "EUC-JP", "UTF-8", false,
     u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 abc "},
    {"GB18030 to UTF-8", "GB18030", "GB18030", "UTF-8", false,
     u"\u4e2d\u6587\u6587\u672c\u00e9\u20ac abc "},
    {"EBCDIC 1047 to UTF-8", "1047", "IBM1047", "UTF-8", false,
     u"HARDWARE SCAN complete: 42 items. "},
};

// The input of a pair: the sample in the input's encoding, repeated to INPUT_SIZE bytes.
std::string makeInput(const Pair& p) {
    iconv_t cd = iconv_open(p.iconvFrom, "UTF-16LE");
    std::u16string sample(p.sample);
    std::string unit(sample.size() * 4 + 16, '\0');
    char* src = reinterpret_cast<char*>(sample.data());
    size_t srcLeft = sample.size() * 2;
    char* dst = unit.data();
    size_t dstLeft = unit.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    unit.resize(unit.size() - dstLeft);
    std::string input;
    while (input.size() + unit.size() <= INPUT_SIZE)
        input += unit;
    return input;
}

struct Fixture {
    std::string input;
    std::vector<char> output;
    orl_cs* cs = nullptr;
    iconv_t cd = nullptr;
};

Fixture& fixture(int i) {
    static Fixture all[sizeof(kPairs) / sizeof(kPairs[0])];
    Fixture& f = all[i];
    if (f.input.empty()) {
        f.input = makeInput(kPairs[i]);
        f.output.resize(f.input.size() * 4 + 16);
        f.cs = orl_cs_new(kPairs[i].orlName);
        f.cd = iconv_open(kPairs[i].iconvTo, kPairs[i].iconvFrom);
    }
    return f;
}

void runOrl(int i) {
    Fixture& f = fixture(i);
    const char* in = f.input.data();
    size_t inLeft = f.input.size();
    if (kPairs[i].toUcs2) {
        orl_wchar* out = reinterpret_cast<orl_wchar*>(f.output.data());
        size_t outLeft = f.output.size() / 2;
        orl_to_ucs2_r(f.cs, &in, &inLeft, &out, &outLeft);
    } else {
        char* out = f.output.data();
        size_t outLeft = f.output.size();
        orl_to_utf8_r(f.cs, &in, &inLeft, &out, &outLeft);
    }
    benchmark::DoNotOptimize(f.output.data());
}

void runIconv(int i) {
    Fixture& f = fixture(i);
    char* in = f.input.data();
    size_t inLeft = f.input.size();
    char* out = f.output.data();
    size_t outLeft = f.output.size();
    iconv(f.cd, nullptr, nullptr, nullptr, nullptr);
    iconv(f.cd, &in, &inLeft, &out, &outLeft);
    benchmark::DoNotOptimize(f.output.data());
}

void BM_Orl(benchmark::State& state) {
    int i = static_cast<int>(state.range(0));
    state.SetLabel(kPairs[i].label);
    for (auto _ : state)
        runOrl(i);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture(i).input.size()));
}

void BM_Iconv(benchmark::State& state) {
    int i = static_cast<int>(state.range(0));
    state.SetLabel(kPairs[i].label);
    for (auto _ : state)
        runIconv(i);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture(i).input.size()));
}

BENCHMARK(BM_Orl)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

double seconds(void (*run)(int), int i) {
    auto start = std::chrono::steady_clock::now();
    run(i);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The library's and iconv's times of one pair, run in turns so that both meet the same load;
// the medians of nine turns each.
void sideBySide(int i, double* orl, double* ic) {
    std::vector<double> a, b;
    for (int k = 0; k < 9; ++k) {
        a.push_back(seconds(runOrl, i));
        b.push_back(seconds(runIconv, i));
    }
    *orl = median(a);
    *ic = median(b);
}

} // namespace

int main(int argc, char** argv) {
    // Tables from the build tree unless ORLDIR is set.
    if (getenv("ORLDIR") == nullptr)
        setenv("ORLDIR", ORL_CODESET_DIR, 1);
    orl_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printf("\n%-22s %12s %12s %8s\n", "conversion", "orl MB/s", "iconv MB/s", "ratio");
    for (int i = 0; i < static_cast<int>(sizeof(kPairs) / sizeof(kPairs[0])); ++i) {
        double mb = static_cast<double>(fixture(i).input.size()) / (1 << 20);
        double orlSeconds = 0, icSeconds = 0;
        sideBySide(i, &orlSeconds, &icSeconds);
        double orl = mb / orlSeconds;
        double ic = mb / icSeconds;
        printf("%-22s %12.1f %12.1f %8.2f\n", kPairs[i].label, orl, ic, orl / ic);
    }
    benchmark::Shutdown();
    return 0;
}
