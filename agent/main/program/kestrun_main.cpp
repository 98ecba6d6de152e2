// The kestrun program: daemon and local command line in one executable.
int kestrunMain(int argc, char** argv);

int main(int argc, char** argv) { return kestrunMain(argc, argv); }
