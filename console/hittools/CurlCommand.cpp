#include "CurlCommand.h"

#include "BrowserUrl.h"
#include "HitListModel.h"
#include "RawRequest.h"
#include "Text.h"

#include <algorithm>
#include <array>

namespace {

// Headers curl sends of its own unless told otherwise; each one the request
// lacked is removed with an empty -H.
constexpr std::array kCurlOwnHeaders { "User-Agent", "Accept" };

// A shell word as the clipboard can carry it: printable text only, no
// control character (C0, DEL or C1, which a terminal acts on when pasted).
bool IsPlainText(std::string_view bytes)
{
    if (!IsUtf8(bytes))
        return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        // U+0080..U+009F; in well-formed UTF-8, C2 is always a lead byte.
        if (byte == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

// A word for bash, zsh or ksh that gives exactly these bytes (none of them
// zero) in ANSI-C quotes: printable ASCII as it is but for ' and \, every
// other byte as \xHH. Nothing but printable ASCII reaches the clipboard.
QString AnsiCQuote(std::string_view bytes)
{
    QString quoted = QStringLiteral("$'");
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\')
            quoted += QChar(byte);
        else
            quoted += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0'));
    }
    return quoted + u'\'';
}

// A printf format that writes exactly these bytes: printable ASCII as it is
// but for ' % \, every other byte as an octal escape.
QString PrintfFormat(std::string_view bytes)
{
    QString format;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '%' && c != '\\')
            format += QChar(byte);
        else
            format += QStringLiteral("\\%1").arg(byte, 3, 8, QChar(u'0'));
    }
    return u'\'' + format + u'\'';
}

QString FromUtf8(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A target curl sends as it is (with --path-as-is): an origin-form path of
// printable ASCII without blanks and without '#', which curl keeps for itself.
bool CurlKeepsTarget(std::string_view target)
{
    return target.starts_with('/')
        && std::all_of(target.begin(), target.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7F && c != '#';
           });
}

// Words of one command: each in single quotes when it is plain text, else
// in ANSI-C quotes, which the command then needs a shell for.
struct TShellWords {
    bool AnsiC = false;
    QString operator()(std::string_view bytes)
    {
        if (IsPlainText(bytes))
            return ShellQuote(bytes);
        AnsiC = true;
        return AnsiCQuote(bytes);
    }
};

bool HoldsZero(std::string_view bytes)
{
    return bytes.find('\0') != std::string_view::npos;
}

} // namespace

