/*
 * Takes a stored request apart into editable text and puts the edited text together again as bytes
 * to send. RequestTextOf splits line, head and body and settles whether line and head are UTF-8 or
 * Latin-1; BuildRequest needs that same flag to encode them the way they were decoded. It checks
 * the text before encoding it, and a refusal leaves Bytes empty. The body stays bytes throughout:
 * HexOfBytes with BytesOfHex, and TextOfBody with BodyOfText, are two ways to show it and read it
 * back, the second pair tied together by the crlf flag.
 */
#include "EditedRequest.h"

#include "Hit.h"
#include "HttpHead.h"
#include "RawRequest.h"
#include "Text.h"

#include <QStringList>

namespace {

constexpr std::string_view kContentLength = "Content-Length";

// A character RFC 9110 lets a token (a method, a header's name) hold.
bool IsTokenChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
        || QStringView(u"!#$%&'*+-.^_`|~").contains(c);
}

// Why a line of the head cannot be sent as it is; empty when it can. Only
// TAB of the control bytes: the others end a line early or are read as
// something else by some peer, and a zero byte ends a C string.
QString LineProblem(const QString& line, const QString& where, bool latin1)
{
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u == 0)
            return QStringLiteral("%1 holds a zero byte.").arg(where);
        if (u == '\r' || u == '\n')
            return QStringLiteral("%1 holds a line break (CR or LF) inside it.").arg(where);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return QStringLiteral("%1 holds the control byte 0x%2; of the control bytes only TAB may stand in a head.")
                .arg(where)
                .arg(u, 2, 16, QChar(u'0'));
        // toLatin1 has no byte for such a character and would lose it, so it is refused before
        // Encoded runs.
        if (latin1 && u > 0xFF)
            return QStringLiteral("%1 holds \"%2\", which this head's single-byte text cannot carry.").arg(where, c);
    }
    return {};
}

QByteArray Encoded(const QString& text, bool latin1)
{
    return latin1 ? text.toLatin1() : text.toUtf8();
}

} // namespace

TRequestText RequestTextOf(const dorvel::THit& hit)
{
    TRequestText text;
    const std::string_view raw = hit.Request;
    // A BodyStart past the stored bytes counts as no end, like npos: all of raw is then head and
    // Body stays empty. A BodyStart equal to the size is a head that ended with no body after it.
    const bool headEnded = hit.BodyStart != std::string::npos && hit.BodyStart <= raw.size();
    const std::string_view head = raw.substr(0, headEnded ? hit.BodyStart : raw.size());
    if (headEnded)
        text.Body = std::string(raw.substr(hit.BodyStart));
    // The head alone decides, so a binary body does not turn a UTF-8 head into Latin-1.
    text.Latin1 = !IsUtf8(head);
    const auto decode = [&](std::string_view bytes) {
        const auto size = static_cast<qsizetype>(bytes.size());
        return text.Latin1 ? QString::fromLatin1(bytes.data(), size) : QString::fromUtf8(bytes.data(), size);
    };
    text.Line = decode(dorvel::FirstLine(head));
    QStringList lines;
    for (const std::string& line : SplitHeadLines(head).HeaderLines)
        lines << decode(line);
    text.Head = lines.join(u'\n');
    return text;
}

TEditedRequest BuildRequest(const TRequestText& edited, bool lengthFollows)
{
    TEditedRequest request;
    const QString& line = edited.Line;
    if (line.isEmpty()) {
        request.Refusal = QStringLiteral("The request line is empty.");
        return request;
    }
    if (QString problem = LineProblem(line, QStringLiteral("The request line"), edited.Latin1); !problem.isEmpty()) {
        request.Refusal = problem;
        return request;
    }
    // Everything before the first blank; a line without a blank is all method. The rest of the
    // line gets no check beyond LineProblem.
    const QString method = line.section(u' ', 0, 0);
    if (method.isEmpty()) {
        request.Refusal = QStringLiteral("The request line starts with a blank: it must start with the method.");
        return request;
    }
    for (const QChar c : method) {
        if (!IsTokenChar(c)) {
            request.Refusal = QStringLiteral("The method \"%1\" holds \"%2\", which a method cannot hold "
                                             "(letters, digits and !#$%&'*+-.^_`|~ only).")
                                  .arg(method, c);
            return request;
        }
    }
    // An empty Head splits into one empty string, which the loop below takes away, so a request
    // may have no head lines at all.
    QStringList lines = edited.Head.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool hasLength = false;
    // From here on a refusal names a line of the head.
    request.InHead = true;
    // InHead stays true on success too, so it tells something only beside a Refusal.
    for (qsizetype at = 0; at < lines.size(); ++at) {
        QString& headLine = lines[at];
        const QString where = QStringLiteral("Line %1 of the head").arg(at + 1);
        if (headLine.isEmpty()) {
            request.Refusal = QStringLiteral("%1 is empty: an empty line ends the head. Remove it, or move what "
                                             "follows it into the body.")
                                  .arg(where);
            return request;
        }
        if (QString problem = LineProblem(headLine, where, edited.Latin1); !problem.isEmpty()) {
            request.Refusal = problem;
            return request;
        }
        const qsizetype colon = headLine.indexOf(u':');
        // Without the colon test, left(-1) would give the whole line, and a line that is only the
        // name would match. The name keeps its letter case: with a body of 12 bytes,
        // "content-length: 5" becomes "content-length: 12".
        if (lengthFollows && colon >= 0
            && dorvel::SameTextAscii(headLine.left(colon).toStdString(), kContentLength)) {
            headLine = headLine.left(colon) + QStringLiteral(": ") + QString::number(edited.Body.size());
            hasLength = true;
        }
    }
    if (lengthFollows && !hasLength && !edited.Body.empty())
        lines << QStringLiteral("Content-Length: %1").arg(edited.Body.size());
    QByteArray bytes = Encoded(line, edited.Latin1) + "\r\n";
    for (const QString& headLine : lines)
        bytes += Encoded(headLine, edited.Latin1) + "\r\n";
    bytes += "\r\n";
    request.Bytes = bytes.toStdString() + edited.Body;
    return request;
}

