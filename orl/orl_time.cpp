// Time formatting and parsing through the code set of the operating system's locale.
#include "orl/orl_time.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"
#include "orl/orl_textconv.h"
#include "orl/orl_types.h"

namespace {

struct FreeDeleter {
    void operator()(char* p) const { orl_free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// The normalised code-set name of the operating system's locale (read once by the library,
// again after the test hook resets it).
std::string osCodesetName() {
    char name[64];
    orl_os_cs_name(name, sizeof(name));
    return name;
}

// A handle of the operating system's locale code set, opened once per name and kept for the
// process (another thread may still convert through it); the pass-through handle while no
// table is found for it (the bytes then pass unchanged).
orl_cs* osHandle() {
    static std::mutex lock;
    // Never destroyed: the handles outlive every static destructor that may still format.
    static auto* handles = new std::map<std::string, orl_cs*>;
    const std::string name = osCodesetName();
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles->find(name);
    if (it != handles->end())
        return it->second;
    orl_cs* handle = orl_cs_new(name.c_str());
    // Not kept when missing: the table directory may be set later.
    if (handle == nullptr)
        return orlBuiltinOs();
    handles->emplace(name, handle);
    return handle;
}

// True when text in cs needs no conversion for the operating system's functions.
bool isOsCodeset(orl_cs* cs) {
    cs = orlResolve(cs);
    if (cs->type == ORL_CS_OS)
        return true;
    char name[64];
    orlNormaliseName(orl_get_cs_name(cs), name, sizeof(name));
    return osCodesetName() == name;
}

} // namespace

size_t orl_strftime(orl_cs* cs, orl_loc*, char* buffer, size_t size, const char* format,
                    const struct tm* time) {
    if (buffer == nullptr || size == 0 || format == nullptr || format[0] == '\0' || time == nullptr)
        return 0;
    if (isOsCodeset(cs))
        return strftime(buffer, size, format, time);
    orl_cs* os = osHandle();
    if (os == nullptr)
        return 0;
    Owned osFormat(orl_strconv(cs, os, format, nullptr));
    if (osFormat == nullptr)
        return 0;
    // The work buffer is four times the caller's, for code sets of different widths.
    std::vector<char> work(4 * size);
    size_t n = strftime(work.data(), work.size(), osFormat.get(), time);
    if (n == 0)
        return 0;
    Owned result(orl_strconv(os, cs, work.data(), nullptr));
    if (result == nullptr)
        return 0;
    size_t length = strlen(result.get());
    if (length + 1 > size)
        return 0;
    memcpy(buffer, result.get(), length + 1);
    return length;
}

const char* orl_strptime(orl_cs* cs, orl_loc*, const char* text, const char* format,
                         struct tm* time) {
    if (text == nullptr || format == nullptr || time == nullptr)
        return nullptr;
    if (isOsCodeset(cs))
        return strptime(text, format, time);
    orl_cs* os = osHandle();
    if (os == nullptr)
        return nullptr;
    Owned osText(orl_strconv(cs, os, text, nullptr));
    Owned osFormat(orl_strconv(cs, os, format, nullptr));
    if (osText == nullptr || osFormat == nullptr)
        return nullptr;
    // The converted copies are released here: the result only tells success.
    return strptime(osText.get(), osFormat.get(), time) != nullptr ? text : nullptr;
}
