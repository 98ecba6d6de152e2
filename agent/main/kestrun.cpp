// Placeholder entry point of the agent; the start-up sequence replaces it.
int kestrunMain(int, char**) { return 0; }
