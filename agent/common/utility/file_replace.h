// Replaces a file whole, so that a failure or a crash at any point leaves either the old file
// or the new one under its name, never a mixture.
//
// The new content goes to a temporary file in the target's directory, named
// "<target>.tmp<pid>.<n>" (the writer's process id and a per-process counter). The temporary
// is created exclusively (O_EXCL, O_NOFOLLOW, O_CLOEXEC) and given its final mode (and owner)
// before the first byte; the bytes are written completely (interruptions and short writes are
// retried), the file is flushed with fsync, renamed over the target, and the directory is
// flushed so that the rename survives a crash. A failed step removes the temporary; the old
// file stays byte for byte. Temporaries of the same target left by a writer process that no
// longer exists are removed before each replacement (and by removeStaleTemporaries).
//
// Functions return a FileReplaceResult and never trace: the caller traces on its own component,
// using fileReplaceResultText and the errno kept with the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Results.
enum FileReplaceResult : int32_t {
    FILE_REPLACE_OK = 0,
    FILE_REPLACE_BAD_ARGUMENT = 1,  // no path, or one too long for its temporary's name
    FILE_REPLACE_NO_TARGET = 2,     // the target (or a link's target) cannot be examined
    FILE_REPLACE_CREATE_FAILED = 3, // the temporary cannot be created
    FILE_REPLACE_WRITE_FAILED = 4,  // a write of the temporary failed
    FILE_REPLACE_SYNC_FAILED = 5,   // fsync or close of the temporary failed
    FILE_REPLACE_RENAME_FAILED = 6, // the temporary cannot take the target's place
    FILE_REPLACE_EXISTS = 7,        // FILE_REPLACE_CREATE_ONLY and the target exists
    FILE_REPLACE_MODE_FAILED = 8,   // the temporary cannot be given its mode or owner
};

// Option flags.
enum FileReplaceFlag : uint32_t {
    // Every write gives the file exactly FileReplaceOptions::mode; without the flag an existing
    // file keeps its mode and only a new one gets `mode` (less the process's umask).
    FILE_REPLACE_FORCE_MODE = 0x01,
    // An existing file keeps its owner and group.
    FILE_REPLACE_KEEP_OWNER = 0x02,
    // A symbolic link at the path stays, and the file it points at is replaced; a dangling
    // link is replaced itself. Without the flag a link is replaced by the new file.
    FILE_REPLACE_FOLLOW_LINK = 0x04,
    // The file is only created: an existing one (a link included) is left as it is and
    // FILE_REPLACE_EXISTS returned.
    FILE_REPLACE_CREATE_ONLY = 0x08,
};

struct FileReplaceOptions {
    mode_t mode = 0600; // permission bits, see FILE_REPLACE_FORCE_MODE
    uint32_t flags = 0; // FileReplaceFlag bits
};

// Part of the temporary's name between the target's name and the writer's process id.
constexpr const char FILE_REPLACE_TEMP_INFIX[] = ".tmp";

// One replacement written in pieces: begin, write as often as needed, commit. A replacement
// that is destroyed or begun again without a commit is abandoned: its temporary is removed and
// the target left as it was.
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Removes stale temporaries of `path` and creates this replacement's temporary with its
    // final mode. Returns 0, 1, 2, 3, 7 or 8.
    [[nodiscard]] FileReplaceResult begin(const char* path, const FileReplaceOptions& options);
    // Appends `length` bytes to the temporary. Returns 0, or 4 (also after an earlier failure
    // or without a begun replacement).
    [[nodiscard]] FileReplaceResult write(const void* data, size_t length);
    // Flushes the temporary and puts it in the target's place. Returns 0, 4 after a failed
    // write, 5, 6 or 7 (FILE_REPLACE_CREATE_ONLY and the target appeared meanwhile). The
    // directory's flush that follows the rename is not part of the result: a failure there
    // leaves the new file in place and is only kept in error().
    [[nodiscard]] FileReplaceResult commit();
    // Removes the temporary, leaving the target as it was.
    void abandon();

    // errno of the last failed step, 0 when none failed.
    int error() const { return error_; }
    // The file that is replaced: the path, or a followed link's target.
    const std::string& target() const { return target_; }

  private:
    FileReplaceResult fail(FileReplaceResult result, int error);

    int fd_ = -1;
    int error_ = 0;
    bool writeFailed_ = false;
    uint32_t flags_ = 0;
    std::string target_;
    std::string temp_;
};

// Replaces `path` whole by the `length` bytes of `data`. Returns 0, or the result of the step
// that failed (1 to 8); `*error` (when given) gets that step's errno.
[[nodiscard]] FileReplaceResult replaceFileWhole(const char* path, const void* data, size_t length,
                                                 const FileReplaceOptions& options,
                                                 int* error = nullptr);

// Removes the temporaries of `path` ("<path>.tmp<pid>" with or without ".<n>", regular files)
// whose writer process no longer exists; those of live processes, this one included, stay. A
// symbolic link at `path` stands for its target. Returns the number removed.
int removeStaleTemporaries(const char* path);

// A short text for a result ("write failed"), for traces.
const char* fileReplaceResultText(FileReplaceResult result);

#ifdef KESTRUN_TEST_HOOKS
// Fault points for tests: the steps of a replacement, and what happens at one of them.
enum FileReplaceStep : int32_t {
    FILE_REPLACE_STEP_CREATE = 0,   // after the temporary is created and has its mode
    FILE_REPLACE_STEP_WRITE = 1,    // a write: half of its bytes (at least one) go out first
    FILE_REPLACE_STEP_FSYNC = 2,    // the temporary's fsync, all bytes written
    FILE_REPLACE_STEP_RENAME = 3,   // the rename over the target
    FILE_REPLACE_STEP_DIR_SYNC = 4, // the directory's fsync, the new file in place
};
constexpr int32_t FILE_REPLACE_STEP_COUNT = 5;

enum FileReplaceAction : int32_t {
    FILE_REPLACE_ACT_NONE = 0,
    FILE_REPLACE_ACT_FAIL = 1, // the step fails with errno EIO (at CREATE: the temporary is
                               // made, then the step fails)
    FILE_REPLACE_ACT_KILL = 2, // the process ends itself with SIGKILL at the step
};

// Sets what happens at `step` in every replacement of this process from now on, until it is
// set again or cleared.
void setFileReplaceFault(FileReplaceStep step, FileReplaceAction action);
// Clears every fault point.
void clearFileReplaceFaults();
#endif
