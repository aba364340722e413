#include "FileContents.h"

#include "Exception.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvel {

namespace {

[[noreturn]] void ReadError()
{
    throw Exception("Stream read error");
}

[[noreturn]] void OutOfMemory()
{
    throw Exception("Out of memory while expanding memory stream");
}

} // namespace

TFileContents::TFileContents(int fd, uint64_t fileSize)
{
    // Linux has no share modes: others may write the file while we read it,
    // which the size check after reading catches when it shrinks.
    if (fileSize > std::numeric_limits<size_t>::max())
        OutOfMemory();
    const size_t size = static_cast<size_t>(fileSize);

    if (size <= kInlineSize) {
        ReadAll(fd, inline_, size);
        data_ = inline_;
    } else {
        void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapping != MAP_FAILED) {
            // The mapping shows the file as it is now: a file cut since its
            // size was taken would leave the tail of the mapping unbacked.
            struct stat after {};
            if (fstat(fd, &after) != 0 || static_cast<uint64_t>(after.st_size) < fileSize) {
                munmap(mapping, size);
                ReadError();
            }
            mapping_ = mapping;
            data_ = static_cast<const char*>(mapping);
        } else if (errno == ENOMEM) {
            OutOfMemory();
        } else {
            // A file system that cannot map files: read into the heap.
            heap_.reset(new (std::nothrow) char[size]);
            if (!heap_)
                OutOfMemory();
            ReadAll(fd, heap_.get(), size);
            data_ = heap_.get();
        }
    }
    size_ = size;
}

TFileContents::~TFileContents()
{
    if (mapping_)
        munmap(mapping_, size_);
}

void TFileContents::ReadAll(int fd, char* into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ReadError();
        done += static_cast<size_t>(n);
    }
}

} // namespace dorvel
