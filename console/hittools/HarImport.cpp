/*
 * Turns the JSON of a HAR file into rows for the hit list, or into a sentence saying why the file
 * is refused. ReadHarFile checks the path and the size and passes the bytes to ReadHar, which
 * checks the outer shape and the room in the list and then has RowOf build a row from each entry.
 * RowOf takes an entry with kHarHitField back through OwnHit and rebuilds another's request and
 * answer through BrowserHit, then holds both to the same bounds. The field readers throw
 * TWrongShape, which ReadHar catches, so a file opens with all its entries or with none.
 */
#include "HarImport.h"

#include "AnswerText.h"
#include "HarExport.h"
#include "HitFeed.h"
#include "Hit.h"
#include "HitListModel.h"
#include "RequestReader.h"
#include "Text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace {

// Thrown by the reader at the first thing of the wrong shape: the reason,
// without the file's name.
struct TWrongShape {
    // Put after a colon by HarRefusal, which also adds the full stop, so it is a clause without an
    // end mark.
    QString Reason;
};

// An entry's fields read with their names for the reason: "entry 3's
// "request.url" is not a text".
class TFields {
public:
    // entry counts from 1. path is the dotted way from the entry to this object and is empty for
    // the entry itself.
    TFields(const QJsonObject& object, int entry, QString path) : object_(object), entry_(entry), path_(std::move(path)) {}

    // Goes through Value, so a field that is there but null is reported as absent.
    bool Has(const char* name) const { return !Value(name).isUndefined(); }
    // A null, as browsers write for a field they have nothing for, counts as
    // missing.
    QJsonValue Value(const char* name) const
    {
        const QJsonValue value = object_.value(QLatin1String(name));
        return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
    }

