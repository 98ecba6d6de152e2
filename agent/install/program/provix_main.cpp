// The provix program: the installation tool of the agent.
//
// The installation flow (command line, install parameters, migration, placement of the files,
// boot service, scanner installer, agent start) is not wired in yet: until it is, the program
// changes nothing and ends as it does for a wrong command line.
int main(int, char**) {
    return -1;
}
