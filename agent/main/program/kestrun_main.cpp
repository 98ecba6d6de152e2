// The kestrun program: daemon and local command line in one executable.
#include "agent/main/agent_main.h"

int main(int argc, char** argv) {
    return kestrunMain(argc, argv);
}
