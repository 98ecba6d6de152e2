// The command-line front end: the command table, the argument counts of parse and the
// mapping of return codes to messages and exit statuses.
#include "agent/main/command_line.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The scheduler's command table is included with the command line's: their names must not
// collide.
#include "agent/main/command_scheduler.h"

namespace {

// parse over a command line given as words after the program path.
int parseWords(std::vector<std::string> words, AgentCommand* command) {
    // The pointers refer to the buffers of program and words, so both have to stay alive and
    // unchanged until parse returns. Callers read command.params after words is gone, so the
    // command must hold its own copies.
    std::vector<char*> argv;
    std::string program = "kestrun";
    argv.push_back(program.data());
    for (std::string& w : words)
        argv.push_back(w.data());
    // A real argv ends with a null pointer; it is supplied here but not counted.
    argv.push_back(nullptr);
    // The count is the words plus the program name: "-set a b" is three words and gives 4.
    return parse(static_cast<int>(words.size()) + 1, argv.data(), command);
}

} // namespace

// The table is indexed directly with the CLI_CMD_ constants, so a row inserted or moved without
// renumbering would make a lookup return another command. This loop catches that.
TEST(AgentCommands, RowNumberIsTheIdAndEveryRowIsSupported) {
    for (int32_t i = 0; i < AGENT_CLI_COMMAND_COUNT; i++) {
        EXPECT_EQ(agentCommands[i].id, i);
        EXPECT_EQ(agentCommands[i].supported, 1);
        EXPECT_NE(agentCommands[i].handler, nullptr);
    }
    // Spot checks of where each command runs.
    EXPECT_EQ(agentCommands[CLI_CMD_START].daemon, 0);
    EXPECT_EQ(agentCommands[CLI_CMD_STOP].daemon, 1);
    EXPECT_EQ(agentCommands[CLI_CMD_EMPTY].daemon, 1);
    EXPECT_EQ(agentCommands[CLI_CMD_VERSION].daemon, 0);
    EXPECT_EQ(agentCommands[CLI_CMD_INNERIMPCERT].daemon, 0);
    EXPECT_EQ(agentCommands[CLI_CMD_SELFUPDATE].daemon, 1);
}

TEST(AgentCommands, CommandLineAndSchedulerTablesKeepTheirOwnNumbers) {
    // These checks run at compile time, so a changed number breaks the build. Plug In is 3 in one
    // table and 1 in the other, and an index used with the wrong table would still compile and
    // pick a different command.
    static_assert(AGENT_CLI_COMMAND_COUNT == 28 && AGENT_COMMAND_COUNT == 12);
    static_assert(CLI_CMD_PLUGIN == 3 && CMD_PLUGIN == 1);
    static_assert(CLI_CMD_RESETCACHE == 13 && CMD_RESET_CACHE == 8);
    EXPECT_STREQ(agentCommands[CLI_CMD_PLUGIN].option, "-p");
    EXPECT_STREQ(defCommands[CMD_PLUGIN].logName, "Plug In");
}

