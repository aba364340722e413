// A hit's request taken apart for replay and export: from the bytes the
// client sent when the hit keeps them (the request line's words and where
// the body starts are the hit's own), else rebuilt from the record's texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvel {
struct THit;
}

struct TRequestParts {
    std::string Method;
    // As sent: "/a/b.htm?x=1".
    std::string Target;
    // "HTTP/1.0"; empty for a request line without one.
    std::string Version;
    // Each head line after the request line, as sent, without its line end.
    std::vector<std::string> HeaderLines;
    // Each line split at its first ':', the value without leading blanks.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // Bytes of the request line and head, their empty line included.
    uint64_t HeadSize = 0;
    // The body's whole size: what the client sent, or said it would send.
    uint64_t BodySize = 0;
    // The request was rebuilt from the record's texts, not taken as sent.
    bool Rebuilt = false;
    // Lines ended in a lone LF somewhere in the head.
    bool BareLineFeeds = false;
    // A head line without ':' or starting with a blank (a folded line).
    bool OddHeaderLines = false;
    // Nothing was sent (a connection closed at once), or nothing to go on.
    bool Empty = false;
};

// Splits a head alone, with or without its empty line (an answer's head as
// AnswerHead keeps it): its first line and header lines; no body.
TRequestParts SplitHeadLines(std::string_view head);

// The hit's request: its bytes as sent when it keeps them (the request
// line's words and where the body starts are the hit's own), else rebuilt
// from the path, Data and Headers (a POST when the head declares a body).
TRequestParts RequestOf(const dorvel::THit& hit);

// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// The value of the first header of that name, ASCII letters without case;
// nullptr when there is none.
const std::string* HeaderOf(const TRequestParts& request, std::string_view name);
