// The file systems of this host from the mount table.
#include "platform/fenn/filesystem_inventory.h"

#include "platform/fenn/host_files.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fenn {
namespace {

// Turns the kernel's mount table into a sorted XML list of device-backed file systems.
// writeFileSystems splits each line into its first three fields, decodes the device and mount
// point with unescaped, and collects them as Mount records. Sorting happens before any output, so
// the order of mounting does not show in the document. Sizes are asked for last, per mount point,
// while the elements are written.
struct Mount {
    std::string device;
    std::string point;
    std::string type;
};

// The mount table writes blanks, tabs, newlines and backslashes in its fields as \ooo.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs a backslash and three octal digits, the first at most 3 so that the value fits a
        // byte; anything else is copied unchanged. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

void writeFileSystems(XmlText& xml) {
    std::string text;
    std::vector<Mount> mounts;
    if (readWholeFile("/proc/self/mounts", text)) {
        std::string_view rest(text);
        while (!rest.empty()) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            std::string_view fields[3];
            for (std::string_view& f : fields) {
                size_t blank = line.find(' ');
                f = line.substr(0, blank);
                // The min keeps the removal within the line when no blank follows; missing fields
                // then come out empty.
                line.remove_prefix(std::min(line.size(), f.size() + 1));
            }
            // Only file systems on a device; proc, sysfs, tmpfs and the like have none.
            if (fields[0].empty() || fields[0][0] != '/')
                continue;
            // Decoding comes after the split, since a decoded blank would otherwise cut a path in
            // two.
            mounts.push_back({unescaped(fields[0]), unescaped(fields[1]), std::string(fields[2])});
        }
    }
    std::sort(mounts.begin(), mounts.end(),
              [](const Mount& a, const Mount& b) { return a.point < b.point; });
    xml.start("filesystems").open();
    for (const Mount& m : mounts) {
        struct statvfs st {};
        // Stays 0 when statvfs fails, so the mount is still listed.
        uint64_t total = 0;
        if (statvfs(m.point.c_str(), &st) == 0)
            total = uint64_t(st.f_blocks) * uint64_t(st.f_frsize);
        xml.start("filesystem")
            .attr("device", m.device)
            .attr("mountPoint", m.point)
            .attr("type", m.type)
            .attr("sizeBytes", total)
            .close();
    }
    xml.end("filesystems");
}

} // namespace fenn
