/*
 * Turns a hit row into one entry of a HAR log, the JSON format for recorded HTTP traffic. HarEntry
 * fills the standard request and response from the parsed request and the answer, and gathers what
 * was cut, rebuilt or converted as notes for the entry's comment. One TTexts object goes through
 * that work and remembers whether a text had to be read as Latin-1. HitFields adds the hit's own
 * record under a separate key, where HarBytes keeps bytes that are not UTF-8 exact instead of
 * converting them. HarLog gives the log object around the entries, without an "entries" key.
 */
#include "HarExport.h"

#include "AnswerText.h"
#include "BrowserUrl.h"
#include "HitListModel.h"
#include "HttpHead.h"
#include "RawRequest.h"
#include "Text.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <chrono>
#include <string_view>

namespace {

// A text where HAR has no encoding field: UTF-8, else one character per
// byte (Latin-1), noted once in the entry's comment.
class TTexts {
public:
    QString operator()(std::string_view bytes)
    {
        if (IsUtf8(bytes))
            return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        // Set once and never cleared, so each entry needs a TTexts of its own, or one entry's note
        // would show up in the next.
        latin1_ = true;
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    bool UsedLatin1() const { return latin1_; }

private:
    bool latin1_ = false;
};

// An array of pairs, not an object, so repeated names and their order survive. The converter comes
// by reference because the caller reads its flag afterwards.
QJsonArray NameValues(const std::vector<std::pair<std::string, std::string>>& pairs, TTexts& text)
{
    QJsonArray array;
    for (const auto& [name, value] : pairs)
        array.append(QJsonObject { { "name", text(name) }, { "value", text(value) } });
    return array;
}

// Fields as sent, split at '&' and the first '='; empty ones left out.
std::vector<std::pair<std::string, std::string>> FieldsOf(std::string_view query)
{
    // "a=1&&b=2=3&c" gives (a, 1), (b, 2=3) and (c, empty). Nothing is decoded here; FormDecoded
    // does that for forms, after the split.
    std::vector<std::pair<std::string, std::string>> fields;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        const size_t equals = field.find('=');
        if (!field.empty())
            fields.emplace_back(std::string(field.substr(0, equals)),
                                equals == std::string_view::npos ? std::string() : std::string(field.substr(equals + 1)));
        // Without a further '&' the whole rest goes, which ends the loop; a '&' at the very end
        // adds no empty field.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    }
    return fields;
}

// The query's fields as sent.
std::vector<std::pair<std::string, std::string>> QueryOf(std::string_view target)
{
    const size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    return FieldsOf(target.substr(question + 1));
}

// A form field's bytes: '+' as a blank and %XX as the byte it names, as a
// browser encodes a form; a '%' without two hex digits after it stays.
std::string FormDecoded(std::string_view encoded)
{
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string decoded;
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        // "%41+b%4" becomes "A b%4": the last '%' has only one character after it and stays. The
        // result is bytes, possibly not UTF-8, so it must still go through TTexts before it enters
        // the JSON.
        if (encoded[i] == '+') {
            decoded += ' ';
        } else if (encoded[i] == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        } else {
            decoded += encoded[i];
        }
    }
    return decoded;
}

// Whether a Content-Type names a posted form, parameters and letter case aside.
bool IsFormType(std::string_view type)
{
    // With no ';' find gives npos and the whole type is kept. Blanks before the ';' are cut as
    // well, so "application/x-www-form-urlencoded ; charset=UTF-8" matches.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return dorvel::SameTextAscii(type, "application/x-www-form-urlencoded");
}

const char* KindName(dorvel::HitKind kind)
{
    // A kind that kHarHitKinds does not list is written as "Program".
    for (const auto& [known, name] : kHarHitKinds)
        if (known == kind)
            return name;
    return "Program";
}

// What HAR has no field for, so that the file opens again as the same hit:
// its record, its request as it arrived, what the row shows of its answer.
QJsonObject HitFields(const THitRow& row)
{
    const dorvel::THit& hit = row.Hit;
    QJsonArray wholeSizes;
    // In HitText order, so a reader matches each size to its text by position. As doubles, sizes
    // are exact up to 2^53.
    for (size_t field = 0; field < dorvel::kHitTexts; ++field)
        wholeSizes.append(static_cast<double>(hit.WholeSize(static_cast<dorvel::HitText>(field))));
    // The sizes stand beside texts that may have been cut, so a reader can tell a short text from
    // a shortened one. A bodyStart of -1 stands for npos, a request whose head did not end.
    QJsonObject fields {
        { "number", hit.Number },
        { "kind", KindName(hit.Kind) },
        { "shownTime", row.Time },
        { "remoteHost", HarBytes(hit.RemoteHost) },
        { "message", HarBytes(hit.Message) },
        { "data", HarBytes(hit.Data) },
        { "headers", HarBytes(hit.Headers) },
        { "error", HarBytes(hit.Error) },
        { "wholeSizes", wholeSizes },
        { "peerAddress", HarBytes(hit.PeerAddress) },
        { "peerPort", hit.PeerPort },
        { "localAddress", HarBytes(hit.LocalAddress) },
        { "method", HarBytes(hit.Method) },
        { "target", HarBytes(hit.Target) },
        { "version", HarBytes(hit.Version) },
        { "request", HarBytes(hit.Request) },
        { "requestSize", static_cast<double>(hit.RequestSize) },
        { "bodyStart", hit.BodyStart == std::string::npos ? -1.0 : static_cast<double>(hit.BodyStart) },
    };
    if (!hit.ResentFrom.empty())
        fields.insert("resentFrom", HarBytes(hit.ResentFrom));
    // No "answer" key at all when there was no answer, which keeps that apart from an answer with
    // empty fields.
    if (hit.Answer) {
        const dorvel::HitAnswer& answer = *hit.Answer;
        // The body is the entry's content.
        fields.insert("answer", QJsonObject {
            { "statusLine", HarBytes(answer.StatusLine) },
            { "statusCode", answer.StatusCode },
            { "head", HarBytes(answer.Head) },
            { "bytes", static_cast<double>(answer.Bytes) },
            { "sendFailed", answer.SendFailed },
            { "sendFailure", HarBytes(answer.SendFailure) },
            { "timeNs", static_cast<double>(answer.Time.count()) },
            { "bodySize", static_cast<double>(answer.BodySize) },
        });
    }
    return fields;
}

// For example "request cut to 4096 of 10000 bytes".
QString CutNote(const char* what, uint64_t kept, uint64_t whole)
{
    return QStringLiteral("%1 cut to %2 of %3 bytes").arg(QLatin1String(what)).arg(kept).arg(whole);
}

} // namespace

