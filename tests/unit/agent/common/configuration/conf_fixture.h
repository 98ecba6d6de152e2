// The fixture kestrun.ini (tests/fixtures/conf/kestrun.ini) edited for a test, and the values
// read back from a written kestrun.ini.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace kestrun_test {

// The fixture file without the lines of `removeKeys`, with agent_version set to `version`
// (unless empty) and `extra` appended.
inline std::string confFixtureWith(const std::vector<std::string>& removeKeys,
                                   const std::string& version = "", const std::string& extra = "") {
    std::istringstream in(readFile(KESTRUN_FIXTURES "/conf/kestrun.ini"));
    std::string out, line;
    while (std::getline(in, line)) {
        bool drop = false;
        for (const auto& k : removeKeys)
            drop = drop || line.rfind(k + " =", 0) == 0;
        if (!version.empty() && line.rfind("agent_version =", 0) == 0)
            line = "agent_version = " + version;
        if (!drop)
            out += line + "\n";
    }
    return out + extra;
}

// The value of the key's line in a written file (not its first line), "<none>" without one.
inline std::string lineOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return "<none>";
    const size_t start = at + 1 + key.size() + 3;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace kestrun_test
