// Trace records per second through the agent's trace path (a problem-determination logger at
// DEBUG_MIN into a rolling file handler with the agent's XML formatter) against spdlog's
// synchronous basic file sink writing the same text; one thread and four threads.
// Usage: trace_bench [records per thread]
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

} // namespace

int main(int argc, char** argv) {
    int records = argc > 1 ? atoi(argv[1]) : 20000;
    char name[] = "/tmp/tbenchXXXXXX";
    std::string dir = mkdtemp(name);
    QulOpenToolkit(nullptr);
    QulObject* formatter = QulGetObject("agentFormatter", "qul_xmlformatter");
    QulObject* handler = QulGetObject("traceHandler", "qul_filehandler");
    QulSetObjProp(handler, "formatterName", "agentFormatter");
    QulSetObjProp(handler, "maxFileBytes", "16777216");
    QulSetObjProp(handler, "maxFiles", "2");
    QulSetObjProp(handler, "fileName", (dir + "/trace.log").c_str());
    QulObject* logger = QulGetObject("agentLogger.agentTraceLogger.CORE", "qul_pdlogger");
    QulSetObjProp(logger, "level", "DEBUG_MIN");
    QulSetObjProp(logger, "organization", "CORVANE");
    QulSetObjProp(logger, "product", "PLU");
    QulSetObjProp(logger, "listenerNames", "traceHandler");

    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spd.log", true);
    spdlog::logger spd("bench", sink);
    spd.set_level(spdlog::level::debug);

    for (int threads : {1, 4}) {
        double ours = seconds(
            [&](int t) {
                for (int i = 0; i < records; ++i)
                    qul::qulCallTyped(
                        [&](auto... typed) {
                            return QulLogDebugMin(logger, __FILE__, "main", __LINE__,
                                                  "record %d of thread %d", typed...);
                        },
                        i, t);
            },
            threads);
        double theirs = seconds(
            [&](int t) {
                for (int i = 0; i < records; ++i)
                    spd.debug("record {} of thread {}", i, t);
            },
            threads);
        double total = static_cast<double>(records) * threads;
        printf("%d thread(s): %.0f records/s here, %.0f records/s spdlog, ratio %.2f\n", threads,
               total / ours, total / theirs, theirs / ours);
    }
    QulReleaseObject(logger);
    QulReleaseObject(handler);
    QulReleaseObject(formatter);
    QulCloseToolkit();
    std::filesystem::remove_all(dir);
    return 0;
}
