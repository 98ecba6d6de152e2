// Small operating-system services shared by the agent.
#include "agent/common/os_utils/os_utils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

int32_t brel_get_file_size(const char* path) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    if (st.st_size < 0 || st.st_size > INT32_MAX)
        return 0;
    return static_cast<int32_t>(st.st_size);
}

void* brel_file_mmap(const char* path, int32_t offset, int32_t length, int32_t align,
                     int32_t writable, MappedFile** record) {
    if (path == nullptr || record == nullptr || offset < 0 || length <= 0)
        return nullptr;
    int64_t start = offset;
    int64_t size = length;
    if (align == 1) {
        const int64_t page = sysconf(_SC_PAGESIZE);
        if (page <= 0)
            return nullptr;
        start = offset - offset % page;
        size = length + (offset - start);
        if (size % page != 0)
            size += page - size % page;
        if (size > INT32_MAX)
            return nullptr;
    }
    MappedFile* m = new (std::nothrow) MappedFile;
    if (m == nullptr)
        return nullptr;
    int fd = open(path, (writable == 1 ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        delete m;
        return nullptr;
    }
    int prot = writable == 1 ? PROT_READ | PROT_WRITE : PROT_READ;
    void* addr = mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, fd,
                      static_cast<off_t>(start));
    if (addr == MAP_FAILED) {
        close(fd);
        delete m;
        return nullptr;
    }
    m->address = addr;
    m->length = static_cast<int32_t>(size);
    m->fd = fd;
    *record = m;
    return static_cast<char*>(addr) + (offset - start);
}

int brel_file_munmap(MappedFile* record) {
    if (record == nullptr)
        return -1;
    int rc = munmap(record->address, static_cast<size_t>(record->length));
    close(record->fd);
    delete record;
    return rc == 0 ? 0 : -1;
}
