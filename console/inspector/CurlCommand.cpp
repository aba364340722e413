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

// A shell word as the clipboard can carry it: printable text only.
bool IsPlainText(std::string_view bytes)
{
    return IsUtf8(bytes)
        && std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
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
    if (request.Rebuilt)
        curl.Differences << QStringLiteral("Rebuilt from the row's texts: the method and the header lines may differ from what was sent.");

    QStringList words { QStringLiteral("curl"), QStringLiteral("--path-as-is") };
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
        words << QStringLiteral("-X") << ShellQuote(request.Method);
    if (!IsPlainText(request.Method) || request.Method.find(' ') != std::string::npos)
        curl.Differences << QStringLiteral("The method is not plain text.");

    // curl puts Host right after the request line, its own or the one given.
    if (!HeaderOf(request, "Host"))
        words << QStringLiteral("-H") << QStringLiteral("'Host:'");
    else if (!dorvel::SameTextAscii(request.Headers.front().first, "Host"))
        curl.Differences << QStringLiteral("curl sends the Host line first.");
    for (const std::string& line : request.HeaderLines) {
        if (!IsPlainText(line)) {
            curl.Differences << QStringLiteral("A header line holds bytes that are not plain text; they are left out.");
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
            words << QStringLiteral("-H") << ShellQuote(line.substr(0, colon) + ";");
            if (!value.empty())
                curl.Differences << QStringLiteral("curl sends \"%1:\" without its blanks.").arg(FromUtf8(line.substr(0, colon)));
        } else {
            words << QStringLiteral("-H") << ShellQuote(line);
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
    if (!CurlKeepsTarget(request.Target))
        curl.Differences << QStringLiteral("curl cannot send the target \"%1\" as it is.").arg(FromUtf8(request.Target));

    words << ShellQuote(LocalServerTarget(port, request.Target));
    curl.Command = input + words.join(u' ');
    return curl;
}
