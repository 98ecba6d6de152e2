// Message catalogues. No catalogue files are read yet: every text is the caller's default.
#include "orl/orl_catalog.h"

orl_cat* orl_catopen(const char*, int, const char*) {
    return nullptr;
}

const char* orl_catgets(orl_cat*, int, int, const char* defaultText, orl_cs*) {
    return defaultText;
}

int orl_catclose(orl_cat* cat) {
    return cat == nullptr ? -1 : 0;
}

int orl_catclose_fully(orl_cat* cat) {
    return cat == nullptr ? -1 : 0;
}
