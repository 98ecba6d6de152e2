// The software inventory of this host from the package status database.
#include "platform/fenn/software_inventory.h"

#include "platform/fenn/host_files.h"

#include <algorithm>
#include <string_view>

namespace fenn {
namespace {

// One stanza's fields that the inventory keeps.
struct Package {
    std::string_view name;
    std::string_view status;
    std::string_view version;
    std::string_view architecture;
    std::string_view installedSize;
    std::string_view section;
    std::string_view summary; // the first line of the description
};

// The stanza's value for a field line "Key: value", when the line has that key.
bool takeField(std::string_view line, std::string_view key, std::string_view& value) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ':')
        return false;
    value = trimmed(line.substr(key.size() + 1));
    return true;
}

void writePackage(XmlText& xml, const Package& p) {
    // "install ok installed" (and "hold ok installed"): the last word is the state.
    std::string_view status = p.status;
    size_t blank = status.rfind(' ');
    std::string_view state = blank == std::string_view::npos ? status : status.substr(blank + 1);
    if (p.name.empty() || state != "installed")
        return;
    xml.start("package")
        .attr("name", p.name)
        .attr("version", p.version)
        .attr("architecture", p.architecture)
        .attr("installedSizeKB", p.installedSize)
        .attr("section", p.section)
        .attr("summary", p.summary)
        .close();
}

} // namespace

bool writeSoftware(XmlText& xml, const std::string& statusPath) {
    std::string text;
    if (!readWholeFile(statusPath, text))
        return false;
    xml.start("software").attr("source", "dpkg").open();
    Package p;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (trimmed(line).empty()) {
            writePackage(xml, p);
            p = Package();
            continue;
        }
        // Continuation lines (a blank or tab first) belong to a multi-line field.
        if (line[0] == ' ' || line[0] == '\t')
            continue;
        switch (line[0]) {
        case 'P':
            (void)takeField(line, "Package", p.name);
            break;
        case 'S':
            (void)(takeField(line, "Status", p.status) || takeField(line, "Section", p.section));
            break;
        case 'V':
            (void)takeField(line, "Version", p.version);
            break;
        case 'A':
            (void)takeField(line, "Architecture", p.architecture);
            break;
        case 'I':
            (void)takeField(line, "Installed-Size", p.installedSize);
            break;
        case 'D':
            (void)takeField(line, "Description", p.summary);
            break;
        default:
            break;
        }
    }
    writePackage(xml, p); // the last stanza may end without an empty line
    xml.end("software");
    return true;
}

} // namespace fenn
