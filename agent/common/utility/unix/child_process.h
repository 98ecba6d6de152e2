// Child processes: the process layer's start and shutdown.
#pragma once

// Starts the child-process layer. Returns 0, or -1 on failure.
int brel_system_init();
// Kills the tracked children and stops the layer; does nothing before brel_system_init.
void brel_system_shutdown();
