// Test hook of the locale-name module (not public).
#pragma once

// Replaces the check "does the system accept this locale name" used by orl_setlocale (which
// then does not call setlocale); null restores the real one.
void orlSetLocaleAcceptor(bool (*accept)(int category, const char* name));
