// Test helper: a handler class that records every event it receives, and a scope that opens
// the toolkit and routes the error logger's reports into such a handler.
#pragma once

#include <string>
#include <vector>

#include "quill/src/qul_event.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_handler.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"

namespace qul_test {

struct Record {
    std::string handler;
    QulLevel level;
    bool isMessage;
    int32_t number;
    std::string text;
    std::string srcFile;     // "<none>" when absent
    std::string srcFunction; // "<none>" when absent
    int32_t parms;
};

inline std::vector<Record>& records() {
    static std::vector<Record> all;
    return all;
}

inline std::string eventProp(QulEvent* ev, const char* name) {
    int found = 0;
    char* v = QulGetEventProp(ev, name, &found);
    std::string s = found != 0 ? v : "<none>";
    FermMemoryFree(v);
    return s;
}

inline void captureProcess(QulObject* handler, QulEvent* ev) {
    char* text = qulIntlBindI18Msg(ev->message);
    records().push_back(Record{handler->name, ev->level, ev->isMessage, ev->message->number,
                               text, eventProp(ev, QUL_PROP_SRCFILE),
                               eventProp(ev, QUL_PROP_SRCFUNCTION),
                               qulIntlParmListGetCount(ev->message->parms)});
    FermMemoryFree(text);
    QulBasicObjectFLog(handler, ev);
}

constexpr const char* CAPTURE_CLASS = "test_capture";

// Registers the capture class (again after every close).
inline void addCaptureClass() {
    QulAddHandlerClass(CAPTURE_CLASS, nullptr, nullptr, nullptr, QulBasicHandlerFCfgChange,
                       captureProcess, nullptr, nullptr);
}

// Opens the toolkit; the error logger reports into the handler "test.errors" only.
class Toolkit {
public:
    explicit Toolkit(const char* path = nullptr) {
        records().clear();
        addCaptureClass();
        opened = QulOpenToolkit(path);
        errors = QulGetObject(QUL_ERROR_LOGGER, nullptr);
        QulObject* stderrHandler = QulGetObject(QUL_STDERR_HANDLER, nullptr);
        QulRemListener(errors, stderrHandler);
        QulReleaseObject(stderrHandler);
        capture = QulGetObject("test.errors", CAPTURE_CLASS);
        QulAddListener(errors, capture);
    }
    ~Toolkit() {
        QulReleaseObject(capture);
        QulReleaseObject(errors);
        QulCloseToolkit();
    }
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    int opened = 0;
    QulObject* errors = nullptr;
    QulObject* capture = nullptr;
};

} // namespace qul_test
