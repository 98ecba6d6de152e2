// Socket streams: the listening-socket layer's stop pipe.
#pragma once

// Creates the listening-socket layer's stop pipe. Returns 0, or -1 when it cannot be made.
int initServerSocketIF();
// Closes the stop pipe's write end, so that every wait on it ends. Returns 0, or -1.
int stopServerSocketIF();
// Closes what is left of the stop pipe. Returns 0.
int closeServerSocketIF();
