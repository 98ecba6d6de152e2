// Message catalogues: texts by set and message number, with the caller's built-in default.
#pragma once

#include "orl/orl_codeset.h"

struct orl_cat;

// Opens the catalogue of the name for the locale (null: from the environment when flags bit 0
// is set). Returns the handle, or null when no catalogue is found; null is a valid handle for
// orl_catgets, which then gives the default texts.
orl_cat* orl_catopen(const char* name, int flags, const char* locale);

// The text of the message, or defaultText when the handle is null or the message is not
// found. A null code set means the default code set.
const char* orl_catgets(orl_cat* cat, int setId, int msgId, const char* defaultText, orl_cs* cs);

// Ends the caller's use of the catalogue (it stays cached). Returns 0, -1 for an unknown or
// null handle.
int orl_catclose(orl_cat* cat);

// Closes the catalogue and empties the cache; every handle becomes invalid. Returns 0, -1
// for null.
int orl_catclose_fully(orl_cat* cat);
