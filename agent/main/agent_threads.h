// The daemon's commands and signals threads: creation, start and stop.
#pragma once

// Creates both thread objects; the commands thread's initialisation loads or rebuilds the
// command queue. Returns 0.
int brelAgentInitThreads();
// Starts the threads that were created. Returns 0.
int brelAgentStartThreads();
// Stops and frees both threads, the signals thread first. Returns 0.
int brelAgentStopThreads();
