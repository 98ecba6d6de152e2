// The server-synchronised clock. Not built yet: it starts and stops without an offset.
#include "agent/common/utility/server_clock.h"

int initBrelAbsTime() { return 0; }
int disposeAbsoluteTime() { return 0; }
