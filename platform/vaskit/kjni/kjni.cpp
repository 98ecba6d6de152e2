// The toolkit's version library: it carries only the version text, as a data symbol.
#include "platform/vaskit/include/vask.h"

extern "C" const char vaskkjni_SCCSInfo[] = "@(#)Vaskit stand-in over OpenSSL 3\n"
                                            "@(#)ProductVersion: 7.1.2\n";
