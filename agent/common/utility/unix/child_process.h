// Child processes: every external program the agent or the installation tool starts.
//
// A command runs in a child process, from an argument vector (brel_spawnv, brel_popen, or
// brel_system with BREL_SPLIT_ARGS) or through "/bin/sh -c" (brel_system). The layer keeps a
// table of the children it tracks and waits for a child until the SIGCHLD handling
// (brel_child_exited) or the waiter itself has reaped it; it reaps only process ids it
// started, so children of other modules keep their statuses. Shutdown kills the tracked
// children. The table's lock and condition are pipes (one byte per token), safe to take from
// a signal handler.
//
// The argument vector, the environment and every path are prepared before fork; the child
// makes only async-signal-safe calls: its standard descriptors that the caller does not
// connect point at /dev/null, every other descriptor is closed, its signal dispositions are
// the defaults and its signal mask is empty. A program that cannot be executed ends its
// child by SIGKILL, so the caller sees a signal end with code 9.
//
// Text from outside (file names, arguments, configured values) is passed only through an
// argument vector (brel_spawnv), never through the shell form.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Start flags of brel_system, brel_spawnv, brel_popen and brel_pclose (bits).
enum ChildFlag : int32_t {
    // New session; not tracked, not waited for, not killed at shutdown (the layer still
    // reaps it when it ends).
    BREL_DETACH_PROCESS = 0x01,
    // A tracked child that stops is left stopped; otherwise it is killed with SIGKILL.
    BREL_LEAVE_STOPPED = 0x02,
    // Waited for by its own process id; not killed at shutdown.
    BREL_WAIT_BY_PID = 0x08,
    // brel_system only: the command text is split into at most BREL_MAX_SPLIT_ARGS arguments
    // and the first one executed as a path, without a shell.
    BREL_SPLIT_ARGS = 0x10,
    // The child gets "LC_ALL=C" in its environment.
    BREL_LC_ALL_C = 0x80,
};

// Arguments kept by the split of BREL_SPLIT_ARGS; the rest of the text is ignored.
constexpr int32_t BREL_MAX_SPLIT_ARGS = 68;
// Characters of brel_get_process_cmdline's text at most.
constexpr int32_t BREL_CMDLINE_MAX = 80;

// One child of the table.
struct ChildProcess {
    int32_t pid;
    int32_t exited;   // 1 once the child has ended
    int32_t flags;    // its start flags
    int32_t signaled; // 1 when it ended by a signal
    int32_t exitCode; // exit status for a normal end, else the signal number, or -1
};

// Results of the layer's operations (init, reaping, process queries, descriptors).
enum ChildResult : int32_t {
    CHILD_OK = 0,
    CHILD_ERROR = -1,
};

// Results of brel_system and brel_spawnv.
enum SpawnResult : int32_t {
    // Not started, ended by a signal (its number stored as exit code), status lost, or the
    // layer was shut down while waiting.
    SPAWN_ABNORMAL_END = 0,
    // Ended normally (its exit status stored), or started detached.
    SPAWN_NORMAL_END = 1,
    // brel_spawnv only: the time-out ran out; the child was killed with SIGKILL and reaped
    // (exit code 9).
    SPAWN_TIMED_OUT = 2,
};

// Results of the environment setters and getters.
enum EnvResult : int32_t {
    ENV_OK = 0,
    ENV_ERROR = 1, // a null argument, a failed allocation or a failed put
};

// Starts the layer: the table, its lock and its condition. Returns CHILD_OK (also when already
// started), or CHILD_ERROR when one of them cannot be made (traced).
[[nodiscard]] ChildResult brel_system_init();

// Stops the layer: no child is started or waited for afterwards (until brel_system_init).
// Every tracked child is killed with SIGKILL and waited for, except those started with
// BREL_WAIT_BY_PID; threads waiting for a child return SPAWN_ABNORMAL_END. Does nothing before
// brel_system_init.
void brel_system_shutdown();

// The SIGCHLD work: reaps, without blocking, every ended or stopped child that the layer
// started (tracked or detached), records how tracked ones ended and wakes their waiters.
// Never waits for process ids it did not start. Returns CHILD_OK, or CHILD_ERROR when the
// layer is not started or a wait failed with another error than ECHILD.
ChildResult brel_child_exited();