QString ShellQuote(std::string_view word)
{
    QString quoted = FromUtf8(word);
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

TCurlCommand CurlCommandFor(const THitRow& row, uint16_t port)
{
    TCurlCommand curl;
    if (!row.Hit.HasClient()) {
        curl.Why = QStringLiteral("No client sent this row.");
        return curl;
    }
    if (row.Hit.KeptInPart()) {
        curl.Why = QStringLiteral("The row keeps only part of the request; the log file has the rest.");
        return curl;
    }
    const TRequestParts request = RequestOf(row.Hit);
    if (request.Empty || request.Method.empty()) {
        curl.Why = QStringLiteral("The client sent no request.");
        return curl;
    }
    // No shell word holds a zero byte: an argument ends at it.
    if (HoldsZero(request.Method) || HoldsZero(request.Target)) {
        curl.Why = QStringLiteral("The %1 holds a zero byte, which no command line can carry.")
                       .arg(HoldsZero(request.Method) ? QStringLiteral("method") : QStringLiteral("target"));
        return curl;
    }
    if (request.Rebuilt)
        curl.Differences << QStringLiteral("Rebuilt from the row's texts: the method and the header lines may differ from what was sent.");

    // Brackets and braces in the target are sent as they are, never
    // expanded into several requests.
    TShellWords word;
    QStringList words { QStringLiteral("curl"), QStringLiteral("--path-as-is"), QStringLiteral("--globoff") };
    if (request.Version == "HTTP/1.1")
        words << QStringLiteral("--http1.1");
    else
        words << QStringLiteral("--http1.0");
    if (request.Version != "HTTP/1.0" && request.Version != "HTTP/1.1")
        curl.Differences << QStringLiteral("The request line has version \"%1\"; curl sends HTTP/1.0.").arg(FromUtf8(request.Version));

    const bool hasBody = !request.Body.empty();
    const bool head = request.Method == "HEAD" && !hasBody;
    if (head)
        words << QStringLiteral("--head");
    else if (!(request.Method == "GET" && !hasBody) && !(request.Method == "POST" && hasBody))
        words << QStringLiteral("-X") << word(request.Method);
    if (request.Method.find(' ') != std::string::npos)
        curl.Differences << QStringLiteral("The method is not plain text.");

    // curl puts Host right after the request line, its own or the one given.
    if (!HeaderOf(request, "Host"))
        words << QStringLiteral("-H") << QStringLiteral("'Host:'");
    else if (!dorvel::SameTextAscii(request.Headers.front().first, "Host"))
        curl.Differences << QStringLiteral("curl sends the Host line first.");
    for (const std::string& line : request.HeaderLines) {
        if (HoldsZero(line)) {
            curl.Differences << QStringLiteral("A header line holds a zero byte, which no command line can carry; it is left out.");
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.starts_with(' ') || line.starts_with('\t')) {
            curl.Differences << QStringLiteral("A header line without a name is left out: %1").arg(FromUtf8(line));
            continue;
        }
        std::string_view value = std::string_view(line).substr(colon + 1);
        const bool emptyValue = value.find_first_not_of(" \t") == std::string_view::npos;
        // "Name:" alone tells curl to drop the header; "Name;" sends it empty.
        if (emptyValue) {
            words << QStringLiteral("-H") << word(line.substr(0, colon) + ";");
            if (!value.empty())
                curl.Differences << QStringLiteral("curl sends \"%1:\" without its blanks.").arg(FromUtf8(line.substr(0, colon)));
        } else {
            words << QStringLiteral("-H") << word(line);
        }
    }
    for (const char* own : kCurlOwnHeaders)
        if (!HeaderOf(request, own))
            words << QStringLiteral("-H") << ShellQuote(std::string(own) + ":");
    QString input;
    if (hasBody) {
        // --data-binary adds a Content-Type and, for HTTP/1.1 and a large
        // body, an Expect line; a Content-Length only when none is given.
        if (!HeaderOf(request, "Content-Type"))
            words << QStringLiteral("-H") << QStringLiteral("'Content-Type:'");
        if (request.Version == "HTTP/1.1" && !HeaderOf(request, "Expect"))
            words << QStringLiteral("-H") << QStringLiteral("'Expect:'");
        if (!HeaderOf(request, "Content-Length"))
            curl.Differences << QStringLiteral("curl adds a Content-Length line.");
        if (IsPlainText(request.Body) && !request.Body.starts_with('@')) {
            words << QStringLiteral("--data-binary") << ShellQuote(request.Body);
        } else {
            // Bytes a shell word or the clipboard cannot carry come from printf.
            input = QStringLiteral("printf ") + PrintfFormat(request.Body) + QStringLiteral(" | ");
            words << QStringLiteral("--data-binary") << QStringLiteral("@-");
        }
    }
    if (request.BareLineFeeds)
        curl.Differences << QStringLiteral("Lines ended in a lone LF; curl ends them in CR LF.");
    if (IsPlainText(request.Target)) {
        if (!CurlKeepsTarget(request.Target))
            curl.Differences << QStringLiteral("curl cannot send the target \"%1\" as it is.").arg(FromUtf8(request.Target));
        words << ShellQuote(LocalServerTarget(port, request.Target));
    } else {
        // curl refuses a URL with a control byte; the request line takes
        // the target as it is given here.
        words << QStringLiteral("--request-target") << word(request.Target)
              << ShellQuote(LocalServerTarget(port, "/"));
    }
    curl.Command = input + words.join(u' ');
    curl.NeedsAnsiC = word.AnsiC;
    return curl;
}