QJsonValue HarBytes(std::string_view bytes)
{
    // The JSON type tells the two forms apart: a string is UTF-8 text, an object with "base64"
    // holds the exact bytes. Unlike TTexts this leaves no note, as nothing is converted.
    if (IsUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QJsonObject { { "base64", QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64()) } };
}

bool HasHarEntry(const THitRow& row)
{
    // HarEntry does not check this itself, so callers ask here first.
    return row.Hit.HasClient();
}

QJsonObject HarLog(const QString& comment)
{
    QJsonObject log {
        { "version", "1.2" },
        { "creator", QJsonObject { { "name", QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Dorvel Server") : QCoreApplication::applicationName() },
                                   { "version", QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("1.0") : QCoreApplication::applicationVersion() } } },
    };
    if (!comment.isEmpty())
        log.insert("comment", comment);
    return log;
}

QJsonObject HarEntry(const THitRow& row, const THarSource& source)
{
    TTexts text;
    QStringList notes;
    const dorvel::THit& hit = row.Hit;
    const TRequestParts request = RequestOf(hit);
    if (request.Rebuilt)
        notes << QStringLiteral("request rebuilt from the hit's path, data and headers");
    if (hit.Request.size() < hit.RequestSize)
        notes << CutNote("request", hit.Request.size(), hit.RequestSize);
    // In HitText order.
    static constexpr const char* kTextNames[] = { "remote host", "path", "data", "headers", "error" };
    // One index serves both the enum and kTextNames: a text added to HitText needs its name there,
    // at the same place, or the loop reads past the array.
    for (size_t field = 0; field < dorvel::kHitTexts; ++field) {
        const auto which = static_cast<dorvel::HitText>(field);
        if (hit.Text(which).size() < hit.WholeSize(which))
            notes << CutNote(kTextNames[field], hit.Text(which).size(), hit.WholeSize(which));
    }

    const std::string url = LocalServerTarget(source.Port, request.Target);
    // Cookies stay in the headers and are not split out. In HAR a headersSize of -1 means unknown,
    // which fits a rebuilt request, whose head is not the one that arrived.
    QJsonObject harRequest {
        { "method", text(request.Method) },
        { "url", text(url) },
        { "httpVersion", text(request.Version) },
        { "cookies", QJsonArray() },
        { "headers", NameValues(request.Headers, text) },
        { "queryString", NameValues(QueryOf(request.Target), text) },
        { "headersSize", request.Rebuilt ? -1.0 : static_cast<double>(request.HeadSize) },
        { "bodySize", static_cast<double>(request.BodySize) },
    };
    // BodySize is the whole size, Body what was kept, so a cut body still gets its postData, with
    // the text that is there but no params.
    if (request.BodySize > 0) {
        const std::string* type = HeaderOf(request, "Content-Type");
        QJsonObject postData { { "mimeType", type ? text(*type) : QString() }, { "text", text(request.Body) } };
        // A whole form's fields beside its text, decoded: tools that replay
        // a HAR (httpsnippet) build a form's body from them alone.
        if (type && IsFormType(*type) && request.Body.size() == request.BodySize) {
            QJsonArray params;
            // Split first, decode after: in "a=1%262&b=3" the value of a is "1&2", and decoding
            // first would break it in two at the new '&'.
            for (const auto& [name, value] : FieldsOf(request.Body))
                params.append(QJsonObject { { "name", text(FormDecoded(name)) }, { "value", text(FormDecoded(value)) } });
            postData.insert("params", params);
        }
        harRequest.insert("postData", postData);
    }

    // These values stand when the row has no answer: status 0 and sizes of -1, for unknown.
    QJsonObject response {
        { "status", 0 }, { "statusText", "" }, { "httpVersion", "" }, { "cookies", QJsonArray() },
        { "headers", QJsonArray() }, { "redirectURL", "" }, { "headersSize", -1 }, { "bodySize", -1 },
    };
    // Kept apart until it is complete, because inserting a QJsonObject copies it and later changes
    // would not reach the response.
    QJsonObject content { { "size", 0 }, { "mimeType", "" } };
    double time = 0;
    if (hit.Answer) {
        const dorvel::HitAnswer& answer = *hit.Answer;
        time = std::chrono::duration<double, std::milli>(answer.Time).count();
        // "HTTP/1.0 200 OK", then the head's lines.
        if (dorvel::StatusLine status; dorvel::ReadStatusLine(answer.StatusLine, status)) {
            // A status line that cannot be read leaves status 0 here; HitFields still carries the
            // line and the code.
            response.insert("httpVersion", text(status.Version));
            response.insert("status", answer.StatusCode);
            if (!status.Reason.empty())
                response.insert("statusText", text(status.Reason));
        }
        const TRequestParts head = SplitHeadLines(answer.Head);
        response.insert("headers", NameValues(head.Headers, text));
        // insert replaces an earlier value, so of several Location or Content-Type lines the last
        // one counts.
        for (const auto& [name, value] : head.Headers) {
            if (dorvel::SameTextAscii(name, "Location"))
                response.insert("redirectURL", text(value));
            if (dorvel::SameTextAscii(name, "Content-Type"))
                content.insert("mimeType", text(value));
        }
        if (!answer.Head.empty()) {
            const uint64_t headSize = answer.Head.size() + 4;
            response.insert("headersSize", static_cast<double>(headSize));
            // The sizes are unsigned, so a send that stopped inside the head must not be
            // subtracted: with a headSize of 100, 350 bytes sent give a body of 250, and 40 give
            // 0.
            const uint64_t bodySize = answer.Bytes > headSize ? answer.Bytes - headSize : 0;
            response.insert("bodySize", static_cast<double>(bodySize));
            // The body's full size where it is known, else what was sent of it: of a 1000-byte
            // body cut off after 250, size says 1000 and bodySize 250.
            content.insert("size", static_cast<double>(answer.BodySize ? answer.BodySize : bodySize));
        }
        const dorvel::HitAnswerBody body = dorvel::ReadAnswerBody(answer);
        if (!body.Bytes.empty()) {
            // Not through TTexts: content has an encoding field, so other bytes go in exactly, as
            // base64, and need no Latin-1 note.
            if (IsUtf8(body.Bytes)) {
                content.insert("text", QString::fromUtf8(body.Bytes.data(), static_cast<qsizetype>(body.Bytes.size())));
            } else {
                content.insert("text", QString::fromLatin1(QByteArray::fromStdString(body.Bytes).toBase64()));
                content.insert("encoding", "base64");
            }
            if (body.Bytes.size() < answer.BodySize)
                notes << CutNote("answer body", body.Bytes.size(), answer.BodySize);
        }
        if (body.FileChanged)
            notes << QStringLiteral("answer body left out: ") + QString::fromLatin1(dorvel::kFileChangedNote);
        if (answer.SendFailed)
            notes << (answer.SendFailure.empty() ? QStringLiteral("the send failed")
                                                 : QString::fromLocal8Bit(answer.SendFailure))
                         + QStringLiteral(" after %1 bytes").arg(answer.Bytes);
    }
    response.insert("content", content);
    // Asked after the request and response are built, because the flag is set while their texts
    // are converted.
    if (text.UsedLatin1())
        notes << QStringLiteral("bytes that are not UTF-8 are given as Latin-1, one character per byte");
    if (!hit.Error.empty())
        notes << QStringLiteral("error: ") + QString::fromLocal8Bit(hit.Error);

    // Only one duration is known, so it all goes to "wait"; send and receive are 0, and -1 marks
    // phases that do not apply. The phases then add up to "time", as HAR expects.
    QJsonObject entry {
        { "startedDateTime", AcceptedOf(row).toString(Qt::ISODateWithMs) },
        { "time", time },
        { "request", harRequest },
        { "response", response },
        { "cache", QJsonObject() },
        { "timings", QJsonObject { { "blocked", -1 }, { "dns", -1 }, { "connect", -1 }, { "send", 0 },
                                   { "wait", time }, { "receive", 0 }, { "ssl", -1 } } },
        // The address this client reached, which may not be the one the
        // window shows (a client on this machine reaches 127.0.0.1).
        { "serverIPAddress", hit.LocalAddress.empty() ? source.ServerAddress : text(hit.LocalAddress) },
    };
    if (!notes.isEmpty())
        entry.insert("comment", notes.join(QStringLiteral("; ")));
    entry.insert(kHarHitField, HitFields(row));
    return entry;
}
