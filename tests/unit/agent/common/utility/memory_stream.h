// A Stream over memory for stream tests: reads come from `source` (at most `readLimit` bytes
// per call, then `endCode`), writes go to `sink` (at most `writeLimit` bytes per call; a
// `writeResult` other than 0 is returned instead of writing).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/utility/stream.h"

struct MemoryStream {
    std::string source;
    size_t readPos = 0;
    int32_t readLimit = INT32_MAX;
    int32_t endCode = STREAM_END;
    std::string sink;
    std::vector<int32_t> writes; // length of every write call
    int32_t writeLimit = INT32_MAX;
    int32_t writeResult = 0;
    int32_t openResult = 0;
    int opens = 0, closes = 0;
    Stream stream{};

    MemoryStream() {
        stream.ctx = this;
        stream.open = [](void* c) -> int32_t {
            auto* m = static_cast<MemoryStream*>(c);
            ++m->opens;
            return m->openResult;
        };
        stream.read = [](void* c, char* buf, int32_t size, int32_t) -> int32_t {
            auto* m = static_cast<MemoryStream*>(c);
            if (m->readPos >= m->source.size())
                return m->endCode;
            size_t n = std::min({static_cast<size_t>(size), static_cast<size_t>(m->readLimit),
                                 m->source.size() - m->readPos});
            memcpy(buf, m->source.data() + m->readPos, n);
            m->readPos += n;
            return static_cast<int32_t>(n);
        };
        stream.write = [](void* c, const char* bytes, int32_t len, int32_t) -> int32_t {
            auto* m = static_cast<MemoryStream*>(c);
            m->writes.push_back(len);
            if (m->writeResult != 0)
                return m->writeResult;
            int32_t n = std::min(len, m->writeLimit);
            m->sink.append(bytes, static_cast<size_t>(n));
            return n;
        };
        stream.close = [](void* c) -> int32_t {
            ++static_cast<MemoryStream*>(c)->closes;
            return 0;
        };
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
};