    // Being noreturn, it may stand as the last statement of a function that returns a value, as in
    // KindNamed.
    [[noreturn]] void Wrong(const char* name, const char* what) const
    {
        throw TWrongShape { QStringLiteral("entry %1's \"%2\" is not %3").arg(entry_).arg(Name(name), QLatin1String(what)) };
    }
    // The child keeps the entry's number and a longer path, so a reason from
    // Object("response").Object("content") names the field as "response.content.text". A value of
    // another type is refused whether or not the field is required.
    TFields Object(const char* name, bool required = true) const
    {
        const QJsonValue value = Value(name);
        if (!value.isObject() && (required || !value.isUndefined()))
            Wrong(name, "an object");
        return TFields(value.toObject(), entry_, Name(name));
    }
    // A missing list reads as an empty one, while a value of another type is refused.
    QJsonArray Array(const char* name) const
    {
        const QJsonValue value = Value(name);
        if (!value.isArray() && !value.isUndefined())
            Wrong(name, "a list");
        return value.toArray();
    }
    // An optional text that is missing reads as empty. A caller to whom missing and "" differ has
    // to ask Has first, as RebuiltRequest does for postData's text.
    QString Text(const char* name, bool required = false) const
    {
        const QJsonValue value = Value(name);
        if (!value.isString() && (required || !value.isUndefined()))
            Wrong(name, "a text");
        return value.toString();
    }
    // A size or count: a whole number of at least min; def when missing.
    double Number(const char* name, double def = 0, double min = 0) const
    {
        const QJsonValue value = Value(name);
        if (value.isUndefined())
            return def;
        // A value that is not a number becomes NaN, for which number >= min is false, so the
        // negated test refuses it. With min 0, 12 passes, while 1.5 (floor 1) and -1 are refused;
        // a min of -1 lets through the -1 that HAR uses for an unknown size.
        const double number = value.toDouble(std::nan(""));
        // 2^53: every whole number below it is exact in JSON's doubles.
        if (!value.isDouble() || !(number >= min) || number > 9007199254740992.0 || std::floor(number) != number)
            Wrong(name, min < 0 ? "a whole number" : "a whole number of 0 or more");
        // At most 2^53 here, so a cast to a 64-bit integer cannot overflow.
        return number;
    }
    // A missing field reads as false.
    bool Bool(const char* name) const
    {
        const QJsonValue value = Value(name);
        if (!value.isBool() && !value.isUndefined())
            Wrong(name, "true or false");
        return value.toBool();
    }
    // Bytes as HarBytes writes them: a text (UTF-8), or { "base64": "..." }.
    std::string Bytes(const char* name) const
    {
        const QJsonValue value = Value(name);
        if (value.isString())
            return value.toString().toUtf8().toStdString();
        if (value.isUndefined())
            return {};
        // toObject gives an empty object for a value that is not one, so this lookup needs no
        // check before it and the test below refuses both cases.
        const QJsonValue base64 = value.toObject().value(QLatin1String("base64"));
        if (!value.isObject() || !base64.isString())
            Wrong(name, "a text or { \"base64\": text }");
        // Without the abort option Qt skips characters that are not base64, and a damaged text
        // would decode to other bytes unnoticed.
        const auto decoded = QByteArray::fromBase64Encoding(base64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            Wrong(name, "valid base64");
        return decoded.decoded.toStdString();
    }
    // Lets NameValues wrap a list's items under the same entry number.
    int Entry() const { return entry_; }

private:
    QString Name(const char* name) const
    {
        return path_.isEmpty() ? QLatin1String(name) : path_ + u'.' + QLatin1String(name);
    }

    QJsonObject object_;
    int entry_;
    QString path_;
};

// "name: value" lines of a HAR name/value list.
std::vector<std::pair<std::string, std::string>> NameValues(const TFields& owner, const char* name)
{
    // A vector of pairs rather than a map keeps the list's order and its repeated names, which
    // headers such as Set-Cookie need. A missing list gives no pairs.
    std::vector<std::pair<std::string, std::string>> pairs;
    const QJsonArray list = owner.Array(name);
    for (const QJsonValue item : list) {
        if (!item.isObject())
            owner.Wrong(name, "a list of name/value objects");
        const TFields pair(item.toObject(), owner.Entry(), {});
        // Checked here rather than left to pair.Text so that the reason names the owner's list,
        // such as "request.headers"; pair has no path and would say just "name".
        if (!item.toObject().value(QLatin1String("name")).isString() || !item.toObject().value(QLatin1String("value")).isString())
            owner.Wrong(name, "a list of name/value texts");
        pairs.emplace_back(pair.Text("name").toUtf8().toStdString(), pair.Text("value").toUtf8().toStdString());
    }
    return pairs;
}

// Percent-encodes a form field as a browser does.
std::string FormEncoded(const std::string& text)
{
    // The space is exempted from the encoding so that it can become '+' afterwards. A '+' of the
    // text is already "%2B" by then, so the two stay apart: "a b+c" turns into "a b%2Bc" and then
    // "a+b%2Bc".
    QByteArray encoded = QByteArray::fromStdString(text).toPercentEncoding(" ");
    encoded.replace(' ', '+');
    return encoded.toStdString();
}

// A missing date gives the clock's epoch, which RowOf takes as "not known" and replaces with the
// current time.
std::chrono::system_clock::time_point AcceptedAt(const TFields& entry)
{
    const QString text = entry.Text("startedDateTime");
    if (text.isEmpty())
        return {};
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        entry.Wrong("startedDateTime", "a date and time");
    // The milliseconds count from the epoch in UTC, so the text's offset is taken into account:
    // 12:00:00.250+02:00 is kept as 10:00:00.250 UTC.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

// Shows the time in this machine's time zone, whatever offset the file used, and in whole seconds.
QString ShownTime(std::chrono::system_clock::time_point accepted, const TUserLocale& locale)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(accepted);
    std::tm local {};
    // Fills the caller's own struct; localtime would use a static one shared between threads.
    localtime_r(&seconds, &local);
    return locale.TimeStamp(local);
}

// The name must match exactly. A kind added to kHarHitKinds is accepted here without a change, but
// the list in the reason below is written by hand.
dorvel::HitKind KindNamed(const TFields& hit)
{
    const QString name = hit.Text("kind", true);
    // Startup is the server's own record, never a client's hit.
    for (const auto& [kind, text] : kHarHitKinds)
        if (kind != dorvel::HitKind::Startup && name == QLatin1String(text))
            return kind;
    hit.Wrong("kind", "a kind of client hit (File, Extension, Program, Refused, TurnedAway)");
}

// The answer's body as the entry's content holds it: a text, or base64.
std::string ContentBody(const TFields& content)
{
    // Also reads a request's postData, which RebuiltRequest passes when it is marked as base64. An
    // encoding other than "base64" leaves the text as it is, and a missing text gives an empty
    // body.
    const QString text = content.Text("text");
    if (content.Text("encoding") == QLatin1String("base64")) {
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            content.Wrong("text", "valid base64");
        return decoded.decoded.toStdString();
    }
    return text.toUtf8().toStdString();
}

// A hit as this program saved it: its own fields, the body from the
// entry's content.
dorvel::THit OwnHit(const TFields& entry, const TFields& fields)
{
    dorvel::THit hit;
    // A double holds each 32-bit integer exactly. Number checks the lower bound and the next line
    // the upper one, so the cast below stays in range.
    const double number = fields.Number("number", 0, -2147483648.0);
    if (number > 2147483647.0)
        fields.Wrong("number", "a hit number");
    hit.Number = static_cast<int32_t>(number);
    hit.Kind = KindNamed(fields);
    hit.RemoteHost = fields.Bytes("remoteHost");
    hit.Message = fields.Bytes("message");
    hit.Data = fields.Bytes("data");
    hit.Headers = fields.Bytes("headers");
    hit.Error = fields.Bytes("error");
    const QJsonArray wholeSizes = fields.Array("wholeSizes");
    // The sizes stand in the order of dorvel::HitText. at() past the end gives an undefined value,
    // so a short or missing list leaves 0 for the rest, whereas an item that is no number reads as
    // -1 and is refused.
    for (size_t text = 0; text < dorvel::kHitTexts; ++text) {
        const QJsonValue size = wholeSizes.at(static_cast<qsizetype>(text));
        if (!size.isUndefined() && !(size.toDouble(-1) >= 0))
            fields.Wrong("wholeSizes", "a list of sizes");
        hit.CutFrom[text] = static_cast<uint64_t>(size.toDouble(0));
    }
    hit.Accepted = AcceptedAt(entry);
    hit.PeerAddress = fields.Bytes("peerAddress");
    const double peerPort = fields.Number("peerPort");
    if (peerPort > 65535.0)
        fields.Wrong("peerPort", "a port");
    hit.PeerPort = static_cast<uint16_t>(peerPort);
    hit.ResentFrom = fields.Bytes("resentFrom");
    hit.LocalAddress = fields.Bytes("localAddress");
    hit.Method = fields.Bytes("method");
    hit.Target = fields.Bytes("target");
    hit.Version = fields.Bytes("version");
    hit.Request = fields.Bytes("request");
    // Falls back to the size of the kept bytes when the file gives no whole size.
    hit.RequestSize = static_cast<uint64_t>(fields.Number("requestSize", static_cast<double>(hit.Request.size())));
    // -1, also the default, means that there is no body start. An offset past the kept request is
    // treated alike, so the result cannot point outside it: with 100 bytes kept, 100 stays (an
    // empty body) and 101 becomes npos.
    const double bodyStart = fields.Number("bodyStart", -1, -1);
    hit.BodyStart = bodyStart < 0 || bodyStart > static_cast<double>(hit.Request.size()) ? std::string::npos
                                                                                          : static_cast<size_t>(bodyStart);
    // Without this field the hit keeps no answer at all, which differs from an answer with an
    // empty body.
    if (fields.Has("answer")) {
        const TFields kept = fields.Object("answer");
        dorvel::HitAnswer answer;
        answer.StatusLine = kept.Bytes("statusLine");
        answer.StatusCode = static_cast<int>(kept.Number("statusCode", 0, -2147483648.0));
        answer.Head = kept.Bytes("head");
        answer.Bytes = static_cast<uint64_t>(kept.Number("bytes"));
        answer.SendFailed = kept.Bool("sendFailed");
        answer.SendFailure = kept.Bytes("sendFailure");
        answer.Time = std::chrono::nanoseconds(static_cast<int64_t>(kept.Number("timeNs")));
        // The body is kept once, in the entry's standard content, so an entry with "answer" must
        // also have the "response" and "content" objects or the file is refused.
        answer.Body = ContentBody(entry.Object("response").Object("content"));
        answer.BodySize = static_cast<uint64_t>(kept.Number("bodySize", static_cast<double>(answer.Body.size())));
        hit.Answer = std::move(answer);
    }
    return hit;
}

// The request a browser's entry describes, as the client would have sent it
// over HTTP/1.x: its line, its headers (HTTP/2's pseudo-headers left out,
// its ":authority" as Host), a Content-Length for a body without one, the
// body from postData's text or its fields.
std::string RebuiltRequest(const TFields& request)
{
    const std::string method = request.Text("method", true).toUtf8().toStdString();
    const QString url = request.Text("url", true);
    QUrl parsed(url);
    std::string target = parsed.isValid()
        ? parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment).toStdString()
        : url.toUtf8().toStdString();
    if (!target.starts_with('/'))
        target.insert(0, "/");
    std::string version = request.Text("httpVersion").toUtf8().toStdString();
    // A browser writes what it spoke ("h2", "http/2.0"); the server reads
    // HTTP/1.x.
    if (version.empty() || !version.starts_with("HTTP/1."))
        version = "HTTP/1.1";

