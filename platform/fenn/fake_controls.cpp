// The test controls of the scanner stand-in.
#include "platform/fenn/fake_controls.h"

#include "platform/fenn/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace fenn {

// Gives tests a hook into a scanner run: calls are recorded and behaviour files are looked up
// under one directory. The constructor checks once for that directory and keeps the answer in
// present_, so a directory created later goes unnoticed by this object. Both log methods build a
// complete line and hand it to append, which quietly drops it when the directory is absent or the
// log cannot be opened. overrideText finds its file through overrideFile.
FakeControls::FakeControls(std::string home, std::string tool, std::string mode)
    : fakeDir_(std::move(home) + "/fake"), tool_(std::move(tool)), mode_(std::move(mode)) {
    struct stat st {};
    present_ = stat(fakeDir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FakeControls::append(const std::string& line) const {
    if (!present_)
        return;
    int fd =
        open((fakeDir_ + "/calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
}

void FakeControls::logCall(int argc, char** argv) const {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    const char* libraryPath = getenv("LD_LIBRARY_PATH");
    std::string line = std::to_string(int64_t(time(nullptr)));
    line += '\t';
    line += tool_;
    line += '\t';
    line += cwd;
    line += '\t';
    line += libraryPath != nullptr ? libraryPath : "";
    // Starts at 1 because tool_ already stands in for argv[0].
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    append(line);
}

void FakeControls::logBadArgs(const std::string& reason) const {
    append("BADARGS\t" + tool_ + "\t" + reason + "\n");
}

std::string FakeControls::overrideFile(const char* kind) const {
    if (!present_)
        return {};
    std::string specific = fakeDir_ + "/" + tool_ + "-" + mode_ + "." + kind;
    // Existence alone decides, so an empty specific file still hides the general one.
    if (pathExists(specific))
        return specific;
    std::string general = fakeDir_ + "/" + tool_ + "." + kind;
    return pathExists(general) ? general : std::string();
}

bool FakeControls::overrideText(const char* kind, std::string& text) const {
    std::string path = overrideFile(kind);
    text.clear();
    if (path.empty() || !readWholeFile(path, text))
        return false;
    // trimmed returns a view into text, so the result is copied out before text is overwritten.
    text = std::string(trimmed(text));
    return true;
}

} // namespace fenn