TEST(Parse, AcceptsOnlyTheOptionsArgumentCounts) {
    struct Case {
        // The first word is the option and the others are its arguments. The expected id and count
        // are compared only for accepted lines, so refused rows carry zeros there.
        std::vector<std::string> words;
        int result;
        int32_t id;
        int32_t count;
    };
    // These two lengths fix the limit for one argument: 511 characters are accepted and 512 are
    // refused, which fits a 512-byte buffer with its terminating zero.
    const std::string longArg(512, 'x');
    const std::string fitArg(511, 'x');
    // clang-format off
    const Case cases[] = {
        {{"-v"}, 0, CLI_CMD_VERSION, 0},
        {{"-v", "x"}, 1, 0, 0},
        {{""}, 0, CLI_CMD_EMPTY, 0},
        {{"-bogus"}, 1, 0, 0},
        {{"-V"}, 1, 0, 0},
        {{"-set", "trace_level"}, 1, 0, 0},
        {{"-set", "trace_level", "MAX"}, 0, CLI_CMD_SET, 2},
        {{"-set", "a", "b", "c"}, 1, 0, 0},
        {{"-impcert", "f.kdb"}, 1, 0, 0},
        {{"-impcert", "f.kdb", "pw"}, 0, CLI_CMD_IMPCERT, 2},
        {{"-innerimpcert", "f.kdb"}, 0, CLI_CMD_INNERIMPCERT, 1},
        {{"-innerimpcert"}, 1, 0, 0},
        {{"-param"}, 1, 0, 0},
        {{"-param", "/d"}, 0, CLI_CMD_PARAM, 1},
        {{"-swscan"}, 1, 0, 0},
        {{"-swscan", "a", "b", "c", "d", "e", "f", "g", "h"}, 0, CLI_CMD_SWSCAN, 8},
        {{"-swscan", "a", "b", "c", "d", "e", "f", "g", "h", "i"}, 1, 0, 0},
        {{"-scanfs", "a"}, 0, CLI_CMD_SCANFS, 1},
        {{"-read_parameters", "f"}, 1, 0, 0},
        {{"-read_parameters", "f", "d"}, 0, CLI_CMD_READ_PARAMETERS, 2},
        {{"-selfupdate"}, 0, CLI_CMD_SELFUPDATE, 0},
        {{"-selfupdate", "force"}, 0, CLI_CMD_SELFUPDATE, 1},
        {{"-selfupdate", "a", "b"}, 1, 0, 0},
        {{"-param", fitArg}, 0, CLI_CMD_PARAM, 1},
        {{"-param", longArg}, 1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        AgentCommand command;
        std::string line = c.words.empty() ? "" : c.words[0];
        ASSERT_EQ(parseWords(c.words, &command), c.result) << line << " +" << c.words.size();
        // A refused line says nothing about the content of command, so it is not examined.
        if (c.result != 0)
            continue;
        EXPECT_EQ(command.row.id, c.id) << line;
        EXPECT_EQ(command.count, c.count) << line;
        // Parameter i is word i + 1, because word 0 is the option itself.
        for (int32_t i = 0; i < c.count; i++)
            EXPECT_STREQ(command.params[i], c.words[i + 1].c_str()) << line << " param " << i;
    }
}

// Option names need a full match, so the prefix "-relo" is refused. Ids are valid from 0 to
// AGENT_CLI_COMMAND_COUNT - 1; the count itself and -1 are both refused with 1.
TEST(GetCommand, MatchesExactlyAndById) {
    AgentCommand command;
    EXPECT_EQ(getCommand("-reload", &command), 0);
    EXPECT_EQ(command.row.id, CLI_CMD_RELOAD);
    EXPECT_EQ(getCommand("-relo", &command), 1);
    EXPECT_EQ(getCommand_from_id(CLI_CMD_SSLRELOAD, &command), 0);
    EXPECT_STREQ(command.row.option, "-sslreload");
    EXPECT_EQ(getCommand_from_id(AGENT_CLI_COMMAND_COUNT, &command), 1);
    EXPECT_EQ(getCommand_from_id(-1, &command), 1);
}

// The lookup takes the command as well as the code. Code 6 gives message 7 with a name for stop
// but message 16 without one for plug-in, and code 0 gives 1 for start but 14 for version. The
// exit status normally repeats the code, while 19, 44 and 45 are reported with a message and still
// exit with 0. Codes such as 67, -1 and the int32_t limits fall back to message 15 and keep their
// value as the exit status.
TEST(ReturnCodeMessages, MapCodeToMessageAndExitStatus) {
    struct Case {
        int32_t code;
        int32_t command;
        int32_t message;
        bool withName;
        int32_t exit;
    };
    // clang-format off
    const Case cases[] = {
        {0, CLI_CMD_START, 1, false, 0},
        {0, CLI_CMD_VERSION, 14, false, 0},
        {1, CLI_CMD_VERSION, 15, false, 1},
        {3, CLI_CMD_PLUGIN, 15, false, 3},
        {5, CLI_CMD_STOP, 3, false, 5},
        {6, CLI_CMD_STOP, 7, true, 6},
        {6, CLI_CMD_PLUGIN, 16, false, 6},
        {10, CLI_CMD_START, 20, false, 10},
        {12, CLI_CMD_START, 6, true, 12},
        {13, CLI_CMD_REMOVE, 8, true, 13},
        {15, CLI_CMD_INSTALL, 5, true, 15},
        {19, CLI_CMD_SCAN, 25, false, 0},
        {20, CLI_CMD_FOREGROUND, -1, false, 20},
        {22, CLI_CMD_RELOAD, 27, false, 22},
        {25, CLI_CMD_HW, 15, false, 25},
        {33, CLI_CMD_INNERIMPCERT, 40, false, 33},
        {43, CLI_CMD_SET, 50, false, 43},
        {44, CLI_CMD_SET, 51, false, 0},
        {45, CLI_CMD_SET, 52, false, 0},
        {46, CLI_CMD_SET, 53, false, 46},
        {54, CLI_CMD_SET, 61, false, 54},
        {57, CLI_CMD_SET, 64, false, 57},
        {58, CLI_CMD_START, 31, false, 58},
        {61, CLI_CMD_PLUGIN, 68, false, 61},
        {62, CLI_CMD_HW, 108, false, 62},
        {63, CLI_CMD_HW, 17, false, 63},
        {64, CLI_CMD_SELFUPDATE, 117, false, 64},
        {66, CLI_CMD_PLUGIN, 119, false, 66},
        {67, CLI_CMD_PLUGIN, 15, false, 67},
        {INT32_MAX, CLI_CMD_PLUGIN, 15, false, INT32_MAX},
        {-1, CLI_CMD_IMPCERT, 15, false, -1},
        {INT32_MIN, CLI_CMD_IMPCERT, 15, false, INT32_MIN},
    };
    // clang-format on
    for (const Case& c : cases) {
        const AgentReturnMessage* row = agentReturnMessage(c.code, c.command);
        // A row is required even for codes at the int32_t limits, and the checks below dereference
        // it, so a null stops the test here.
        ASSERT_NE(row, nullptr) << c.code;
        // The message number is derived from the row and the code together. It can be -1, as for
        // code 20 with the foreground command.
        EXPECT_EQ(agentReturnMessageNumber(row, c.code), c.message) << c.code;
        EXPECT_EQ(row->withName == 1, c.withName) << c.code;
        EXPECT_EQ(agentExitStatus(row, c.code), c.exit) << c.code;
    }
}
