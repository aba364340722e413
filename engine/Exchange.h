// One request's work apart from its thread and socket: the exchange in, the
// answer out. Routing, the path rule, the console's private files, opening
// the file, starting the program and running the extension all happen here,
// so that each is testable without a connection.
#pragma once

#include "FileHandle.h"
#include "FileSystem.h"
#include "PrivateFileQuestion.h"
#include "RequestReader.h"
#include "Responses.h"
#include "Routes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorvel {

// A request's own record, as the worker read it.
struct TExchange {
    // The request as read; its FileName stays the request's own path (empty
    // for the main page) for the hit record.
    dorvel::Request Request;
    // The peer: its host name ("Unknown" when it has none) and address text.
    std::string RemoteHost;
    std::string RemoteAddr;
};

// Where a request is answered from, as its worker read it once.
struct TSite {
    // The current folder: the full path, the path rule and the console's own
    // files (the log of this folder) all use the same.
    std::string Folder;
    // The main page file setting, for a request that names no path.
    std::string MainPageFile;
    // The console's own files, never served.
    const PrivateFileQuestion& Private;
};

// Where a request goes, decided from its path before anything runs.
struct TRouted {
    // The path as routed: the request's own, or the main page file's when
    // the request names none.
    std::string Path;
    // The full native path every file is opened, started or loaded by.
    std::string FullPath;
    dorvel::Route Route { RouteAction::File, {} };

    // The extension's path as routed, empty for every other route: a
    // failure that ends the thread inside the extension still names it.
    std::string_view DllName() const
    {
        return Route.Action == RouteAction::Extension ? std::string_view(Path) : std::string_view();
    }
};

// A worker's answer: bytes to send, a file to send, or nothing.
class TAnswer {
public:
    enum class Kind {
        Bytes,   // an extension's output or an error page; may be empty
        File,    // a file response: its head, then every byte of the open file
        Nothing, // a started program: nothing is sent
    };

    // Bytes, none of them yet.
    TAnswer() = default;
    explicit TAnswer(std::string bytes) : bytes_(std::move(bytes)) {}
    // The file response for an open regular file, as its opening found it.
    TAnswer(std::shared_ptr<const TFileHandle> file, const FileIdentity& opened, std::string_view contentType)
        : kind_(Kind::File), head_(static_cast<int64_t>(opened.Size), contentType), contentType_(contentType),
          file_(std::move(file)), opened_(opened)
    {
    }
    static TAnswer ProgramStarted()
    {
        TAnswer answer;
        answer.kind_ = Kind::Nothing;
        return answer;
    }

    Kind What() const { return kind_; }
    // Kind::Bytes: the bytes.
    const std::string& Bytes() const { return bytes_; }
    // Kind::File: the header block up to its "Content:" line's CR LF (the
    // empty line follows it), the file's descriptor, and its identity and
    // size when opened.
    std::string_view Head() const { return head_.Text(); }
    // Kind::File: the route's content type (empty for none).
    std::string_view ContentType() const { return contentType_; }
    int FileDescriptor() const { return file_ ? file_->Get() : -1; }
    const FileIdentity& OpenedFile() const { return opened_; }
    uint64_t FileSize() const { return static_cast<uint64_t>(opened_.Size); }

private:
    Kind kind_ = Kind::Bytes;
    std::string bytes_;
    TFileHeader head_;
    std::string_view contentType_;
    // Shared with other requests for the same file (TServedFile).
    std::shared_ptr<const TFileHandle> file_;
    FileIdentity opened_;
};

// Where a request goes. A request without a path gets the site's main page
// file, which may lie anywhere; any other path must pass the path rule
// (PathRule.h). The console's own files are never answered on any route
// (a file's is asked by its name here and by its identity once it is open).
// The path's extension (Routes.h) selects the route. Throws EFOpenError
// (ENOENT) for a refused path: it fails like a missing file.
TRouted RouteExchange(const Request& request, const TSite& site);

// The answer on that route: an extension is run (its output), a file is
// opened (not yet read: the send step reads it), a program is started
// (nothing). Throws the route's failure: EFOpenError for a file that cannot
// be opened (or is private by its identity), the extension host's failures
// (ExtensionHost.h).
TAnswer AnswerExchange(const TExchange& exchange, const TRouted& routed, const TSite& site);

// The file route's answer for a file at a full native path, which the
// site's private files let pass by its name: the file opened, never
// blocking (a FIFO or device is refused like every file that is not a
// regular one). Throws EFOpenError when it cannot be opened or is private by
// its identity.
TAnswer FileAnswer(const std::string& fullPath, std::string_view contentType, const TSite& site);

} // namespace dorvel
