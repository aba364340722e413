/*
 * Builds the server's loopback address as a QUrl or as plain bytes that no URL class can
 * re-encode.
 */
#include "BrowserUrl.h"

QUrl LocalServerUrl(uint16_t port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // QUrl takes -1 as no port, so 8080 is written out.
    url.setPort(port == 80 ? -1 : port);
    url.setPath(QStringLiteral("/"));
    return url;
}

std::string LocalServerTarget(uint16_t port, std::string_view target)
{
    std::string url = "http://127.0.0.1";
    if (port != 80)
        url.append(1, ':').append(std::to_string(port));
    if (!target.starts_with('/'))
        url += '/';
    url += target;
    return url;
}
