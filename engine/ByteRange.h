// The one byte range a file answer honours: a media player's "Range:
// bytes=a-b" in, the piece of the file (or why none) out. No socket here.
#pragma once

#include "RequestReader.h"

#include <cstdint>
#include <string_view>

namespace dorvel {

struct TByteRange {
    enum class Kind {
        Whole,          // no range asked, or one the server does not read: the whole file, 200
        Piece,          // bytes First..Last (both included) of the file, 206
        NotSatisfiable, // the range starts past the file's end, 416
    };
    Kind What = Kind::Whole;
    uint64_t First = 0;
    uint64_t Last = 0;

    uint64_t Size() const { return Last - First + 1; }
};

// The range a Range header's value asks of a file of fileSize bytes. Only
// one range of unit "bytes" is read: "a-b" (b past the end is cut to it),
// "a-" and "-n" (the last n bytes; all of them when n is the size or more).
// A range whose start is at or past the end, or "-0", is NotSatisfiable;
// several ranges, another unit or anything malformed is Whole, as when no
// Range was sent.
TByteRange ByteRangeOf(std::string_view value, uint64_t fileSize);

// The range a request asks of a file of fileSize bytes: a GET's Range
// header (ByteRangeOf), unless an If-Range header makes it conditional (no
// validator of this server's can match one); Whole for every other method
// and for a request without the header.
TByteRange ByteRangeFor(const Request& request, uint64_t fileSize);

} // namespace dorvel
