// Any bytes as a request head: the split never fails, and its parts keep the
// forms the worker relies on.
#include "HttpHead.h"
#include "RequestReader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const dorvel::Request request = dorvel::SplitRequest(text);
    // The path in backslash form, relative, without its query.
    Check(request.FileName.find('/') == std::string::npos);
    Check(request.FileName.empty() || request.FileName.front() != '\\');
    Check(request.FileName.find('?') == std::string::npos);
    // Every part comes from the request line or the head, never from beyond.
    Check(request.FileName.size() + request.Data.size() <= size);
    Check(request.Headers.size() <= size);
    Check(request.ContentType.size() <= request.Headers.size());
    for (const char c : request.Method)
        Check(c < 'a' || c > 'z');
    // The header block stops where the one end-of-head rule ends the head.
    const dorvel::HeadEnd end = dorvel::FindHeadEnd(text);
    Check((end.Lines == std::string_view::npos) == (end.Body == std::string_view::npos));
    if (end.Body != std::string_view::npos) {
        Check(end.Lines < end.Body && end.Body <= size);
        Check(request.Headers.size() <= end.Lines);
    }
    return 0;
}
