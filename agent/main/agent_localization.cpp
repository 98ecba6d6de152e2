// The agent's localisation start and release, and the direct printing of catalogue messages.
#include "agent/main/agent_localization.h"

#include <cstdio>

#include "agent/common/trace/marlagt.h"
#include "agent/main/agent_paths.h"
#include "orl/orl_catalog.h"
#include "orl/orl_printf.h"

// Brings up the orl library, keeps two code sets for the process and prints single catalogue
// messages through them. The caller must fill orlDir and nlsDir before the start, and release
// comes last because it also stops the library.
orl_cs* default_codeset = nullptr;
orl_cs* utf8_codeset = nullptr;

namespace {
// Room for the operating system's code-set name.
constexpr size_t CODESET_NAME_SIZE = 32;
// True only when default_codeset came from orl_cs_new; the library's own default is borrowed and
// must not be freed here.
bool ownsDefaultCodeset = false;
} // namespace

int brelLocalizationInit() {
    orl_init();
    orl_set_dir(orlDir);
    orl_set_nlspath(nlsDir);
    char name[CODESET_NAME_SIZE] = "";
    orl_os_cs_name(name, sizeof name);
    orl_cs* os = orl_cs_new(name);
    if (os != nullptr) {
        default_codeset = os;
        ownsDefaultCodeset = true;
        orl_set_def_cs(os);
    } else {
        default_codeset = orl_get_def_cs();
        ownsDefaultCodeset = false;
    }
    utf8_codeset = orl_cs_new("utf-8");
    return 1;
}

int brelLocalizationFree() {
    if (utf8_codeset != nullptr)
        orl_cs_free(utf8_codeset);
    // Cleared so that a repeated release cannot free the same code set twice.
    utf8_codeset = nullptr;
    if (default_codeset != nullptr && ownsDefaultCodeset)
        orl_cs_free(default_codeset);
    default_codeset = nullptr;
    ownsDefaultCodeset = false;
    return orl_uninit();
}

void printCatalogMessage(int32_t number) {
    // Entry 0 is the catalogue's name, passed to orl_catopen below, so valid numbers run from 1 to
    // MARLAGT_COUNT - 1.
    if (number <= 0 || number >= MARLAGT_COUNT)
        return;
    orl_cat* cat = orl_catopen(marlagt[0], 0, nullptr);
    const char* text = orl_catgets(cat, MARLAGT_SET, number, marlagt[number], default_codeset);
    // Printing through "%s" keeps a percent sign in the message from being read as a format.
    orl_printf(default_codeset, nullptr, "%s", text != nullptr ? text : marlagt[number]);
    fflush(stdout);
    if (cat != nullptr)
        orl_catclose(cat);
}
