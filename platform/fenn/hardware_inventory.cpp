// The hardware inventory of this host.
#include "platform/fenn/hardware_inventory.h"

#include "platform/fenn/filesystem_inventory.h"
#include "platform/fenn/host_files.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace fenn {
namespace {

// DMI identification readable without privileges; the serial numbers and UUID are written
// too when the scanner runs as root.
constexpr const char* DMI_FIELDS[] = {
    "sys_vendor",   "product_name", "product_version", "product_serial", "product_uuid",
    "board_vendor", "board_name",   "board_version",   "board_serial",   "bios_vendor",
    "bios_version", "bios_date",    "chassis_vendor",  "chassis_type",   "chassis_serial"};

// The per-processor fields of /proc/cpuinfo that describe the processor model, not its current state.
struct CpuField {
    // Compared exactly with the trimmed text before the colon, so "model" does not also pick up
    // "model name".
    const char* key;
    // The attribute name written to the document, free of the blanks that the keys may contain.
    const char* attribute;
};
// Holds x86 keys as well as the "CPU ..." keys of ARM. A key that a processor lacks is skipped, so
// one table serves both, and the order here is the order of the attributes.
constexpr CpuField CPU_FIELDS[] = {{"vendor_id", "vendor"},     {"model name", "model"},
                                   {"cpu family", "family"},    {"model", "modelNumber"},
                                   {"stepping", "stepping"},    {"cache size", "cache"},
                                   {"physical id", "socket"},   {"core id", "core"},
                                   {"cpu cores", "cores"},      {"CPU implementer", "implementer"},
                                   {"CPU part", "part"},        {"CPU variant", "variant"},
                                   {"CPU revision", "revision"}};

// Block devices that are not disks.
constexpr const char* SKIPPED_BLOCK_PREFIXES[] = {"loop", "ram", "zram"};

// Combines the kernel's view from uname with the distribution name from os-release. A source that
// fails leaves its values empty, and the element is written all the same.
void writeSystem(XmlText& xml) {
    struct utsname u {};
    char host[256] = "";
    // The last byte is kept out of the call and stays zero, so a name cut to fit is still
    // terminated.
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    uname(&u);
    std::string osName;
    std::string release;
    if (readWholeFile("/etc/os-release", release)) {
        std::string_view rest(release);
        while (!rest.empty()) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            // The prefix is 12 characters long, the same count that is removed next. A line
            // PRETTY_NAME="Linux 1" leaves "Linux 1" in quotes, and the quotes go only when both
            // are there; the size check keeps a lone quote from counting as a pair.
            if (line.substr(0, 12) == "PRETTY_NAME=") {
                line.remove_prefix(12);
                if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
                    line = line.substr(1, line.size() - 2);
                osName = line;
            }
        }
    }
    xml.start("system")
        .attr("hostname", host)
        .attr("os", u.sysname)
        .attr("release", u.release)
        .attr("build", u.version)
        .attr("machine", u.machine)
        .attr("distribution", osName)
        .close();
}

void writeDmi(XmlText& xml) {
    const std::string dir = "/sys/class/dmi/id/";
    xml.start("dmi");
    // Each entry is both the file name under dir and the attribute name. readValue gives "" for a
    // file that is absent or closed to this user, so an unprivileged scan goes on with empty
    // values.
    for (const char* field : DMI_FIELDS)
        xml.attr(field, readValue(dir + field));
    xml.close();
}

// Parses the whole text into one key/value map per processor before writing, because the count
// attribute precedes the processor elements. When /proc/cpuinfo cannot be read, no element is
// written at all.
void writeProcessors(XmlText& xml) {
    std::string text;
    if (!readWholeFile("/proc/cpuinfo", text))
        return;
    // One block per processor, separated by empty lines; "key<tabs>: value" lines.
    std::vector<std::map<std::string, std::string>> cpus;
    std::map<std::string, std::string> current;
    std::string_view rest(text);
    auto flush = [&] {
        // Keeps only blocks with a "processor" key. This drops empty blocks from repeated blank
        // lines and trailing blocks about the machine as a whole, and it is what lets
        // cpu.at("processor") below succeed without a check.
        if (current.count("processor"))
            cpus.push_back(std::move(current));
        // Needed in both cases: it discards a rejected block and puts the moved-from map back into
        // a known state.
        current.clear();
    };
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        size_t colon = line.find(':');
        // Must come before the colon test, which would skip an empty line without ending the
        // block.
        if (trimmed(line).empty()) {
            flush();
            continue;
        }
        if (colon == std::string_view::npos)
            continue;
        current[std::string(trimmed(line.substr(0, colon)))] =
            std::string(trimmed(line.substr(colon + 1)));
    }
    // Stores the last block when the text does not end with an empty line; otherwise current is
    // empty and nothing is added.
    flush();
    xml.start("processors").attr("count", uint64_t(cpus.size())).open();
    for (const auto& cpu : cpus) {
        xml.start("processor").attr("id", cpu.at("processor"));
        for (const CpuField& f : CPU_FIELDS) {
            auto it = cpu.find(f.key);
            if (it != cpu.end())
                xml.attr(f.attribute, it->second);
        }
        xml.close();
    }
    xml.end("processors");
}

