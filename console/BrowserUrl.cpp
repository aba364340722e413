#include "BrowserUrl.h"

QUrl LocalServerUrl(uint16_t port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port == 80 ? -1 : port);
    url.setPath(QStringLiteral("/"));
    return url;
}
