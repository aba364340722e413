#include "Resender.h"

#include "Hit.h"
#include "HitFeed.h"
#include "HttpHead.h"
#include "Limits.h"
#include "LoopbackClient.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace {

// What of an answer is kept: enough for its status line.
constexpr size_t kKeptAnswer = 4096;

// How long a finished resend's port is held and its hit still marked: the
// record of a connection turned away ("Server busy") comes after its close.
// Held, the port cannot be another client's meanwhile.
constexpr int kForgetAfterMs = 5000;

QString StatusLineOf(const std::string& answer)
{
    const std::string_view line = dorvel::FirstLine(answer);
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

} // namespace

QString WhyNotResendable(const dorvel::THit& hit, const TUserLocale& locale)
{
    if (!hit.HasClient())
        return QStringLiteral("No client sent this row: there is no request to send again.");
    if (hit.Kind == dorvel::HitKind::TurnedAway)
        return QStringLiteral("The client was turned away before its request was read: there is none to send again.");
    if (hit.Request.empty())
        return hit.SentNothing() ? QStringLiteral("The client sent nothing: there is no request to send again.")
                                 : QStringLiteral("The row does not keep the request as it arrived.");
    if (hit.Request.size() < hit.RequestSize)
        return QStringLiteral("The row keeps only the start of the request's %1 bytes; the log file has the rest.")
            .arg(locale.FormatBytes(hit.RequestSize));
    if (hit.KeptInPart())
        return QStringLiteral("The row keeps only part of its texts; the log file has them whole.");
    return {};
}

TResender::TResender(THitFeed& feed, std::function<uint16_t()> port, QObject* parent)
    : QObject(parent), Patience(dorvel::Limits().PauseTime), feed_(feed), port_(std::move(port))
{
    pool_.setMaxThreadCount(8);
}

void TResender::Resend(std::string from, std::string request)
{
    std::shared_ptr<dorvel::TLoopbackClient> client;
    try {
        client = std::make_shared<dorvel::TLoopbackClient>();
    } catch (const std::exception& e) {
        emit Finished(QString::fromStdString(from), {}, QString::fromLocal8Bit(e.what()));
        return;
    }
    // Marked before it connects: its hit cannot come before.
    const std::string address = dorvel::TLoopbackClient::kAddress;
    const uint16_t local = client->LocalPort();
    feed_.ExpectResend(address, local, from);
    ++running_;
    auto* watcher = new QFutureWatcher<dorvel::TLoopbackReply>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, client, address, local, from] {
        const dorvel::TLoopbackReply reply = watcher->result();
        watcher->deleteLater();
        --running_;
        // The client's socket keeps the port until then.
        QTimer::singleShot(kForgetAfterMs, this, [this, client, address, local] { feed_.ForgetResend(address, local); });
        emit Finished(QString::fromStdString(from), StatusLineOf(reply.Start), QString::fromLocal8Bit(reply.Failure));
    });
    // A pool of the resender's own: a server that keeps resends waiting
    // never holds the threads that draw the dialog's pictures.
    watcher->setFuture(QtConcurrent::run(&pool_, [client, request = std::move(request), port = port_(),
                                                  patience = Patience] {
        return client->Exchange(port, request, patience, kKeptAnswer);
    }));
}