    std::string body;
    bool base64 = false;
    if (request.Has("postData")) {
        const TFields post = request.Object("postData");
        // A text wins over the params, even when it is empty. Otherwise the fields are joined as a
        // form: a = "1" and b = "x y" give "a=1&b=x+y".
        if (post.Has("text")) {
            base64 = post.Text("encoding") == QLatin1String("base64");
            body = base64 ? ContentBody(post) : post.Text("text").toUtf8().toStdString();
        } else {
            for (const auto& [name, value] : NameValues(post, "params"))
                body += (body.empty() ? "" : "&") + FormEncoded(name) + "=" + FormEncoded(value);
        }
    }
    std::string head = method + ' ' + target + ' ' + version + "\r\n";
    bool host = false;
    bool length = false;
    std::string authority;
    for (const auto& [name, value] : NameValues(request, "headers")) {
        // Pseudo-headers have no place in an HTTP/1.x head. The authority is set aside, because a
        // Host header may still follow in the list.
        if (name.starts_with(':')) {
            if (name == ":authority")
                authority = value;
            continue;
        }
        host = host || dorvel::SameTextAscii(name, "Host");
        length = length || dorvel::SameTextAscii(name, "Content-Length");
        head += name + ": " + value + "\r\n";
    }
    // The Host comes from the first of these that is there: the entry's own header, ":authority",
    // the URL.
    if (!host) {
        if (authority.empty() && parsed.isValid())
            authority = parsed.authority(QUrl::FullyEncoded).toStdString();
        if (!authority.empty())
            head += "Host: " + authority + "\r\n";
    }
    // In HTTP/1.x a request body without a length would not be seen as one. A Content-Length from
    // the list is kept and not doubled.
    if (!body.empty() && !length)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// A hit from a browser's entry: its request rebuilt, its record split from
// that as the server splits one, its answer from the response.
dorvel::THit BrowserHit(const TFields& entry, int number)
{
    dorvel::THit hit;
    hit.Number = number;
    const std::string raw = RebuiltRequest(entry.Object("request"));
    // Has to run before Data is chosen below, as that choice reads hit.BodyStart.
    dorvel::SetHitRequest(hit, raw, raw.size());
    dorvel::Request split = dorvel::SplitRequest(raw);
    hit.Message = std::move(split.FileName);
    // A POST's data is its body, other methods' data is what SplitRequest found. The npos test
    // must stay, since substr throws for a start past the end.
    hit.Data = split.Method == "POST" && hit.BodyStart != std::string::npos ? raw.substr(hit.BodyStart) : std::move(split.Data);
    hit.Headers = std::move(split.Headers);
    hit.Kind = dorvel::KindOfPath(hit.Message);
    hit.Accepted = AcceptedAt(entry);
    QString server = entry.Text("serverIPAddress");
    // An IPv6 address may stand in brackets: "[::1]" becomes "::1".
    if (server.startsWith(u'[') && server.endsWith(u']'))
        server = server.mid(1, server.size() - 2);
    hit.LocalAddress = server.toUtf8().toStdString();
    // A browser's own field for a request that failed ("net::ERR_...").
    hit.Error = entry.Value("_error").toString().toUtf8().toStdString();
    // A request that got no response is still a hit, only without an answer.
    if (!entry.Has("response"))
        return hit;
    const TFields response = entry.Object("response");
    // The entry's error goes before the response's. Both are read with Value and not Text, so an
    // "_error" of another type counts as none instead of refusing the whole file.
    if (hit.Error.empty())
        hit.Error = response.Value("_error").toString().toUtf8().toStdString();
    const int status = static_cast<int>(response.Number("status", 0, 0));
    // Browsers write status 0 for a request that was never answered, so such an entry gets no
    // answer even though it has a response object.
    if (status <= 0 || status > 999)
        return hit;
    dorvel::HitAnswer answer;
    std::string version = response.Text("httpVersion").toUtf8().toStdString();
    if (version.empty())
        version = "HTTP/1.1";
    // Unlike the request's, the version stays as the browser wrote it, such as "h2", because
    // nothing has to parse this line as HTTP/1.x.
    answer.StatusLine = version + ' ' + std::to_string(status);
    if (const std::string reason = response.Text("statusText").toUtf8().toStdString(); !reason.empty())
        answer.StatusLine += ' ' + reason;
    answer.StatusCode = status;
    // Each header brings its line break in front, so the head ends without one; the byte count
    // below relies on this.
    answer.Head = answer.StatusLine;
    for (const auto& [name, value] : NameValues(response, "headers"))
        answer.Head += "\r\n" + name + ": " + value;
    if (response.Has("content"))
        answer.Body = ContentBody(response.Object("content"));
    // -1 stands for unknown, also when there is no content. The body's own length then takes its
    // place.
    const double contentSize = response.Has("content") ? response.Object("content").Number("size", -1, -1) : -1;
    answer.BodySize = contentSize >= 0 ? static_cast<uint64_t>(contentSize) : answer.Body.size();
    const double headersSize = response.Number("headersSize", -1, -1);
    const double bodySize = response.Number("bodySize", -1, -1);
    // The 4 is the "\r\n\r\n" that ends a head on the wire and is not in Head. With both sizes
    // unknown, the head "HTTP/1.1 200 OK" (15 bytes) and a body of 10 count as 15 + 4 + 10 = 29.
    answer.Bytes = (headersSize >= 0 ? static_cast<uint64_t>(headersSize) : answer.Head.size() + 4)
        + (bodySize >= 0 ? static_cast<uint64_t>(bodySize) : answer.BodySize);
    const double time = entry.Value("time").toDouble(0);
    // HAR gives milliseconds, so 12.5 becomes 12,500,000 ns. The upper limit of 1e12 ms makes 1e18
    // ns, which still fits in 64 bits, and a negative time becomes 0.
    answer.Time = std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, std::min(time, 1e12)) * 1e6));
    hit.Answer = std::move(answer);
    return hit;
}

