// Trace records per second through the agent's trace path (a problem-determination logger at
// DEBUG_MIN into a rolling file handler with the agent's XML formatter) against spdlog's
// synchronous file sinks writing the same XML record; one thread and four threads.
//
// The fair peers flush every record, so that each record is in the kernel when the call
// returns, as the agent's are: spdlog's basic and rotating file sinks with flush_on(trace)
// and a pattern that builds the agent's record field by field. The unflushed basic sink with
// its own short pattern is printed for information only.
//
// Each round runs every writer once, side by side, starting with a different one each round;
// the figures are the medians of the rounds.
// Usage: trace_bench [records per thread] [rounds]
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quill/src/qul_log.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/qul_typed_args.h"

namespace {

double seconds(const std::function<void(int)>& body, int threads) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(body, t);
    for (auto& th : pool)
        th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The agent's XML trace record as a pattern: the same elements, attributes and line ends.
std::string xmlPattern(const std::string& host) {
    return "<Trace Level=\"MIN\">\n"
           " <Time Millis=\"%E%e\">%Y-%m-%d %H:%M:%S.%e%z</Time>\n"
           " <Server Format=\"IP\">" +
           host +
           "</Server>\n"
           " <ProductId>PLU</ProductId>\n"
           " <LogText><![CDATA[%v]]></LogText>\n"
           " <LogAttribs><Key>organization</Key><Value>CORVANE</Value></LogAttribs>\n"
           " <Source FileName=\"%g\" Method=\"%!\" Line=\"%#\"/>\n"
           " <Thread>%t</Thread>\n"
           " <Process>%P</Process>\n"
           "</Trace>"; // spdlog adds the end of line
}

struct Writer {
    Writer(const char* l, std::function<void(int, int)> r, std::string f)
        : label(l), record(std::move(r)), file(std::move(f)) {}
    const char* label;
    std::function<void(int, int)> record; // (index, thread)
    std::string file;
    std::vector<double> rate[2]; // one and four threads
    double bytesPerRecord = 0;
};

// Runs the rounds and prints the medians; gives the scratch directory.
std::string run(int argc, char** argv) {
    int records = argc > 1 ? atoi(argv[1]) : 20000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    char name[] = "/tmp/tbenchXXXXXX";
    std::string dir = mkdtemp(name);
    char host[256] = "";
    gethostname(host, sizeof host - 1);

    QulOpenToolkit(nullptr);
    QulObject* formatter = QulGetObject("agentFormatter", "qul_xmlformatter");
    QulObject* handler = QulGetObject("traceHandler", "qul_filehandler");
    QulSetObjProp(handler, "formatterName", "agentFormatter");
    QulSetObjProp(handler, "maxFileBytes", "2000000000");
    QulSetObjProp(handler, "maxFiles", "2");
    QulSetObjProp(handler, "fileName", (dir + "/trace.log").c_str());
    QulObject* logger = QulGetObject("agentLogger.agentTraceLogger.CORE", "qul_pdlogger");
    QulSetObjProp(logger, "level", "DEBUG_MIN");
    QulSetObjProp(logger, "organization", "CORVANE");
    QulSetObjProp(logger, "product", "PLU");
    QulSetObjProp(logger, "listenerNames", "traceHandler");

    auto basic = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/basic.log", true);
    auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        dir + "/rotating.log", 2000000000, 2);
    auto plain = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/plain.log", true);
    std::string pattern = xmlPattern(host);
    spdlog::logger basicLog("basic", basic), rotatingLog("rotating", rotating),
        plainLog("plain", plain);
    for (spdlog::logger* l : {&basicLog, &rotatingLog}) {
        l->set_pattern(pattern, spdlog::pattern_time_type::local);
        l->flush_on(spdlog::level::trace);
    }
    for (spdlog::logger* l : {&basicLog, &rotatingLog, &plainLog})
        l->set_level(spdlog::level::debug);

    auto spd = [](spdlog::logger& l) {
        return [&l](int i, int t) {
            l.log(spdlog::source_loc{__FILE__, __LINE__, "main"}, spdlog::level::debug,
                  "record {} of thread {}", i, t);
        };
    };
    std::vector<Writer> writers = {
        {"here", [&](int i, int t) {
             qul::qulCallTyped(
                 [&](auto... typed) {
                     return QulLogDebugMin(logger, __FILE__, "main", __LINE__,
                                           "record %d of thread %d", typed...);
                 },
                 i, t);
         }, dir + "/trace.log"},
        {"spdlog basic, flushed", spd(basicLog), dir + "/basic.log"},
        {"spdlog rotating, flushed", spd(rotatingLog), dir + "/rotating.log"},
        {"spdlog basic, unflushed, short pattern", spd(plainLog), dir + "/plain.log"},
    };

    double written = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            int threads = k == 0 ? 1 : 4;
            // Each round starts with another writer, so that none always runs right after
            // the same one (the file writes of one writer leave work to the kernel that the
            // next one meets).
            for (size_t n = 0; n < writers.size(); ++n) {
                Writer& w = writers[(n + static_cast<size_t>(round)) % writers.size()];
                double s = seconds(
                    [&](int t) {
                        for (int i = 0; i < records; ++i)
                            w.record(i, t);
                    },
                    threads);
                w.rate[k].push_back(static_cast<double>(records) * threads / s);
            }
            written += static_cast<double>(records) * threads;
        }
    }
    plainLog.flush();
    for (Writer& w : writers)
        w.bytesPerRecord =
            static_cast<double>(std::filesystem::file_size(w.file)) / written;

    printf("%d rounds of %d records per thread; medians\n", rounds, records);
    for (int k = 0; k < 2; ++k) {
        double ours = median(writers[0].rate[k]);
        printf("%d thread(s):\n", k == 0 ? 1 : 4);
        for (Writer& w : writers) {
            double rate = median(w.rate[k]);
            printf("  %-40s %9.0f records/s, %5.1f bytes/record, here/peer %.2f\n", w.label,
                   rate, w.bytesPerRecord, ours / rate);
        }
    }
    QulReleaseObject(logger);
    QulReleaseObject(handler);
    QulReleaseObject(formatter);
    QulCloseToolkit();
    writers.clear();
    spdlog::drop_all();
    return dir;
}

} // namespace

int main(int argc, char** argv) {
    // The files go once every sink is closed.
    std::filesystem::remove_all(run(argc, argv));
    return 0;
}