// Picks the two totals out of /proc/meminfo and passes them on as digits without the unit. A total
// that is not found stays "", and an unreadable file means no memory element.
void writeMemory(XmlText& xml) {
    std::string text;
    if (!readWholeFile("/proc/meminfo", text))
        return;
    std::string total;
    std::string swap;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = trimmed(line.substr(colon + 1));
        // Without a blank, find gives npos and the whole value is kept.
        value = value.substr(0, value.find(' ')); // "16318232 kB"
        if (key == "MemTotal")
            total = value;
        else if (key == "SwapTotal")
            swap = value;
    }
    xml.start("memory").attr("totalKB", total).attr("swapKB", swap).close();
}

void writeDisks(XmlText& xml) {
    xml.start("disks").open();
    for (const std::string& name : listDirectory("/sys/block")) {
        bool skipped = false;
        // rfind with position 0 can match only at the start of the name, so this is a prefix test:
        // "loop0" is skipped, while a name with "loop" further in is not.
        for (const char* prefix : SKIPPED_BLOCK_PREFIXES)
            skipped = skipped || name.rfind(prefix, 0) == 0;
        if (skipped)
            continue;
        const std::string dir = "/sys/block/" + name + "/";
        std::string sectors = readValue(dir + "size");
        // The size file counts 512-byte sectors whatever the device's block size.
        uint64_t bytes = strtoull(sectors.c_str(), nullptr, 10) * 512;
        xml.start("disk")
            .attr("name", name)
            .attr("sizeBytes", bytes)
            .attr("vendor", readValue(dir + "device/vendor"))
            .attr("model", readValue(dir + "device/model"))
            .attr("serial", readValue(dir + "device/serial"))
            .attr("rotational", readValue(dir + "queue/rotational"))
            .attr("removable", readValue(dir + "removable"))
            .close();
    }
    xml.end("disks");
}

// Joins two sources by interface name: getifaddrs supplies the IP addresses, /sys/class/net the
// list of interfaces and their properties. The directory listing decides what is written, so an
// interface without an address still appears.
void writeNetwork(XmlText& xml) {
    // The addresses of each interface, in text form and sorted.
    std::map<std::string, std::vector<std::string>> addresses;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An entry may come without an address, and reading its family would then dereference
            // null.
            if (a->ifa_addr == nullptr)
                continue;
            char text[INET6_ADDRSTRLEN] = "";
            int family = a->ifa_addr->sa_family;
            const void* raw = nullptr;
            if (family == AF_INET)
                raw = &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr;
            else if (family == AF_INET6)
                raw = &reinterpret_cast<struct sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            // raw stays null for families other than IPv4 and IPv6, such as link-layer entries,
            // which are thereby passed over.
            if (raw != nullptr && inet_ntop(family, raw, text, sizeof text) != nullptr)
                addresses[a->ifa_name].emplace_back(text);
        }
        freeifaddrs(list);
    }
    xml.start("network").open();
    for (const std::string& name : listDirectory("/sys/class/net")) {
        const std::string dir = "/sys/class/net/" + name + "/";
        // Creates an empty list for an interface that has no addresses, so no separate lookup is
        // needed. Sorting removes any dependence on the order in which the system reports them.
        auto& ips = addresses[name];
        std::sort(ips.begin(), ips.end());
        xml.start("interface")
            .attr("name", name)
            .attr("mac", readValue(dir + "address"))
            .attr("mtu", readValue(dir + "mtu"))
            .attr("type", readValue(dir + "type"));
        // With no children the element is closed at once; otherwise it is opened here and needs
        // the matching end after the addresses.
        if (ips.empty()) {
            xml.close();
            continue;
        }
        xml.open();
        for (const std::string& ip : ips)
            xml.start("address").attr("ip", ip).close();
        xml.end("interface");
    }
    xml.end("network");
}

// Lists devices by slot name in sorted order, with the ID values passed on as the text that /sys
// holds.
void writePci(XmlText& xml) {
    xml.start("pci").open();
    for (const std::string& slot : listDirectory("/sys/bus/pci/devices")) {
        const std::string dir = "/sys/bus/pci/devices/" + slot + "/";
        xml.start("device")
            .attr("slot", slot)
            .attr("class", readValue(dir + "class"))
            .attr("vendor", readValue(dir + "vendor"))
            .attr("device", readValue(dir + "device"))
            .attr("subsystemVendor", readValue(dir + "subsystem_vendor"))
            .attr("subsystemDevice", readValue(dir + "subsystem_device"))
            .close();
    }
    xml.end("pci");
}

} // namespace

// Each section writer appends one complete element between the open and the end here, so their
// order is the order in the document. The processor and memory sections may add nothing, when
// their /proc file cannot be read.
void writeHardware(XmlText& xml, bool full) {
    xml.start("hardware").open();
    writeSystem(xml);
    writeDmi(xml);
    writeProcessors(xml);
    writeMemory(xml);
    writeDisks(xml);
    writeNetwork(xml);
    writeFileSystems(xml);
    if (full)
        writePci(xml);
    xml.end("hardware");
}

} // namespace fenn