// Runs `command` through "/bin/sh -c", or split into arguments with BREL_SPLIT_ARGS, in `cwd`
// (the current directory for null), and waits for it unless detached. A command that names
// the scanner's executable directory (FENNcfgDir) gets it as LD_LIBRARY_PATH. Returns
// SPAWN_NORMAL_END with its exit status stored through `exitCode` (may be null), or
// SPAWN_ABNORMAL_END: null command, layer not started or shut down, start failure, or an end
// by a signal (its number stored). Only for command texts the program writes itself.
[[nodiscard]] SpawnResult brel_system(const char* command, const char* cwd, int32_t flags,
                                      int32_t* exitCode);

// Runs the program at path argv[0] (no PATH search, no shell) with the null-terminated
// argument vector `argv`, passed through unchanged, in `cwd` (the current directory for null),
// and waits for it unless detached (flags and the scanner's library path as for brel_system;
// BREL_SPLIT_ARGS is implied).
// With `timeoutSeconds` above 0, a child still running after that many seconds is killed with
// SIGKILL and reaped. Results and `exitCode` as for brel_system, plus SPAWN_TIMED_OUT.
[[nodiscard]] SpawnResult brel_spawnv(const char* const argv[], const char* cwd, int32_t flags,
                                      int32_t timeoutSeconds, int32_t* exitCode);

// Starts the null-terminated argument vector `argv` (argv[0] looked up in PATH when it holds
// no "/"). With `stdinWriter`, the child's standard input is a pipe whose write end is stored
// there, else /dev/null; with `stdoutReader`, its standard output and error both go to one pipe
// whose read end is stored there, else to /dev/null. The descriptors have close-on-exec. The
// record gets the pid and, unless detached, enters the table; wait for it with brel_pclose.
// Returns the pid, or 0 (traced) for a missing argument, a layer not started, a failed pipe or
// fork.
[[nodiscard]] pid_t brel_popen(const char* const argv[], int* stdinWriter, int* stdoutReader,
                               ChildProcess* record, int32_t flags);

// Closes the given descriptors (-1 or null: none) and, unless `flags` has
// BREL_DETACH_PROCESS, waits for the child of `record`, copies its final record back, takes it
// out of the table and stores its exit code through `exitCode` (-1 when it cannot be
// retrieved, traced). Always returns 0.
int brel_pclose(int* stdinWriter, int* stdoutReader, ChildProcess* record, int32_t* exitCode,
                int32_t flags);

// brel_popen with only the output reader, opened as a read stream. Returns the stream, or
// null (traced).
[[nodiscard]] FILE* exec_pcmd(const char* const argv[], ChildProcess* record, int32_t flags);

// Closes the stream of exec_pcmd and waits as brel_pclose does. Always returns 0.
int close_pcmd(FILE* stream, ChildProcess* record, int32_t* exitCode, int32_t flags);

// Sends SIGTERM to `pid`. Returns CHILD_OK, or CHILD_ERROR (traced).
ChildResult brel_stop_process(pid_t pid);

// Probes `pid` with signal 0. Returns CHILD_OK when the process exists or the probe failed
// with another error than ESRCH, CHILD_ERROR when there is no such process.
[[nodiscard]] ChildResult brel_check_process(pid_t pid);

// Writes the argument text of process `pid` (its arguments joined by blanks, at most
// BREL_CMDLINE_MAX characters) into `buffer`. Returns its length when it fits the buffer, else
// -1; -1 also when it cannot be read (traced).
[[nodiscard]] int32_t brel_get_process_cmdline(pid_t pid, char* buffer, size_t size);

// Sets the environment variable `name` to `value`. Not thread-safe: for start-up only.
// Returns ENV_OK, or ENV_ERROR (traced).
[[nodiscard]] EnvResult set_env_var(const char* name, const char* value);

// Copies the value of `name`, cut to fit and terminated, into `buffer` when it is set (the
// buffer is left as it was when it is not). Returns ENV_OK, or ENV_ERROR for a null argument
// or an empty buffer (traced).
[[nodiscard]] EnvResult get_env_var(const char* name, char* buffer, size_t size);

// Stores the length of the value of `name` (0 when unset) through `length`. Returns ENV_OK,
// or ENV_ERROR for a null argument (traced).
[[nodiscard]] EnvResult get_env_var_len(const char* name, size_t* length);

// Closes every descriptor of the process except 0. Returns CHILD_OK, or CHILD_ERROR when they
// cannot be closed.
ChildResult close_open_descriptors();

// Splits a command text into at most `maxArgs` arguments: white space separates them; one that
// begins with a single or double quote runs to the next quote of that kind, both quotes
// dropped; a quote ends an unquoted argument and opens a quoted one. No escapes.
std::vector<std::string> brel_split_args(const char* text, int32_t maxArgs);
