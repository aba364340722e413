// Where the browser opened at start-up goes.
#pragma once

#include <QUrl>

#include <cstdint>
#include <string>
#include <string_view>

// The server's main page on the loopback address: http://127.0.0.1:PORT/,
// without the port part for 80.
QUrl LocalServerUrl(uint16_t port);

// The same address as bytes, followed by a request's target as it was sent
// (a "/" put before a target without one): for copies and exports, which
// must keep the target's bytes as they are.
std::string LocalServerTarget(uint16_t port, std::string_view target);