// The row of one entry, kept to the list's bounds.
THitRow RowOf(const QJsonValue& value, int number, const QString& source, const TUserLocale& locale)
{
    // Thrown directly, as there is no object yet to make a TFields from.
    if (!value.isObject())
        throw TWrongShape { QStringLiteral("entry %1 is not an object").arg(number) };
    const TFields entry(value.toObject(), number, {});
    THitRow row;
    // The field's presence alone decides. If it is there but not an object, the file is refused
    // and not read as a browser's.
    if (entry.Has(kHarHitField)) {
        const TFields fields = entry.Object(kHarHitField);
        row.Hit = OwnHit(entry, fields);
        row.Time = fields.Text("shownTime");
    } else {
        row.Hit = BrowserHit(entry, number);
        // Cut as a row's texts are, with a mark that does not send the
        // reader to this run's log.
        for (size_t text = 0; text < dorvel::kHitTexts; ++text) {
            std::string& kept = row.Hit.Text(static_cast<dorvel::HitText>(text));
            // Must be noted before KeepHead shortens the text in place, or the whole size would be
            // lost.
            row.Hit.CutFrom[text] = kept.size();
            THitListModel::KeepHead(kept, locale, THitListModel::kMaxTextBytes, kept.size(), false);
        }
    }
    // The epoch is what AcceptedAt returns for an entry without a date.
    if (row.Hit.Accepted == std::chrono::system_clock::time_point {})
        row.Hit.Accepted = std::chrono::system_clock::now();
    // Comes after the line above, so that a missing date shows the time of opening and not 1970.
    if (row.Time.isEmpty())
        row.Time = ShownTime(row.Hit.Accepted, locale);
    row.Hit.Source = source.toLocal8Bit().toStdString();
    // What a row of this run keeps at most of its answer; the list cuts the
    // texts and the request, and keeps its budget, as it takes the row.
    dorvel::THit& hit = row.Hit;
    if (hit.Answer) {
        if (hit.Answer->Body.size() > dorvel::kMaxAnswerBody)
            hit.Answer->Body.resize(dorvel::kMaxAnswerBody);
        // A size read from the file may be smaller than the body that came with it: 4 declared and
        // 10 kept give 10. A larger one stays and tells how much was cut.
        hit.Answer->BodySize = std::max<uint64_t>(hit.Answer->BodySize, hit.Answer->Body.size());
        if (hit.Answer->Head.size() > dorvel::kMaxAnswerHead)
            hit.Answer->Head.resize(dorvel::kMaxAnswerHead);
        if (hit.Answer->StatusLine.size() > dorvel::kMaxAnswerHead)
            hit.Answer->StatusLine.resize(dorvel::kMaxAnswerHead);
    }
    return row;
}

} // namespace

