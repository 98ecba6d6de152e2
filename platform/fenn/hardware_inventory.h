// The hardware inventory of this host: operating system, DMI, processors, memory, disks,
// network interfaces (and PCI devices for the full scan), from uname, /proc and /sys.
//
// Only values that stay the same while the hardware does are written (no clock rates, free
// memory, counters or link states), so two scans of an unchanged host give the same text.
#pragma once

#include "platform/fenn/xml_text.h"

namespace fenn {

// Appends the <hardware> element. `full` adds the PCI devices.
void writeHardware(XmlText& xml, bool full);

} // namespace fenn
