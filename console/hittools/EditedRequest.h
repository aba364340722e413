// A request as Edit and Resend builds it from what the operator edited: the
// request line, the head as text and the body's bytes, with the checks that
// keep a head from saying what the operator did not write. No widget here.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel {
struct THit;
}

// What Edit and Resend starts from: a request's line and head as text and
// its body as bytes.
struct TRequestText {
    QString Line;
    // The head's lines after the request line, one per line, LF between
    // them, without the empty line that ends the head.
    QString Head;
    std::string Body;
    // The line and head were not UTF-8: each byte is one character from
    // U+0000 to U+00FF, and they are sent back so.
    bool Latin1 = false;
};

// The hit's request as it arrived, split for editing; the body is what
// follows the head's empty line (nothing when the head does not end).
TRequestText RequestTextOf(const dorvel::THit& hit);

struct TEditedRequest {
    // The bytes to send; empty when refused.
    std::string Bytes;
    // Why the request cannot be sent, for the operator; empty when it can.
    QString Refusal;
    // A refusal is about a line of the head, not the request line.
    bool InHead = false;
};

// The request line, CR LF, each head line and CR LF, an empty line, then the
// body. With lengthFollows, every Content-Length line of the head (any
// letter case) says the body's size, and a head without one gets one when
// the body is not empty. Empty lines at the head's end are dropped. Refused
// with the reason: an empty line, a method that is not a token, an empty
// line inside the head (it would end the head there), a zero byte, CR or LF
// inside a line, any other control byte but TAB, and in a Latin-1 head a
// character above U+00FF.
TEditedRequest BuildRequest(const TRequestText& edited, bool lengthFollows);

// Bytes as hex pairs, "48 65 6c", sixteen to a line.
QString HexOfBytes(std::string_view bytes);
// The bytes of a hex text; blanks and line breaks between pairs are
// ignored. Nothing when the text holds anything else, or an odd number of
// digits; then why says what and where.
std::optional<std::string> BytesOfHex(const QString& hex, QString* why = nullptr);

// How a body shows as text: nothing when it is not text (not UTF-8, or a
// control byte other than TAB and line ends, or a CR that does not end a
// line). crlf: every line ended in CR LF, shown as a plain line break.
std::optional<QString> TextOfBody(std::string_view body, bool* crlf = nullptr);
// The body's bytes from its text: UTF-8, each line break CR LF with crlf.
std::string BodyOfText(const QString& text, bool crlf);
