// Deterministic gzip compression over zlib.
#include "platform/fenn/gzip_text.h"

#include <zlib.h>

namespace fenn {

bool gzipText(std::string_view text, std::string& out) {
    z_stream zs{};
    // 15 + 16: the largest window with a gzip wrapper; zlib's default gzip header holds
    // time 0, no name and no comment.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&zs, uLong(text.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    int rc = deflate(&zs, Z_FINISH);
    size_t written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return false;
    out.resize(written);
    return true;
}

} // namespace fenn
