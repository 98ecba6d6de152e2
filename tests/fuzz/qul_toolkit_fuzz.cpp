// Fuzz target of the logging library's configuration: the properties reader into the
// configuration registry, the toolkit open that builds the objects it names, and logging
// through the agent's loggers and a few short names.
//
// Input: the properties file of the open, and after a NUL byte the file read by
// QulLoadAdditionalProperties. Everything runs in a private working directory that is emptied
// after each input. So that no file is written outside it and no machine-wide semaphore is
// made, every "/" of the input is read as "_" and the multi-process file handler's class name
// is spoilt.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "quill/src/qul_log.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"

namespace {

const char* const LOGGERS[] = {"agentLogger.agentConsoleLogger",
                               "agentLogger.agentMessageLogger",
                               "agentLogger.agentTraceLogger",
                               "agentLogger.agentTraceErrorLogger",
                               QUL_ERROR_LOGGER,
                               "l",
                               "a.b"};

// The input with every path made relative and the multi-process handler's name spoilt.
std::string confined(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '/')
            c = '_';
    for (size_t at = text.find("multiproc"); at != std::string::npos;
         at = text.find("multiproc", at))
        text[at + 8] = 'd';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string run = fuzz::workPath("run");
    if (mkdir(run.c_str(), 0700) != 0 || chdir(run.c_str()) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = confined(data, size);
    data = reinterpret_cast<const uint8_t*>(text.data());
    static const std::string first = fuzz::workPath("first.properties");
    static const std::string second = fuzz::workPath("second.properties");
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t firstSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    fuzz::writeFile(first, data, firstSize);
    if (QulOpenToolkit(first.c_str()) == 1) {
        if (nul != nullptr) {
            fuzz::writeFile(second, nul + 1, size - firstSize - 1);
            (void)QulLoadAdditionalProperties(second.c_str());
        }
        for (const char* name : LOGGERS) {
            QulObject* logger = QulGetObject(name, nullptr);
            if (logger == nullptr)
                continue;
            QulLogError(logger, nullptr, 1, 2, "error %1$s %2$d", QUL_PARM_STRING, "x",
                        QUL_PARM_INT, 7, 0);
            (void)QulLogDebugMin(logger, "file.cpp", "function", 1, "trace %s",
                                 QUL_PARM_STRING, "y", 0);
            (void)QulLogText(logger, "text %d", QUL_PARM_INT, 1, 0);
            QulReleaseObject(logger);
        }
        QulCloseToolkit();
    }
    fuzz::emptyDir(fuzz::workPath("run"));
    return 0;
}
