// The whole content of a file, read for one response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorvel {

// Reads a whole file into memory when constructed and releases it when
// destroyed. A small file is read into a buffer inside the object (no heap
// allocation); a larger one is memory-mapped and faulted in at once, which
// reads it without a copy into our own memory. Every object reads anew:
// nothing is cached.
class TFileContents {
public:
    // Files up to this size are read into the object itself.
    static constexpr size_t kInlineSize = 64 * 1024;

    // Reads size bytes from the start of an open regular file (FileAnswer,
    // Exchange.h, opens it; the descriptor stays the caller's). Throws
    // "Stream read error" when it gives fewer bytes than that, and "Out of
    // memory while expanding memory stream" when they do not fit into memory.
    TFileContents(int fd, uint64_t size);
    ~TFileContents();
    TFileContents(const TFileContents&) = delete;
    TFileContents& operator=(const TFileContents&) = delete;

    std::string_view Bytes() const { return { data_, size_ }; }

private:
    void ReadAll(int fd, char* into, size_t size);

    const char* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;
    std::unique_ptr<char[]> heap_;
    char inline_[kInlineSize];
};

} // namespace dorvel
