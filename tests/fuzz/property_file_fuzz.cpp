// Fuzz target of the agent's property files: the input is read as a property file, looked up,
// written whole to a second file and read again; every line of the input also goes through
// the line rules of files and of protocol bodies.
#include <string>

#include "agent/common/utility/property_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::workDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workPath("in.properties");
    static const std::string copy = fuzz::workPath("out.properties");
    fuzz::writeFile(path, data, size);
    PropList* list = nullptr;
    if (createPropList(path.c_str(), &list) == PROP_OK && list != nullptr) {
        for (const char* name : {"a", "name", "serverGUID", ""})
            (void)getPropValueNoTrace(list, name);
        if (writeProps(copy.c_str(), list, 1) == PROP_OK) {
            PropList* again = nullptr;
            if (createPropList(copy.c_str(), &again) == PROP_OK)
                deletePropList(again);
        }
        (void)rmPropEntry(list, "a");
        deletePropList(list);
    }
    // The line rules, on each LF-ended line (NUL bytes end a line's text here).
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        std::string strict = line;
        char* name = nullptr;
        char* value = nullptr;
        (void)parseln(line.data(), &name, &value);
        (void)parselnStrict(strict.data(), &name, &value);
        start = end + 1;
    }
    return 0;
}
