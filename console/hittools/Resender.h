// Resend: a request sent again to this server by the program itself, from
// 127.0.0.1 to the server's own port, off the window's thread. The hit it
// makes is an ordinary hit (counted, logged, listed); the feed marks it as
// resent from the first by the port it came from, which the resender knows
// before it connects.
#pragma once

#include "UserLocale.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace dorvel {
struct THit;
}
class THitFeed;

// Why the hit's request cannot be sent again as it arrived; empty when it
// can. A row keeps all of it, or it has none to send.
QString WhyNotResendable(const dorvel::THit& hit, const TUserLocale& locale);

class TResender : public QObject {
    Q_OBJECT
public:
    // Sends to the port port() gives when asked; the feed marks the hits.
    TResender(THitFeed& feed, std::function<uint16_t()> port, QObject* parent = nullptr);

    // How long one exchange may pause (connecting, sending, waiting for the
    // answer): the server's own longest pause, so that a slow extension is
    // waited for as long as the server waits for a client.
    std::chrono::milliseconds Patience;

    // Sends the bytes to this server as a client would; the hit they make
    // is marked as resent from hit `from`. Returns at once; Finished tells
    // how it went, a socket that could not be made included.
    void Resend(std::string from, std::string request);
    // Resends under way.
    int Running() const { return running_; }

signals:
    // One resend is over. statusLine: the answer's first line, when one
    // came; failure: what went wrong, empty when the server answered.
    void Finished(const QString& from, const QString& statusLine, const QString& failure);

private:
    THitFeed& feed_;
    std::function<uint16_t()> port_;
    int running_ = 0;
    // Its destruction waits for exchanges under way: each ends within
    // Patience.
    QThreadPool pool_;
};