// Both values go into one arg call, which fills the markers in a single pass, so a "%2" in a
// file's name is not mistaken for one.
QString HarRefusal(const QString& source, const QString& reason)
{
    return QStringLiteral("\"%1\" cannot be opened as hits: %2.").arg(source, reason);
}

// Gives only the clause for HarRefusal. A room below 0 is shown as 0.
QString NoRoomReason(qsizetype entries, int room, const TUserLocale& locale)
{
    return QStringLiteral("it holds %1 entries, and the list has room for %2 more (it keeps at most %3 rows); Tools > "
                          "Clear Log makes room")
        .arg(locale.FormatNumber(entries), locale.FormatNumber(std::max(room, 0)),
             locale.FormatNumber(THitFeed::kMaxHitRows));
}

THarOpened ReadHar(const QByteArray& json, const QString& source, const TUserLocale& locale, int room)
{
    THarOpened opened;
    // Drops the rows built so far, so a failure never comes with part of a file.
    const auto refuse = [&](const QString& reason) {
        opened.Rows.clear();
        opened.Failure = HarRefusal(source, reason);
        return opened;
    };
    // Trimmed first, so that a file of blanks is called empty instead of getting a JSON parse
    // error.
    if (json.trimmed().isEmpty())
        return refuse(QStringLiteral("it is empty"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("it is not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    // A document whose root is a list gives an empty object here and so ends in the refusal below.
    const QJsonValue log = document.object().value(QLatin1String("log"));
    if (!log.isObject())
        return refuse(QStringLiteral("it has no \"log\" object, as a HAR file has"));
    const QJsonValue entries = log.toObject().value(QLatin1String("entries"));
    if (!entries.isArray())
        return refuse(QStringLiteral("its \"log\" has no \"entries\" list"));
    const QJsonArray list = entries.toArray();
    if (list.isEmpty())
        return refuse(QStringLiteral("it holds no entries"));
    // Checked before a row is built. A file over kMaxHitRows could not fit even in an empty list,
    // so only the other case advises clearing the log.
    if (list.size() > room) {
        const QString most = locale.FormatNumber(THitFeed::kMaxHitRows);
        if (list.size() > THitFeed::kMaxHitRows)
            return refuse(QStringLiteral("it holds %1 entries, and the list keeps at most %2 rows")
                              .arg(locale.FormatNumber(list.size()), most));
        return refuse(NoRoomReason(list.size(), room, locale));
    }
    // The rows carry just the file's name, while the refusals name the source in full.
    const QString name = QFileInfo(source).fileName();
    opened.Rows.reserve(static_cast<size_t>(list.size()));
    try {
        // Raised before use, so the first entry is number 1 in the reasons and as a browser hit's
        // number.
        int number = 0;
        for (const QJsonValue entry : list)
            opened.Rows.push_back(RowOf(entry, ++number, name, locale));
    } catch (const TWrongShape& wrong) {
        return refuse(wrong.Reason);
    }
    return opened;
}

THarOpened ReadHarFile(const QString& path, const TUserLocale& locale, int room)
{
    THarOpened opened;
    // A path that does not exist passes both checks below and fails at open, whose error text then
    // gives the cause.
    const QFileInfo info(path);
    // A FIFO or device would hold the reading thread, or never end.
    if (info.exists() && !info.isFile()) {
        opened.Failure = QStringLiteral("\"%1\" cannot be opened as hits: it is not a regular file.").arg(path);
        return opened;
    }
    // Asked before reading, so that a file that is too large does not get loaded first.
    if (info.size() > kMaxHarFileBytes) {
        opened.Failure = QStringLiteral("\"%1\" cannot be opened as hits: it is %2 bytes, and at most %3 are read.")
                             .arg(path, locale.FormatBytes(static_cast<uint64_t>(info.size())),
                                  locale.FormatBytes(kMaxHarFileBytes));
        return opened;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        opened.Failure = QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString());
        return opened;
    }
    // At most one byte past the bound: a file that grew meanwhile is refused too.
    const QByteArray json = file.read(kMaxHarFileBytes + 1);
    if (json.size() > kMaxHarFileBytes) {
        opened.Failure = QStringLiteral("\"%1\" cannot be opened as hits: it is over %2 bytes.")
                             .arg(path, locale.FormatBytes(kMaxHarFileBytes));
        return opened;
    }
    return ReadHar(json, path, locale, room);
}
