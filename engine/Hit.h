// One hit as a value: the record the log writes (its six texts), and beside
// it what the server learned of the request and of its answer, each taken
// once where the request was read or answered. Neither socket nor Qt here:
// a hit is kept, shown, saved and compared as this one value, and whoever
// shows it never reads HTTP again.
#pragma once

#include "FileSystem.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// The most of an answer's body, and of a request as it arrived, that a hit
// keeps to show.
constexpr size_t kMaxAnswerBody = 64 * 1024;
constexpr size_t kMaxHitRequest = 64 * 1024;

// Where a file answer's body went out from: the file as it was opened, in
// place of a copy of its first bytes. A view reads them when it asks
// (ReadAnswerBody), and only while the file is still that version of it.
struct HitBodyFile {
    // The full native path the file was opened by.
    std::string Path;
    // Device, inode, size and modification time when it was opened.
    FileIdentity Opened;
    // The body's first byte in the file: a byte range's first.
    uint64_t Offset = 0;
};

// What the client of one hit got, learned once its answer is out or failed.
struct HitAnswer {
    // The status line sent, without its line end; "(no status line)" when
    // the answer does not start with one, "(nothing sent: program started)"
    // for a started program.
    std::string StatusLine;
    // The status line's code, 0 when it has none (AnswerStatusCode).
    int StatusCode = 0;
    // The answer's lines before its empty line, CR LF between them, at most
    // kMaxAnswerHead bytes (AnswerText.h).
    std::string Head;
    // Bytes that went out.
    uint64_t Bytes = 0;
    // A send failed: Bytes counts what went out before it.
    bool SendFailed = false;
    // What the row says of a failed send; empty: "send failed". A client
    // that stopped reading past the pause limit: "send paused over 60 s".
    std::string SendFailure;
    // From the accept to the last byte.
    std::chrono::nanoseconds Time {};
    // The first bytes of the answer's body as sent, at most kMaxAnswerBody;
    // empty for a file's body, which is kept as BodyFile. Read either
    // through ReadAnswerBody.
    std::string Body;
    // The whole body's size as sent (or as far as it went).
    uint64_t BodySize = 0;
    // A file's body: where it went out from, its bytes not copied.
    std::optional<HitBodyFile> BodyFile;
};

// What a view shows of an answer's body (ReadAnswerBody).
struct HitAnswerBody {
    // The body's first bytes as sent, at most as many as asked.
    std::string Bytes;
    // A file's body whose file is no longer the version that was sent
    // (changed, replaced, gone or unreadable): Bytes is empty, never bytes
    // that did not go out.
    bool FileChanged = false;
};

// What a view says in place of a file body that FileChanged.
inline constexpr char kFileChangedNote[] = "the file has changed since this hit";

// The one way to the bytes of an answer's body: the kept bytes, or a file's
// first bytes read now from the file it went out from, as far as they went
// out and at most most bytes. Reads a file on the calling thread.
HitAnswerBody ReadAnswerBody(const HitAnswer& answer, size_t most = kMaxAnswerBody);

// What a hit is.
enum class HitKind {
    Startup,    // the server's own record at start: no client
    TurnedAway, // answered "Server busy" by the listener, never read
    Refused,    // the request could not be read (nothing came, too large, too slow)
    File,       // read whole; File, Extension and Program by the route its
    Extension,  // path names (no path, the main page, counts as a file),
    Program,    // whether it was served or failed
};

// The record's texts after its hit number, in record order.
enum class HitText { RemoteHost, Message, Data, Headers, Error };
inline constexpr size_t kHitTexts = 5;

struct THit {
    // The record, as the log writes it: Hit, Remote Host, Message, Data,
    // Headers, Error.
    int32_t Number = 0;
    // The peer's host name, "Unknown" when it has none; empty for Startup.
    std::string RemoteHost;
    // The request's path (relative, backslash-separated, no query; empty for
    // the main page), or "Startup".
    std::string Message;
    // The query, or a POST's body.
    std::string Data;
    // The head's lines after the request line, CR LF between them.
    std::string Headers;
    // The failure with its marker ("... --> Data Thread"); empty when served.
    std::string Error;
    // Each text's whole size, in HitText order, where a holder keeps only a
    // part of it; 0 where the text is whole. WholeSize tells.
    std::array<uint64_t, kHitTexts> CutFrom {};

    HitKind Kind = HitKind::Startup;
    // When the connection was accepted, by the wall clock; for Startup,
    // when the record was made.
    std::chrono::system_clock::time_point Accepted {};
    // The peer's dotted address; empty for Startup.
    std::string PeerAddress;
    // The peer's port; 0 for Startup.
    uint16_t PeerPort = 0;
    // The address the connection was accepted on, dotted: the server as
    // this client reached it (127.0.0.1 for a client on this machine);
    // empty for Startup.
    std::string LocalAddress;

    // The request line's words as they arrived: "PUT", "/a/b.htm?x=1",
    // "HTTP/1.1"; empty where the line has none.
    std::string Method;
    std::string Target;
    std::string Version;
    // The request as it arrived (line, head and body, before any "/" to "\"
    // change): its first bytes, at most kMaxHitRequest, and its whole size.
    std::string Request;
    uint64_t RequestSize = 0;
    // Where the body starts in Request: just after the head's empty line;
    // npos when the head does not end within the bytes kept.
    size_t BodyStart = std::string::npos;

    // What the client got; none until the worker tells.
    std::optional<HitAnswer> Answer;

    // The file this hit was opened from (its name); empty for a hit of this
    // run. Such a hit was neither counted nor logged here, and its Number is
    // the file's, not this run's.
    std::string Source;
    // The hit whose request this program sent again to make this one
    // (Resend), by the number the list shows ("7", or "F7" for a row opened
    // from a file: never mixed up with this run's); empty for a hit any
    // other client made. The console marks it when the hit arrives: the
    // engine cannot tell a resend from a client.
    std::string ResentFrom;

    // Whether a client sent this hit (all but Startup).
    bool HasClient() const { return Kind != HitKind::Startup; }
    // Whether a client connected and sent no byte, or was turned away
    // before it could.
    bool SentNothing() const;
    const std::string& Text(HitText text) const;
    std::string& Text(HitText text);
    // The text's size as the log holds it.
    uint64_t WholeSize(HitText text) const;
    // Whether a text or the request holds only a part of what came.
    bool KeptInPart() const;
};

// The record's hit number as the log writes it.
std::string HitNumberText(const THit& hit);

// Keeps the first bytes of the request as it arrived (at most
// kMaxHitRequest) and its whole size, and takes from them the request
// line's words and where the body starts.
void SetHitRequest(THit& hit, std::string_view arrived, uint64_t wholeSize);

// The kind of a hit whose request was read, by the route of its path.
HitKind KindOfPath(std::string_view path);

} // namespace dorvel