QString HexOfBytes(std::string_view bytes)
{
    // Pairs of digits a blank apart, sixteen to a line.
    QByteArray hex = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex(' ');
    // A byte takes three characters with its separator, so the separator after the sixteenth byte
    // is at 16 * 3 - 1 = 47 and the next ones are 48 apart. Sixteen bytes give exactly 47
    // characters, so no line break trails.
    for (qsizetype at = 47; at < hex.size(); at += 48)
        hex[at] = '\n';
    return QString::fromLatin1(hex);
}

std::optional<std::string> BytesOfHex(const QString& hex, QString* why)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(hex.size() / 3 + 1));
    int line = 1;
    // The high digit of a byte not yet whole, and where its run of digits
    // started.
    int high = -1;
    qsizetype runStart = 0;
    // The step past the end reads as a blank, so a digit left over at the very end meets the same
    // check as one before a blank.
    for (qsizetype at = 0; at <= hex.size(); ++at) {
        const char16_t c = at < hex.size() ? hex[at].unicode() : u' ';
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit >= 0) {
            // A digit that follows another keeps the run's start: in "486" the 6 opens a new byte,
            // yet the message quotes all of "486".
            if (high < 0 && (at == 0 || !hex[at - 1].isLetterOrNumber()))
                runStart = at;
            if (high < 0) {
                high = digit;
            } else {
                bytes += static_cast<char>(high << 4 | digit);
                high = -1;
            }
            continue;
        }
        if (c == u'\n' || c == QChar::ParagraphSeparator) {
            ++line;
        } else if (c != u' ' && c != u'\t' && c != u'\r') {
            if (why)
                *why = QStringLiteral("The hex body holds \"%1\" on line %2, which is not a hex digit.")
                           .arg(QChar(c))
                           .arg(line);
            return std::nullopt;
        }
        if (high >= 0) {
            // A line break that ended the run has been counted already: for "4\n" line is 2 by now
            // and the message says 1.
            if (why)
                *why = QStringLiteral("\"%1\" on line %2 of the hex body is not whole bytes: each byte takes two "
                                      "hex digits.")
                           .arg(hex.mid(runStart, at - runStart))
                           .arg(c == u'\n' || c == QChar::ParagraphSeparator ? line - 1 : line);
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<QString> TextOfBody(std::string_view body, bool* crlf)
{
    if (!IsUtf8(body))
        return std::nullopt;
    size_t pairs = 0;
    size_t loneFeeds = 0;
    for (size_t at = 0; at < body.size(); ++at) {
        const auto byte = static_cast<unsigned char>(body[at]);
        if (byte == '\r') {
            if (at + 1 >= body.size() || body[at + 1] != '\n')
                return std::nullopt;
            // The pair is taken as one, its LF skipped, or that LF would count as a lone feed and
            // every CR LF text would look mixed.
            ++pairs;
            ++at;
        } else if (byte == '\n') {
            ++loneFeeds;
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return std::nullopt;
        }
    }
    // Both kinds of line end: no one switch gives the bytes back.
    if (pairs > 0 && loneFeeds > 0)
        return std::nullopt;
    QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    // A text box turns these into plain line breaks.
    if (text.contains(QChar::ParagraphSeparator) || text.contains(QChar::LineSeparator))
        return std::nullopt;
    if (pairs > 0)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Also false for a text without line ends, so breaks typed into it later go out as LF.
    if (crlf)
        *crlf = pairs > 0;
    return text;
}

std::string BodyOfText(const QString& text, bool crlf)
{
    QByteArray bytes = text.toUtf8();
    // Expects LF alone, as TextOfBody gives it: a CR LF already in the text would come out as CR
    // CR LF.
    if (crlf)
        bytes.replace("\n", "\r\n");
    return bytes.toStdString();
}
