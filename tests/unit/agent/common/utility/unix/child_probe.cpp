// Stand-in program for the child-process tests: reports what a child sees.
//   child_probe exit N            ends with exit status N
//   child_probe args OUT A...     writes the arguments A... to OUT, each ended by a NUL
//   child_probe fds OUT           writes "fd target" per open descriptor to OUT
//   child_probe env OUT NAME      writes the value of NAME (or "<unset>") to OUT
//   child_probe ready FIFO        writes one byte to FIFO, then waits until killed
//   child_probe hold FIFO         waits until the writers of FIFO have closed it, then exits 0
// OUT "-" is the standard output.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int writeOut(const char* out, const std::string& text) {
    int fd = strcmp(out, "-") == 0 ? 1 : open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return 2;
    ssize_t n = write(fd, text.data(), text.size());
    return n == static_cast<ssize_t>(text.size()) ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3)
        return atoi(argv[2]);
    if (mode == "args" && argc >= 3) {
        std::string text;
        for (int i = 3; i < argc; i++)
            text += std::string(argv[i]) + '\0';
        return writeOut(argv[2], text);
    }
    if (mode == "fds" && argc == 3) {
        // List first, then open the output, so neither descriptor shows up.
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr)
            return 4;
        std::vector<int> fds;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(dir))
                fds.push_back(atoi(e->d_name));
        }
        closedir(dir);
        std::string text;
        for (int fd : fds) {
            char link[64];
            char target[256] = "";
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            text += std::to_string(fd) + " " + target + "\n";
        }
        return writeOut(argv[2], text);
    }
    if (mode == "env" && argc == 4) {
        const char* value = getenv(argv[3]);
        return writeOut(argv[2], value != nullptr ? value : "<unset>");
    }
    if (mode == "ready" && argc == 3) {
        int fd = open(argv[2], O_WRONLY);
        if (fd < 0 || write(fd, "x", 1) != 1)
            return 5;
        close(fd);
        for (;;)
            pause();
    }
    if (mode == "hold" && argc == 3) {
        int fd = open(argv[2], O_RDONLY);
        if (fd < 0)
            return 6;
        char b;
        while (read(fd, &b, 1) > 0) {
        }
        return 0;
    }
    return 101;
}
