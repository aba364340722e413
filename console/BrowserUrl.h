// Where the browser opened at start-up goes.
#pragma once

#include <QUrl>

#include <cstdint>

// The server's main page on the loopback address: http://127.0.0.1:PORT/,
// without the port part for 80.
QUrl LocalServerUrl(uint16_t port);
